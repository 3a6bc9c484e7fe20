"""`sources list` and `sources create` against the service emulator: the
table, the JSON, the notice for an empty scope, the create request and what
it prints, and the service's error answers."""
from __future__ import annotations

import json

import pytest

from tests.service import builders
from tests.service.state import DEFAULT_TOKEN

from conftest import NETWORK_HINT, NOT_FOUND_HINT

DEV = "/api/projects/prj_shop/environments/env_dev/sources"
PROD = "/api/projects/prj_shop/environments/env_prod/sources"


def sources_of(service, environment="env_dev"):
    return service.state.scope("prj_shop", environment).sources


def pretty(value) -> str:
    return json.dumps(value, indent=2, ensure_ascii=False)


# list ---------------------------------------------------------------------------

@pytest.mark.parametrize("color", [(), ("--color", "never"), ("--color", "always")],
                         ids=["auto", "never", "always"])
def test_list_prints_the_table_in_the_services_order(signed_in, service, color):
    service.state.add("sources", "prj_shop", "env_dev",
                      builders.source("Zahlungsdienst €", id="s1", url="http://h/s1"))
    r = signed_in(*color, "sources", "list")
    assert (r.code, r.err) == (0, "")
    assert r.out == (
        "ID          NAME              URL\n"
        "src_stripe  stripe            https://hooks.example.test/src_stripe\n"
        "src_github  github            https://hooks.example.test/src_github\n"
        "s1          Zahlungsdienst €  http://h/s1\n")
    assert [(q["method"], q["path"]) for q in service.received(DEV)] == [("GET", DEV)]


def test_list_with_json_prints_the_records(signed_in, service):
    service.state.add("sources", "prj_shop", "env_dev", builders.source(
        "naïve \"quoted\"", id="src_x", methods=["POST", "PUT"],
        response={"status": 202, "body": "ok", "content_type": "text/plain"},
        deduplication={"preset": "stripe", "window_seconds": 60},
        handshake="slack", search_fields=["data.id"]))
    r = signed_in("sources", "list", "--json")
    assert (r.code, r.err) == (0, "")
    assert r.out == pretty(sources_of(service)) + "\n"


@pytest.mark.parametrize("args, out", [
    (("sources", "list"), "Shop (prod) has no sources yet.\n"),
    (("sources", "list", "--json"), "[]\n"),
], ids=["table", "json"])
def test_list_of_a_scope_without_sources(signed_in, args, out):
    r = signed_in("--env", "prod", *args)
    assert (r.code, r.out, r.err) == (0, out, "")


def test_list_passes_project_and_environment_through(signed_in, service):
    service.state.add("sources", "prj_shop", "env_prod", builders.source("live", id="src_live",
                                                                         url="https://l"))
    r = signed_in("sources", "list", env={"MORVANTA_PROJECT": "Shop", "MORVANTA_ENV": "prod"})
    assert (r.code, r.err) == (0, "")
    assert r.out == "ID        NAME  URL\nsrc_live  live  https://l\n"
    assert [q["path"] for q in service.received(PROD)] == [PROD]


# create -------------------------------------------------------------------------

CREATE_BODY = ('"methods":null,"response":null,"verification":null,'
               '"deduplication":null,"handshake":null}')


@pytest.mark.parametrize("name", ["shop", "  spaced name\t", "Zahlung €", ""])
def test_create_sends_the_name_as_typed(signed_in, service, name):
    r = signed_in("sources", "create", name)
    [request] = service.received(DEV, "POST")
    assert request["body"] == '{"name":' + json.dumps(name, ensure_ascii=False) + "," + CREATE_BODY
    assert list(json.loads(request["body"])) == [
        "name", "methods", "response", "verification", "deduplication", "handshake"]
    assert ["Content-Type", "application/json"] in request["headers"]
    assert ["Authorization", f"Bearer {DEFAULT_TOKEN}"] in request["headers"]
    created = sources_of(service)[-1]
    assert (r.code, r.err) == (0, "")
    assert r.out == (f"Created {name} ({created['id']}). Send webhooks to:\n"
                     f"  {created['url']}\n")


def test_create_prints_what_the_service_answered(signed_in, service):
    answer = builders.source("Shop Hooks", id="src_new", url="https://in.example.test/abc")
    service.fault(method="POST", path=DEV, status=201, body=json.dumps(answer),
                  content_type="application/json")
    r = signed_in("sources", "create", "shop hooks")
    assert (r.code, r.err) == (0, "")
    assert r.out == ("Created Shop Hooks (src_new). Send webhooks to:\n"
                     "  https://in.example.test/abc\n")


def test_create_with_json_prints_only_the_record(signed_in, service):
    r = signed_in("sources", "create", "orders", "--json")
    assert (r.code, r.err) == (0, "")
    assert r.out == pretty(sources_of(service)[-1]) + "\n"
    assert "Created" not in r.out


def test_create_in_another_environment(signed_in, service):
    r = signed_in("--env", "prod", "sources", "create", "live")
    assert r.code == 0, r.err
    assert [q["path"] for q in service.received("*/sources", "POST")] == [PROD]
    assert [s["name"] for s in sources_of(service, "env_prod")] == ["live"]


def test_create_refused_by_the_service(signed_in, service):
    r = signed_in("sources", "create", "stripe")
    assert (r.code, r.out) == (1, "")
    assert r.err == "Error: A source named stripe already exists\n"


@pytest.mark.parametrize("answer", [
    {"status": 201, "body": '{"id": "src_1"}', "content_type": "application/json"},
    {"status": 200, "body": "[]", "content_type": "application/json"},
    {"status": 201, "body": "created", "content_type": "text/plain"},
], ids=["incomplete", "array", "text"])
def test_create_with_an_answer_that_is_not_a_source(signed_in, service, answer):
    service.fault(method="POST", path=DEV, **answer)
    r = signed_in("sources", "create", "orders")
    assert (r.code, r.out) == (1, "")
    assert r.err == f"Error: unexpected answer from {service.url}{DEV}\n"


# the service's error answers ----------------------------------------------------

@pytest.mark.parametrize("args, method", [
    (("sources", "list"), "GET"),
    (("sources", "list", "--json"), "GET"),
    (("sources", "create", "orders"), "POST"),
    (("sources", "create", "orders", "--json"), "POST"),
], ids=["list", "list-json", "create", "create-json"])
@pytest.mark.parametrize("status, answer, text, code, hint", [
    (404, {"detail": "Project or environment not found"}, "Project or environment not found", 4,
     NOT_FOUND_HINT),
    (404, {}, "{url} was not found", 4, NOT_FOUND_HINT),
    (500, {"detail": "Database unavailable"}, "Database unavailable", 5, NETWORK_HINT),
    (503, {}, "{url} answered 503 Service Unavailable", 5, NETWORK_HINT),
    (401, {"detail": "Invalid or expired token"}, "Invalid or expired token", 3,
     "Run `morvanta login` to sign in.\n"),
    (422, {"detail": "name is too long"}, "name is too long", 1, ""),
], ids=["404", "404-bare", "500", "503-bare", "401", "422"])
def test_error_answers(signed_in, service, args, method, status, answer, text, code, hint):
    service.fault(method=method, path=DEV, status=status, **answer)
    r = signed_in(*args)
    assert (r.code, r.out) == (code, "")
    assert r.err == f"Error: {text.format(url=service.url + DEV)}\n{hint}"
    assert len(service.received(DEV, method)) == 1
    assert sources_of(service)[-1]["id"] == "src_github"  # nothing was created
