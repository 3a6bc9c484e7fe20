"""`events list` and `events get` against the service emulator."""
from __future__ import annotations

import json
import re
from datetime import datetime, timedelta, timezone

import pytest

from tests.service import builders, records
from tests.service.routes_api import event_list_queries

from conftest import NOT_FOUND_HINT

EVENTS = "/api/projects/prj_shop/environments/env_dev/events"
SOURCES = "/api/projects/prj_shop/environments/env_dev/sources"
SUMMARY_KEYS = list(builders.event_summary("src").keys())


@pytest.fixture
def run(signed_in):
    """Runs a command signed in to the emulator, in UTC, colour off."""
    def run(*args, env=None, timeout=60):
        return signed_in(*args, env={"TZ": "UTC", **(env or {})}, timeout=timeout)
    return run


def add_event(service, summary: dict, **fields) -> dict:
    return service.state.add("events", "prj_shop", "env_dev", records.event(summary, **fields))


def event_queries(service) -> list[str]:
    return event_list_queries(service.state)


def summary_json(events: list[dict]) -> str:
    return json.dumps([{k: e[k] for k in SUMMARY_KEYS} for e in events], indent=2,
                      ensure_ascii=False) + "\n"


def page(events: list[dict], next_cursor) -> str:
    return json.dumps({"data": events, "next_cursor": next_cursor})


# --- list --------------------------------------------------------------------


def test_list_as_a_table(run, service):
    add_event(service, builders.event_summary("src_stripe", id="evt_1"))
    add_event(service, builders.event_summary(
        "src_github", id="evt_22", event_type="push\x1b[2J", status="failed",
        received_at="2024-05-01T14:30:05+02:00", delivery_count=2))
    add_event(service, builders.event_summary("src_gone", id="evt_3", event_type=None,
                                              status="pending", delivery_count=0))
    r = run("events", "list")
    assert (r.code, r.err) == (0, "")
    assert r.out == (
        "ID      RECEIVED             SOURCE    TYPE              STATUS     DELIVERED\n"
        "evt_1   2024-05-01 12:00:00  stripe    charge.succeeded  delivered  1/1\n"
        "evt_22  2024-05-01 12:30:05  github    push\ufffd[2J          failed     0/2\n"
        "evt_3   2024-05-01 12:00:00  src_gone  -                 pending    0/0\n")
    assert event_queries(service) == ["limit=20"]
    assert len(service.received(SOURCES, "GET")) == 1


def test_list_as_json_keeps_only_the_summary_keys(run, service):
    events = [add_event(service, builders.event_summary("src_stripe", id=f"evt_{i}",
                                                        event_type="caf\u00e9"))
              for i in range(2)]
    r = run("events", "list", "--json")
    assert (r.code, r.err) == (0, "")
    assert r.out == summary_json(events)
    assert service.received(SOURCES) == []


@pytest.mark.parametrize("json_flag, out", [((), "No events in Shop (dev) match.\n"),
                                            (("--json",), "[]\n")])
def test_nothing_matches(run, service, json_flag, out):
    r = run("events", "list", *json_flag)
    assert (r.code, r.out, r.err) == (0, out, "")
    assert event_queries(service) == ["limit=20"]
    assert service.received(SOURCES) == []


@pytest.mark.parametrize("args, query", [
    ((), "limit=20"),
    (("--status", "failed"), "limit=20&status=failed"),
    (("--event-type", "invoice paid&x"), "limit=20&event_type=invoice+paid%26x"),
    (("--source", "GitHub"), "limit=20&source_id=src_github"),
    (("--source", "src_stripe"), "limit=20&source_id=src_stripe"),
    (("--limit", "5"), "limit=5"),
    (("--limit", "1000"), "limit=100"),
    (("--limit", "3", "--event-type", "a.b", "--status", "bogus", "--source", "stripe"),
     "limit=3&source_id=src_stripe&status=bogus&event_type=a.b"),
])
def test_the_query_of_each_option(run, service, args, query):
    r = run("events", "list", "--json", *args)
    assert (r.code, r.out, r.err) == (0, "[]\n", "")
    assert event_queries(service) == [query]


def test_since_sends_the_start_of_the_window(run, service):
    before = datetime.now(timezone.utc)
    r = run("events", "list", "--since", " 2h ", "--status", "failed")
    after = datetime.now(timezone.utc)
    assert r.code == 0, r.err
    [query] = event_queries(service)
    m = re.fullmatch(r"limit=20&status=failed&after=(\d{4}-\d\d-\d\dT\d\d%3A\d\d%3A\d\d"
                     r"(?:\.\d{3}|\.\d{6}|\.\d{9})?)%2B00%3A00", query)
    assert m, query
    sent = datetime.fromisoformat(m.group(1).replace("%3A", ":")[:26] + "+00:00")
    window = timedelta(hours=2)
    assert before - window - timedelta(seconds=1) <= sent <= after - window


def test_since_filters_on_the_service(run, service):
    now = datetime.now(timezone.utc)
    old = (now - timedelta(days=3)).strftime("%Y-%m-%dT%H:%M:%SZ")
    new = (now - timedelta(minutes=5)).strftime("%Y-%m-%dT%H:%M:%SZ")
    add_event(service, builders.event_summary("src_stripe", id="evt_old", received_at=old))
    add_event(service, builders.event_summary("src_stripe", id="evt_new", received_at=new))
    r = run("events", "list", "--json", "--since", "1d")
    assert [e["id"] for e in json.loads(r.out)] == ["evt_new"]


@pytest.mark.parametrize("since, message", [
    ("2H", "`2H` is not a duration like 30m, 24h or 7d"),
    ("2 h", "`2 h` is not a duration like 30m, 24h or 7d"),
    ("2hr", "`2hr` is not a duration like 30m, 24h or 7d"),
    ("2", "`2` is not a duration like 30m, 24h or 7d"),
    (" h ", "`h` is not a duration like 30m, 24h or 7d: cannot parse integer from empty string"),
    ("123456789012345678901s", "`123456789012345678901s` is not a duration like 30m, 24h or 7d: "
                               "number too large to fit in target type"),
    ("99999999999d", "`99999999999d` is not a duration like 30m, 24h or 7d"),
])
def test_a_bad_duration_fails_before_any_event_request(run, service, since, message):
    r = run("events", "list", "--since", since)
    assert (r.code, r.out, r.err) == (1, "", f"Error: {message}\n")
    assert event_queries(service) == []


def test_pages_follow_the_cursor_up_to_the_limit(run, service):
    events = [add_event(service, builders.event_summary("src_stripe", id=f"evt_{i:03d}"))
              for i in range(260)]
    r = run("events", "list", "--json", "--limit", "250")
    assert r.code == 0, r.err
    assert r.out == summary_json(events[:250])
    assert event_queries(service) == ["limit=100", "limit=100&cursor=100",
                                      "limit=50&cursor=200"]


def test_a_short_last_page_ends_the_list(run, service):
    for i in range(130):
        add_event(service, builders.event_summary("src_stripe", id=f"evt_{i:03d}"))
    r = run("events", "list", "--json", "--limit", "1000")
    assert len(json.loads(r.out)) == 130
    assert event_queries(service) == ["limit=100", "limit=100&cursor=100"]


def test_a_long_page_stays_whole_and_an_empty_cursor_is_followed(run, service):
    summaries = [builders.event_summary("src_stripe", id=f"evt_{i}") for i in range(4)]
    service.fault(method="GET", path=EVENTS, status=200, content_type="application/json",
                  body=page(summaries[:3], ""), times=1)
    service.fault(method="GET", path=EVENTS, status=200, content_type="application/json",
                  body=page(summaries[3:], None), times=1)
    r = run("events", "list", "--json", "--limit", "5")
    assert r.code == 0, r.err
    assert [e["id"] for e in json.loads(r.out)] == ["evt_0", "evt_1", "evt_2", "evt_3"]
    assert event_queries(service) == ["limit=5", "limit=2&cursor="]


@pytest.mark.parametrize("json_flag, out", [((), "No events in Shop (dev) match.\n"),
                                            (("--json",), "[]\n")])
def test_a_limit_of_zero_asks_for_no_events(run, service, json_flag, out):
    add_event(service, builders.event_summary("src_stripe"))
    r = run("events", "list", "--limit", "0", *json_flag)
    assert (r.code, r.out) == (0, out)
    assert event_queries(service) == []


def test_an_unknown_source_fails_even_with_a_limit_of_zero(run, service):
    r = run("events", "list", "--source", "nope", "--limit", "0")
    assert (r.code, r.out) == (1, "")
    assert r.err == "Error: No source `nope` here; there are stripe, github.\n"
    assert event_queries(service) == []


def test_a_failing_second_page_prints_nothing(run, service):
    service.fault(method="GET", path=EVENTS, status=200, content_type="application/json",
                  body=page([builders.event_summary("src_stripe")], "c2"), times=1)
    service.fault(method="GET", path=EVENTS, status=503, detail="Try again later")
    r = run("events", "list")
    assert (r.code, r.out) == (5, "")
    assert r.err.startswith("Error: Try again later\n")
    assert event_queries(service) == ["limit=20", "limit=19&cursor=c2"]


def test_the_source_list_failing_prints_no_table(run, service):
    add_event(service, builders.event_summary("src_stripe"))
    service.fault(method="GET", path=SOURCES, status=500, detail="boom")
    r = run("events", "list")
    assert (r.code, r.out) == (5, "")
    assert r.err.startswith("Error: boom\n")


# --- get ---------------------------------------------------------------------


def full_event(service) -> dict:
    summary = builders.event_summary("src_stripe", id="evt_full", status="failed",
                                     event_type="charge.succeeded", target="/hooks?x=1",
                                     size=64, delivery_count=2)
    return add_event(
        service, summary,
        headers=[records.header("Content-Type", "application/json"),
                 records.header("X-Note", "a\x1bb")],
        body_record=records.body('{"b": 1.50, "a": [true, null]}\r\n'),
        deliveries=[
            records.delivery("dst_cli", status="failed", attempts=[
                records.attempt(1, status_code=500, started_at="2024-05-01T12:00:01Z"),
                records.attempt(2, status_code=None, error=records.attempt_error(
                    message="connection refused"), duration_ms=3),
                records.attempt(3, status_code=None, duration_ms=0)]),
            records.delivery("dst_web", destination_name=None, status="delivered",
                             attempts=[records.attempt(1, status_code=204)])])


DETAIL = (
    "evt_full  failed\n"
    "Received   2024-05-01 12:00:00\n"
    "Source     src_stripe\n"
    "Type       charge.succeeded\n"
    "Request    POST /hooks?x=1\n"
    "Verified   not_configured\n"
    "\nHeaders\n"
    "  Content-Type: application/json\n"
    "  X-Note: a\ufffdb\n"
    "\nBody\n"
    "  {\n"
    "    \"a\": [\n"
    "      true,\n"
    "      null\n"
    "    ],\n"
    "    \"b\": 1.5\n"
    "  }\n"
    "\nDeliveries\n"
    "  CLI (dev)  failed\n"
    "    #1  2024-05-01 12:00:01  500  42 ms\n"
    "    #2  2024-05-01 12:00:00  connection refused  3 ms\n"
    "    #3  2024-05-01 12:00:00  no response  0 ms\n"
    "  dst_web  delivered\n"
    "    #1  2024-05-01 12:00:00  204  42 ms\n")


def test_get_prints_the_detail_text(run, service):
    full_event(service)
    r = run("events", "get", "evt_full")
    assert (r.code, r.err) == (0, "")
    assert r.out == DETAIL
    assert [q["path"] for q in service.received(EVENTS + "/*")] == [EVENTS + "/evt_full"]


def test_get_in_colour(run, service):
    full_event(service)
    r = run("--color", "always", "events", "get", "evt_full")
    assert r.code == 0, r.err
    red, green, end = "\x1b[31m", "\x1b[32m", "\x1b[0m"
    assert r.out == (DETAIL
                     .replace("evt_full  failed", f"\x1b[1mevt_full{end}  {red}failed{end}")
                     .replace("CLI (dev)  failed", f"CLI (dev)  {red}failed{end}")
                     .replace("  500  ", f"  {red}500{end}  ")
                     .replace("dst_web  delivered", f"dst_web  {green}delivered{end}")
                     .replace("  204  ", f"  {green}204{end}  "))


def test_get_without_text_or_deliveries(run, service):
    add_event(service, builders.event_summary("src_stripe", id="evt_bin", size=1234),
              headers=[], body_record=records.body(b"\x00\x01", text=None), deliveries=[])
    r = run("events", "get", "evt_bin")
    assert r.code == 0, r.err
    assert r.out.endswith("Verified   not_configured\n\nHeaders\n\nBody\n"
                          "  (1234 bytes, not text)\n\nDeliveries\n  none\n")


def test_get_as_json(run, service):
    event = full_event(service)
    event["extra_key"] = {"not": "shown"}
    r = run("events", "get", "evt_full", "--json")
    assert (r.code, r.err) == (0, "")
    del event["extra_key"]
    assert r.out == json.dumps(event, indent=2, ensure_ascii=False) + "\n"


def test_get_an_unknown_event(run, service):
    r = run("events", "get", "evt_nope")
    assert (r.code, r.out) == (4, "")
    assert r.err == "Error: could not get evt_nope in Shop (dev): Event not found\n" + NOT_FOUND_HINT


def test_get_keeps_the_id_in_one_path_segment(run, service):
    r = run("events", "get", "../sources")
    assert (r.code, r.out) == (4, "")
    assert r.err == ("Error: could not get ../sources in Shop (dev): Event not found\n"
                     + NOT_FOUND_HINT)


def test_get_an_answer_that_is_not_an_event(run, service):
    service.fault(method="GET", path=EVENTS + "/evt_1", status=200,
                  content_type="application/json", body="[]")
    r = run("events", "get", "evt_1")
    assert (r.code, r.out) == (1, "")
    assert r.err == (f"Error: could not get evt_1 in Shop (dev): unexpected answer from "
                     f"{service.url.rstrip('/')}{EVENTS}/evt_1\n")


def test_an_empty_page_ends_the_list_even_with_a_cursor(run, service):
    # A service that keeps answering an empty page with a cursor is not
    # followed for ever.
    service.fault(method="GET", path=EVENTS, status=200, content_type="application/json",
                  body=page([], "again"))
    r = run("events", "list", "--json", "--limit", "1000", timeout=20)
    assert (r.code, r.out) == (0, "[]\n"), r.err
    assert event_queries(service) == ["limit=100"]


def test_a_cursor_seen_before_ends_the_list(run, service):
    summaries = [builders.event_summary("src_stripe", id=f"evt_{i}") for i in range(3)]
    service.fault(method="GET", path=EVENTS, status=200, content_type="application/json",
                  body=page(summaries[:1], "c1"), times=1)
    service.fault(method="GET", path=EVENTS, status=200, content_type="application/json",
                  body=page(summaries[1:2], "c2"), times=1)
    service.fault(method="GET", path=EVENTS, status=200, content_type="application/json",
                  body=page(summaries[2:], "c1"))
    r = run("events", "list", "--json", "--limit", "50", timeout=20)
    assert r.code == 0, r.err
    assert [e["id"] for e in json.loads(r.out)] == ["evt_0", "evt_1", "evt_2"]
    assert event_queries(service) == ["limit=50", "limit=49&cursor=c1", "limit=48&cursor=c2"]
