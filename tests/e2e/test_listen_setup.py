"""`listen` with an account against the service emulator: the settings file,
the user's CLI destination, the connections from the listened sources, the
printout, and Ctrl-C."""
from __future__ import annotations

import json
import re
import subprocess
import time

from tests.service import builders
from tests.service.relay_hub import hub_of, wait_until
from tests.service.routes_relay import serve_sources

from conftest import BIN
from listen_support import (Answer, Listen, ingest, listen_until_ready, send_webhook, sign_in,
                            targets)  # noqa: F401

SCOPE = "/api/projects/prj_shop/environments/env_dev"
PROD = "/api/projects/prj_shop/environments/env_prod"
NOT_SIGNED_IN = "Error: You are not signed in.\nRun `morvanta login` to sign in.\n"


def scope(service, environment="env_dev"):
    return service.state.scope("prj_shop", environment)


def changes(service) -> list[tuple[str, str, dict]]:
    """The requests that changed destinations or connections, in order."""
    return [(r["method"], r["path"], json.loads(r["body"]))
            for r in service.received(SCOPE + "/*")
            if r["method"] in ("POST", "PATCH")]


def listing(*targets: str, sources=("stripe", "github")) -> str:
    lines = {"stripe": "  stripe               https://hooks.example.test/src_stripe\n",
             "github": "  github               https://hooks.example.test/src_github\n"}
    return ("Listening in Shop (dev)\n" + "".join(lines[s] for s in sources)
            + "".join(f"  -> {t}\n" for t in targets) + "\n")


def test_first_run_saves_the_targets_makes_the_destination_and_connects_every_source(
        morvanta, service):
    sign_in(morvanta, service)
    r = listen_until_ready(morvanta, service, "--forward", "3000")
    saved = morvanta.cwd / ".morvanta.json"
    assert r.code == 0, r.err
    assert r.out == f"Saved the targets in {saved}.\n" + listing("http://localhost:3000")
    assert saved.read_text() == '{\n  "forward": [\n    {\n      "url": "3000"\n    }\n  ]\n}\n'

    (destination,) = scope(service).destinations
    assert (destination["name"], destination["type"], destination["owner_id"]) == (
        "CLI (dev)", "cli", "usr_dev")
    assert changes(service) == [
        ("POST", SCOPE + "/destinations",
         {"name": "CLI (dev)", "type": "cli", "url": None, "settings": None}),
        ("POST", SCOPE + "/connections",
         {"source_id": "src_stripe", "destination_id": destination["id"], "filter": None,
          "transformation": None}),
        ("POST", SCOPE + "/connections",
         {"source_id": "src_github", "destination_id": destination["id"], "filter": None,
          "transformation": None}),
    ]
    listed = service.received(SCOPE + "/connections", "GET")
    assert [q["raw_query"] for q in listed] == [f"destination_id={destination['id']}"]

    # The same again: the file is kept, and the service is already as wanted.
    service.state.clear_requests()
    before = saved.stat().st_mtime_ns
    again = listen_until_ready(morvanta, service, "--forward", "3000")
    assert (again.code, again.out) == (0, listing("http://localhost:3000"))
    assert saved.stat().st_mtime_ns == before
    assert changes(service) == []


def test_filters_pause_and_unpause_the_existing_connections(morvanta, service):
    sign_in(morvanta, service)
    cli = service.state.add("destinations", "prj_shop", "env_dev",
                            builders.destination("CLI (dev)", id="dst_mine", owner_id="usr_dev"))
    service.state.add("connections", "prj_shop", "env_dev",
                      builders.connection("src_stripe", cli["id"], id="con_s", paused=True))
    service.state.add("connections", "prj_shop", "env_dev",
                      builders.connection("src_github", cli["id"], id="con_g",
                                          filter={"path": "event_type", "one_of": ["x"]}))
    r = listen_until_ready(morvanta, service, "--forward", "localhost:3000/hooks/,source=STRIPE",
                           "--event-type", "charge.succeeded", "--event-type", "charge.failed")
    assert r.code == 0, r.err
    assert r.out.endswith(listing(
        "http://localhost:3000/hooks  (only STRIPE, charge.succeeded, charge.failed)",
        sources=("stripe",)))
    assert changes(service) == [
        ("PATCH", SCOPE + "/connections/con_s",
         {"paused": False,
          "filter": {"one_of": ["charge.succeeded", "charge.failed"], "path": "event_type"}}),
        ("PATCH", SCOPE + "/connections/con_g", {"paused": True}),
    ]
    connections = {c["id"]: c for c in scope(service).connections}
    assert connections["con_g"]["filter"] == {"path": "event_type", "one_of": ["x"]}
    assert connections["con_s"]["paused"] is False
    # The wire order of a filter written by the program: keys in byte order.
    patch = next(q for q in service.received(SCOPE + "/connections/con_s"))
    assert '"filter":{"one_of":["charge.succeeded","charge.failed"],"path":"event_type"}' in patch["body"]


def test_cli_destinations_of_others_are_not_used(morvanta, service):
    sign_in(morvanta, service)
    for owner in ("usr_other", None):
        service.state.add("destinations", "prj_shop", "env_dev",
                          builders.destination("CLI (x)", owner_id=owner))
    service.state.add("destinations", "prj_shop", "env_dev",
                      builders.destination("Mine, but http", type="http", owner_id="usr_dev"))
    r = listen_until_ready(morvanta, service, "--forward", "3000")
    assert r.code == 0, r.err
    created = [c for c in changes(service) if c[1] == SCOPE + "/destinations"]
    assert [c[2]["name"] for c in created] == ["CLI (dev)"]


def test_the_first_own_cli_destination_is_used(morvanta, service):
    sign_in(morvanta, service)
    for id in ("dst_first", "dst_second"):
        service.state.add("destinations", "prj_shop", "env_dev",
                          builders.destination("CLI (dev)", id=id, owner_id="usr_dev"))
    r = listen_until_ready(morvanta, service, "--forward", "3000")
    assert r.code == 0, r.err
    assert [c[2]["destination_id"] for c in changes(service)] == ["dst_first", "dst_first"]


def test_an_environment_without_sources_fails_after_the_destination(morvanta, service):
    sign_in(morvanta, service)
    r = morvanta("--server", service.url, "--env", "prod", "listen", "--forward", "3000")
    saved = morvanta.cwd / ".morvanta.json"
    assert r.code == 1
    assert r.out == f"Saved the targets in {saved}.\n"
    assert r.err == ("Error: Shop (prod) has no sources yet. Create one with `morvanta sources "
                     "create <name>`, then listen again.\n")
    assert [q["method"] for q in service.received(PROD + "/destinations")] == ["GET", "POST"]
    assert service.received(PROD + "/connections*") == []
    assert json.loads(saved.read_text())["environment"] == "prod"

    # The saved environment is used again without options.
    service.state.clear_requests()
    again = morvanta("--server", service.url, "listen")
    assert (again.code, again.out) == (1, "")
    assert again.err.startswith("Error: Shop (prod) has no sources yet.")


def test_an_unknown_source_fails_before_any_connection_is_touched(morvanta, service):
    sign_in(morvanta, service)
    r = morvanta("--server", service.url, "listen", "--forward", "3000",
                 "--forward", "4000,source=nope")
    assert r.code == 1
    assert r.err == "Error: No source `nope` here; there are stripe, github.\n"
    assert service.received(SCOPE + "/connections*") == []


def test_a_failed_update_stops_the_set_up(morvanta, service):
    sign_in(morvanta, service)
    cli = service.state.add("destinations", "prj_shop", "env_dev",
                            builders.destination("CLI (dev)", id="dst_mine", owner_id="usr_dev"))
    for id in ("con_1", "con_2", "con_3"):
        service.state.add("connections", "prj_shop", "env_dev",
                          builders.connection("src_stripe", cli["id"], id=id, paused=True))
    service.fault(method="PATCH", path=SCOPE + "/connections/con_2", status=500,
                  detail="database is down")
    r = morvanta("--server", service.url, "listen", "--forward", "3000")
    assert r.code == 5
    assert r.err.startswith("Error: could not update a connection to your CLI destination: "
                            "database is down\n"), r.err
    assert [c[1].rsplit("/", 1)[1] for c in changes(service)] == ["con_1", "con_2"]


def test_a_failed_creation_names_the_source(morvanta, service):
    sign_in(morvanta, service)
    service.fault(method="POST", path=SCOPE + "/connections", status=422, detail="no more room")
    r = morvanta("--server", service.url, "listen", "--forward", "3000")
    assert r.code == 1
    assert r.err == "Error: could not connect stripe to your CLI destination: no more room\n"
    assert [c[1] for c in changes(service)] == [SCOPE + "/destinations", SCOPE + "/connections"]


def test_a_failed_destination_creation_says_so(morvanta, service):
    sign_in(morvanta, service)
    service.fault(method="POST", path=SCOPE + "/destinations", status=403, detail="not allowed")
    r = morvanta("--server", service.url, "listen", "--forward", "3000")
    assert r.code == 1
    assert r.err == "Error: could not make your CLI destination: not allowed\n"


def test_the_settings_are_saved_before_the_sign_in_is_checked(morvanta, service):
    r = morvanta("--server", service.url, "listen", "--forward", "3000")
    saved = morvanta.cwd / ".morvanta.json"
    assert (r.code, r.out, r.err) == (3, f"Saved the targets in {saved}.\n", NOT_SIGNED_IN)
    assert saved.exists()
    assert service.received() == []


def test_a_settings_file_that_links_to_nothing_is_refused_before_the_sign_in(morvanta, service,
                                                                           tmp_path):
    # A cloned repository can hold such a link; nothing is made where it points.
    home = tmp_path / "another_home"
    home.mkdir()
    link = morvanta.cwd / ".morvanta.json"
    link.symlink_to(home / ".bash_profile")
    r = morvanta("--server", service.url, "listen", "--forward", "3000")
    assert (r.code, r.out) == (1, "")
    assert r.err == (f"Error: writing {link}: a link to {home / '.bash_profile'}, "
                     "which does not exist\n")
    assert list(home.iterdir()) == []
    assert link.is_symlink()
    assert service.received() == []


def test_without_targets_it_asks_for_a_port_or_forward(morvanta, service):
    r = morvanta("--server", service.url, "listen", "--source", "stripe")
    assert (r.code, r.out) == (1, "")
    assert r.err == ("Error: Give a port for the preview (`morvanta listen 3000`), or --forward "
                     "<url> to get your own events (after `morvanta login`).\n")
    assert service.received() == []


def test_a_file_in_a_parent_directory_is_used_and_rewritten(morvanta, service):
    sign_in(morvanta, service)
    parent = morvanta.cwd / ".morvanta.json"
    parent.write_text('{"forward": [{"url": "3000"}], "extra": 1}')
    sub = morvanta.cwd / "sub"
    sub.mkdir()
    r = listen_until_ready(morvanta, service, cwd=sub)
    assert (r.code, r.out) == (0, listing("http://localhost:3000")), r.err
    assert parent.read_text() == '{"forward": [{"url": "3000"}], "extra": 1}'

    r = listen_until_ready(morvanta, service, "--forward", "4000", "--source", "github", cwd=sub)
    assert r.code == 0, r.err
    assert r.out == (f"Saved the targets in {parent}.\n"
                     + listing("http://localhost:4000  (only github)", sources=("github",)))
    assert json.loads(parent.read_text()) == {"forward": [{"url": "4000", "sources": ["github"]}]}
    assert not (sub / ".morvanta.json").exists()


def test_a_target_with_source_or_event_type_is_refused(morvanta, service):
    for option in ("--source", "--event-type"):
        r = morvanta("--server", service.url, "listen", "3000", option, "x")
        assert (r.code, r.out) == (1, "")
        assert r.err == "Error: --source and --event-type need --forward (and `morvanta login`).\n"
    assert service.received() == []


# With the relay --------------------------------------------------------------

READY = "Ready. Waiting for events; Ctrl-C to stop.\n"
LINE = re.compile(r"\d\d:\d\d:\d\d  (.*)\n")


def test_ready_after_each_join_and_one_line_per_delivery(morvanta, service, targets):
    sign_in(morvanta, service)
    serve_sources(service.state)
    target = targets.add(Answer(body=b"ok"))
    with Listen(morvanta, service, "--forward", target.url) as run:
        run.read_until("\n")
        assert run.next_line() == READY
        assert send_webhook(ingest(service, "src_stripe") + "/hooks?a=1",
                            b'{"type": "charge.succeeded"}')[0] == 200
        line = LINE.fullmatch(run.next_line())
        assert line, run.out.lines
        assert re.fullmatch(r"stripe  charge\.succeeded  \S+  200  \d+ ms", line[1])
        assert [(r.method, r.path_qs) for r in target.received] == [("POST", "/hooks?a=1")]

        # The service drops the session: a notice, then ready again.
        assert hub_of(service.state).close_all("ws") == 1
        assert run.next_line() == READY
        code = run.interrupt()
    assert code == 0, run.err.text()
    assert run.err.text().startswith("Disconnected: "), run.err.text()
    assert run.err.text().endswith(". Retrying in 1 s.\n"), run.err.text()


def test_several_targets_get_a_line_each(morvanta, service, targets):
    sign_in(morvanta, service)
    serve_sources(service.state)
    first, second = targets.add(Answer(201, body=b"ok")), targets.add(Answer(404, body=b"ok"))
    with Listen(morvanta, service, "--forward", first.url, "--forward", second.url + "/") as run:
        run.read_until(READY)
        assert send_webhook(ingest(service, "src_github"), b"{}",
                            {"X-GitHub-Event": "push"})[0] == 200
        line = LINE.fullmatch(run.next_line())
        assert line and re.fullmatch(r"github  push  \S+  201  \d+ ms", line[1]), run.out.lines
        assert re.fullmatch(rf"          -> {first.url}  201  \d+ ms\n", run.next_line())
        assert re.fullmatch(rf"          -> {second.url}  404  \d+ ms\n", run.next_line())
        code = run.interrupt()
    assert code == 0, run.err.text()


def test_plain_lines_on_a_terminal_have_columns(morvanta, service, targets):
    sign_in(morvanta, service)
    serve_sources(service.state)
    service.state.scope("prj_shop", "env_dev").sources[1]["name"] = "github-enterprise-webhooks"
    target = targets.add(Answer(body=b"ok"))
    with Listen(morvanta, service, "--plain", "--forward", target.url, tty=True) as run:
        run.read_until(READY)
        assert send_webhook(ingest(service, "src_stripe"), b'{"type": "a.b"}')[0] == 200
        line = LINE.fullmatch(run.next_line())
        assert line, run.out.lines
        # Colour is on for a terminal.
        assert re.fullmatch(r"stripe {18}  a\.b {25}  \S+  \x1b\[32m200\x1b\[0m  \x1b\[2m\d+ ms\x1b\[0m",
                            line[1]), line[1]
        code = run.interrupt()
    assert code == 0, run.err.text()


def test_a_relay_refused_for_good_ends_listen_with_the_refusal(morvanta, service):
    sign_in(morvanta, service)
    hub_of(service.state).add_fault(stage="join", refuse=["unauthorized", "Sign in again."])
    with Listen(morvanta, service, "--forward", "3000") as run:
        run.read_until("\n")
        code = run.wait()
    assert (code, run.out.rest()) == (3, "")
    assert run.err.text() == "Error: Sign in again.\nRun `morvanta login` to sign in.\n"


def test_ctrl_c_ends_listen_at_once_while_a_forward_runs(morvanta, service, targets):
    sign_in(morvanta, service)
    serve_sources(service.state)
    slow = targets.add(Answer(delay=15, body=b"ok"))
    with Listen(morvanta, service, "--forward", slow.url) as run:
        run.read_until(READY)
        saved = (morvanta.cwd / ".morvanta.json").read_text()
        assert send_webhook(ingest(service, "src_stripe"), b"{}")[0] == 200
        wait_until(lambda: slow.received)
        started = time.monotonic()
        code = run.interrupt()
    assert (code, run.out.rest()) == (0, "")
    assert time.monotonic() - started < 5
    assert (morvanta.cwd / ".morvanta.json").read_text() == saved


def test_ctrl_c_ends_listen_at_once_while_it_waits_to_reconnect(morvanta, service):
    sign_in(morvanta, service)
    hub_of(service.state).add_fault(stage="connect", status=503, times=None)
    with Listen(morvanta, service, "--forward", "3000") as run:
        run.read_until("\n")
        wait_until(lambda: len(hub_of(service.state).session_list()) >= 3
                   or len(service.received("/relay/websocket")) >= 3)
        # The notice of the third refusal: the program now waits 4 s before
        # the next attempt, and Ctrl-C ends that wait at once.
        run.err.wait(r".*Retrying in 4 s\.")
        started = time.monotonic()
        code = run.interrupt()
    assert (code, run.out.rest()) == (0, "")
    assert time.monotonic() - started < 3


def test_a_vanished_working_directory_is_an_error(morvanta, service):
    gone = morvanta.cwd / "gone"
    gone.mkdir()
    p = subprocess.run(["sh", "-c", 'cd "$1" && rmdir "$1" && exec "$2" --server "$3" listen',
                        "sh", str(gone), str(BIN), service.url],
                       env=morvanta._env(None), capture_output=True, timeout=30)
    assert (p.returncode, p.stdout) == (1, b"")
    assert p.stderr == b"Error: no working directory: No such file or directory\n"
