"""What `listen` makes of a target URL and a delivered path and query: the
request stays at the target's path, the query arrives whole, and the
credentials of a target are sent as Basic authorization but never shown."""
from __future__ import annotations

import base64
import re
import shutil

import pytest

from tests.service.relay_hub import wait_until

from listen_support import TIME, Listen, ingest, send_webhook, targets  # noqa: F401
from test_listen_forward import CHARGE, listen  # noqa: F401  (`listen --plain`, signed in)


def deliver(run: Listen, path: str, query: str = "") -> dict:
    """Delivers a request with `path` and `query`; gives the answer that
    `listen` sent back for it."""
    hub = run.hub
    request_id = hub.deliver_now(run.topic(), {
        "method": "POST", "path": path, "query": query, "source_id": "src_stripe",
        "event_id": "evt_" + str(len(hub.delivery_list())), "event_type": "charge.succeeded"})
    delivery = wait_until(lambda: (d := hub.delivery(request_id)) and d["response"] and d)
    return delivery["response"]


@pytest.mark.parametrize("path", ["/../../admin", "/%2e%2e/%2E%2E/admin", "/x/../../../admin"])
def test_a_path_that_climbs_out_of_the_targets_path_is_not_sent(listen, targets, path):
    target = targets.add()
    url = f"{target.url}/hooks/stripe"
    run = listen("--forward", url)
    response = deliver(run, path)
    text = f"the delivered path would send the request outside the path of the target {url}"
    assert response == {"error": text, "id": response["id"]}
    assert target.received == []
    run.out.wait(rf"{TIME}  stripe  charge\.succeeded  evt_\d+  failed  {re.escape(text)}\n")
    # A path that stays inside still goes.
    assert deliver(run, "/x/../y")["status"] == 200
    assert [r.path_qs for r in target.received] == ["/hooks/stripe/y"]


def test_a_query_with_a_hash_arrives_whole(listen, targets):
    target = targets.add()
    run = listen("--forward", f"{target.url}/in")
    assert deliver(run, "/hook", "a=1#b=2&c=#")["status"] == 200
    [got] = target.received
    assert got.path_qs == "/in/hook?a=1%23b=2&c=%23"


def test_a_targets_credentials_are_sent_but_never_shown(listen, service, targets):
    first, second = targets.add(), targets.add()
    hidden = first.url.replace("http://", "http://user:s3cret@") + "/in"
    run = listen("--forward", hidden, "--forward", second.url)
    status, _, _ = send_webhook(ingest(service) + "/a", headers=CHARGE)
    assert status == 200
    [got] = first.received
    expected = "Basic " + base64.b64encode(b"user:s3cret").decode()
    assert [v for k, v in got.headers if k.lower() == "authorization"] == [expected]
    run.out.wait(r"          -> ", 2)
    run.interrupt()
    out, err = run.out.text(), run.err.text()
    assert f"  -> {first.url}/in\n" in out, out
    assert f"          -> {first.url}/in  200  " in out, out
    assert "s3cret" not in out + err and "user:" not in out + err


@pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")
def test_the_live_views_title_never_shows_a_targets_credentials(tmp_path, morvanta, service,
                                                                  targets):
    from test_live_view import Pane, start_view
    pane = Pane(tmp_path)
    try:
        target = targets.add()
        hidden = target.url.replace("http://", "http://user:s3cret@") + "/in"
        screen = start_view(pane, morvanta, service, hidden, wait_for="┌ Events")
        title = screen.splitlines()[0]
        assert f"-> {target.url}/in  " in title, screen
        assert "s3cret" not in screen and "user:" not in screen, screen
        pane.keys("q")
        assert pane.exit_code() == 0, pane.last_screen
        assert "s3cret" not in pane.last_screen
    finally:
        pane.close()
