"""Texts from the service never reach the terminal raw: escape, bell,
carriage return and C1 controls in names, IDs, statuses, the sign-in code and
link, and error details show as U+FFFD, while --json stays exact JSON."""
from __future__ import annotations

import json
import re

import pytest

from tests.service import builders, records
from tests.service.routes_device import script_device_login
from tests.service.state import DEFAULT_TOKEN

SCOPE = ("prj_shop", "env_dev")
# ESC with a screen-clearing sequence, BEL, CR, and the one-byte CSI U+009B.
HOSTILE = "\x1b[2J\x07\r\u009b1m"
SAFE = "\ufffd[2J\ufffd\ufffd\ufffd1m"
# Every control character but line feed and tab, and the C1 range.
CONTROLS = re.compile("[\x00-\x08\x0b-\x1f\x7f-\x9f]")


def assert_harmless(text: str) -> None:
    assert not CONTROLS.search(text), repr(text)


@pytest.fixture
def run(morvanta, service):
    morvanta.config.mkdir(parents=True, exist_ok=True)
    (morvanta.config / "credentials.json").write_text(json.dumps({service.url: DEFAULT_TOKEN}))

    def run(*args, env=None):
        r = morvanta("--server", service.url, *args, env={"TZ": "UTC", **(env or {})})
        assert_harmless(r.out)
        assert_harmless(r.err)
        return r
    return run


def hostile_account(service) -> None:
    dev = builders.environment("dev" + HOSTILE, id="env_dev")
    shop = builders.project("Shop" + HOSTILE, id="prj_shop" + HOSTILE, environments=[dev])
    acme = builders.organization("Acme" + HOSTILE, id="org_acme", role="owner" + HOSTILE,
                                 projects=[shop])
    service.state.add_account(DEFAULT_TOKEN, builders.user("dev" + HOSTILE + "@example.com"),
                              [acme])


def test_whoami_fields(run, service):
    hostile_account(service)
    r = run("whoami")
    assert r.code == 0, r.err
    assert r.out == (f"dev{SAFE}@example.com\n"
                     f"Acme{SAFE} (owner{SAFE})\n"
                     f"  prj_shop{SAFE}  Shop{SAFE}  [dev{SAFE}]\n")


def test_an_api_error_detail(run, service):
    service.fault(method="GET", path="/api/session", status=500, detail=HOSTILE + "boom")
    r = run("whoami")
    assert (r.code, r.out) == (5, "")
    assert r.err.startswith(f"Error: {SAFE}boom\n")


def test_the_sources_table_and_its_json(run, service, morvanta):
    service.state.add("sources", *SCOPE, builders.source(
        HOSTILE + "evil", id="src" + HOSTILE, url="https://in.test/" + HOSTILE))
    r = run("sources", "list")
    assert r.code == 0, r.err
    assert f"src{SAFE}" in r.out and f"{SAFE}evil" in r.out and f"https://in.test/{SAFE}" in r.out
    # Each row stays one line, and the columns line up by what shows.
    lines = r.out.splitlines()
    assert len(lines) == 4
    assert len({line.index("https://") for line in lines[1:]}) == 1
    # --json is the service's text, exactly, as JSON.
    j = morvanta("--server", service.url, "sources", "list", "--json")
    assert json.loads(j.out)[2]["name"] == HOSTILE + "evil"


def test_a_created_source(run, service):
    r = run("sources", "create", HOSTILE + "new")
    assert r.code == 0, r.err
    assert r.out.startswith(f"Created {SAFE}new (")


def test_names_listed_in_an_error(run, service):
    service.state.add("sources", *SCOPE, builders.source(HOSTILE + "evil", id="src_evil"))
    r = run("events", "list", "--source", "nope")
    assert r.code == 1
    assert r.err == f"Error: No source `nope` here; there are stripe, github, {SAFE}evil.\n"


def test_a_name_typed_on_the_command_line_in_an_error(run, service):
    r = run("events", "list", "--source", HOSTILE)
    assert r.code == 1
    assert r.err.startswith(f"Error: No source `{SAFE}` here;")


def test_the_events_table(run, service):
    service.state.add("sources", *SCOPE, builders.source(HOSTILE + "evil", id="src_evil"))
    service.state.add("events", *SCOPE, records.event(builders.event_summary(
        "src_evil", id="evt" + HOSTILE, event_type="t" + HOSTILE)))
    r = run("events", "list")
    assert r.code == 0, r.err
    assert f"evt{SAFE}" in r.out and f"{SAFE}evil" in r.out and f"t{SAFE}" in r.out
    assert len(r.out.splitlines()) == 2


def test_the_event_detail_and_a_replay_line(run, service):
    service.state.add("destinations", *SCOPE,
                      builders.destination("Alpha" + HOSTILE, type="http", id="dst_a"))
    delivery = records.delivery("dst_a", status="delivered" + HOSTILE)
    delivery["destination_name"] = "Alpha" + HOSTILE
    service.state.add("events", *SCOPE, records.event(
        builders.event_summary("src" + HOSTILE, id="evt_1"), deliveries=[delivery]))
    r = run("events", "get", "evt_1")
    assert r.code == 0, r.err
    assert f"Source     src{SAFE}\n" in r.out
    assert f"  Alpha{SAFE}  delivered{SAFE}\n" in r.out
    r = run("replay", "evt_1")
    assert r.code == 0, r.err
    assert f" to Alpha{SAFE}: delivery " in r.out


def test_the_sign_in_code_and_link(morvanta, service):
    script_device_login(service.state, ["approved"], user_code="WDJB" + HOSTILE,
                        verification_uri_complete="https://app.example.test/d?c=" + HOSTILE,
                        user=builders.user("ada" + HOSTILE + "@example.com"))
    r = morvanta("--server", service.url, "login", "--no-browser")
    assert r.code == 0, r.err
    assert_harmless(r.out)
    assert r.out.startswith(f"Confirm this code in your browser: WDJB{SAFE}\n"
                            f"Open https://app.example.test/d?c={SAFE}\n")
    assert f"Signed in as ada{SAFE}@example.com.\n" in r.out
