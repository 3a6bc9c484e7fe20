"""The live view on a terminal that takes no more output (a stalled link, a
paused terminal): its thread is held in a write, yet a signal that ends the
program still ends it, promptly, with the terminal's modes as they were."""
from __future__ import annotations

import contextlib
import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import time

import pytest

from conftest import BIN, sign_in


def set_size(fd: int, rows: int, cols: int) -> None:
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def read_until(fd: int, wanted: bytes, timeout: float = 20) -> bytes:
    seen = b""
    deadline = time.monotonic() + timeout
    while wanted not in seen or select.select([fd], [], [], 0)[0]:
        left = deadline - time.monotonic()
        assert left > 0, f"{wanted!r} never came; got {seen[-2000:]!r}"
        if select.select([fd], [], [], left)[0]:
            seen += os.read(fd, 65536)
    return seen


@contextlib.contextmanager
def live_view_on_a_terminal(morvanta, service):
    """`listen --forward 3000`, signed in, in the live view on a pseudo-terminal
    (30 by 100) that is its controlling terminal, past its first frame and the
    connection's status. Yields (process, master side, terminal side, the
    terminal's modes before the start); kills the process at the end if it
    still runs, lets the terminal's output flow again and closes both sides."""
    sign_in(morvanta, service)
    master, terminal = pty.openpty()
    set_size(terminal, 30, 100)
    modes = termios.tcgetattr(terminal)

    def on_the_terminal():  # the pseudo-terminal becomes the controlling terminal
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    env = morvanta._env({"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
    process = subprocess.Popen([str(BIN), "--server", service.url, "listen", "--forward", "3000"],
                               stdin=terminal, stdout=terminal, stderr=terminal, env=env,
                               cwd=morvanta.cwd, preexec_fn=on_the_terminal)
    try:
        read_until(master, b"No events yet. Waiting for some...")
        # The connection's status comes as the rest of a word on screen.
        time.sleep(1)
        read_until(master, b"")
        yield process, master, terminal, modes
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
        termios.tcflow(terminal, termios.TCOON)
        os.close(master)
        os.close(terminal)


@pytest.mark.parametrize("sig, code", [(signal.SIGTERM, -signal.SIGTERM),
                                       (signal.SIGHUP, -signal.SIGHUP),
                                       (signal.SIGINT, 0)])
def test_a_signal_ends_the_view_while_the_terminal_takes_no_output(morvanta, service, sig, code):
    with live_view_on_a_terminal(morvanta, service) as (process, master, terminal, modes):
        # From here on nobody reads the terminal. Each resize asks for a whole
        # frame, until the terminal's buffers are full and a write holds.
        for i in range(300):
            set_size(master, 30 + i % 2, 100 + i % 2)
            time.sleep(0.005)
        time.sleep(0.5)
        assert process.poll() is None
        started = time.monotonic()
        process.send_signal(sig)
        try:
            assert process.wait(timeout=5) == code
        except subprocess.TimeoutExpired:
            pytest.fail(f"still running 5 s after signal {sig}")
        assert time.monotonic() - started < 5
        assert termios.tcgetattr(terminal) == modes


@pytest.mark.parametrize("key", [b"q", b"\x1b", b"\x03"], ids=["q", "Esc", "Ctrl-C"])
def test_a_quit_key_ends_the_view_while_the_terminal_takes_no_output(morvanta, service, key):
    with live_view_on_a_terminal(morvanta, service) as (process, master, terminal, modes):
        # The terminal's output is stopped (as by XOFF): the view is idle, so
        # it reads the key, and then every write it makes holds.
        termios.tcflow(terminal, termios.TCOOFF)
        os.write(master, key)
        started = time.monotonic()
        try:
            assert process.wait(timeout=8) == 0
        except subprocess.TimeoutExpired:
            pytest.fail(f"still running 8 s after the key {key!r}")
        assert time.monotonic() - started < 5
        assert termios.tcgetattr(terminal) == modes
