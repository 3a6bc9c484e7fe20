"""Running `listen` in the end-to-end tests: it runs until Ctrl-C, so these
helpers start it, read its opening lines, then interrupt it."""
from __future__ import annotations

import json
import signal
import subprocess
from dataclasses import dataclass

from tests.service.state import DEFAULT_TOKEN

from conftest import BIN


@dataclass
class Stopped:
    code: int
    out: str
    err: str


def sign_in(morvanta, service) -> None:
    morvanta.config.mkdir(parents=True, exist_ok=True)
    (morvanta.config / "credentials.json").write_text(json.dumps({service.url: DEFAULT_TOKEN}))


def listen_until_ready(morvanta, service, *args, cwd=None, env=None, timeout=20) -> Stopped:
    """Runs `morvanta --server URL listen ARGS` with its output on pipes until
    it has printed its opening lines (up to the first empty line), then
    presses Ctrl-C. A run that ends by itself before that is returned as it
    ended."""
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
    return Stopped(p.returncode, (b"".join(lines) + out).decode(), err.decode())
