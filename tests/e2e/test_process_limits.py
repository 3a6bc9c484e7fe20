"""The program at the limits of its process: open files and threads.

Whatever runs short, the program ends with an ordinary error that says what
failed ("Error: could not ...: Too many open files", exit status 1), never
with a bare system error, a blame on the terminal, or a fatal error."""
from __future__ import annotations

import fcntl
import os
import pty
import re
import resource
import select
import subprocess
import termios
import time

import pytest

from conftest import BIN
from listen_support import sign_in  # noqa: F401
from test_listen_settings_file import NOBODY, NOGROUP, shared  # noqa: F401

# What failed, then why: the error of a file that could not be opened.
SAYS_WHAT_FAILED = re.compile(r"Error: could not [^\n]*: Too many open files\n")
# A run that got past its limits runs on until stopped: long enough for one
# that fails to have failed.
FAILED_WITHIN = 15


def no_more_files_than(n: int):
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
    return limit


def on_a_terminal(command: list[str], env: dict, cwd, limit) -> tuple[int | None, str]:
    """Runs `command` with a pseudo-terminal of its own as its controlling
    terminal, standard input and output; standard error a pipe. Gives the
    exit status (None when it was still running after FAILED_WITHIN seconds,
    and stopped) and standard error."""
    master, slave = pty.openpty()

    def set_up():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        limit()
    p = subprocess.Popen(command, env=env, cwd=cwd, stdin=slave, stdout=slave,
                         stderr=subprocess.PIPE, preexec_fn=set_up)
    os.close(slave)
    deadline = time.monotonic() + FAILED_WITHIN
    try:
        while p.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    os.read(master, 65536)
                except OSError:
                    pass  # the program has let the terminal go
        code = p.poll()
        if code is None:
            p.kill()
        p.wait(timeout=10)
        return code, p.stderr.read().decode("utf-8", "replace")
    finally:
        p.stderr.close()
        os.close(master)


def in_plain_lines(command: list[str], env: dict, cwd, limit) -> tuple[int | None, str]:
    p = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limit)
    try:
        _, err = p.communicate(timeout=FAILED_WITHIN)
        return p.returncode, err.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        p.kill()
        _, err = p.communicate(timeout=10)
        return None, err.decode("utf-8", "replace")


# Each limit runs out at some step of the start: signing in, the settings
# file, the relay's connection and its loop, Ctrl-C's watch, the terminal's
# library and description, ICU, the signals' watch, the keys. Which one
# depends on the order in which threads get there.
@pytest.mark.parametrize("run, limits", [
    (in_plain_lines, range(6, 15)),
    (on_a_terminal, range(12, 28)),
], ids=["plain lines", "live view"])
def test_too_many_open_files_says_what_could_not_be_opened(morvanta, service, run, limits):
    sign_in(morvanta, service)
    command = [str(BIN), "--server", service.url, "listen", "--forward", "3000"]
    if run is in_plain_lines:
        command.append("--plain")
    env = dict(morvanta.env, TERM="xterm")
    for n in limits:
        code, err = run(command, env, morvanta.cwd, no_more_files_than(n))
        if code is None:
            continue  # it got past the limit: nothing to say
        assert "Too many open files" not in err or SAYS_WHAT_FAILED.search(err), (n, err)
        assert "cannot show the live view" not in err, (n, err)
        assert "fatal error" not in err, (n, err)
        assert code in (1, 5), (n, code, err)


def test_a_thread_that_cannot_start_is_an_error_that_says_so(shared):  # noqa: F811
    # No more processes (threads) for the user: the runtime's first thread
    # cannot start. The limit binds no one with CAP_SYS_RESOURCE, so root
    # runs the program as nobody.
    def one_thread_only():
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(NOGROUP)
            os.setuid(NOBODY)
        resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))
    # The leak check at the end needs a thread of its own.
    asan = ":".join(filter(None, (shared.env.get("ASAN_OPTIONS"), "detect_leaks=0")))
    p = subprocess.run([str(shared.binary), "--server", "http://127.0.0.1:9", "whoami"],
                       env=dict(shared.env, ASAN_OPTIONS=asan), cwd=shared.folder,
                       capture_output=True, text=True, timeout=30, preexec_fn=one_thread_only)
    assert (p.returncode, p.stdout, p.stderr) == (
        1, "", "Error: could not start a thread: Resource temporarily unavailable\n")
