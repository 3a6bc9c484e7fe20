"""Running `listen` in the end-to-end tests: it runs until Ctrl-C, so these
helpers start it, read its opening lines, then interrupt it."""
from __future__ import annotations

import http.server
import os
import pty
import queue
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request
from dataclasses import dataclass


from conftest import BIN, sign_in  # noqa: F401  (listen tests take sign_in from here)


@dataclass
class Stopped:
    code: int
    out: str
    err: str
    after: str = ""  # listen_until_ready: what came after the opening lines


def listen_until_ready(morvanta, service, *args, cwd=None, env=None, timeout=20) -> Stopped:
    """Runs `morvanta --server URL listen ARGS` with its output on pipes until
    it has printed its opening lines (up to the first empty line), then
    presses Ctrl-C. `out` holds the opening lines and `after` what came
    after them (a ready line, when the relay joined in time). A run that ends
    by itself before that is returned as it ended."""
    p = subprocess.Popen([str(BIN), "--server", service.url, "listen", *args],
                         env=morvanta._env(env), cwd=cwd or morvanta.cwd,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        lines = []
        while True:
            line = p.stdout.readline()
            if not line:
                break
            lines.append(line)
            if line == b"\n":
                p.send_signal(signal.SIGINT)
                break
        out, err = p.communicate(timeout=timeout)
    finally:
        p.kill()
        p.wait()
    return Stopped(p.returncode, b"".join(lines).decode(), err.decode(), out.decode())


class Running:
    """`morvanta --server URL listen ARGS` running with its output on pipes;
    its standard output is read line by line as it comes."""

    def __init__(self, morvanta, service, *args, cwd=None, env=None, tty=False):
        """With `tty`, standard output is a pseudo-terminal."""
        master = None
        stdout = subprocess.PIPE
        if tty:
            master, stdout = pty.openpty()
        self.process = subprocess.Popen(
            [str(BIN), "--server", service.url, "listen", *args], env=morvanta._env(env),
            cwd=cwd or morvanta.cwd, stdin=subprocess.DEVNULL, stdout=stdout,
            stderr=subprocess.PIPE)
        self.lines: queue.Queue = queue.Queue()
        self.seen: list[str] = []
        if tty:
            os.close(stdout)
            source = os.fdopen(master, "rb", buffering=0)
        else:
            source = self.process.stdout
        threading.Thread(target=self._read, args=(source,), daemon=True).start()

    def _read(self, source) -> None:
        pending = b""
        while True:
            try:
                chunk = source.read(65536) if source is not self.process.stdout else source.readline()
            except OSError:  # the terminal's other side has closed
                chunk = b""
            if not chunk:
                break
            pending += chunk.replace(b"\r\n", b"\n")
            *whole, pending = pending.split(b"\n")
            for line in whole:
                self.lines.put(line.decode() + "\n")
        if pending:
            self.lines.put(pending.decode())
        self.lines.put(None)

    def next_line(self, timeout=20) -> str:
        """The next line of standard output; fails at its end or after `timeout`."""
        line = self.lines.get(timeout=timeout)
        assert line is not None, f"output ended after {self.seen}"
        self.seen.append(line)
        return line

    def read_until(self, wanted: str, timeout=20) -> list[str]:
        """The lines up to and including the line `wanted`."""
        taken = []
        while True:
            taken.append(self.next_line(timeout))
            if taken[-1] == wanted:
                return taken

    def interrupt(self, timeout=20) -> Stopped:
        """Presses Ctrl-C and waits for the end."""
        self.process.send_signal(signal.SIGINT)
        return self.wait(timeout)

    def wait(self, timeout=20) -> Stopped:
        try:
            self.process.wait(timeout=timeout)
        finally:
            self.process.kill()
        rest = []
        while (line := self.lines.get(timeout=timeout)) is not None:
            rest.append(line)
        return Stopped(self.process.returncode, "".join(rest), self.process.stderr.read().decode())

    def __enter__(self) -> "Running":
        return self

    def __exit__(self, *exc) -> None:
        self.process.kill()
        self.process.wait()


class Target:
    """A local HTTP server that answers every request with `status` and
    keeps what it received."""

    def __init__(self, status: int = 200, body: bytes = b"ok", delay: float = 0):
        """`delay`: seconds to wait before answering."""
        received = self.received = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                received.append((self.command, self.path, self.rfile.read(length)))
                time.sleep(delay)
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = _answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()


def post(url: str, body: bytes = b"{}", headers=None) -> int:
    """Sends a webhook; returns the status."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    request = urllib.request.Request(url, data=body, method="POST", headers=headers or {})
    try:
        with opener.open(request, timeout=30) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code
