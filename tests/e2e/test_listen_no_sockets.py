"""Out of descriptors: once `listen` has joined, no socket can be opened any
more. Every delivery is still answered, at once, with a failure that names
the cause, whichever way its forward goes (a target by name, by address,
over https), and a relay connection that cannot be made says why and is
tried again. The stand-in is a preloaded library
(tests/stand_in_socket/no_sockets.c, built beside the program) that makes
socket() fail with EMFILE while a file of the test's exists.

Under the sanitizers the sanitizer runtime has to come first among the
preloaded libraries: it is put there, as the program itself names it.
"""
from __future__ import annotations

import re
import subprocess

import pytest

from tests.service.relay_hub import hub_of

from conftest import BIN
from listen_support import (FAST, READY, TIME, Listen, ingest, send_webhook, sign_in,
                            targets)  # noqa: F401

CHARGE = [["X-Event-Type", "charge.succeeded"]]
STAND_IN = BIN.parent / "libmorvanta_no_sockets.so"
CAUSE = "Too many open files"


def preload() -> str:
    """LD_PRELOAD for the stand-in, after the sanitizer runtime the program
    links, if any."""
    assert STAND_IN.exists(), f"build the stand-in first: {STAND_IN} is missing"
    linked = subprocess.run(["ldd", str(BIN)], capture_output=True, text=True, check=True,
                            timeout=30).stdout
    runtimes = re.findall(r"^\s*lib[a-z]*san\.so\S* => (\S+)", linked, re.M)
    return " ".join([*runtimes, str(STAND_IN)])


@pytest.fixture
def no_sockets(tmp_path):
    """The file whose existence makes socket() fail."""
    return tmp_path / "no-sockets"


@pytest.fixture
def listen(morvanta, service, no_sockets):
    """Starts `listen --plain` with the stand-in and the forward's real 18 s
    limit, so that no failure within the emulator's 10 s wait is the
    forward's time-out; the ingest URLs give back the answer of `listen`."""
    sign_in(morvanta, service)
    hub_of(service.state).ingest_wait = 10
    started = []
    env = {**FAST, "MORVANTA_TEST_RELAY_FORWARD_MS": None, "LD_PRELOAD": preload(),
           "MORVANTA_TEST_NO_SOCKETS_FILE": str(no_sockets)}

    def start(*args) -> Listen:
        run = Listen(morvanta, service, "--plain", *args, env=env)
        started.append(run)
        return run.ready()
    yield start
    for run in started:
        run.kill()


@pytest.mark.parametrize("target", [
    "http://localhost:{port}",
    "http://127.0.0.1:{port}",
    "https://localhost:{port}",
])
def test_a_delivery_whose_socket_cannot_be_opened_is_answered_with_the_cause(
        listen, service, targets, no_sockets, target):
    local = targets.add()
    url = target.format(port=local.port)
    run = listen("--forward", url)
    no_sockets.touch()
    for _ in range(3):  # neither the first nor any later one is lost
        status, _, answer = send_webhook(ingest(service), headers=CHARGE)
        assert (status, answer) == (502, f"{CAUSE}\n".encode())
    run.out.wait(rf"{TIME}  stripe  charge\.succeeded  evt_\w+  failed  {CAUSE}\n", count=3)
    assert local.received == []
    # Sockets again: the next one goes through.
    no_sockets.unlink()
    if url.startswith("http:"):
        status, _, _ = send_webhook(ingest(service), headers=CHARGE)
        assert status == 200
        assert len(local.received) == 1


def test_a_relay_connection_whose_socket_cannot_be_opened_says_why(listen, service, no_sockets,
                                                                   unused_port):
    run = listen("--forward", str(unused_port))
    no_sockets.touch()
    assert hub_of(service.state).close_all("ws") == 1
    [line] = run.err.wait(rf"Disconnected: could not connect to .*\. Retrying in 2 s\.\n")
    assert line.endswith(f": {CAUSE}. Retrying in 2 s.\n"), line
    no_sockets.unlink()
    run.ready(count=2)
    assert run.out.lines.count(READY) == 2
