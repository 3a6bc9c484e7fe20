"""Name lookups that hang: `listen` forwards to a name (or through a proxy
whose name) the resolver does not answer for 30 s. The stand-in resolver
is a preloaded library (tests/stand_in_resolver/slow_lookup.c, built beside
the program) that holds the lookup of one name. Ctrl-C still ends the
program at once, the forward fails at its 18 s limit, and other deliveries
go on meanwhile.

And names with two addresses, ::1 first and 127.0.0.1 second (the same
stand-in gives them), where a connect to the first hangs: a listener there
whose accept queue is full. The forward and the relay's connection reach
the second address all the same.

Under the sanitizers the sanitizer runtime has to come first among the
preloaded libraries: it is put there, as the program itself names it.
"""
from __future__ import annotations

import contextlib
import re
import socket
import struct
import subprocess
import threading
import time
import types
import urllib.parse

import pytest

from tests.service.relay_hub import hub_of, wait_until

from conftest import BIN
from listen_support import FAST, TIME, Listen, ingest, send_webhook, sign_in, targets  # noqa: F401

SLOW = "slow-name.test"
BOTH = "both-families.test"  # ::1, then 127.0.0.1
CHARGE = [["X-Event-Type", "charge.succeeded"]]
STAND_IN = BIN.parent / "libmorvanta_slow_lookup.so"


def preload() -> str:
    """LD_PRELOAD for the stand-in resolver, after the sanitizer runtime the
    program links, if any."""
    assert STAND_IN.exists(), f"build the stand-in resolver first: {STAND_IN} is missing"
    linked = subprocess.run(["ldd", str(BIN)], capture_output=True, text=True, check=True,
                            timeout=30).stdout
    runtimes = re.findall(r"^\s*lib[a-z]*san\.so\S* => (\S+)", linked, re.M)
    return " ".join([*runtimes, str(STAND_IN)])


def stand_in() -> dict:
    """The environment of a program that uses the stand-in resolver."""
    return {"LD_PRELOAD": preload(), "MORVANTA_TEST_SLOW_NAME": SLOW,
            "MORVANTA_TEST_SLOW_SECONDS": "30", "MORVANTA_TEST_TWO_FAMILIES_NAME": BOTH}


@pytest.fixture
def listen(morvanta, service):
    """Starts `listen --plain` with the stand-in resolver and the forward's
    real 18 s limit; the emulator's ingest URLs wait up to 40 s for the
    answer of `listen` and give it back."""
    sign_in(morvanta, service)
    hub_of(service.state).ingest_wait = 40
    started = []
    base = {**FAST, "MORVANTA_TEST_RELAY_FORWARD_MS": None, **stand_in()}

    def start(*args, env=None) -> Listen:
        run = Listen(morvanta, service, "--plain", *args, env={**base, **(env or {})})
        started.append(run)
        return run.ready()
    yield start
    for run in started:
        run.kill()


def send_in_background(url: str) -> None:
    def send():
        try:
            send_webhook(url, headers=CHARGE)
        except OSError:
            pass  # the test has ended the program
    threading.Thread(target=send, daemon=True).start()


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_ctrl_c_during_a_lookup_that_hangs_ends_the_program_at_once(listen, service, scheme,
                                                                    unused_port):
    run = listen("--forward", f"{scheme}://{SLOW}:{unused_port}")
    send_in_background(ingest(service))
    wait_until(lambda: hub_of(service.state).delivery_list())
    time.sleep(0.5)  # the forward is looking the name up
    pressed = time.monotonic()
    assert run.interrupt(timeout=40) == 0
    assert time.monotonic() - pressed < 5


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_a_forward_whose_lookup_hangs_fails_at_its_limit(listen, service, scheme, unused_port):
    run = listen("--forward", f"{scheme}://{SLOW}:{unused_port}")
    sent = time.monotonic()
    status, _, answer = send_webhook(ingest(service), headers=CHARGE)
    assert (status, answer) == (502, b"no response within 18 s\n")
    assert time.monotonic() - sent < 21
    run.out.wait(rf"{TIME}  stripe  charge\.succeeded  evt_\w+  failed  no response within 18 s\n")


def test_a_proxy_whose_name_hangs_holds_up_no_other_delivery(listen, service, targets):
    # The first target goes through the proxy (and never gets there); the
    # second, and the service, are reached directly.
    proxied, direct = "http://127.0.0.2:9", targets.add()
    run = listen("--forward", proxied, "--forward", str(direct.port),
                 env={"http_proxy": f"http://{SLOW}:3128", "no_proxy": "127.0.0.1,localhost"})
    first = time.monotonic()
    send_in_background(ingest(service))
    assert direct.arrived.wait(10)
    # Just after the first delivery's forward through the proxy gave up.
    time.sleep(max(0.0, first + 18.3 - time.monotonic()))
    second = time.monotonic()
    send_in_background(ingest(service))
    deadline = second + 15
    while len(direct.received) < 2 and time.monotonic() < deadline:
        time.sleep(0.02)
    assert len(direct.received) == 2
    assert direct.received[1].at - second < 1
    run.out.wait(rf"          -> {re.escape(proxied)}  failed  no response within 18 s\n")


@contextlib.contextmanager
def connects_hang_at_v6(port: int):
    """A listener on [::1]:port whose accept queue is full (backlog 0 and one
    connection never accepted): the kernel drops the SYN of every further
    connect there, which hangs, as to an address whose route drops
    everything."""
    listener = socket.socket(socket.AF_INET6)
    try:
        listener.bind(("::1", port))
    except OSError as e:
        listener.close()
        pytest.skip(f"no listener on [::1]:{port}: {e}")
    listener.listen(0)
    filler = socket.create_connection(("::1", port), timeout=5)
    # Full once the kernel counts the filler in the queue: a listener's
    # tcp_info has the queue's length as tcpi_unacked and its limit as
    # tcpi_sacked.
    deadline = time.monotonic() + 5
    while True:
        unacked, sacked = struct.unpack_from(
            "II", listener.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104), 24)
        if unacked > sacked:
            break
        assert time.monotonic() < deadline, "the accept queue never filled"
        time.sleep(0.01)
    try:
        yield
    finally:
        filler.close()
        listener.close()


def test_a_target_whose_first_address_hangs_is_reached_at_the_next(listen, service, targets):
    target = targets.add()
    with connects_hang_at_v6(target.port):
        run = listen("--forward", f"http://{BOTH}:{target.port}")
        status, _, _ = send_webhook(ingest(service), headers=CHARGE)
        assert status == 200
        run.out.wait(rf"{TIME}  stripe  charge\.succeeded  evt_\w+  200  ")
        assert len(target.received) == 1


def test_a_server_whose_first_address_hangs_is_joined_at_the_next(morvanta, service):
    port = urllib.parse.urlsplit(service.url).port
    # The same service by a name whose first address hangs.
    named = types.SimpleNamespace(url=f"http://{BOTH}:{port}", state=service.state)
    with connects_hang_at_v6(port):
        sign_in(morvanta, named)
        env = {**FAST, "MORVANTA_TEST_RELAY_CONNECT_MS": "5000", **stand_in()}
        with Listen(morvanta, named, "--plain", "--forward", "http://127.0.0.1:9", env=env) as run:
            run.ready(timeout=20)
            assert run.interrupt(timeout=10) == 0
