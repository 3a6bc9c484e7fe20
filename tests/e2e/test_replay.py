"""`replay` of one event and bulk replay jobs against the service emulator."""
from __future__ import annotations

import fcntl
import json
import os
import pty
import re
import signal
import subprocess
import time
from datetime import datetime, timedelta, timezone

import pytest

from tests.service import builders, records
from tests.service.routes_api import _instant
from tests.service.relay_hub import wait_until
from tests.service.routes_replay import jobs

from conftest import next_line, output_chunks


SCOPE = "/api/projects/prj_shop/environments/env_dev"
JOBS = SCOPE + "/replay-jobs"


@pytest.fixture
def run(signed_in):
    """Runs a command signed in to the emulator, standard input from a pipe."""
    def run(*args, input=""):
        return signed_in(*args, input=input)
    run.spawn = signed_in.spawn
    return run


def add_destinations(service) -> None:
    for name, id in (("Alpha", "dst_a"), ("Beta", "dst_b")):
        service.state.add("destinations", "prj_shop", "env_dev",
                          builders.destination(name, type="http", id=id))


def add_event(service, id: str, deliveries=(), minutes_ago: int = 10, **fields) -> dict:
    received = (datetime.now(timezone.utc) - timedelta(minutes=minutes_ago)).isoformat()
    summary = builders.event_summary("src_stripe", id=id, received_at=received, **fields)
    return service.state.add("events", "prj_shop", "env_dev",
                             records.event(summary, deliveries=list(deliveries)))


def bodies(service, path: str) -> list[dict]:
    return [json.loads(r["body"]) for r in service.received(path, "POST")]


def only_job(service) -> dict:
    (job,) = jobs(service.state).values()
    return job


# --- one event -----------------------------------------------------------------


def test_one_event_goes_to_each_destination_once(run, service):
    add_event(service, "evt_1", [records.delivery("dst_a", destination_name="Alpha"),
                                 records.delivery("dst_b", destination_name=None),
                                 records.delivery("dst_a", destination_name="Alpha")])
    r = run("replay", "evt_1")
    assert (r.code, r.err) == (0, "")
    assert re.fullmatch(r"Replay 1 of evt_1 to Alpha: delivery dlv_\w+\n"
                        r"Replay 2 of evt_1 to dst_b: delivery dlv_\w+\n", r.out), r.out
    assert bodies(service, SCOPE + "/events/evt_1/replays") == [
        {"destination_id": "dst_a", "destination_environment_id": None},
        {"destination_id": "dst_b", "destination_environment_id": None}]


def test_one_event_to_a_named_destination(run, service):
    add_destinations(service)
    add_event(service, "evt_1", [records.delivery("dst_a")])
    r = run("replay", "evt_1", "--destination", "bETA")
    assert (r.code, r.err) == (0, "")
    assert re.fullmatch(r"Replay 1 of evt_1 to Beta: delivery dlv_\w+\n", r.out), r.out
    assert bodies(service, SCOPE + "/events/evt_1/replays") == [
        {"destination_id": "dst_b", "destination_environment_id": None}]


@pytest.mark.parametrize("args, code, message", [
    (["evt_1"], 1, "evt_1 went to no destination; name one with --destination."),
    (["evt_1", "--destination", "gamma"], 1,
     "No destination `gamma` here; there are Alpha, Beta."),
    (["evt_nope"], 4, "could not get evt_nope in Shop (dev)"),
])
def test_one_event_failures(run, service, args, code, message):
    add_destinations(service)
    add_event(service, "evt_1")
    r = run("replay", *args)
    assert (r.code, r.out) == (code, "")
    assert r.err.startswith(f"Error: {message}"), r.err
    assert service.received(SCOPE + "/events/*/replays") == []


def test_a_failed_second_replay_prints_nothing(run, service):
    add_event(service, "evt_1", [records.delivery("dst_a"), records.delivery("dst_b")])
    service.fault(method="POST", path=SCOPE + "/events/evt_1/replays", status=500,
                  detail="replay broke")
    r = run("replay", "evt_1")
    assert (r.code, r.out) == (5, "")
    assert r.err.startswith("Error: replay broke\n")


# --- bulk jobs -------------------------------------------------------------------


def test_bulk_with_yes_runs_to_the_end(run, service):
    add_destinations(service)
    for i in range(3):
        add_event(service, f"evt_{i}", [records.delivery("dst_a")], status="failed")
    add_event(service, "evt_old", [records.delivery("dst_a")], minutes_ago=3 * 24 * 60)
    before = datetime.now(timezone.utc)
    r = run("replay", "--yes", "--status", "failed", "--status", "dead", "--source", "stripe",
            "--source", "src_stripe", "--event-type", "charge.succeeded",
            "--destination", "alpha", "--rate", "0")
    assert (r.code, r.err) == (0, "")
    assert r.out == ("3 events match in Shop (dev): 3 replays.\n"
                     "1/3\n2/3\n3/3\n"
                     "Done: 3 delivered, 0 failed, 0 skipped.\n")
    (body,) = bodies(service, JOBS)
    selection = body.pop("selection")
    assert body == {"destination_id": "dst_a", "destination_environment_id": None,
                    "rate_per_second": 0}
    start, end = _instant(selection.pop("from")), _instant(selection.pop("to"))
    assert timedelta(0) <= (end - start) - timedelta(days=1) < timedelta(seconds=2)
    assert before - timedelta(seconds=2) <= end <= datetime.now(timezone.utc)
    assert selection == {"source_ids": ["src_stripe", "src_stripe"],
                         "statuses": ["dead", "dead"], "event_types": ["charge.succeeded"]}
    job = only_job(service)
    assert [r["path"] for r in service.received(JOBS + "/*")] == (
        [f"{JOBS}/{job['id']}/start"] + [f"{JOBS}/{job['id']}"] * 3)


def test_bulk_counter_lines_only_on_progress_and_settling(run, service):
    add_event(service, "evt_1", [records.delivery("dst_a"), records.delivery("dst_b")])
    add_event(service, "evt_2", [records.delivery("dst_a"), records.delivery("dst_b")])
    service.state.extra["replay_polls"] = [
        {"processed": 0}, {"processed": 0}, {"processed": 2},
        {"processed": 4, "status": "completed", "summary": {"delivered": 3, "failed": 1,
                                                             "pending": 2}},
        {"summary": {"pending": 0, "skipped": 5}}]
    r = run("replay", "--yes", "--since", "1h")
    assert (r.code, r.err) == (0, "")
    assert r.out == ("2 events match in Shop (dev): 4 replays.\n"
                     "0/4\n2/4\n4/4\n"
                     "Done: 3 delivered, 1 failed, 5 skipped.\n")
    (body,) = bodies(service, JOBS)
    assert list(body["selection"]) == ["from", "to"]
    assert body["destination_id"] is None and body["rate_per_second"] is None


def test_bulk_with_nothing_to_replay_cancels_the_job(run, service):
    r = run("replay", "--yes")
    assert (r.code, r.err) == (0, "")
    assert r.out == "No events in Shop (dev) match; nothing to replay.\n"
    job = only_job(service)
    assert job["status"] == "cancelled"
    assert [r["path"] for r in service.received(JOBS + "/*")] == [f"{JOBS}/{job['id']}/cancel"]


def test_bulk_without_yes_and_no_terminal_cancels_and_fails(run, service):
    add_event(service, "evt_1", [records.delivery("dst_a")])
    r = run("replay", input="y\n")
    assert r.code == 1
    assert r.out == "1 events match in Shop (dev): 1 replays.\n"
    assert r.err == "Error: Start the replay? Pass --yes to start without asking.\n"
    job = only_job(service)
    assert job["status"] == "cancelled"
    assert service.received(JOBS + "/*/start") == []


@pytest.mark.parametrize("args, message", [
    (["--status", "Failed"], "`Failed` is not a status; use failed, delivered or pending"),
    (["--since", "7w"], "`7w` is not a duration like 30m, 24h or 7d"),
    (["--source", "nope"], "No source `nope` here; there are stripe, github."),
])
def test_bulk_bad_options_fail_before_a_job(run, service, args, message):
    r = run("replay", "--yes", *args)
    assert (r.code, r.out) == (1, "")
    assert r.err.startswith(f"Error: {message}\n"), r.err
    assert service.received(JOBS) == []


def test_bulk_cancel_failure_wins_over_the_missing_answer(run, service):
    add_event(service, "evt_1", [records.delivery("dst_a")])
    service.fault(method="POST", path=JOBS + "/*/cancel", status=500, detail="cancel broke")
    r = run("replay")
    assert (r.code, r.out) == (5, "1 events match in Shop (dev): 1 replays.\n")
    assert r.err.startswith("Error: cancel broke\n"), r.err
    assert only_job(service)["status"] == "ready"


def test_ctrl_c_stops_watching_and_leaves_the_job_running(run, service):
    add_event(service, "evt_1", [records.delivery("dst_a")])
    add_event(service, "evt_2", [records.delivery("dst_a")])
    service.state.extra["replay_polls"] = [{"status": "paused"}]
    p = run.spawn("replay", "--yes", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                  stderr=subprocess.PIPE)
    try:
        assert next_line(p.stdout) == b"2 events match in Shop (dev): 2 replays.\n"
        assert next_line(p.stdout) == b"0/2\n"
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=10)
    finally:
        p.kill()
    job = only_job(service)
    assert (p.returncode, err) == (0, b"")
    assert out == f"\nStopped watching; job {job['id']} keeps running.\n".encode()
    assert job["status"] == "paused"
    assert service.received(JOBS + "/*/cancel") == []


def converse(run, args, answer: str | None) -> tuple[int, str]:
    """Runs with every stream on a pseudo-terminal; types `answer` and a
    newline once the question shows, or closes the input (Ctrl-D) for None.
    Returns the exit code and what the terminal showed."""
    def type_answer(_process, terminal):
        os.write(terminal, b"\x04" if answer is None else answer.encode() + b"\n")

    code, shown, _ = on_terminal(run, args, b"[y/N] ", type_answer)
    return code, shown


def test_prompt_answered_yes_shows_a_progress_bar(run, service):
    add_event(service, "evt_1", [records.delivery("dst_a")])
    add_event(service, "evt_2", [records.delivery("dst_a")])
    code, shown = converse(run, ["replay"], " Y ")
    assert code == 0, shown
    assert shown == ("2 events match in Shop (dev): 2 replays.\n"
                     "Start the replay? [y/N]  Y \n"
                     "\r[###############               ]  50%  1/2"
                     "\r[##############################] 100%  2/2\n"
                     "Done: 2 delivered, 0 failed, 0 skipped.\n")


@pytest.mark.parametrize("answer", ["Yes", "n", "", None])
def test_prompt_answered_otherwise_cancels(run, service, answer):
    add_event(service, "evt_1", [records.delivery("dst_a")])
    code, shown = converse(run, ["replay"], answer)
    assert code == 0, shown
    assert shown.endswith("Cancelled; nothing was replayed.\n"), shown
    assert only_job(service)["status"] == "cancelled"
    assert service.received(JOBS + "/*/start") == []


def test_end_of_input_at_the_question_ends_the_prompts_line(run, service):
    # Ctrl-D at the question, as a typed answer's newline does.
    add_event(service, "evt_1", [records.delivery("dst_a")])
    code, shown = converse(run, ["replay"], None)
    assert code == 0, shown
    assert shown == ("1 events match in Shop (dev): 1 replays.\n"
                     "Start the replay? [y/N] \n"
                     "Cancelled; nothing was replayed.\n")
    assert only_job(service)["status"] == "cancelled"


# --- Ctrl-C and failures around a bulk job ---------------------------------------


def on_terminal(run, args, until: bytes, then, timeout: float = 20):
    """Runs with every stream on a pseudo-terminal; once the screen shows
    `until`, calls `then(process, terminal)` once. Returns the exit code (None
    when the program had to be killed), the screen, and the seconds it ran
    after `then`."""
    master, slave = pty.openpty()
    p = run.spawn(*args, stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    shown, acted_at = b"", None
    try:
        try:
            for chunk in output_chunks(master, deadline=time.monotonic() + timeout):
                shown += chunk
                if acted_at is None and until in shown:
                    then(p, master)
                    acted_at = time.monotonic()
        except TimeoutError:
            pass
        try:
            code = p.wait(timeout=1)
        except subprocess.TimeoutExpired:
            code = None
        took = time.monotonic() - acted_at if acted_at else None
        return code, shown.replace(b"\r\n", b"\n").decode(), took
    finally:
        p.kill()
        os.close(master)


def test_ctrl_c_at_the_question_cancels_the_job(run, service):
    add_event(service, "evt_1", [records.delivery("dst_a")])
    code, shown, _ = on_terminal(run, ["replay"], b"[y/N] ",
                                 lambda p, _: p.send_signal(signal.SIGINT))
    assert code == 0, shown
    assert shown == ("1 events match in Shop (dev): 1 replays.\n"
                     "Start the replay? [y/N] \n"
                     "Cancelled; nothing was replayed.\n")
    assert only_job(service)["status"] == "cancelled"
    assert service.received(JOBS + "/*/start") == []


def test_ctrl_c_during_a_slow_poll_ends_the_watch_at_once(run, service):
    add_event(service, "evt_1", [records.delivery("dst_a")])
    service.fault(method="GET", path=JOBS + "/*", delay=25)
    p = run.spawn("replay", "--yes", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                  stderr=subprocess.PIPE)
    try:
        assert next_line(p.stdout) == b"1 events match in Shop (dev): 1 replays.\n"
        # The service has the poll (and holds its answer back): Ctrl-C now
        # comes while the poll is under way.
        wait_until(lambda: service.received(JOBS + "/*", "GET"))
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=8)
    finally:
        p.kill()
    job = only_job(service)
    assert (p.returncode, err) == (0, b"")
    assert out == f"\nStopped watching; job {job['id']} keeps running.\n".encode()
    assert service.received(JOBS + "/*/cancel") == []


def test_a_failed_poll_on_a_terminal_ends_the_bar_and_names_the_running_job(run, service):
    add_event(service, "evt_1", [records.delivery("dst_a")])
    add_event(service, "evt_2", [records.delivery("dst_a")])
    service.state.extra["replay_polls"] = [{"status": "paused"}]

    def fail_the_next_poll(_process, _terminal):
        service.fault(method="GET", path=JOBS + "/*", status=500, detail="Poll broke")

    code, shown, _ = on_terminal(run, ["replay", "--yes"], b"0/2", fail_the_next_poll)
    job = only_job(service)
    assert code == 5, shown
    assert shown.endswith("\r[                              ]   0%  0/2\n"
                          f"Stopped watching; job {job['id']} keeps running.\n"
                          "Error: Poll broke\n"
                          "Check your connection and --server, or try again in a moment.\n"), shown
    assert job["status"] == "paused"


def test_a_failed_poll_without_a_terminal_keeps_its_lines(run, service):
    add_event(service, "evt_1", [records.delivery("dst_a")])
    service.fault(method="GET", path=JOBS + "/*", status=500, detail="Poll broke")
    r = run("replay", "--yes")
    assert (r.code, r.out) == (5, "1 events match in Shop (dev): 1 replays.\n")
    assert r.err.startswith("Error: Poll broke\n")


def test_the_answer_is_read_leaving_the_terminal_in_blocking_mode(run, service):
    # The program's standard input shares its open file description with
    # whoever gave it the terminal (here, this test): reading the answer
    # must not make that description non-blocking.
    add_event(service, "evt_1", [records.delivery("dst_a")])
    master, slave = pty.openpty()
    shared = os.dup(slave)
    try:
        p = run.spawn("replay", stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        chunks = output_chunks(master, silence=20)
        shown = b""
        while b"[y/N] " not in shown:
            shown += next(chunks)
        # Asked and waiting for the answer: the flags as they are now.
        assert fcntl.fcntl(shared, fcntl.F_GETFL) & os.O_NONBLOCK == 0
        os.write(master, b"n\n")
        # The terminal stays open here (`shared`), so its output never ends:
        # read what is there once the program has ended.
        code = p.wait(timeout=20)
        try:
            for chunk in output_chunks(master, silence=0):
                shown += chunk
        except TimeoutError:
            pass
        assert code == 0, shown
        assert b"Cancelled; nothing was replayed." in shown
        assert fcntl.fcntl(shared, fcntl.F_GETFL) & os.O_NONBLOCK == 0
    finally:
        os.close(shared)
        os.close(master)
