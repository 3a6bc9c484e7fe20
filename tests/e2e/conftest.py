"""Shared fixtures for the end-to-end tests.

`morvanta` runs the built binary (MORVANTA_BIN, else build/release/morvanta)
in an isolated environment: a temporary HOME and MORVANTA_CONFIG_DIR, no
MORVANTA_* variables from outside, TERM=dumb and no colour variables unless a
test sets them. `morvanta.pty(...)` runs it under a pseudo-terminal.

`output_chunks` reads a program's output, from a pipe or a pseudo-terminal,
as it comes, and `next_line` one line of it; `unused_port` is a loopback port
that refuses connections for as long as a test holds it; `proxy` is tinyproxy
on a free loopback port.

Every program a test starts finds SIGINT and SIGQUIT at their default
actions, as a terminal's foreground job does, however the tests themselves
were started (see `start_programs_as_a_foreground_job`); a test about a
signal ignored at a program's start ignores it for that program itself.
Each test has at most TEST_SECONDS, setup and teardown included (the
pytest-timeout plugin): a wait that never ends fails its test, not the run.
"""
from __future__ import annotations

import json
import os
import pty
import re
import select
import signal
import socket
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from service_fixture import service, tls_service  # noqa: E402,F401  (the service emulator)
from tests.service.state import DEFAULT_TOKEN  # noqa: E402

BIN = Path(os.environ.get("MORVANTA_BIN", ROOT / "build" / "release" / "morvanta"))

# The hints that follow an error, by the error's kind.
SIGN_IN_HINT = "Run `morvanta login` to sign in.\n"
NOT_FOUND_HINT = ("Check the ID or name, and --project and --env; `morvanta events list` and "
                  "`morvanta sources list` show what is there.\n")
NETWORK_HINT = "Check your connection and --server, or try again in a moment.\n"

_DROPPED = ("NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "TERM", "COLORTERM",
            "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
            "http_proxy", "https_proxy", "all_proxy", "no_proxy",
            "XDG_CONFIG_HOME", "VISUAL", "EDITOR", "DBUS_SESSION_BUS_ADDRESS")


# The longest a test may take, its fixtures included, before it fails as
# stuck; far above what the slowest takes in the sanitized build.
TEST_SECONDS = 300


def start_programs_as_a_foreground_job() -> None:
    """Puts SIGINT and SIGQUIT of this process at the actions that leave
    them at their defaults in every program it starts (Python's own handler
    for SIGINT, which a program does not inherit). A script that starts the
    tests with `&`, as some CI agents do, starts them with both ignored, and
    a program keeps a signal that was ignored at its start ignored: the
    Ctrl-C a test presses would never be heard."""
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)


start_programs_as_a_foreground_job()


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config) -> None:
    if not config.pluginmanager.hasplugin("timeout"):
        raise pytest.UsageError("the pytest-timeout plugin is missing: run scripts/install-deps")
    if config.getoption("timeout") is None and "PYTEST_TIMEOUT" not in os.environ:
        config.option.timeout = TEST_SECONDS


def output_chunks(fd: int, silence: float | None = None, deadline: float | None = None,
                  size: int = 65536):
    """Yields what comes on `fd` (a pipe, or the master side of a
    pseudo-terminal) as it comes, at most `size` bytes at a time, until the
    writing side has closed: a pipe then reads empty, a pseudo-terminal fails
    its reads. Raises TimeoutError when nothing comes for `silence` seconds,
    or at `deadline` (time.monotonic()) before the end; without either it
    waits as long as the writers live."""
    while True:
        waits = [silence] if silence is not None else []
        if deadline is not None:
            waits.append(max(0.0, deadline - time.monotonic()))
        if waits and not select.select([fd], [], [], min(waits))[0]:
            raise TimeoutError("no end of the output in time")
        try:
            chunk = os.read(fd, size)
        except OSError:  # a terminal whose other side has closed
            return
        if not chunk:
            return
        yield chunk


def next_line(pipe, timeout: float = 20) -> bytes:
    """The next line from `pipe` (a file object not read from yet, or a
    descriptor), newline included, read a byte at a time so that nothing
    after it is taken from the pipe. Raises TimeoutError when the line is not
    whole after `timeout` seconds; gives what came when the pipe ended first."""
    fd = pipe if isinstance(pipe, int) else pipe.fileno()
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        if not select.select([fd], [], [], max(0.0, deadline - time.monotonic()))[0]:
            raise TimeoutError(f"no whole line in {timeout} s; got {line!r}")
        byte = os.read(fd, 1)
        if not byte:
            break
        line += byte
    return line


class HeldPort:
    """A loopback port bound (with SO_REUSEADDR) but not listening: a
    connection to it is refused, and no other socket is given it when it asks
    for any free port, until `close`. A server told this port, which binds
    with SO_REUSEADDR itself (as asyncio's and Asio's do), can still take it
    meanwhile."""

    def __init__(self) -> None:
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]

    def close(self) -> None:
        self.socket.close()


@pytest.fixture
def unused_port():
    """A loopback port that refuses connections until the test ends."""
    held = HeldPort()
    yield held.port
    held.close()


class Proxy:
    """tinyproxy, as the `proxy` fixture runs it: `url` to give as http_proxy
    or https_proxy, and its log."""

    def __init__(self, url: str, log: Path):
        self.url = url
        self.log = log

    def tunnels(self) -> list[str]:
        """The targets of the CONNECT requests it was asked for."""
        text = self.log.read_text() if self.log.exists() else ""
        return re.findall(r"Request \(file descriptor \d+\): CONNECT (\S+) ", text)


@pytest.fixture
def proxy(tmp_path, unused_port):
    """tinyproxy on a free loopback port, logging the connections it makes.
    The port stays held until tinyproxy has it (it binds with SO_REUSEADDR)."""
    port = unused_port
    config, log = tmp_path / "tinyproxy.conf", tmp_path / "tinyproxy.log"
    config.write_text(f"Port {port}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                      f"MaxClients 20\nLogLevel Connect\nLogFile \"{log}\"\n")
    process = subprocess.Popen(["tinyproxy", "-d", "-c", str(config)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if process.poll() is not None or time.monotonic() > deadline:
                    pytest.fail("tinyproxy did not start")
                time.sleep(0.02)
        yield Proxy(f"http://127.0.0.1:{port}", log)
    finally:
        process.terminate()
        process.wait(timeout=10)


@dataclass
class Result:
    code: int
    out: str
    err: str


class Morvanta:
    def __init__(self, tmp: Path):
        self.home = tmp / "home"
        self.config = tmp / "config"
        self.cwd = tmp / "work"
        for d in (self.home, self.cwd):
            d.mkdir(parents=True, exist_ok=True)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("MORVANTA_") and k not in _DROPPED}
        env.update(HOME=str(self.home), MORVANTA_CONFIG_DIR=str(self.config),
                   TERM="dumb", MORVANTA_KEYCHAIN="0")
        self.env = env

    def _env(self, extra):
        env = dict(self.env)
        for k, v in (extra or {}).items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def __call__(self, *args, env=None, input=None, timeout=60, argv0=None, cwd=None) -> Result:
        """Runs morvanta with pipes for its streams; returns code, stdout, stderr."""
        argv = [os.fsencode(a) if isinstance(a, str) else a for a in args]
        p = subprocess.run([str(BIN), *argv], executable=str(BIN) if argv0 else None,
                           env=self._env(env), cwd=cwd or self.cwd, capture_output=True,
                           input=input.encode() if isinstance(input, str) else input,
                           timeout=timeout)
        return Result(p.returncode, p.stdout.decode("utf-8", "replace"),
                      p.stderr.decode("utf-8", "replace"))

    def pty(self, *args, env=None, timeout=30, stdout_tty=True, stderr_tty=True) -> Result:
        """Runs morvanta with stdout and/or stderr on a pseudo-terminal.

        Output that goes to the terminal is collected as it was written, with
        the terminal's newline translation undone."""
        master, slave = pty.openpty()
        out_target = slave if stdout_tty else subprocess.PIPE
        err_target = slave if stderr_tty else subprocess.PIPE
        p = subprocess.Popen([str(BIN), *args], env=self._env(env), cwd=self.cwd,
                             stdin=slave, stdout=out_target, stderr=err_target)
        os.close(slave)
        chunks = []
        try:
            chunks.extend(output_chunks(master, silence=timeout))
        except TimeoutError:
            p.kill()
            raise TimeoutError("morvanta did not finish") from None
        finally:
            os.close(master)
        try:
            pipe_out, pipe_err = (piped or b"" for piped in p.communicate(timeout=timeout))
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate(timeout=10)
            raise
        code = p.returncode
        tty = b"".join(chunks).replace(b"\r\n", b"\n").decode("utf-8", "replace")
        out = tty if stdout_tty else pipe_out.decode()
        err = tty if (stderr_tty and not stdout_tty) else pipe_err.decode()
        return Result(code, out, err)


@pytest.fixture
def morvanta(tmp_path) -> Morvanta:
    assert BIN.exists(), f"build morvanta first: {BIN} is missing"
    return Morvanta(tmp_path)


def sign_in(morvanta, service) -> None:
    """Stores the emulator's default account token for its URL."""
    morvanta.config.mkdir(parents=True, exist_ok=True)
    (morvanta.config / "credentials.json").write_text(json.dumps({service.url: DEFAULT_TOKEN}))


@pytest.fixture
def signed_in(morvanta, service):
    """Runs a command against the emulator with the default account signed in.
    `signed_in.spawn(...)` starts one without waiting for it."""
    sign_in(morvanta, service)

    def run(*args, env=None, input=None, timeout=60):
        return morvanta("--server", service.url, *args, env=env, input=input, timeout=timeout)

    def spawn(*args, env=None, **streams):
        return subprocess.Popen([str(BIN), "--server", service.url, *args],
                                env=morvanta._env(env), cwd=morvanta.cwd, **streams)
    run.spawn = spawn
    return run


def descriptor_lister(program: Path, report: Path) -> str:
    """Writes `program`, a stand-in editor or browser opener (Python) that
    writes the descriptors it was started with to `report`, as numbers in
    order joined with spaces, and exits with 0. Gives its path."""
    program.write_text(f"""#!/usr/bin/python3
import os

held = []
for entry in os.listdir("/proc/self/fd"):
    try:
        os.fstat(int(entry))
    except OSError:
        continue  # the descriptor that read the listing, closed by now
    held.append(int(entry))
with open({str(report)!r}, "w") as out:
    out.write(" ".join(map(str, sorted(held))))
""")
    program.chmod(0o755)
    return str(program)
