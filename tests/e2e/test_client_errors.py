"""How commands fail, through the built program against the service emulator.

Bad server settings stop every command before it sends or prints anything;
commands that need an account stop without a stored token; the service's
error answers, an unreachable or silent service and answers that do not
decode each end with their own "Error: " line, hint and exit code. HTTPS
checks the certificate against the trusted CAs, and requests go through the
proxy of the environment unless NO_PROXY names the host.
"""
from __future__ import annotations

import json
import os
import re
import socket
import threading

import pytest

from tests.service import ServiceThread, default_state
from tests.service.state import DEFAULT_TOKEN

from conftest import NETWORK_HINT, NOT_FOUND_HINT, SIGN_IN_HINT

NOT_SIGNED_IN = "Error: You are not signed in.\n" + SIGN_IN_HINT

# Every command, with the arguments it needs to get past the parser.
EVERY_COMMAND = [
    ("listen", "3000"),
    ("listen",),
    ("login",),
    ("logout",),
    ("whoami",),
    ("completion", "bash"),
    ("events", "list"),
    ("events", "get", "evt_1"),
    ("sources", "list"),
    ("sources", "create", "shop"),
    ("replay", "evt_1"),
    ("trigger",),
]

# The commands that need a stored token before they send anything.
SIGNED_IN_COMMANDS = [
    ("whoami",),
    ("events", "list"),
    ("events", "get", "evt_1"),
    ("sources", "list"),
    ("sources", "create", "shop"),
    ("replay", "evt_1"),
    ("trigger",),
    ("trigger", "stripe", "payment_intent.succeeded"),
]


def ids(commands):
    return [" ".join(c) for c in commands]


def store_tokens(morvanta, tokens: dict[str, str]) -> None:
    morvanta.config.mkdir(parents=True, exist_ok=True)
    (morvanta.config / "credentials.json").write_text(json.dumps(tokens))


def closed_port_url(port: int) -> str:
    """A loopback URL on `port` (an `unused_port`): nothing listens there."""
    return f"http://127.0.0.1:{port}"


@pytest.fixture
def no_browser(tmp_path):
    """A stand-in `xdg-open` first on PATH that leaves a mark when called."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    mark = tmp_path / "browser-opened"
    script = bin_dir / "xdg-open"
    script.write_text(f"#!/bin/sh\ntouch '{mark}'\n")
    script.chmod(0o755)
    return {"PATH": f"{bin_dir}:{os.environ['PATH']}"}, mark


SESSION_OUT = "dev@example.com\nAcme (owner)\n  prj_shop  Shop  [dev, prod]\n"


# Bad server settings ----------------------------------------------------------

SERVER_MESSAGES = [
    ("", "invalid server URL ``: relative URL without a base"),
    ("   ", "invalid server URL `   `: relative URL without a base"),
    ("example.com", "invalid server URL `example.com`: relative URL without a base"),
    ("http://", "invalid server URL `http://`: empty host"),
    ("http://[::1", "invalid server URL `http://[::1`: invalid IPv6 address"),
    ("http://example.com:99999", "invalid server URL `http://example.com:99999`: invalid port number"),
    ("localhost:4000",
     "the server URL must start with http:// or https://, got `localhost:4000`"),
    ("ftp://files.example.com",
     "the server URL must start with http:// or https://, got `ftp://files.example.com`"),
    ("wss://example.com", "the server URL must start with http:// or https://, got `wss://example.com`"),
    ("HTTP://Example.COM/api",
     "the server URL must not have a path, query or fragment, got `HTTP://Example.COM/api`"),
    (" http://example.com/api\t",
     "the server URL must not have a path, query or fragment, got ` http://example.com/api\t`"),
    ("http://example.com/?",
     "the server URL must not have a path, query or fragment, got `http://example.com/?`"),
    ("http://example.com?a=1",
     "the server URL must not have a path, query or fragment, got `http://example.com?a=1`"),
    ("https://example.com#",
     "the server URL must not have a path, query or fragment, got `https://example.com#`"),
    ("https://example.com/#top",
     "the server URL must not have a path, query or fragment, got `https://example.com/#top`"),
]


@pytest.mark.parametrize("text, message", SERVER_MESSAGES, ids=[t for t, _ in SERVER_MESSAGES])
@pytest.mark.parametrize("setting", ["--server", "--api-url"])
def test_the_messages_of_a_bad_server_url(morvanta, service, setting, text, message):
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    # The other URL is the emulator's, so a request that slipped through would be seen.
    other = "--api-url" if setting == "--server" else "--server"
    r = morvanta(setting, text, other, service.url, "whoami")
    assert (r.code, r.out, r.err) == (1, "", f"Error: {message}\n")
    assert service.received() == []


# Where the bad text comes from, and what the good one beside it is.
BAD_SETTINGS = [
    pytest.param(["--server", "example.com"], {}, "api",
                 "invalid server URL `example.com`: relative URL without a base",
                 id="--server"),
    pytest.param([], {"MORVANTA_SERVER": "ftp://files.example.com"}, "api",
                 "the server URL must start with http:// or https://, got `ftp://files.example.com`",
                 id="MORVANTA_SERVER"),
    pytest.param(["--api-url", " http://127.0.0.1:1/api "], {}, "server",
                 "the server URL must not have a path, query or fragment, "
                 "got ` http://127.0.0.1:1/api `",
                 id="--api-url"),
    pytest.param([], {"MORVANTA_SERVER": ""}, "api",
                 "invalid server URL ``: relative URL without a base", id="MORVANTA_SERVER-empty"),
    pytest.param([], {"MORVANTA_API_URL": "localhost:4000"}, "server",
                 "the server URL must start with http:// or https://, got `localhost:4000`",
                 id="MORVANTA_API_URL"),
]


@pytest.mark.parametrize("command", EVERY_COMMAND, ids=ids(EVERY_COMMAND))
@pytest.mark.parametrize("args, env, good, message", BAD_SETTINGS)
def test_a_bad_server_setting_stops_every_command_before_any_request(
        morvanta, service, no_browser, command, args, env, good, message):
    browser_env, browser_mark = no_browser
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    good_args = ["--api-url" if good == "api" else "--server", service.url]
    r = morvanta(*good_args, *args, *command, env={**browser_env, **env})
    assert (r.code, r.out, r.err) == (1, "", f"Error: {message}\n")
    assert service.received() == []
    assert not browser_mark.exists()
    # Nothing was signed out either.
    assert json.loads((morvanta.config / "credentials.json").read_text()) == {
        service.url: DEFAULT_TOKEN}


def test_a_bad_server_is_reported_before_a_bad_api_url(morvanta):
    r = morvanta("--server", "ftp://a.example", "--api-url", "nope", "completion", "bash")
    assert (r.code, r.out) == (1, "")
    assert r.err == ("Error: the server URL must start with http:// or https://, "
                     "got `ftp://a.example`\n")


@pytest.mark.parametrize("variable, option", [("MORVANTA_SERVER", "--server"),
                                              ("MORVANTA_API_URL", "--api-url")])
def test_the_option_wins_over_a_bad_environment_variable(morvanta, service, variable, option):
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    args = ["--server", service.url] if option == "--server" else [
        "--server", service.url, "--api-url", service.url]
    r = morvanta(*args, "whoami", env={variable: "not a url"})
    assert (r.code, r.out, r.err) == (0, SESSION_OUT, "")
    assert len(service.received("/api/session")) == 1


def test_white_space_around_the_server_is_ignored(morvanta, service):
    # Unicode white space too; the token is found under the trimmed URL.
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    r = morvanta("--server", f"\u00a0 {service.url}/\u3000\n", "whoami",
                 env={"MORVANTA_API_URL": f"\t{service.url}\u2003"})
    assert (r.code, r.out, r.err) == (0, SESSION_OUT, "")


# Signed out ---------------------------------------------------------------------

@pytest.mark.parametrize("command", SIGNED_IN_COMMANDS, ids=ids(SIGNED_IN_COMMANDS))
def test_without_a_token_nothing_is_sent(morvanta, service, command):
    r = morvanta("--server", service.url, *command)
    assert (r.code, r.out, r.err) == (3, "", NOT_SIGNED_IN)
    assert service.received() == []


@pytest.mark.parametrize("command", [("whoami",), ("sources", "list")],
                         ids=ids([("whoami",), ("sources", "list")]))
def test_a_token_is_looked_up_by_the_server_not_the_api_url(morvanta, service, command):
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    r = morvanta("--server", "http://127.0.0.1:9", "--api-url", service.url, *command)
    assert (r.code, r.out, r.err) == (3, "", NOT_SIGNED_IN)
    assert service.received() == []


# The service's error answers ----------------------------------------------------

# whoami reads the session itself; the scoped commands read it to choose
# their project, so its answers reach them the same way.
SCOPED_AND_WHOAMI = [("whoami",), ("sources", "list"), ("events", "list")]

# status, the fault's answer, exit code, hint. "{url}" is the request's URL.
API_ERRORS = [
    (401, {"detail": "Invalid or expired token"}, "Invalid or expired token", 3, SIGN_IN_HINT),
    (401, {}, "{url} answered 401 Unauthorized", 3, SIGN_IN_HINT),
    (404, {"detail": "No such account"}, "No such account", 4, NOT_FOUND_HINT),
    (404, {}, "{url} was not found", 4, NOT_FOUND_HINT),
    (404, {"body": "<h1>Not Found</h1>", "content_type": "text/html"}, "{url} was not found", 4,
     NOT_FOUND_HINT),
    (500, {"detail": "Database unavailable"}, "Database unavailable", 5, NETWORK_HINT),
    (500, {"body": "<html>oops</html>", "content_type": "text/html"},
     "{url} answered 500 Internal Server Error", 5, NETWORK_HINT),
    (503, {"detail": "Down for maintenance"}, "Down for maintenance", 5, NETWORK_HINT),
    (503, {}, "{url} answered 503 Service Unavailable", 5, NETWORK_HINT),
    (599, {}, "{url} answered 599 <unknown status code>", 5, NETWORK_HINT),
    (400, {"detail": "Bad request: limit"}, "Bad request: limit", 1, ""),
    (400, {}, "{url} answered 400 Bad Request", 1, ""),
    (403, {"detail": "You are not a member of this organization"},
     "You are not a member of this organization", 1, ""),
    (403, {}, "{url} answered 403 Forbidden", 1, ""),
    (409, {"detail": "Already exists"}, "Already exists", 1, ""),
    (409, {}, "{url} answered 409 Conflict", 1, ""),
    (429, {"detail": "Slow down"}, "Slow down", 1, ""),
    (429, {}, "{url} answered 429 Too Many Requests", 1, ""),
    # A detail that is not a string, or an answer that is not an object, falls back.
    (422, {"body": '{"detail": [{"loc": ["body"], "msg": "missing"}]}',
           "content_type": "application/json"},
     "{url} answered 422 Unprocessable Entity", 1, ""),
    (500, {"body": '["detail"]', "content_type": "application/json"},
     "{url} answered 500 Internal Server Error", 5, NETWORK_HINT),
    (401, {"body": '{"error": "expired"}', "content_type": "application/json"},
     "{url} answered 401 Unauthorized", 3, SIGN_IN_HINT),
]


@pytest.mark.parametrize("command", SCOPED_AND_WHOAMI, ids=ids(SCOPED_AND_WHOAMI))
@pytest.mark.parametrize("status, answer, text, code, hint", API_ERRORS,
                         ids=[f"{e[0]}-{i}" for i, e in enumerate(API_ERRORS)])
def test_error_answers_of_the_service(morvanta, service, command, status, answer, text, code,
                                      hint):
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    service.fault(method="GET", path="/api/session", status=status, **answer)
    r = morvanta("--server", service.url, *command)
    url = f"{service.url}/api/session"
    assert (r.code, r.out) == (code, "")
    assert r.err == f"Error: {text.format(url=url)}\n{hint}"
    [request] = service.received()
    assert ["Authorization", f"Bearer {DEFAULT_TOKEN}"] in request["headers"]


@pytest.mark.parametrize("status, detail, hint", [
    (401, "Run `morvanta login` again", ""),
    (401, "Expired; morvanta needs a new login", ""),
    (404, "No project; try --project", ""),
    (503, "Use --server to pick another region", ""),
    # Only the exact texts count: upper case, no blank, or a single dash keep the hint.
    (401, "Morvanta sessions last a day", SIGN_IN_HINT),
    (404, "See morvanta-docs", NOT_FOUND_HINT),
    (503, "Back at 10-11 UTC", NETWORK_HINT),
    (503, "morvanta", NETWORK_HINT),
])
def test_the_hint_is_left_out_when_the_message_names_a_command_or_option(
        morvanta, service, status, detail, hint):
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    service.fault(path="/api/session", status=status, detail=detail)
    r = morvanta("--server", service.url, "whoami")
    assert r.err == f"Error: {detail}\n{hint}"
    assert r.code == {401: 3, 404: 4, 503: 5}[status]


# Undecodable answers ----------------------------------------------------------

@pytest.mark.parametrize("command", SCOPED_AND_WHOAMI[:2], ids=ids(SCOPED_AND_WHOAMI[:2]))
@pytest.mark.parametrize("answer", [
    {"status": 200, "body": "not json", "content_type": "text/plain"},
    {"status": 200, "body": "[]", "content_type": "application/json"},
    {"status": 200, "body": '{"user": {"email": 5}, "organizations": []}',
     "content_type": "application/json"},
    {"status": 200, "body": "", "content_type": "application/json"},
    {"status": 204},
    {"status": 201, "body": '{"user": ', "content_type": "application/json"},
    {"truncate": True},
], ids=["text", "array", "wrong-type", "empty", "204", "cut-json", "cut-off"])
def test_a_success_answer_that_does_not_decode(morvanta, service, command, answer):
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    service.fault(method="GET", path="/api/session", **answer)
    r = morvanta("--server", service.url, *command)
    assert (r.code, r.out) == (1, "")
    assert r.err == f"Error: unexpected answer from {service.url}/api/session\n"


# An unreachable service ---------------------------------------------------------

@pytest.mark.parametrize("command", [("whoami",), ("logout",), ("sources", "list")],
                         ids=["whoami", "logout", "sources list"])
def test_a_refused_connection(morvanta, unused_port, command):
    url = closed_port_url(unused_port)
    store_tokens(morvanta, {url: DEFAULT_TOKEN})
    r = morvanta("--server", url + "/", *command)
    assert (r.code, r.out) == (5, "")
    context = "could not end the session on the server: " if command == ("logout",) else ""
    assert r.err == f"Error: {context}could not reach {url}: Connection refused\n" + NETWORK_HINT


def test_a_refused_connection_names_the_api_url(morvanta, unused_port):
    server, api = "http://127.0.0.1:9", closed_port_url(unused_port)
    store_tokens(morvanta, {server: DEFAULT_TOKEN})
    r = morvanta("--server", server, "--api-url", api + "/", "whoami")
    assert (r.code, r.out) == (5, "")
    assert r.err == f"Error: could not reach {api}: Connection refused\n" + NETWORK_HINT


def test_a_connection_closed_without_an_answer_is_not_a_network_failure(morvanta, service):
    # Only a failure to connect and a time-out count as unreachable: a
    # connection dropped after the request is exit 1, without the hint.
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    service.fault(path="/api/session", close=True)
    r = morvanta("--server", service.url, "whoami")
    assert (r.code, r.out) == (1, "")
    assert re.fullmatch(rf"Error: could not reach {re.escape(service.url)}: [^\n:]+\n", r.err), r.err


def test_a_service_that_never_answers_times_out(morvanta, service):
    # The client waits 30 s for the whole request; this is the one slow test.
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    service.fault(path="/api/session", hang=True)
    r = morvanta("--server", service.url, "whoami", timeout=90)
    assert (r.code, r.out) == (5, "")
    assert r.err == f"Error: could not reach {service.url}: no answer in time\n" + NETWORK_HINT
    assert len(service.received("/api/session")) == 1


# HTTPS ---------------------------------------------------------------------------

def test_https_with_a_trusted_ca(morvanta, tls_service):
    assert tls_service.url.startswith("https://127.0.0.1:")
    store_tokens(morvanta, {tls_service.url: DEFAULT_TOKEN})
    r = morvanta("--server", tls_service.url, "whoami",
                 env={"SSL_CERT_FILE": str(tls_service.ca_file)})
    assert (r.code, r.out, r.err) == (0, SESSION_OUT, "")
    [request] = tls_service.received("/api/session")
    assert ["Authorization", f"Bearer {DEFAULT_TOKEN}"] in request["headers"]


def tls_refusal(r, url: str, reason: str) -> None:
    assert (r.code, r.out) == (5, "")
    pattern = rf"Error: could not reach {re.escape(url)}: [^\n]*{reason}[^\n]*\n"
    assert re.fullmatch(pattern + re.escape(NETWORK_HINT), r.err), r.err


def test_https_with_an_untrusted_ca_is_refused(morvanta, tls_service):
    # The test CA is not among the system's: the certificate is refused
    # before anything is sent.
    store_tokens(morvanta, {tls_service.url: DEFAULT_TOKEN})
    r = morvanta("--server", tls_service.url, "whoami")
    tls_refusal(r, tls_service.url, "certificate")
    assert tls_service.received() == []


def test_https_with_a_certificate_for_another_host_is_refused(morvanta, tmp_path):
    with ServiceThread(default_state(), tls=True, cert_hosts=["other.example"],
                       tls_dir=tmp_path / "tls") as other:
        store_tokens(morvanta, {other.url: DEFAULT_TOKEN})
        r = morvanta("--server", other.url, "whoami", env={"SSL_CERT_FILE": str(other.ca_file)})
        tls_refusal(r, other.url, "subject name")
        assert other.received() == []


def test_https_to_a_plain_http_service_is_refused(morvanta, service):
    url = service.url.replace("http://", "https://")
    store_tokens(morvanta, {url: DEFAULT_TOKEN})
    r = morvanta("--server", url, "whoami")
    assert (r.code, r.out) == (5, "")
    assert r.err.startswith(f"Error: could not reach {url}: ")
    assert r.err.endswith("\n" + NETWORK_HINT)


# Proxies -------------------------------------------------------------------------

def via(request) -> list[str]:
    return [v for k, v in request["headers"] if k.lower() == "via"]


def test_requests_go_through_the_proxy_of_the_environment(morvanta, service, proxy):
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    r = morvanta("--server", service.url, "whoami", env={"http_proxy": proxy.url})
    assert (r.code, r.out, r.err) == (0, SESSION_OUT, "")
    [request] = service.received("/api/session")
    assert any("tinyproxy" in v for v in via(request)), request["headers"]
    assert ["Authorization", f"Bearer {DEFAULT_TOKEN}"] in request["headers"]


@pytest.mark.parametrize("no_proxy", [
    {"NO_PROXY": "127.0.0.1"},
    {"no_proxy": "example.com,127.0.0.1"},
    {"NO_PROXY": "*"},
], ids=["NO_PROXY", "no_proxy-list", "wildcard"])
def test_no_proxy_goes_direct(morvanta, service, proxy, no_proxy):
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    r = morvanta("--server", service.url, "whoami", env={"http_proxy": proxy.url, **no_proxy})
    assert (r.code, r.out, r.err) == (0, SESSION_OUT, "")
    [request] = service.received("/api/session")
    assert via(request) == []


def test_https_goes_through_a_tunnel_of_the_proxy(morvanta, tls_service, proxy):
    store_tokens(morvanta, {tls_service.url: DEFAULT_TOKEN})
    r = morvanta("--server", tls_service.url, "whoami",
                 env={"https_proxy": proxy.url, "SSL_CERT_FILE": str(tls_service.ca_file)})
    assert (r.code, r.out, r.err) == (0, SESSION_OUT, "")
    assert proxy.tunnels() == [tls_service.url.removeprefix("https://")]
    assert len(tls_service.received("/api/session")) == 1


def test_a_proxy_that_is_down(morvanta, service, unused_port):
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN})
    dead = closed_port_url(unused_port)
    r = morvanta("--server", service.url, "whoami", env={"http_proxy": dead})
    assert (r.code, r.out) == (5, "")
    assert r.err.startswith(f"Error: could not reach {service.url}: ")
    assert r.err.endswith("\n" + NETWORK_HINT)
    assert service.received() == []
    # NO_PROXY for the host passes the dead proxy by.
    r = morvanta("--server", service.url, "whoami", env={"http_proxy": dead, "NO_PROXY": "127.0.0.1"})
    assert (r.code, r.out) == (0, SESSION_OUT)


# Completion -------------------------------------------------------------------------

def test_completion_needs_no_service_and_no_token(morvanta, service, tmp_path):
    default = morvanta("completion", "bash")
    assert (default.code, default.err) == (0, "")
    assert "complete -F" in default.out
    # A server that answers, no token and a configuration directory that
    # cannot hold one: the script is the same and nothing is asked.
    not_a_dir = tmp_path / "file"
    not_a_dir.write_text("")
    r = morvanta("--server", service.url, "completion", "bash",
                 env={"MORVANTA_CONFIG_DIR": str(not_a_dir)})
    assert (r.code, r.out, r.err) == (0, default.out, "")
    assert service.received() == []
    assert not morvanta.config.exists()


def test_completion_fails_on_a_bad_server(morvanta):
    r = morvanta("completion", "bash", env={"MORVANTA_SERVER": "http://example.com/api"})
    assert (r.code, r.out) == (1, "")
    assert r.err == ("Error: the server URL must not have a path, query or fragment, "
                     "got `http://example.com/api`\n")


# Credentials in a server URL ---------------------------------------------------------

@pytest.mark.parametrize("setting", ["--server", "--api-url"])
@pytest.mark.parametrize("command", [("login", "--no-browser"), ("whoami",), ("sources", "list")],
                         ids=["login", "whoami", "sources list"])
def test_a_server_url_with_a_password_is_refused_without_showing_it(
        morvanta, service, setting, command):
    host = service.url.removeprefix("http://")
    secret_url = f"http://me:hunter2@{host}"
    store_tokens(morvanta, {service.url: DEFAULT_TOKEN, secret_url: DEFAULT_TOKEN})
    other = "--api-url" if setting == "--server" else "--server"
    r = morvanta(setting, secret_url, other, service.url, *command)
    assert (r.code, r.out) == (1, "")
    assert r.err == "Error: the server URL must not hold a user name or password\n"
    assert "hunter2" not in r.err
    assert service.received() == []


# An answer without end -------------------------------------------------------------

class EndlessAnswer:
    """A loopback server that answers every request 200 with a JSON content
    type and a body of blanks that goes on, up to `limit` bytes, while the
    client reads it."""

    def __init__(self, limit: int):
        self.limit = limit
        self.sent = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(30)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         b"Connection: close\r\n\r\n")
            blanks = b" " * (1 << 20)
            try:
                while self.sent < self.limit:
                    conn.sendall(blanks)
                    self.sent += len(blanks)
            except OSError:
                pass

    def close(self):
        self.sock.close()
        self.thread.join(timeout=10)


def test_an_answer_over_64_mib_is_refused(morvanta):
    endless = EndlessAnswer(limit=96 << 20)
    try:
        store_tokens(morvanta, {endless.url: DEFAULT_TOKEN})
        r = morvanta("--server", endless.url, "whoami", timeout=60)
    finally:
        endless.close()
    assert (r.code, r.out) == (1, "")
    assert r.err == f"Error: the answer from {endless.url}/api/session is over 64 MiB\n"
    # The reading stopped at the cap, not at the end of what was offered.
    assert endless.sent < 96 << 20
