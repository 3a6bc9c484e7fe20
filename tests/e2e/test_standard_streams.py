"""What the program does when standard output cannot take its text, or when a
standard stream is not open at all."""
from __future__ import annotations

import os
import signal
import subprocess

import pytest


from conftest import BIN, sign_in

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
