"""`trigger` against the service emulator: the sample table, sending a sample
(as is, with --set edits, through a fake editor given by EDITOR), the choice of
the source, the messages for missing samples and sources, and the errors."""
from __future__ import annotations

import json
import os
import stat

import pytest

from tests.service import builders, records
from tests.service.routes_trigger import DEFAULT_FIXTURES

from conftest import descriptor_lister

SCOPE = "/api/projects/prj_shop/environments/env_dev"
SOURCES = SCOPE + "/sources"
FIXTURES = "/api/fixtures"
CHARGE = FIXTURES + "/stripe/charge.succeeded"
STRIPE_SEND = SOURCES + "/src_stripe/test-events"
CHARGE_BODY = DEFAULT_FIXTURES[0]["body"]
CHARGE_HEADERS = DEFAULT_FIXTURES[0]["headers"]


@pytest.fixture
def run(signed_in):
    """Runs a command signed in to the emulator, colour off."""
    return signed_in


def sent(service, path=STRIPE_SEND) -> list[dict]:
    return [json.loads(q["body"]) for q in service.received(path, "POST")]


def set_sources(service, *names: str, environment="env_dev") -> None:
    scope = service.state.scope("prj_shop", environment)
    with service.state.lock:
        scope.sources[:] = [builders.source(n, id=f"src_{i}") for i, n in enumerate(names)]


def fake_editor(tmp_path, script: str) -> str:
    """A shell script that stands in for the user's editor; "$1" is the file."""
    path = tmp_path / "editor"
    path.write_text("#!/bin/sh\n" + script + "\n")
    path.chmod(stat.S_IRWXU)
    return str(path)


# --- the sample table ---------------------------------------------------------


def test_without_arguments_lists_every_sample(run, service):
    r = run("trigger")
    assert (r.code, r.err) == (0, "")
    assert r.out == (
        "PROVIDER  EVENT             DESCRIPTION\n"
        "stripe    charge.succeeded  A charge succeeded\n"
        "stripe    invoice.paid      An invoice was paid\n"
        "github    push              Commits were pushed\n")
    assert [(q["method"], q["path"]) for q in service.received(FIXTURES + "*")] == [
        ("GET", FIXTURES)]
    assert service.received(SOURCES + "*") == []


def test_an_empty_sample_list_prints_the_title_line(run, service):
    service.state.extra["fixtures"] = []
    r = run("trigger")
    assert (r.code, r.out, r.err) == (0, "PROVIDER  EVENT  DESCRIPTION\n", "")


def test_a_failing_sample_list_ends_the_command(run, service):
    service.fault(method="GET", path=FIXTURES, status=500, detail="Database unavailable")
    r = run("trigger")
    assert (r.code, r.out) == (5, "")
    assert r.err.startswith("Error: Database unavailable\n")


def test_nothing_is_sent_without_a_token(morvanta, service):
    r = morvanta("--server", service.url, "trigger")
    assert (r.code, r.out) == (3, "")
    assert r.err.startswith("Error: You are not signed in.")
    assert service.received() == []


# --- sending ------------------------------------------------------------------


def test_sends_the_sample_unchanged_to_the_source_named_like_the_provider(run, service):
    service.state.extra["test_event"] = records.test_event(event_id="evt_42")
    r = run("trigger", "stripe", "charge.succeeded")
    assert (r.code, r.out, r.err) == (0, "Sent stripe charge.succeeded to stripe: evt_42\n", "")
    assert [(q["method"], q["path"]) for q in service.received()] == [
        ("GET", "/api/session"), ("GET", CHARGE), ("GET", SOURCES), ("POST", STRIPE_SEND)]
    raw = service.received(STRIPE_SEND)[0]["body"]
    assert raw == json.dumps({"body": CHARGE_BODY, "method": None, "headers": CHARGE_HEADERS,
                              "sign": True}, separators=(",", ":"))


def test_set_edits_rewrite_the_body_and_no_sign_is_sent(run, service):
    r = run("trigger", "stripe", "charge.succeeded", "--set", "data.object.amount=500",
            "--set", "meta.note=hello there", "--set", "data.object.amount=\"7\"", "--no-sign")
    assert r.code == 0, r.err
    assert sent(service) == [{
        "body": ('{\n  "data": {\n    "object": {\n      "amount": "7"\n    }\n  },\n'
                 '  "id": "evt_1",\n  "meta": {\n    "note": "hello there"\n  },\n'
                 '  "type": "charge.succeeded"\n}'),
        "method": None, "headers": CHARGE_HEADERS, "sign": False}]


def test_a_quarantined_event_is_reported_and_succeeds(run, service):
    service.state.extra["test_event"] = records.test_event(
        event_id="evt_q", status="failed", quarantined=True, reason="bad signature")
    r = run("trigger", "github", "push")
    assert (r.code, r.err) == (0, "")
    assert r.out == "Sent github push to github: evt_q  (failed verification: quarantined, not delivered)\n"


@pytest.mark.parametrize("source", ["src_github", "GITHUB"])
def test_source_option_overrides_the_provider(run, service, source):
    r = run("trigger", "stripe", "charge.succeeded", "--source", source)
    assert r.code == 0, r.err
    assert r.out.startswith("Sent stripe charge.succeeded to github: evt_")
    assert len(sent(service, SOURCES + "/src_github/test-events")) == 1


def test_an_unknown_source_option_sends_nothing(run, service):
    r = run("trigger", "stripe", "charge.succeeded", "--source", "nope")
    assert (r.code, r.out) == (1, "")
    assert r.err == "Error: No source `nope` here; there are stripe, github.\n"
    assert service.received(SOURCES + "/*", "POST") == []


@pytest.mark.parametrize("names, chosen", [
    (("orders",), "orders"),
    (("Stripe live", "GitHub"), "Stripe live"),
], ids=["only-source", "name-contains-provider"])
def test_picks_the_source_without_the_option(run, service, names, chosen):
    set_sources(service, *names)
    r = run("trigger", "stripe", "charge.succeeded")
    assert r.code == 0, r.err
    assert r.out.startswith(f"Sent stripe charge.succeeded to {chosen}: evt_")


@pytest.mark.parametrize("names", [("stripe-a", "stripe-b"), ("orders", "shop")],
                         ids=["two-match", "none-match"])
def test_asks_for_the_source_when_the_choice_is_not_clear(run, service, names):
    set_sources(service, *names)
    r = run("trigger", "stripe", "charge.succeeded")
    assert (r.code, r.out) == (1, "")
    assert r.err == f"Error: Pick the source to send to with --source: {', '.join(names)}.\n"
    assert service.received(SOURCES + "/*", "POST") == []


def test_a_scope_without_sources(run, service):
    r = run("--env", "prod", "trigger", "stripe", "charge.succeeded")
    assert (r.code, r.out) == (1, "")
    assert r.err == ("Error: Shop (prod) has no sources yet. Create one with "
                     "`morvanta sources create <name>`.\n")


# --- missing samples ------------------------------------------------------------


@pytest.mark.parametrize("provider, event_type, lines", [
    ("stripe", "nope", "stripe charge.succeeded\n  stripe invoice.paid"),
    ("Stripe", "push", "stripe charge.succeeded\n  github push\n  stripe invoice.paid"),
    ("shopify", "x", "stripe charge.succeeded\n  github push\n  stripe invoice.paid"),
])
def test_a_missing_sample_lists_what_there_is(run, service, provider, event_type, lines):
    service.state.extra["fixtures"] = [DEFAULT_FIXTURES[0], DEFAULT_FIXTURES[2],
                                       DEFAULT_FIXTURES[1]]
    r = run("--env", "prod", "trigger", provider, event_type)
    assert (r.code, r.out) == (1, "")
    assert r.err == f"Error: No sample for {provider} {event_type}. There are:\n  {lines}\n"
    assert service.received(SCOPE.replace("env_dev", "env_prod") + "/*") == []


def test_a_missing_sample_with_a_failing_list(run, service):
    service.fault(method="GET", path=FIXTURES, status=500)
    r = run("trigger", "stripe", "nope")
    assert (r.code, r.out, r.err) == (1, "", "Error: No sample for stripe nope. There are:\n  \n")


def test_typed_names_stay_one_path_segment_each(run, service):
    r = run("trigger", "../session", "a/b?c")
    # Answered by the sample route (a 404), not by /api/session.
    assert (r.code, r.out) == (1, "")
    assert r.err.startswith("Error: No sample for ../session a/b?c. There are:\n  ")
    assert [q["path"] for q in service.received(FIXTURES + "/*")] == [
        FIXTURES + "/../session/a/b?c"]
    assert service.received(FIXTURES + "/*")[0]["query"] == ""


# --- the editor -------------------------------------------------------------------


def test_edit_sends_what_the_editor_left(run, service, tmp_path):
    editor = fake_editor(tmp_path, f'cp "$1" {tmp_path}/seen; printf \'\\n{{"edited":true}}\\n\' > "$1"')
    r = run("trigger", "stripe", "charge.succeeded", "--set", "id=evt_x", "--edit",
            env={"EDITOR": editor})
    assert r.code == 0, r.err
    assert (tmp_path / "seen").read_text() == (
        '{\n  "data": {\n    "object": {\n      "amount": 2000\n    }\n  },\n'
        '  "id": "evt_x",\n  "type": "charge.succeeded"\n}')
    assert sent(service)[0]["body"] == '\n{"edited":true}\n'
    assert not list((tmp_path).glob("morvanta-*.json"))


def test_edit_without_set_shows_the_body_as_sent(run, service, tmp_path):
    editor = fake_editor(tmp_path, f'cp "$1" {tmp_path}/seen')
    r = run("trigger", "stripe", "charge.succeeded", "--edit",
            env={"VISUAL": editor, "EDITOR": "false", "TMPDIR": str(tmp_path)})
    assert r.code == 0, r.err
    assert (tmp_path / "seen").read_text() == CHARGE_BODY
    assert sent(service)[0]["body"] == CHARGE_BODY
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith("morvanta-")] == []


def test_the_editor_gets_the_standard_streams_and_nothing_else(run, service, tmp_path):
    # By now the program holds its connection to the API and the file to edit.
    editor = descriptor_lister(tmp_path / "editor", tmp_path / "fds")
    r = run("trigger", "stripe", "charge.succeeded", "--edit", env={"EDITOR": editor})
    assert r.code == 0, r.err
    assert (tmp_path / "fds").read_text() == "0 1 2"
    assert sent(service)[0]["body"] == CHARGE_BODY


def test_the_editor_starts_with_every_signal_at_its_default_action(run, service, tmp_path):
    # The program ignores SIGPIPE for itself; in the editor, `yes | head -1`
    # ends yes by SIGPIPE, quietly, as from a shell.
    editor = fake_editor(
        tmp_path, f"grep -E '^Sig(Blk|Ign):' /proc/self/status > {tmp_path}/signals\n"
                  f"{{ yes; echo $? > {tmp_path}/yes; }} 2> {tmp_path}/yes-err | head -1 > /dev/null")
    r = run("trigger", "stripe", "charge.succeeded", "--edit", env={"EDITOR": editor})
    assert (r.code, r.err) == (0, "")
    assert (tmp_path / "signals").read_text() == "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"
    assert ((tmp_path / "yes").read_text(), (tmp_path / "yes-err").read_text()) == ("141\n", "")
    assert sent(service)[0]["body"] == CHARGE_BODY


@pytest.mark.parametrize("script, message", [
    ("printf '  \\n\\n' > \"$1\"", "The edited payload is empty; nothing was sent."),
    ("exit 2", "the editor `{editor}` exited with exit code: 2; nothing was sent"),
], ids=["emptied", "failed"])
def test_edit_failures_send_nothing(run, service, tmp_path, script, message):
    editor = fake_editor(tmp_path, script)
    r = run("trigger", "stripe", "charge.succeeded", "--edit", env={"EDITOR": editor})
    assert (r.code, r.out) == (1, "")
    assert r.err == f"Error: {message.format(editor=editor)}\n"
    assert service.received(STRIPE_SEND) == []


# --- errors ---------------------------------------------------------------------------


@pytest.mark.parametrize("args, message", [
    (("--set", "amount 500"), "`amount 500` is not path=value, e.g. data.object.amount=500"),
    (("--set", "a..b=1"), "`a..b` is not a path like data.object.amount"),
    (("--set", "id.x=1"), "`id.x` goes through a value that isn't an object or a list"),
], ids=["no-equals", "empty-segment", "through-a-string"])
def test_bad_set_values_send_nothing(run, service, args, message):
    r = run("trigger", "stripe", "charge.succeeded", *args)
    assert (r.code, r.out, r.err) == (1, "", f"Error: {message}\n")
    assert service.received(STRIPE_SEND) == []


def test_set_on_a_body_that_is_not_json(run, service):
    service.state.extra["fixtures"] = [records.fixture("stripe", "charge.succeeded",
                                                       body_text="a=1&b=2")]
    r = run("trigger", "stripe", "charge.succeeded", "--set", "a=2")
    assert (r.code, r.out) == (1, "")
    assert r.err.startswith("Error: the sample's body is not JSON: ")
    assert service.received(STRIPE_SEND) == []


@pytest.mark.parametrize("status, answer, text, code", [
    (404, {"detail": "Source not found"}, "Source not found", 4),
    (500, {"detail": "Database unavailable"}, "Database unavailable", 5),
    (422, {"detail": "body is too large"}, "body is too large", 1),
], ids=["404", "500", "422"])
def test_error_answers_to_the_send(run, service, status, answer, text, code):
    service.fault(method="POST", path=STRIPE_SEND, status=status, **answer)
    r = run("trigger", "stripe", "charge.succeeded")
    assert (r.code, r.out) == (code, "")
    assert r.err.startswith(f"Error: {text}\n")


def test_an_answer_that_is_not_a_test_event(run, service):
    service.fault(method="POST", path=STRIPE_SEND, status=201, body="{}",
                  content_type="application/json")
    r = run("trigger", "stripe", "charge.succeeded")
    assert (r.code, r.out) == (1, "")
    assert r.err.startswith(f"Error: unexpected answer from {service.url}{STRIPE_SEND}")


def test_a_failing_sample_fetch_ends_the_command(run, service):
    service.fault(method="GET", path=CHARGE, status=503)
    r = run("trigger", "stripe", "charge.succeeded")
    assert (r.code, r.out) == (5, "")
    assert r.err.startswith(f"Error: {service.url}{CHARGE} answered 503 Service Unavailable\n")
    assert service.received(SOURCES) == []
