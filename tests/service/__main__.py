"""Runs the emulator in the foreground.

  /usr/bin/python3 -m tests.service [--port 0] [--tls] [--cert-host NAME]...

The first line of output is the base URL; with --tls the second line is
"ca " and the path of the test CA's certificate (for SSL_CERT_FILE).
With --stop-on-eof the emulator ends when its standard input closes, so a
test that starts it through a pipe never leaves it behind."""
from __future__ import annotations

import argparse
import asyncio
import ipaddress
import signal
import sys
import tempfile
from pathlib import Path

from .server import start_site
from .state import State, default_state
from .tls import make_certificates


async def main(args: argparse.Namespace) -> None:
    state = default_state() if args.seed == "default" else State()
    context = None
    tmp = None
    if args.tls:
        directory = args.tls_dir
        if directory is None:
            tmp = tempfile.TemporaryDirectory(prefix="morvanta-tls-")
            directory = Path(tmp.name)
        certs = make_certificates(directory, args.cert_host or None)
        context = certs.server_context()
    runner, url = await start_site(state, args.host, args.port, context)
    print(url, flush=True)
    if args.tls:
        print(f"ca {certs.ca_file}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    if args.stop_on_eof:
        def on_input() -> None:
            if not sys.stdin.buffer.read1(4096):
                stop.set()
        loop.add_reader(sys.stdin.fileno(), on_input)
    await stop.wait()
    await runner.cleanup()
    if tmp:
        tmp.cleanup()


def parse_args(argv=None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="python3 -m tests.service",
                                     description="A stand-in for the hosted service.")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to bind")
    parser.add_argument("--port", type=int, default=0, help="port (0: any free one)")
    parser.add_argument("--tls", action="store_true", help="serve HTTPS with a fresh test CA")
    parser.add_argument("--cert-host", action="append",
                        help="host the certificate is made for (repeatable)")
    parser.add_argument("--tls-dir", type=Path, help="where to write the test CA and keys")
    parser.add_argument("--seed", choices=("default", "empty"), default="default")
    parser.add_argument("--stop-on-eof", action="store_true",
                        help="end when standard input closes")
    args = parser.parse_args(argv)
    if not _is_loopback(args.host):
        parser.error("--host must be a loopback address")
    return args


def _is_loopback(host: str) -> bool:
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


if __name__ == "__main__":
    asyncio.run(main(parse_args()))
