"""Running `listen` against the emulator's relay with real local targets.

- `Targets`: local HTTP servers (aiohttp on loopback, one thread) that record
  what they receive and answer as each test sets: status, headers, body, a
  delay, a hang.
- `Listen`: `morvanta --server URL listen --plain ...` in the background, its
  standard output and error read line by line as they come, stopped with
  Ctrl-C (SIGINT) or killed at the end of the test.
- `FAST`: the environment that shortens the relay's timers, so that joins,
  heartbeats, silences and forwards that time out take a fraction of a second
  instead of 15, 30, 75 and 18 s. The back-off delays are left as they are:
  the notices show them.
"""
from __future__ import annotations

import asyncio
import re
import signal
import subprocess
import threading
import time
import http.client
import urllib.parse
from dataclasses import dataclass, field

from aiohttp import web

from tests.service.relay_hub import hub_of, wait_until
from tests.service.routes_relay import ingest_url

from conftest import BIN
from listen_support import sign_in  # noqa: F401  (for the tests)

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


def send_webhook(service, key: str = "src_stripe", path: str = "", body: bytes = b"{}",
                 headers: dict | list | None = None, method: str = "POST"):
    """Sends a request to an ingest URL with these headers, in order and
    repeats kept; gives (status, headers as [name, value] pairs, body)."""
    url = urllib.parse.urlsplit(ingest_url(service.state, key) + path)
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
    try:
        connection.putrequest(method, url.path + (f"?{url.query}" if url.query else ""),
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

@dataclass
class Answer:
    status: int = 200
    headers: list = field(default_factory=list)
    body: bytes = b""
    delay: float = 0  # seconds before answering
    hang: bool = False  # never answer
    wait_for: "threading.Event | None" = None  # answer once this is set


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
        self.arrived = threading.Event()

    @property
    def url(self) -> str:
        return f"http://localhost:{self.port}"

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
            while not answer.wait_for.is_set():
                await asyncio.sleep(0.01)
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

    def add(self) -> Target:
        target = Target(self)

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


def free_port() -> int:
    """A loopback port with nothing listening on it."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# listen in the background ----------------------------------------------------------

class Stream:
    def __init__(self, pipe) -> None:
        self.lines: list[str] = []
        self.cond = threading.Condition()
        self.ended = False
        self.thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.thread.start()

    def _read(self, pipe) -> None:
        for raw in iter(pipe.readline, b""):
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace"))
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def text(self) -> str:
        with self.cond:
            return "".join(self.lines)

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


class Listen:
    def __init__(self, morvanta, service, *args: str, env: dict | None = None, cwd=None) -> None:
        self.service = service
        self.hub = hub_of(service.state)
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            [str(BIN), "--server", service.url, "listen", "--plain", *args],
            env=morvanta._env({**FAST, **(env or {})}), cwd=cwd or morvanta.cwd,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = Stream(self.process.stdout)
        self.err = Stream(self.process.stderr)

    def ready(self, count: int = 1, timeout: float = 15) -> "Listen":
        self.out.wait(re.escape(READY), count, timeout)
        return self

    def topic(self) -> str:
        sessions = wait_until(lambda: [s for s in self.hub.session_list() if s["topic"]])
        return sessions[-1]["topic"]

    def interrupt(self, timeout: float = 10) -> int:
        self.process.send_signal(signal.SIGINT)
        return self.wait(timeout)

    def wait(self, timeout: float = 15) -> int:
        code = self.process.wait(timeout=timeout)
        self.out.thread.join(timeout=5)
        self.err.thread.join(timeout=5)
        return code

    def kill(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
