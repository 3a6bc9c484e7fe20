"""Running `listen` in the end-to-end tests, with real local targets.

- `Listen`: `morvanta --server URL listen ARGS` in the background, its
  standard output (a pipe, or a pseudo-terminal) and error read line by line
  as they come, stopped with Ctrl-C (SIGINT) or killed at the end of the test.
  `listen_until_ready` runs it until its opening lines, then presses Ctrl-C.
- `Targets`: local HTTP servers (aiohttp on loopback, one thread) that record
  what they receive and answer as each test sets: status, headers, body, a
  delay, a hang, or once a `Flag` is set. The `targets` fixture stops them at
  the end of the test.
- `send_webhook`: one request to a URL (an ingest URL, `ingest(service)`),
  headers sent as given, in order and repeats kept.
- `FAST`: the environment that shortens the relay's timers, so that joins,
  heartbeats, silences and forwards that time out take a fraction of a second
  instead of 15, 30, 75 and 18 s. The back-off delays are left as they are:
  the notices show them.
"""
from __future__ import annotations

import asyncio
import http.client
import os
import pty
import re
import signal
import subprocess
import threading
import time
import urllib.parse
from dataclasses import dataclass, field

import pytest
from aiohttp import web

from tests.service.relay_hub import hub_of, wait_until
from tests.service.routes_relay import ingest_url

from conftest import BIN, output_chunks, sign_in  # noqa: F401  (listen tests take sign_in from here)

READY = "Ready. Waiting for events; Ctrl-C to stop.\n"
# Shortened timers, read by the program in tests only (milliseconds).
FAST = {
    "MORVANTA_TEST_RELAY_JOIN_MS": "700",
    "MORVANTA_TEST_RELAY_HEARTBEAT_MS": "200",
    "MORVANTA_TEST_RELAY_SILENCE_MS": "800",
    "MORVANTA_TEST_RELAY_CONNECT_MS": "700",
    "MORVANTA_TEST_RELAY_FORWARD_MS": "700",
}
TIME = r"\d\d:\d\d:\d\d"


# Webhooks ----------------------------------------------------------------------

def ingest(service, key: str = "src_stripe") -> str:
    """The ingest URL of source `key` on the emulator."""
    return ingest_url(service.state, key)


def deliver_answered(hub, topic: str, event_ids: list[str], timeout: float = 60) -> None:
    """Pushes one empty POST to `/` from src_stripe for each of `event_ids` to
    the relay session on `topic`, then waits until the hub holds that many
    answered deliveries."""
    for event_id in event_ids:
        hub.deliver_now(topic, {"method": "POST", "path": "/", "source_id": "src_stripe",
                                "event_id": event_id, "body": ""})
    wait_until(lambda: sum(1 for d in hub.delivery_list() if d["responses"]) == len(event_ids),
               timeout=timeout)


def send_webhook(url: str, body: bytes = b"{}", headers: dict | list | None = None,
                 method: str = "POST"):
    """Sends one request to `url` with these headers, in order and repeats
    kept, and no others but Host and Content-Length; gives (status, headers as
    [name, value] pairs, body)."""
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    try:
        connection.putrequest(method, (parts.path or "/") + (f"?{parts.query}" if parts.query else ""),
                              skip_accept_encoding=True)
        pairs = headers.items() if isinstance(headers, dict) else (headers or [])
        for name, value in pairs:
            connection.putheader(name, value)
        connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        answer = connection.getresponse()
        return answer.status, [list(pair) for pair in answer.getheaders()], answer.read()
    finally:
        connection.close()


# Local targets -------------------------------------------------------------------

class Flag:
    """Set once, from any thread; waited for by a test's thread (`wait`) or
    on an event loop (`await flag.reached()`), which it wakes when set."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._set = threading.Event()
        self._waiters: list[tuple[asyncio.AbstractEventLoop, asyncio.Event]] = []

    def set(self) -> None:
        with self._lock:
            self._set.set()
            waiters, self._waiters = self._waiters, []
        for loop, event in waiters:
            loop.call_soon_threadsafe(event.set)

    def is_set(self) -> bool:
        return self._set.is_set()

    def wait(self, timeout: float | None = None) -> bool:
        return self._set.wait(timeout)

    async def reached(self) -> None:
        with self._lock:
            if self._set.is_set():
                return
            event = asyncio.Event()
            self._waiters.append((asyncio.get_running_loop(), event))
        await event.wait()


@dataclass
class Answer:
    status: int = 200
    headers: list = field(default_factory=list)
    body: bytes = b""
    delay: float = 0  # seconds before answering
    hang: bool = False  # never answer
    wait_for: Flag | None = None  # answer once this is set


@dataclass
class Received:
    method: str
    path_qs: str
    headers: list  # [name, value] as sent, in order
    body: bytes
    at: float


class Target:
    def __init__(self, targets: "Targets") -> None:
        self.targets = targets
        self.answer = Answer()
        self.received: list[Received] = []
        self.port = 0
        self.arrived = Flag()  # set at the first request

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    async def handle(self, request: web.Request) -> web.StreamResponse:
        body = await request.read()
        self.received.append(Received(
            request.method, request.path_qs,
            [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
            body, time.monotonic()))
        self.arrived.set()
        answer = self.answer
        if answer.hang:
            await asyncio.sleep(3600)
        if answer.delay:
            await asyncio.sleep(answer.delay)
        if answer.wait_for is not None:
            await answer.wait_for.reached()
        response = web.Response(status=answer.status, body=answer.body)
        for name, value in answer.headers:
            response.headers.add(name, value)
        return response


class Targets:
    """Local HTTP servers on one event loop thread."""

    def __init__(self) -> None:
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True,
                                       name="local-targets")
        self.thread.start()
        self.runners: list[web.AppRunner] = []

    def add(self, answer: Answer | None = None) -> Target:
        target = Target(self)
        if answer is not None:
            target.answer = answer

        async def start() -> int:
            app = web.Application(client_max_size=64 * 1024 * 1024)
            app.router.add_route("*", "/{tail:.*}", target.handle)
            runner = web.AppRunner(app, access_log=None, handle_signals=False)
            await runner.setup()
            site = web.TCPSite(runner, "127.0.0.1", 0, shutdown_timeout=0.1)
            await site.start()
            self.runners.append(runner)
            return site._server.sockets[0].getsockname()[1]
        target.port = asyncio.run_coroutine_threadsafe(start(), self.loop).result(timeout=10)
        return target

    def stop(self) -> None:
        async def stop_all() -> None:
            for runner in self.runners:
                await runner.cleanup()
            # Answers still held back (a hanging target) end here.
            others = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
            for task in others:
                task.cancel()
            await asyncio.gather(*others, return_exceptions=True)
        asyncio.run_coroutine_threadsafe(stop_all(), self.loop).result(timeout=30)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(timeout=10)


@pytest.fixture
def targets():
    """Local targets, stopped at the end of the test: `targets.add(Answer(...))`."""
    running = Targets()
    yield running
    running.stop()


# listen in the background ----------------------------------------------------------

class Stream:
    """One output of a process, read line by line on a thread of its own.
    `wait` looks for lines anywhere in what came; `next_line` takes the lines
    one after the other."""

    def __init__(self, fd: int, terminal: bool = False) -> None:
        self.lines: list[str] = []
        self.taken = 0  # lines given by next_line
        self.cond = threading.Condition()
        self.ended = False
        self.thread = threading.Thread(target=self._read, args=(fd, terminal), daemon=True)
        self.thread.start()

    def _read(self, fd: int, terminal: bool) -> None:
        pending = b""
        for chunk in output_chunks(fd):
            # A "\r\n" of the terminal may come split between two chunks.
            pending = (pending + chunk).replace(b"\r\n", b"\n") if terminal else pending + chunk
            *whole, pending = pending.split(b"\n")
            if whole:
                with self.cond:
                    self.lines.extend(line.decode("utf-8", "replace") + "\n" for line in whole)
                    self.cond.notify_all()
        os.close(fd)
        with self.cond:
            if pending:
                self.lines.append(pending.decode("utf-8", "replace"))
            self.ended = True
            self.cond.notify_all()

    def text(self) -> str:
        with self.cond:
            return "".join(self.lines)

    def rest(self) -> str:
        """What came after the lines `next_line` gave."""
        with self.cond:
            return "".join(self.lines[self.taken:])

    def wait(self, pattern: str, count: int = 1, timeout: float = 15) -> list[str]:
        """Waits until `count` lines match the regular expression (anchored at
        the line's start); gives the matching lines."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = [line for line in self.lines if regex.match(line)]
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0 or self.ended:
                    raise AssertionError(
                        f"expected {count} lines matching {pattern!r}; got:\n{''.join(self.lines)}")
                self.cond.wait(left)

    def next_line(self, timeout: float = 20) -> str:
        """The next line; fails at the end of the output or after `timeout`."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while self.taken == len(self.lines):
                left = deadline - time.monotonic()
                assert not self.ended, f"output ended after {self.lines}"
                assert left > 0, f"no line in {timeout} s after {self.lines}"
                self.cond.wait(left)
            self.taken += 1
            return self.lines[self.taken - 1]

    def read_until(self, wanted: str, timeout: float = 20) -> list[str]:
        """The next lines up to and including the line `wanted`."""
        taken = []
        while True:
            taken.append(self.next_line(timeout))
            if taken[-1] == wanted:
                return taken


class Listen:
    """`morvanta --server URL listen ARGS` in the background. With `tty`, its
    standard output is a pseudo-terminal."""

    def __init__(self, morvanta, service, *args: str, env: dict | None = None, cwd=None,
                 tty: bool = False) -> None:
        self.service = service
        self.hub = hub_of(service.state)
        self.started = time.monotonic()
        master, stdout = pty.openpty() if tty else (None, subprocess.PIPE)
        self.process = subprocess.Popen(
            [str(BIN), "--server", service.url, "listen", *args],
            env=morvanta._env(env), cwd=cwd or morvanta.cwd,
            stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE)
        if tty:
            os.close(stdout)
            self.out = Stream(master, terminal=True)
        else:
            self.out = Stream(os.dup(self.process.stdout.fileno()))
            self.process.stdout.close()
        self.err = Stream(os.dup(self.process.stderr.fileno()))
        self.process.stderr.close()

    def ready(self, count: int = 1, timeout: float = 15) -> "Listen":
        self.out.wait(re.escape(READY), count, timeout)
        return self

    def topic(self) -> str:
        sessions = wait_until(lambda: [s for s in self.hub.session_list() if s["topic"]])
        return sessions[-1]["topic"]

    def next_line(self, timeout: float = 20) -> str:
        return self.out.next_line(timeout)

    def read_until(self, wanted: str, timeout: float = 20) -> list[str]:
        return self.out.read_until(wanted, timeout)

    def interrupt(self, timeout: float = 10) -> int:
        """Presses Ctrl-C and waits for the end; gives the exit code."""
        self.process.send_signal(signal.SIGINT)
        return self.wait(timeout)

    def wait(self, timeout: float = 15) -> int:
        """Waits for the end and for the last of its output; gives the exit code."""
        code = self.process.wait(timeout=timeout)
        self.out.thread.join(timeout=5)
        self.err.thread.join(timeout=5)
        return code

    def kill(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)

    def __enter__(self) -> "Listen":
        return self

    def __exit__(self, *exc) -> None:
        self.kill()


@dataclass
class Stopped:
    code: int
    out: str
    err: str
    after: str = ""  # what came after the opening lines


def listen_until_ready(morvanta, service, *args, cwd=None, env=None, timeout=20) -> Stopped:
    """Runs `morvanta --server URL listen ARGS` until it has printed its
    opening lines (up to the first empty line), then presses Ctrl-C. `out`
    holds the opening lines and `after` what came after them (a ready line,
    when the relay joined in time). A run that ends by itself before that is
    returned as it ended."""
    with Listen(morvanta, service, *args, cwd=cwd, env=env) as run:
        opening = []
        try:
            while opening[-1:] != ["\n"]:
                opening.append(run.next_line(timeout))
            run.process.send_signal(signal.SIGINT)
        except AssertionError:  # ended before its opening lines were out
            pass
        code = run.wait(timeout)
        return Stopped(code, "".join(opening), run.err.text(), run.out.rest())
