"""`listen --forward` and its relay session against the emulator's relay:
the join, heartbeats, the answers, and every way the service can drop,
refuse or confuse the session, each recovered after the back-off delay, or
ending `listen` with its error; Ctrl-C at any point."""
from __future__ import annotations

import json
import os
import re
import signal
import subprocess
import threading
import time

import pytest

from tests.service.relay_hub import hub_of, wait_until
from tests.service.state import DEFAULT_TOKEN

from conftest import BIN, output_chunks
from listen_support import FAST, READY, TIME, Answer, Flag, Listen, Stream, deliver_answered, ingest, send_webhook, sign_in, targets  # noqa: F401

CHARGE = [["X-Event-Type", "charge.succeeded"]]
ENDED = "the server ended the session"


@pytest.fixture
def target(targets):
    return targets.add()


@pytest.fixture
def listen(morvanta, service, target):
    """Starts `listen --plain --forward TARGET`, signed in."""
    sign_in(morvanta, service)
    started = []

    def start(*args, env=None) -> Listen:
        run = Listen(morvanta, service, "--plain", "--forward", str(target.port), *args,
                     env={**FAST, **(env or {})})
        started.append(run)
        return run
    yield start
    for run in started:
        run.kill()


@pytest.fixture
def hub(service):
    return hub_of(service.state)


def server(service) -> str:
    return service.url + "/"


# The session ---------------------------------------------------------------------

def test_join_heartbeats_and_responses_share_one_counter(listen, service, hub, target):
    run = listen().ready()
    [session] = hub.session_list()
    destination = service.state.scope("prj_shop", "env_dev").destinations[0]
    assert session["topic"] == "cli:" + destination["id"]
    assert session["query"] == "vsn=2.0.0"
    join = session["received"][0]
    assert join["text"] == json.dumps(["1", "1", session["topic"], "phx_join",
                                       {"token": DEFAULT_TOKEN}], separators=(",", ":"))
    wait_until(lambda: len(messages(hub, "heartbeat")) >= 2)
    send_webhook(ingest(service), headers=CHARGE)
    wait_until(lambda: messages(hub, "response"))
    wait_until(lambda: len(messages(hub, "heartbeat")) >= 4)
    sent = [m for m in messages(hub) if m[3] != "phx_join"]
    assert [m[1] for m in sent] == [str(n) for n in range(2, 2 + len(sent))]
    for join_ref, _, topic, event, payload in sent:
        if event == "heartbeat":
            assert (join_ref, topic, payload) == (None, "phoenix", {})
        else:
            assert (join_ref, topic, event) == ("1", session["topic"], "response")
    assert run.interrupt() == 0
    assert run.err.text() == ""


def messages(hub, event: str | None = None) -> list[list]:
    return [f["message"] for s in hub.session_list() for f in s["received"]
            if f.get("message") and (event is None or f["message"][3] == event)]


def test_every_delivery_while_joined_is_answered_exactly_once(listen, service, hub, target):
    run = listen().ready()
    threads = [threading.Thread(target=send_webhook, args=(ingest(service),),
                                kwargs={"headers": [["X-Event-Type", f"t.{n}"]]})
               for n in range(30)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    deliveries = wait_until(lambda: (d := hub.delivery_list()) and
                            all(x["responses"] for x in d) and d)
    assert len(deliveries) == 30
    assert all(len(d["responses"]) == 1 and d["response"]["status"] == 200 for d in deliveries)
    assert hub.stray_responses == []
    run.out.wait(rf"{TIME}  stripe  t\.\d+  evt_\w+  200  \d+ ms\n", 30)
    assert len(target.received) == 30


# Recovering -------------------------------------------------------------------------

@pytest.mark.parametrize("fault,message", [
    ({"close": "ws"}, "the server closed the connection"),
    ({"close": "tcp"}, None),
    ({"silent": True}, "no word from the server for "),
    ({"send": [{"event": "phx_error", "payload": {}}]}, ENDED),
    ({"send": [{"event": "phx_close", "payload": {}}]}, ENDED),
    ({"send": [{"event": "closed", "payload": None}]}, ENDED),
    ({"send": [{"event": "closed", "payload": {"reason": "maintenance",
                                               "message": "Back in a moment."}}]},
     "Back in a moment"),
    ({"send": [{"event": "delivery", "payload": {"method": "POST", "path": "/"}}]},
     "unexpected delivery from the server: missing field `id`"),
    ({"send": [{"event": "delivery", "payload": [1, 2]}]},
     "unexpected delivery from the server: "),
], ids=["closes", "drops", "silent", "phx_error", "phx_close", "closed", "closed-refused",
        "delivery-without-id", "delivery-not-an-object"])
def test_a_joined_session_that_ends_is_joined_again_after_one_second(
        listen, hub, fault, message):
    hub.add_fault(stage="joined", after=0.1, **fault)
    run = listen().ready(2)
    [line] = run.err.lines
    assert line.startswith("Disconnected: ") and line.endswith(". Retrying in 1 s.\n"), line
    if message is not None:
        assert line.startswith(f"Disconnected: {message}"), line
    ended, again = hub.session_list()[:2]
    assert again["opened_at"] - ended["closed_at"] >= 0.9
    assert run.interrupt() == 0


def test_garbage_frames_and_other_topics_are_ignored(listen, service, hub):
    hub.add_fault(stage="joined", send=[
        {"text": "not json"}, {"text": "[1,2,3]"}, {"binary": "AAEC"}, {"ping": True},
        {"event": "delivery", "topic": "cli:someone-else", "payload": {}},
        {"event": "phx_reply", "payload": {"status": "ok", "response": {}}},
        {"event": "something_new", "payload": {}}])
    run = listen().ready()
    status, _, _ = send_webhook(ingest(service), headers=CHARGE)
    run.out.wait(rf"{TIME}  stripe  ")
    assert len(hub.session_list()) == 1
    assert run.err.text() == ""


@pytest.mark.parametrize("fault,message", [
    ({"refuse": ["maintenance", "The relay is restarting."]}, "The relay is restarting"),
    ({"reply": {"status": "error", "response": {"why": "busy"}}},
     'the server refused the session: {"why":"busy"}'),
    ({"reply": {"status": "error"}}, "the server refused the session: null"),
    ({"no_reply": True}, "the server did not start the session in time"),
    ({"close": "ws"}, "the server closed the connection before the session started"),
    ({"send": [{"event": "phx_error", "payload": {}}], "no_reply": True},
     "the server did not start the session in time"),
], ids=["other-reason", "not-a-refusal", "no-response", "no-reply", "closed", "error-ignored"])
def test_a_join_that_fails_is_tried_again(listen, hub, fault, message):
    hub.add_fault(stage="join", **fault)
    run = listen().ready()
    assert run.err.lines == [f"Disconnected: {message}. Retrying in 1 s.\n"]
    assert run.out.text().count(READY) == 1
    assert run.interrupt() == 0


def test_the_back_off_doubles_while_nothing_joins_and_resets_after_a_join(listen, service, hub):
    hub.add_fault(stage="join", refuse=["busy", "Busy."], times=3)
    hub.add_fault(stage="joined", close="ws", after=0.1)
    run = listen().ready(2, timeout=30)
    assert run.err.lines == [notice_text("Busy", "1 s"), notice_text("Busy", "2 s"),
                             notice_text("Busy", "4 s"),
                             notice_text("the server closed the connection", "1 s")]
    opened = [s["opened_at"] for s in hub.session_list()]
    gaps = [b - a for a, b in zip(opened, opened[1:])]
    assert gaps[1] >= 2 and gaps[2] >= 4
    assert run.interrupt() == 0


def notice_text(message: str, delay: str) -> str:
    return f"Disconnected: {message}. Retrying in {delay}.\n"


def test_a_server_that_is_down_is_tried_again(listen, service, hub):
    service.fault(path="/relay/websocket", status=503, times=2)
    run = listen().ready(timeout=30)
    assert len(run.err.lines) == 2
    for line, delay in zip(run.err.lines, ["1 s", "2 s"]):
        assert line.startswith(f"Disconnected: could not connect to {server(service)}: "), line
        assert line.endswith(f". Retrying in {delay}.\n"), line
    assert run.interrupt() == 0


@pytest.mark.parametrize("fault", [{"stall": 0.3}, {"hang": True}], ids=["then-drops", "hangs"])
def test_a_server_that_stalls_before_the_upgrade_is_tried_again(listen, service, hub, fault):
    hub.add_fault(stage="connect", **fault)
    run = listen().ready(timeout=30)
    [line] = run.err.lines
    assert line.startswith(f"Disconnected: could not connect to {server(service)}"), line
    assert line.endswith(". Retrying in 1 s.\n"), line
    assert run.interrupt() == 0


# Ending for good -------------------------------------------------------------------

SIGN_IN_HINT = "Run `morvanta login` to sign in.\n"
NOT_FOUND_HINT = ("Check the ID or name, and --project and --env; `morvanta events list` and "
                  "`morvanta sources list` show what is there.\n")


@pytest.mark.parametrize("stage,reason,code,hint", [
    ("join", "unauthorized", 3, SIGN_IN_HINT),
    ("join", "not_found", 4, NOT_FOUND_HINT),
    ("joined", "unauthorized", 3, SIGN_IN_HINT),
    ("joined", "not_found", 4, NOT_FOUND_HINT),
])
def test_a_refusal_for_good_ends_listen(listen, hub, stage, reason, code, hint):
    text = "This destination is gone." if reason == "not_found" else "Your token was revoked."
    if stage == "join":
        hub.add_fault(stage="join", refuse=[reason, text])
    else:
        hub.add_fault(stage="joined", after=0.1,
                      send=[{"event": "closed", "payload": [reason, text]}])
    run = listen()
    assert run.wait(timeout=20) == code
    assert run.err.text() == f"Error: {text}\n{hint}"
    assert run.out.text().count(READY) == (1 if stage == "joined" else 0)


def test_a_revoked_token_ends_listen_when_it_joins_again(listen, service, hub):
    run = listen().ready()
    service.state.revoke(DEFAULT_TOKEN)
    hub.close_all("ws")
    assert run.wait(timeout=20) == 3
    assert run.err.text().startswith("Disconnected: the server closed the connection. "
                                     "Retrying in 1 s.\nError: ")


# Ctrl-C -------------------------------------------------------------------------------

def test_ctrl_c_ends_listen_at_once_during_a_forward(listen, service, hub, target):
    target.answer = Answer(hang=True)
    run = listen(env={"MORVANTA_TEST_RELAY_FORWARD_MS": "60000"}).ready()
    threading.Thread(target=send_webhook, args=(ingest(service),), daemon=True).start()
    assert target.arrived.wait(15)
    started = time.monotonic()
    assert run.interrupt() == 0
    assert time.monotonic() - started < 5


def test_ctrl_c_ends_listen_at_once_during_a_reconnect_wait(listen, service, hub):
    service.fault(path="/relay/websocket", status=503)
    run = listen()
    run.err.wait(r"Disconnected: .* Retrying in 4 s\.\n", timeout=30)
    started = time.monotonic()
    assert run.interrupt() == 0
    assert time.monotonic() - started < 3


def test_an_https_server_is_reached_over_wss(morvanta, tls_service, target):
    sign_in(morvanta, tls_service)
    run = Listen(morvanta, tls_service, "--plain", "--forward", str(target.port),
                 env={**FAST, "SSL_CERT_FILE": str(tls_service.ca_file)})
    try:
        run.ready()
        hub = hub_of(tls_service.state)
        hub.deliver_now(run.topic(), {"method": "POST", "path": "/tls", "source_id": "src_stripe",
                                      "event_type": "charge.succeeded"})
        run.out.wait(rf"{TIME}  stripe  charge\.succeeded  -  200  \d+ ms\n")
        assert [r.path_qs for r in target.received] == ["/tls"]
        assert run.interrupt() == 0
    finally:
        run.kill()


def test_an_answer_that_outlives_its_session_is_dropped_and_the_delivery_comes_again(
        listen, service, hub, target):
    release = Flag()
    target.answer = Answer(body=b"late", wait_for=release)
    run = listen(env={"MORVANTA_TEST_RELAY_FORWARD_MS": "60000"}).ready()
    threading.Thread(target=send_webhook, args=(ingest(service),), kwargs={"headers": CHARGE},
                     daemon=True).start()
    wait_until(lambda: len(target.received) == 1)
    hub.close_all("ws")
    run.ready(2)
    wait_until(lambda: len(target.received) == 2)  # the service's second attempt
    release.set()
    first, second = wait_until(lambda: (d := hub.delivery_list()) and len(d) == 2
                               and d[1]["responses"] and d)
    assert (first["attempt"], second["attempt"]) == (1, 2)
    assert first["responses"] == []  # its session ended before the target answered
    assert len(second["responses"]) == 1
    run.out.wait(rf"{TIME}  stripe  charge\.succeeded  evt_\w+  200  \d+ ms  \(attempt 2\)\n")
    assert run.interrupt() == 0
    assert len(re.findall(r"  200  ", run.out.text())) == 1
    assert hub.stray_responses == []


def test_each_session_counts_its_references_from_one(listen, service, hub):
    hub.add_fault(stage="joined", after=0.5, close="ws")
    run = listen().ready(2)
    wait_until(lambda: len(hub.session_list()) == 2 and len(session_messages(hub, 1)) >= 3)
    for index in (0, 1):
        sent = session_messages(hub, index)
        assert sent[0][:2] == ["1", "1"] and sent[0][3] == "phx_join"
        assert sent[0][4] == {"token": DEFAULT_TOKEN}
        assert [m[1] for m in sent[1:]] == [str(n) for n in range(2, len(sent) + 1)]
    assert run.interrupt() == 0


def session_messages(hub, index: int) -> list[list]:
    sessions = hub.session_list()
    if len(sessions) <= index:
        return []
    return [f["message"] for f in sessions[index]["received"] if f.get("message")]


def test_a_listen_started_with_ctrl_c_ignored_keeps_it_ignored(morvanta, service, hub, target):
    # As a shell without job control starts a job with `&`, so that a Ctrl-C
    # meant for the foreground does not reach it: SIGINT changes nothing,
    # SIGTERM still ends it.
    sign_in(morvanta, service)
    process = subprocess.Popen(
        [str(BIN), "--server", service.url, "listen", "--plain", "--forward", str(target.port)],
        env=morvanta._env(FAST), cwd=morvanta.cwd, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    out = Stream(os.dup(process.stdout.fileno()))
    process.stdout.close()
    try:
        out.wait(re.escape(READY))
        topic = wait_until(lambda: [s for s in hub.session_list() if s["topic"]])[-1]["topic"]
        process.send_signal(signal.SIGINT)
        # Still forwarding, and still printing, after it.
        deliver_answered(hub, topic, ["evt_after_ctrl_c"], timeout=20)
        out.wait(".*evt_after_ctrl_c")
        assert process.poll() is None
        process.terminate()
        assert process.wait(timeout=10) == -signal.SIGTERM
        assert process.stderr.read() == b""
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
        process.stderr.close()


def test_ctrl_c_ends_listen_at_once_while_standard_output_is_blocked(
        morvanta, service, hub, target):
    # Standard output is a pipe that nobody reads: its lines soon fill it.
    sign_in(morvanta, service)
    process = subprocess.Popen(
        [str(BIN), "--server", service.url, "listen", "--plain", "--forward", str(target.port)],
        env=morvanta._env(FAST), cwd=morvanta.cwd,
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        topic = wait_until(lambda: [s for s in hub.session_list() if s["topic"]])[-1]["topic"]
        # The relay goes on answering whatever the output does.
        deliver_answered(hub, topic, [f"evt_{i:06}_" + "x" * 60 for i in range(3000)])
        started = time.monotonic()
        process.send_signal(signal.SIGINT)
        assert process.wait(timeout=10) == 0
        assert time.monotonic() - started < 5
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)


def fill(pipe: int) -> bytes:
    """Fills the write end of a pipe; gives what it wrote. The next write
    to it waits until that is read."""
    os.set_blocking(pipe, False)
    filler = b""
    try:
        while True:
            filler += b"." * os.write(pipe, b"." * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(pipe, True)
    return filler


@pytest.mark.parametrize("into", ["a file", "a pipe read only after Ctrl-C"])
def test_ctrl_c_keeps_the_lines_made_before_it(morvanta, service, hub, target, tmp_path, into):
    # The lines of every delivery answered before Ctrl-C reach the output,
    # also those still waiting to be written when it comes: into a pipe that
    # nobody reads until then, every one of them.
    sign_in(morvanta, service)
    log = tmp_path / "log"
    if into == "a file":
        read, out = None, os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    else:
        read, out = os.pipe()
    process = subprocess.Popen(
        [str(BIN), "--server", service.url, "listen", "--plain", "--forward", str(target.port)],
        env=morvanta._env(FAST), cwd=morvanta.cwd,
        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
    try:
        topic = wait_until(lambda: [s for s in hub.session_list() if s["topic"]])[-1]["topic"]
        filler = b""
        if read is not None:
            # Up to the ready line, then the pipe is full.
            opening = b""
            chunks = output_chunks(read, deadline=time.monotonic() + 15)
            while READY.encode() not in opening:
                chunk = next(chunks, b"")
                assert chunk, opening
                opening += chunk
            assert opening.endswith(READY.encode())
            filler = fill(out)
        os.close(out)
        count = 500
        deliver_answered(hub, topic, [f"evt_{i:04}" for i in range(count)])
        process.send_signal(signal.SIGINT)
        if read is None:
            assert process.wait(timeout=20) == 0
            text = log.read_bytes()
            text = text[text.index(READY.encode()) + len(READY):]
        else:
            # A slow reader: a page at a time, with a pause after each that
            # is far shorter than the writer's patience with output that
            # takes nothing.
            text = b""
            for chunk in output_chunks(read, deadline=time.monotonic() + 60, size=4096):
                text += chunk
                time.sleep(0.05)
            assert process.wait(timeout=20) == 0
            assert text.startswith(filler)
            text = text[len(filler):]
        lines = text.decode().splitlines(keepends=True)
        found = [re.search(r"  (evt_\d{4})  ", line) for line in lines]
        assert [line for line, f in zip(lines, found) if not f and line != READY] == []
        assert sorted(f.group(1) for f in found if f) == [f"evt_{i:04}" for i in range(count)]
    finally:
        if read is not None:
            os.close(read)
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
