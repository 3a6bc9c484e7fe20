#!/usr/bin/python3
"""`morvanta listen --plain` holding large deliveries: its peak memory.

  bench/relay_memory.py [--bin PATH] [--count 24] [--mib 16] [--answer-after 4]
                        [--drops N [--hold 3]] [--max-peak MIB]

All on loopback: the service emulator (tests/service) answers the API calls
of the listen set-up; a relay stand-in in this process accepts listen's
WebSocket, answers the join and pushes COUNT deliveries with bodies of MIB
MiB, all at once (the connection holds back what listen does not read); the
target, also here, reads each request whole and answers it after
ANSWER_AFTER seconds. Prints how long it took until every delivery was
answered, and listen's peak resident memory (VmHWM), then stops listen with
Ctrl-C. --bin defaults to build/release/morvanta, or $MORVANTA_BIN.

With --drops N the stand-in drops the connection N times, without a closing
handshake, each time once the COUNT deliveries it pushed on it have reached
the target or HOLD seconds have passed; listen connects again each time and
gets COUNT new deliveries. The peak is then read HOLD seconds after the last
session's deliveries were pushed, without waiting for the answers (with an
ANSWER_AFTER past the forward's limit, none comes). With --max-peak the exit
code is 1 when the peak is above MIB MiB.
"""
from __future__ import annotations

import argparse
import asyncio
import base64
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from aiohttp import WSMsgType, web

ROOT = Path(__file__).resolve().parent.parent


def peak_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise RuntimeError("listen has gone")


async def serve(app: web.Application) -> tuple[web.AppRunner, int]:
    runner = web.AppRunner(app)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    return runner, site._server.sockets[0].getsockname()[1]


async def main(args: argparse.Namespace) -> int:
    joined = asyncio.Event()
    answered: dict[str, float] = {}
    all_answered = asyncio.Event()
    sockets: list[web.WebSocketResponse] = []
    transports: list[asyncio.Transport] = []
    received = 0
    topic = ""

    async def relay(request: web.Request) -> web.WebSocketResponse:
        nonlocal topic
        ws = web.WebSocketResponse(max_msg_size=64 * 1024 * 1024)
        await ws.prepare(request)
        sockets.append(ws)
        transports.append(request.transport)
        async for message in ws:
            if message.type != WSMsgType.TEXT:
                continue
            join_ref, ref, msg_topic, event, payload = json.loads(message.data)
            if event == "phx_join":
                topic = msg_topic
                await ws.send_str(json.dumps(
                    [join_ref, ref, topic, "phx_reply", {"status": "ok", "response": {}}]))
                joined.set()
            elif event == "response":
                if "status" not in payload:
                    print(f"answer without status: {payload}", file=sys.stderr)
                answered[payload["id"]] = time.monotonic()
                if len(answered) == args.count:
                    all_answered.set()
        return ws

    async def target(request: web.Request) -> web.Response:
        nonlocal received
        await request.read()
        received += 1
        await asyncio.sleep(args.answer_after)
        return web.Response(text="ok")

    relay_app = web.Application()
    relay_app.router.add_get("/relay/websocket", relay)
    target_app = web.Application(client_max_size=256 * 1024 * 1024)
    target_app.router.add_route("*", "/{tail:.*}", target)
    relay_runner, relay_port = await serve(relay_app)
    target_runner, target_port = await serve(target_app)

    emulator = subprocess.Popen(
        ["/usr/bin/python3", "-m", "tests.service", "--port", "0", "--stop-on-eof"],
        cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    api_url = emulator.stdout.readline().strip()
    server = f"http://127.0.0.1:{relay_port}"
    with tempfile.TemporaryDirectory(prefix="morvanta-bench-") as tmp:
        folder = Path(tmp)
        for sub in ("home", "config", "work"):
            (folder / sub).mkdir()
        (folder / "config" / "credentials.json").write_text(json.dumps({server: "tok_test"}))
        env = {"PATH": "/usr/bin:/bin", "HOME": str(folder / "home"),
               "MORVANTA_CONFIG_DIR": str(folder / "config"), "MORVANTA_KEYCHAIN": "0",
               "TERM": "dumb", "LANG": "C.UTF-8"}
        listen = subprocess.Popen(
            [args.bin, "--server", server, "--api-url", api_url, "listen", "--plain",
             "--forward", str(target_port)],
            cwd=folder / "work", env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(folder / "listen.err", "w"))
        body = base64.b64encode(os.urandom(args.mib * 1024 * 1024)).decode()
        pushing: list[asyncio.Task] = []

        async def push(ws: web.WebSocketResponse, first: int) -> None:
            for i in range(first, first + args.count):
                payload = {"id": f"req_{i}", "method": "POST", "path": "/hook", "query": "",
                           "headers": [["content-type", "application/octet-stream"]],
                           "body": body, "event_id": f"evt_{i}", "source_id": "src_1",
                           "event_type": "bench.large", "attempt": 1}
                await ws.send_str(json.dumps([None, str(i + 2), topic, "delivery", payload]))

        try:
            await asyncio.wait_for(joined.wait(), 30)
            idle = peak_kib(listen.pid)
            start = time.monotonic()
            if args.drops == 0:
                await push(sockets[-1], 0)
                try:
                    await asyncio.wait_for(all_answered.wait(), args.limit)
                except asyncio.TimeoutError:
                    print(f"only {len(answered)} of {args.count} deliveries answered within "
                          f"{args.limit} s", file=sys.stderr)
                took = (max(answered.values()) - start) if answered else float("nan")
                peak = peak_kib(listen.pid)
                print(f"{args.count} deliveries of {args.mib} MiB, target answering after "
                      f"{args.answer_after:g} s: {len(answered)} answered in {took:.1f} s; "
                      f"listen's peak resident memory {peak / 1024:.1f} MiB "
                      f"(after the join {idle / 1024:.1f} MiB)")
                ok = len(answered) == args.count
            else:
                for session in range(args.drops + 1):
                    if session:
                        joined.clear()
                        await asyncio.wait_for(joined.wait(), 30)
                    before = received
                    pushing.append(asyncio.create_task(push(sockets[-1], session * args.count)))
                    limit = time.monotonic() + args.hold
                    while received < before + args.count and time.monotonic() < limit:
                        await asyncio.sleep(0.05)
                    if session < args.drops:
                        transports[-1].abort()
                if received < (args.drops + 1) * args.count:
                    await asyncio.sleep(max(0.0, limit - time.monotonic()))
                peak = peak_kib(listen.pid)
                print(f"{args.drops} dropped connections, {args.count} deliveries of "
                      f"{args.mib} MiB pushed on each, target answering after "
                      f"{args.answer_after:g} s: {received} reached the target in "
                      f"{time.monotonic() - start:.1f} s; listen's peak resident memory "
                      f"{peak / 1024:.1f} MiB (after the join {idle / 1024:.1f} MiB)")
                ok = True
            if args.max_peak and peak > args.max_peak * 1024:
                print(f"the peak is above {args.max_peak} MiB", file=sys.stderr)
                ok = False
        finally:
            for task in pushing:
                task.cancel()
            listen.send_signal(signal.SIGINT)
            try:
                listen.wait(10)
            except subprocess.TimeoutExpired:
                listen.kill()
                listen.wait()
            emulator.stdin.close()
            emulator.wait()
            await relay_runner.cleanup()
            await target_runner.cleanup()
    return 0 if ok else 1


def parse_args() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_bin = os.environ.get("MORVANTA_BIN") or str(ROOT / "build/release/morvanta")
    parser.add_argument("--bin", default=default_bin)
    parser.add_argument("--count", type=int, default=24)
    parser.add_argument("--mib", type=int, default=16)
    parser.add_argument("--answer-after", type=float, default=4)
    parser.add_argument("--limit", type=float, default=120, help="seconds to wait for the answers")
    parser.add_argument("--drops", type=int, default=0,
                        help="times the connection is dropped while deliveries are in flight")
    parser.add_argument("--hold", type=float, default=3,
                        help="with --drops, the most seconds a connection is kept")
    parser.add_argument("--max-peak", type=float, default=0,
                        help="MiB of peak resident memory above which the run fails")
    return parser.parse_args()


if __name__ == "__main__":
    sys.exit(asyncio.run(main(parse_args())))
