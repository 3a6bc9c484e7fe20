"""`listen <target>` without an account: the temporary URL obtained, resumed,
replaced or renewed, the store of temporary URLs, the header, and Ctrl-C."""
from __future__ import annotations

import json
import re
import stat

from tests.service import records
from tests.service.relay_hub import hub_of

from listen_support import Answer, Listen, listen_until_ready, send_webhook, targets  # noqa: F401

LATER = "2999-01-01T00:00:00Z"


def store(morvanta) -> dict:
    return json.loads((morvanta.config / "instants.json").read_text())


def save(morvanta, service, token: str) -> None:
    morvanta.config.mkdir(parents=True, exist_ok=True)
    (morvanta.config / "instants.json").write_text(json.dumps({service.url: token}))


def instant_calls(service) -> list[tuple[str, dict]]:
    return [(r["path"], json.loads(r["body"])) for r in service.received("/api/instant*")]


def header(instant: dict, target: str = "http://localhost:3000",
           expires: str = "2999-01-01 00:00 +00:00") -> str:
    return (f"Forwarding {instant['url']} -> {target}\n"
            f"Live page:  {instant['view_url']}\n"
            f"Expires {expires}. Events are stored; sign up from the live page to keep the URL "
            "and its events.\n\n")


def test_first_run_makes_a_url_and_saves_its_token_for_the_owner_alone(morvanta, service):
    r = listen_until_ready(morvanta, service, "3000", env={"TZ": "UTC0"})
    assert r.code == 0, r.err
    assert instant_calls(service) == [("/api/instant", {"cli": True})]
    (instant,) = service.state.instants.values()
    assert r.out.startswith(f"Forwarding {instant['url']} -> http://localhost:3000\n")
    assert r.out.endswith("Events are stored; sign up from the live page to keep the URL and "
                          "its events.\n\n")
    assert store(morvanta) == {service.url: instant["token"]}
    mode = stat.S_IMODE((morvanta.config / "instants.json").stat().st_mode)
    assert mode == 0o600
    assert all("Authorization" not in dict(q["headers"]) for q in service.received("/api/*"))


def test_a_saved_url_is_resumed(morvanta, service):
    instant = service.state.add_instant(records.new_instant(token="it_saved", expires_at=LATER))
    save(morvanta, service, "it_saved")
    r = listen_until_ready(morvanta, service, "https://example.test:8443/in/", env={"TZ": "UTC0"})
    assert (r.code, r.out) == (0, header(instant, "https://example.test:8443/in")), r.err
    assert instant_calls(service) == [("/api/instant/view", {"token": "it_saved"})]
    assert store(morvanta) == {service.url: "it_saved"}


def test_the_expiry_is_shown_in_local_time(morvanta, service):
    service.state.add_instant(records.new_instant(token="it_saved",
                                                  expires_at="2999-05-02T12:00:00Z"))
    save(morvanta, service, "it_saved")
    r = listen_until_ready(morvanta, service, "3000", env={"TZ": "XYZ-05:30"})
    assert r.code == 0, r.err
    assert "\nExpires 2999-05-02 17:30 +05:30. Events are stored" in r.out


def test_an_expired_url_is_replaced(morvanta, service):
    service.state.add_instant(records.new_instant(token="it_old", expires_at="2001-01-01T00:00:00Z"))
    save(morvanta, service, "it_old")
    r = listen_until_ready(morvanta, service, "3000")
    assert r.code == 0, r.err
    assert instant_calls(service) == [("/api/instant/view", {"token": "it_old"}),
                                      ("/api/instant", {"cli": True})]
    (new,) = [i for i in service.state.instants.values() if i["token"] != "it_old"]
    assert store(morvanta) == {service.url: new["token"]}
    assert r.out.startswith(f"Forwarding {new['url']} -> ")


def test_new_asks_for_a_new_url_and_replaces_the_saved_one(morvanta, service):
    service.state.add_instant(records.new_instant(token="it_saved", expires_at=LATER))
    save(morvanta, service, "it_saved")
    r = listen_until_ready(morvanta, service, "3000", "--new")
    assert r.code == 0, r.err
    assert instant_calls(service) == [("/api/instant", {"cli": True})]
    assert store(morvanta)[service.url] != "it_saved"


def test_a_failing_view_ends_the_preview_and_keeps_the_token(morvanta, service):
    save(morvanta, service, "it_saved")
    service.fault(method="POST", path="/api/instant/view", status=500, detail="view is down")
    r = morvanta("--server", service.url, "listen", "3000")
    assert (r.code, r.out) == (5, "")
    assert r.err.startswith("Error: view is down\n")
    assert store(morvanta) == {service.url: "it_saved"}


def test_a_url_without_destination_fails_after_its_token_is_saved(morvanta, service):
    answer = records.new_instant(token="it_bare", destination_id=None, expires_at=LATER)
    service.fault(method="POST", path="/api/instant", status=201, body=json.dumps(answer),
                  content_type="application/json")
    r = morvanta("--server", service.url, "listen", "3000")
    assert (r.code, r.out) == (1, "")
    assert r.err == "Error: the server made a URL without a CLI destination\n"
    assert store(morvanta) == {service.url: "it_bare"}


def test_a_failed_creation_says_what_it_tried(morvanta, service):
    service.fault(method="POST", path="/api/instant", status=503)
    r = morvanta("--server", service.url, "listen", "3000")
    assert r.code == 5
    assert r.err.startswith(f"Error: could not get a temporary URL: {service.url}/api/instant "
                            "answered 503 Service Unavailable\n"), r.err
    assert not (morvanta.config / "instants.json").exists()


def test_a_bad_target_fails_before_any_request(morvanta, service):
    r = morvanta("--server", service.url, "listen", "ftp://example.test")
    assert (r.code, r.out) == (1, "")
    assert r.err == ("Error: the target must be a port or an http(s) URL, got "
                     "`ftp://example.test`\n")
    assert service.received() == []


# With the relay --------------------------------------------------------------

READY = "Ready. Waiting for events; Ctrl-C to stop.\n"


def test_ready_after_each_join_and_one_line_per_event(morvanta, service, targets):
    target = targets.add(Answer(503, body=b"ok"))
    with Listen(morvanta, service, target.url + "/base/") as run:
        run.read_until("\n")
        assert run.next_line() == READY
        (instant,) = service.state.instants.values()
        assert send_webhook(instant["url"] + "/hook?x=1", b'{"type": "ping\\u001b"}')[0] == 200
        line = run.next_line()
        assert re.fullmatch(r"\d\d:\d\d:\d\d  ping\uFFFD  \S+  503  \d+ ms\n", line), line
        assert [(r.method, r.path_qs) for r in target.received] == [("POST", "/base/hook?x=1")]

        # Two reconnections: ready three times in all.
        for _ in range(2):
            assert hub_of(service.state).close_all("ws") == 1
            assert run.next_line() == READY
        code = run.interrupt()
    assert code == 0, run.err.text()
    assert run.err.text().count("Disconnected: ") == 2, run.err.text()
