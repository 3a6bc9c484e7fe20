"""The service emulator itself: seeding, faults, request recording, TLS and
the command-line entry, so the tests that lean on it can trust it."""
from __future__ import annotations

import json
import os
import ssl
import subprocess
import sys
import urllib.error
import urllib.request
from pathlib import Path

import pytest

from tests.service.state import DEFAULT_TOKEN

from conftest import next_line

ROOT = Path(__file__).resolve().parents[2]
_NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def call(url, method="GET", token=None, body=None, context=None):
    headers = {"Authorization": f"Bearer {token}"} if token else {}
    data = json.dumps(body).encode() if body is not None else None
    if data is not None:
        headers["Content-Type"] = "application/json"
    request = urllib.request.Request(url, data=data, method=method, headers=headers)
    opener = _NO_PROXY
    if context is not None:
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                             urllib.request.HTTPSHandler(context=context))
    try:
        with opener.open(request, timeout=10) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def test_session_needs_a_known_token(service):
    status, body = call(service.url + "/api/session", token=DEFAULT_TOKEN)
    assert status == 200
    session = json.loads(body)
    assert session["user"]["email"] == "dev@example.com"
    assert [p["name"] for p in session["organizations"][0]["projects"]] == ["Shop"]
    assert call(service.url + "/api/session")[0] == 401
    assert json.loads(call(service.url + "/api/session", token="nope")[1]) == \
        {"detail": "Invalid or expired token"}


def test_signing_out_revokes_the_token(service):
    assert call(service.url + "/api/session", "DELETE", DEFAULT_TOKEN)[0] == 204
    assert call(service.url + "/api/session", token=DEFAULT_TOKEN)[0] == 401


def test_scoped_sources_list_and_create(service):
    scoped = service.url + "/api/projects/prj_shop/environments/env_dev/sources"
    status, body = call(scoped, token=DEFAULT_TOKEN)
    assert status == 200
    assert [s["name"] for s in json.loads(body)] == ["stripe", "github"]
    status, body = call(scoped, "POST", DEFAULT_TOKEN, {"name": "shopify", "methods": None})
    assert status == 201
    assert json.loads(body)["name"] == "shopify"
    assert call(scoped, "POST", DEFAULT_TOKEN, {"name": "shopify"})[0] == 409
    other = service.url + "/api/projects/prj_other/environments/env_dev/sources"
    assert call(other, token=DEFAULT_TOKEN)[0] == 404


@pytest.mark.parametrize("fault, status, body", [
    ({"status": 500, "detail": "boom"}, 500, b'{"detail": "boom"}'),
    ({"status": 503}, 503, b""),
    ({"status": 429, "body": "slow down", "content_type": "text/plain"}, 429, b"slow down"),
    ({"redirect": "/elsewhere", "status": 307}, 307, b""),
])
def test_faults_switch_a_route(service, fault, status, body):
    service.fault(method="GET", path="/api/session", times=1, **fault)
    assert _no_redirect(service.url + "/api/session") == (status, body)
    assert call(service.url + "/api/session", token=DEFAULT_TOKEN)[0] == 200  # used up


def _no_redirect(url):
    """Status and body of an error or redirect answer, not following it."""
    class Keep(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args, **kwargs):
            return None
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), Keep)
    try:
        opener.open(url, timeout=10)
    except urllib.error.HTTPError as error:
        return error.code, error.read()
    raise AssertionError("the request succeeded")


def test_closed_connection_gives_no_answer(service):
    service.fault(path="/api/session", close=True)
    with pytest.raises((urllib.error.URLError, ConnectionError, OSError)):
        _NO_PROXY.open(service.url + "/api/session", timeout=10)


def test_requests_are_recorded_with_headers_in_order(service):
    request = urllib.request.Request(service.url + "/_test/echo?q=1", data=b"hi", method="PUT",
                                     headers={"X-One": "1", "X-Two": "2"})
    _NO_PROXY.open(request, timeout=10).read()
    [seen] = service.received("/_test/echo")
    assert (seen["method"], seen["path"], seen["query"], seen["body"]) == ("PUT", "/_test/echo",
                                                                           "q=1", "hi")
    names = [name.lower() for name, _ in seen["headers"]]
    assert names.index("x-one") < names.index("x-two")


def test_control_api_seeds_and_reports(service):
    control = service.url + "/_control/"
    call(control + "accounts", "POST", body={"token": "tok_other"})
    assert call(service.url + "/api/session", token="tok_other")[0] == 200
    call(control + "faults", "POST", body={"path": "/api/session", "status": 418})
    assert call(service.url + "/api/session", token="tok_other")[0] == 418
    call(control + "faults", "DELETE")
    requests = json.loads(call(control + "requests?path=/api/session")[1])
    assert len(requests) == 2
    assert call(control + "faults", "POST", body={"bogus": 1})[0] == 400


def test_tls_with_the_test_ca(tls_service):
    context = ssl.create_default_context(cafile=str(tls_service.ca_file))
    assert tls_service.url.startswith("https://127.0.0.1:")
    status, _ = call(tls_service.url + "/api/session", token=DEFAULT_TOKEN, context=context)
    assert status == 200


def test_command_line_prints_its_url_first():
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    process = subprocess.Popen([sys.executable, "-m", "tests.service", "--port", "0",
                                "--stop-on-eof"], cwd=ROOT, env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        url = next_line(process.stdout, timeout=30).decode().strip()
        assert url.startswith("http://127.0.0.1:")
        assert call(url + "/api/session", token=DEFAULT_TOKEN)[0] == 200
    finally:
        process.stdin.close()
        assert process.wait(timeout=10) == 0


def test_command_line_refuses_other_than_loopback():
    result = subprocess.run([sys.executable, "-m", "tests.service", "--host", "0.0.0.0"],
                            cwd=ROOT, capture_output=True, text=True, timeout=30)
    assert result.returncode == 2
    assert "loopback" in result.stderr
