"""What the program does when standard output cannot take its text, or when a
standard stream is not open at all."""
from __future__ import annotations

import contextlib
import json
import os
import platform
import pty
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest

from tests.service.relay_hub import hub_of, wait_until

from conftest import BIN, sign_in
from listen_support import FAST, deliver_answered, listen_until_ready, targets  # noqa: F401  (a fixture)

FULL = "Error: writing to standard output: No space left on device\n"


def run(morvanta, args, stdout=None, preexec_fn=None, env=None):
    p = subprocess.run([str(BIN), *args], env=morvanta._env(env), cwd=morvanta.cwd,
                       stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                       preexec_fn=preexec_fn, timeout=60)
    return p.returncode, p.stderr.decode()


@pytest.mark.parametrize("args", [["--help"], ["--version"], ["whoami", "--help"], ["help"]],
                         ids=["--help", "--version", "whoami --help", "help"])
def test_help_and_version_on_a_full_device_fail(morvanta, args):
    with open("/dev/full", "w") as full:
        code, err = run(morvanta, args, stdout=full)
    assert (code, err) == (1, FULL)


@pytest.mark.parametrize("command", [["whoami"], ["logout"], ["sources", "list"]])
def test_a_command_whose_output_cannot_be_written_fails(morvanta, service, command):
    sign_in(morvanta, service)
    with open("/dev/full", "w") as full:
        code, err = run(morvanta, ["--server", service.url, *command], stdout=full)
    assert (code, err) == (1, FULL)


def test_logout_without_a_token_on_a_full_device_fails(morvanta, service):
    with open("/dev/full", "w") as full:
        code, err = run(morvanta, ["--server", service.url, "logout"], stdout=full)
    assert (code, err) == (1, FULL)


def test_login_on_a_full_device_stops_before_waiting(morvanta, service):
    with open("/dev/full", "w") as full:
        code, err = run(morvanta, ["--server", service.url, "login", "--no-browser"], stdout=full)
    assert (code, err) == (1, FULL)
    # The code could not be shown, so nobody was asked to confirm it.
    assert service.received("/api/auth/device/token") == []


@pytest.mark.parametrize("command", [["whoami"], ["sources", "list"], ["events", "list"]])
@pytest.mark.parametrize("closed", [0, 1, 2])
def test_a_closed_standard_stream_takes_nothing_meant_for_another(morvanta, service, closed,
                                                                  command):
    # A closed descriptor is taken by the next file opened (the runtime's
    # eventfd among them) unless the program fills it first.
    sign_in(morvanta, service)
    code, err = run(morvanta, ["--server", service.url, *command], stdout=subprocess.DEVNULL,
                    preexec_fn=lambda: os.close(closed))
    assert (code, err) == (0, "")
    assert len(service.received("/api/session")) == 1


def test_with_standard_output_closed_a_failure_is_still_reported(morvanta, service):
    code, err = run(morvanta, ["--server", service.url, "whoami"], preexec_fn=lambda: os.close(1))
    assert code == 3
    assert err == "Error: You are not signed in.\nRun `morvanta login` to sign in.\n"


def run_into_closed_pipe(morvanta, args):
    """Runs with standard output a pipe whose reader has already gone, as
    `morvanta ... | head -1` leaves it once head has its line."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        return run(morvanta, args, stdout=write_end)
    finally:
        os.close(write_end)


@pytest.mark.parametrize("args", [["--help"], ["--version"], ["completion", "bash"]],
                         ids=["--help", "--version", "completion"])
def test_output_nobody_reads_ends_quietly(morvanta, args):
    code, err = run_into_closed_pipe(morvanta, args)
    assert (code, err) == (-signal.SIGPIPE, "")


@pytest.mark.parametrize("command", [["whoami"], ["sources", "list"], ["listen", "--plain", "--forward", "3999"]])
def test_a_command_whose_reader_went_away_ends_quietly(morvanta, service, command):
    sign_in(morvanta, service)
    code, err = run_into_closed_pipe(morvanta, ["--server", service.url, *command])
    assert (code, err) == (-signal.SIGPIPE, "")


# listen, with standard output that takes nothing ----------------------------------


def full_pipe() -> tuple[int, int]:
    """A pipe whose write end is full: the next write to it waits until it
    is read. Gives (read end, write end)."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while os.write(write_end, b"." * 4096):
            pass
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return read_end, write_end


# The number of write(2) on this machine, as /proc/PID/task/TID/syscall shows it.
WRITE_CALL = {"x86_64": "1", "aarch64": "64"}.get(platform.machine())


def writing_to_standard_output(pid: int) -> bool:
    """Whether a thread of the process waits in a write to descriptor 1."""
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            call = open(f"/proc/{pid}/task/{task}/syscall").read().split()
        except OSError:
            continue
        if call[:2] == [WRITE_CALL, "0x1"]:
            return True
    return False


def joined_topic(hub) -> str | None:
    sessions = [s for s in hub.session_list() if s["topic"]]
    return sessions[-1]["topic"] if sessions else None


def ends_at_ctrl_c_within(process, seconds: float) -> None:
    started = time.monotonic()
    process.send_signal(signal.SIGINT)
    try:
        code = process.wait(timeout=seconds + 5)
    except subprocess.TimeoutExpired:
        raise AssertionError("still running after Ctrl-C") from None
    assert code == 0
    assert time.monotonic() - started < seconds


@contextlib.contextmanager
def killed_at_the_end(process, fd: int):
    """Yields `process`; at the end kills it if it still runs, then closes `fd`."""
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
        os.close(fd)


def test_ctrl_c_ends_plain_listen_on_a_terminal_nobody_reads(morvanta, service, targets):
    # Standard output is a pseudo-terminal whose other side nobody reads: the
    # lines soon fill it, and a terminal reports room while it has room for
    # less than a line.
    target = targets.add()
    sign_in(morvanta, service)
    hub = hub_of(service.state)
    master, terminal = pty.openpty()
    process = subprocess.Popen(
        [str(BIN), "--server", service.url, "listen", "--plain", "--forward", str(target.port)],
        env=morvanta._env(FAST), cwd=morvanta.cwd,
        stdin=subprocess.DEVNULL, stdout=terminal, stderr=subprocess.DEVNULL)
    os.close(terminal)
    with killed_at_the_end(process, master):
        topic = wait_until(lambda: joined_topic(hub), timeout=30)
        # Some 150 kB of lines, far more than a terminal holds.
        deliver_answered(hub, topic, [f"evt_{i:04}_" + "x" * 500 for i in range(300)])
        ends_at_ctrl_c_within(process, 5)


@pytest.mark.parametrize("way", ["forward", "preview"])
def test_ctrl_c_ends_listen_while_its_first_lines_wait_for_the_output(morvanta, service, targets,
                                                                      way):
    # Standard output is a pipe, full before the program starts, that nobody
    # reads: the header of `listen` (or of the preview) finds no room.
    target = targets.add()
    hub = hub_of(service.state)
    if way == "forward":
        sign_in(morvanta, service)
        # The targets are saved already: nothing is written before the header.
        (morvanta.cwd / ".morvanta.json").write_text(
            json.dumps({"forward": [{"url": str(target.port)}]}, indent=2) + "\n")
        args = ["--plain"]
    else:
        args = [str(target.port)]
    read_end, write_end = full_pipe()
    process = subprocess.Popen(
        [str(BIN), "--server", service.url, "listen", *args],
        env=morvanta._env(FAST), cwd=morvanta.cwd,
        stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with killed_at_the_end(process, read_end):
        # At its first lines: waiting to write them, or past them with its
        # relay joined.
        wait_until(lambda: writing_to_standard_output(process.pid) or joined_topic(hub),
                   timeout=30)
        ends_at_ctrl_c_within(process, 5)


def test_a_first_run_whose_output_takes_nothing_connects_and_ends_at_ctrl_c(morvanta, service,
                                                                            targets):
    # No settings file yet: the "Saved the targets in" line comes first, into
    # a pipe, full before the program starts, that nobody reads.
    target = targets.add()
    sign_in(morvanta, service)
    hub = hub_of(service.state)
    read_end, write_end = full_pipe()
    process = subprocess.Popen(
        [str(BIN), "--server", service.url, "listen", "--forward", str(target.port)],
        env=morvanta._env(FAST), cwd=morvanta.cwd,
        stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with killed_at_the_end(process, read_end):
        assert wait_until(lambda: joined_topic(hub), timeout=20)
        assert (morvanta.cwd / ".morvanta.json").is_file()
        ends_at_ctrl_c_within(process, 5)


# One standard stream that takes nothing, the other a file -----------------------------


def joined_again(hub) -> str | None:
    """The topic once a second session has joined, after the first one ended."""
    sessions = [s for s in hub.session_list() if s["topic"] and s["joined"]]
    return sessions[-1]["topic"] if len(sessions) >= 2 and sessions[-1]["open"] else None


def deliver_once_joined_again(hub, count: int, timeout: float) -> list[str]:
    """Delivers `count` events to the second session once it has joined,
    each answered within `timeout`; their ids, in order."""
    topic = wait_until(lambda: joined_again(hub), timeout=20)
    ids = [f"evt_{i:04}" for i in range(count)]
    deliver_answered(hub, topic, ids, timeout=timeout)
    return ids


@contextlib.contextmanager
def listen_with_one_stream_full(morvanta, service, target, full: str, log: Path):
    """`listen --plain --forward TARGET`, signed in, whose first relay
    session the service drops once joined: a reconnect notice goes to
    standard error, and the lines of the second session to standard output.
    The stream `full` ("stdout" or "stderr") is a pipe, full before the
    program starts, that nobody reads; the other one writes to the file `log`.
    Yields the process, killed at the end if it still runs."""
    sign_in(morvanta, service)
    # The targets are saved already: the header is the first line.
    (morvanta.cwd / ".morvanta.json").write_text(
        json.dumps({"forward": [{"url": str(target.port)}]}, indent=2) + "\n")
    hub_of(service.state).add_fault(stage="joined", after=0.1, close="ws")
    read_end, write_end = full_pipe()
    with open(log, "wb") as file:
        streams = {"stdout": file, "stderr": file, full: write_end}
        process = subprocess.Popen(
            [str(BIN), "--server", service.url, "listen", "--plain", "--forward", str(target.port)],
            env=morvanta._env(FAST), cwd=morvanta.cwd, stdin=subprocess.DEVNULL, **streams)
    os.close(write_end)
    with killed_at_the_end(process, read_end):
        yield process


def test_event_lines_reach_a_file_while_standard_error_takes_nothing(morvanta, service, targets,
                                                                     tmp_path):
    target = targets.add()
    hub = hub_of(service.state)
    log = tmp_path / "out"
    with listen_with_one_stream_full(morvanta, service, target, "stderr", log) as process:
        ids = deliver_once_joined_again(hub, 20, timeout=30)
        # While it runs, and not only at its end.
        wait_until(lambda: sorted(re.findall(r"  (evt_\d{4})  ", log.read_text())) == ids,
                   timeout=10)
        ends_at_ctrl_c_within(process, 5)


def test_the_reconnect_notice_reaches_a_file_while_standard_output_takes_nothing(
        morvanta, service, targets, tmp_path):
    # As `listen --plain | less 2>log` with the pager left at its prompt.
    target = targets.add()
    hub = hub_of(service.state)
    log = tmp_path / "err"
    with listen_with_one_stream_full(morvanta, service, target, "stdout", log) as process:
        wait_until(lambda: joined_again(hub), timeout=20)
        wait_until(lambda: log.read_text() != "", timeout=10)
        line = log.read_text()
        assert line.startswith("Disconnected: ") and line.endswith(". Retrying in 1 s.\n"), line
        assert line.count("\n") == 1, line
        ends_at_ctrl_c_within(process, 5)


def test_lines_given_up_at_the_end_are_counted_on_the_other_stream(morvanta, service, targets,
                                                                     tmp_path):
    # As `listen --plain | less 2>log` with the pager left at its prompt, then
    # Ctrl-C: the lines that standard output never took are counted on
    # standard error, as lines dropped while it runs are.
    target = targets.add()
    hub = hub_of(service.state)
    log = tmp_path / "err"
    with listen_with_one_stream_full(morvanta, service, target, "stdout", log) as process:
        count = len(deliver_once_joined_again(hub, 400, timeout=60))
        # A delivery's line is queued once its answer has gone out: the last
        # one a moment after the service has it.
        time.sleep(1)
        ends_at_ctrl_c_within(process, 5)
    lines = log.read_text().splitlines(keepends=True)
    assert len(lines) == 2, lines
    assert lines[0].startswith("Disconnected: "), lines
    counted = re.fullmatch(r"Output could not keep up: (\d+) lines not shown\.\n", lines[1])
    assert counted, lines
    # None reached standard output: its opening lines, two ready lines and a
    # line for each delivery.
    opening = listen_until_ready(morvanta, service, "--plain", "--forward", str(target.port),
                                 env=FAST).out
    assert int(counted.group(1)) == opening.count("\n") + 2 + count, (lines, opening)
