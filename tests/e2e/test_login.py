"""`morvanta login`, `logout` and `whoami` against the service emulator."""
from __future__ import annotations

import json
import os
import resource
import shutil
import socket
import subprocess
from pathlib import Path

import pytest

from tests.service import builders
from tests.service.routes_device import script_device_login
from tests.service.state import DEFAULT_TOKEN

from conftest import BIN, NETWORK_HINT, NOT_FOUND_HINT, SIGN_IN_HINT, descriptor_lister

LINK = "https://app.example.test/device?code=WDJB-MJHT"


def intro(opened: bool = True) -> str:
    return ("Confirm this code in your browser: WDJB-MJHT\n"
            f"{'Opened' if opened else 'Open'} {LINK}\n"
            "Waiting for confirmation...\n")


def credentials(morvanta) -> Path:
    return morvanta.config / "credentials.json"


def stored(morvanta) -> dict:
    path = credentials(morvanta)
    return json.loads(path.read_text()) if path.exists() else {}


def store_token(morvanta, server: str, token: str) -> None:
    morvanta.config.mkdir(parents=True, exist_ok=True)
    credentials(morvanta).write_text(json.dumps({server: token}, indent=2))


@pytest.fixture
def browser(tmp_path):
    """A stand-in `xdg-open` first on PATH: it records its arguments, one per
    line, and exits with the code in `browser.exit_code`."""
    class Browser:
        dir = tmp_path / "bin"
        log = tmp_path / "opened"
        exit_code = 0

        def env(self):
            script = self.dir / "xdg-open"
            script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{self.log}'\n"
                              f"exit {self.exit_code}\n")
            script.chmod(0o755)
            return {"PATH": f"{self.dir}:{os.environ['PATH']}"}

        def opened(self) -> list[str]:
            return self.log.read_text().splitlines() if self.log.exists() else []

    Browser.dir.mkdir()
    return Browser()


def login(morvanta, service, browser, *args, env=None):
    return morvanta("--server", service.url, "login", *args, env={**browser.env(), **(env or {})})


# login ----------------------------------------------------------------------

def test_login_waits_through_pending_and_too_many_requests(morvanta, service, browser):
    ada = builders.user("ada@example.com", id="usr_ada")
    script = script_device_login(service.state, ["pending", {"status": 429, "detail": "slow down"},
                                                 "approved"], token="tok_new", user=ada)
    r = login(morvanta, service, browser)
    assert (r.code, r.err) == (0, "")
    assert r.out == intro() + (
        "Signed in as ada@example.com.\n"
        f"No keychain here; the login is in {credentials(morvanta)} (owner-only).\n")
    assert browser.opened() == [LINK]
    # The token went to the file, under the server URL without its "/".
    assert credentials(morvanta).read_text() == f'{{\n  "{service.url}": "tok_new"\n}}'
    assert credentials(morvanta).stat().st_mode & 0o777 == 0o600
    assert "tok_new" not in r.out
    # The start names this machine; neither request carries a bearer token.
    assert script.clients == [f"morvanta CLI on {socket.gethostname()}"]
    assert script.polls == ["dev_code_1"] * 3
    for request in service.received("/api/auth/device*"):
        assert not any(k.lower() == "authorization" for k, _ in request["headers"])
        assert request["method"] == "POST"
    start, *polls = service.received("/api/auth/device*")
    assert json.loads(start["body"]) == {"client": f"morvanta CLI on {socket.gethostname()}"}
    assert [json.loads(p["body"]) for p in polls] == [{"device_code": "dev_code_1"}] * 3
    # The new token signs in.
    who = morvanta("--server", service.url, "whoami")
    assert (who.code, who.out) == (0, "ada@example.com\n")


def test_login_without_the_browser_prints_the_link(morvanta, service, browser):
    script_device_login(service.state, ["approved"])
    r = login(morvanta, service, browser, "--no-browser")
    assert r.code == 0, r.err
    assert r.out.startswith(intro(opened=False) + "Signed in as dev@example.com.\n")
    assert browser.opened() == []


def test_a_browser_that_fails_leaves_the_link_to_open_by_hand(morvanta, service, browser):
    script_device_login(service.state, ["approved"])
    browser.exit_code = 3
    r = login(morvanta, service, browser)
    assert r.code == 0, r.err
    assert r.out.startswith(intro(opened=False))
    assert browser.opened() == [LINK]


def test_the_browser_opener_gets_the_standard_streams_and_nothing_else(morvanta, service, tmp_path):
    script_device_login(service.state, ["pending", "approved"])
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    descriptor_lister(bin_dir / "xdg-open", tmp_path / "fds")
    r = morvanta("--server", service.url, "login", env={"PATH": f"{bin_dir}:{os.environ['PATH']}"})
    assert r.code == 0, r.err
    assert r.out.startswith(intro())
    assert (tmp_path / "fds").read_text() == "0 1 2"


def test_the_browser_opener_starts_with_every_signal_at_its_default_action(morvanta, service,
                                                                          tmp_path):
    script_device_login(service.state, ["pending", "approved"])
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    opener = bin_dir / "xdg-open"
    opener.write_text(f"#!/bin/sh\ngrep -E '^Sig(Blk|Ign):' /proc/self/status > {tmp_path}/signals\n")
    opener.chmod(0o700)
    r = morvanta("--server", service.url, "login", env={"PATH": f"{bin_dir}:{os.environ['PATH']}"})
    assert r.code == 0, r.err
    assert (tmp_path / "signals").read_text() == "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"


def test_a_link_planted_in_place_of_the_stores_lock_is_refused(morvanta, service, browser,
                                                               tmp_path):
    script_device_login(service.state, ["approved"], token="tok_new")
    morvanta.config.mkdir(parents=True, exist_ok=True)
    lock = morvanta.config / "credentials.json.lock"
    lock.symlink_to(tmp_path / "planted")
    r = login(morvanta, service, browser)
    assert (r.code, r.err) == (1, f"Error: locking {lock}: a symbolic link, not a regular file\n")
    assert not (tmp_path / "planted").exists()
    assert sorted(p.name for p in morvanta.config.iterdir()) == ["credentials.json.lock"]


def test_a_link_that_is_not_a_web_link_is_never_opened(morvanta, service, browser):
    script_device_login(service.state, ["approved"],
                        verification_uri_complete="file:///etc/passwd")
    r = login(morvanta, service, browser)
    assert r.code == 0, r.err
    assert "\nOpen file:///etc/passwd\n" in r.out
    assert browser.opened() == []


@pytest.mark.parametrize("status, detail, code, hint", [
    (403, "The request was denied.", 1, ""),
    (404, "The code is unknown.", 4, NOT_FOUND_HINT),
])
def test_a_refused_code_ends_the_login(morvanta, service, browser, status, detail, code, hint):
    script_device_login(service.state, ["pending", {"status": status, "detail": detail}])
    r = login(morvanta, service, browser)
    assert r.code == code
    assert r.out == intro()
    assert r.err == f"Error: {detail}\n{hint}"
    assert stored(morvanta) == {}


def test_approval_without_a_token_stores_nothing(morvanta, service, browser):
    script_device_login(service.state, ["approved-no-token"])
    r = login(morvanta, service, browser)
    assert (r.code, r.err) == (1, "Error: the API approved without a token\n")
    assert not credentials(morvanta).exists()


def test_approval_without_a_user_names_nobody(morvanta, service, browser):
    script_device_login(service.state, ["approved-no-user"], token="tok_x")
    r = login(morvanta, service, browser)
    assert r.code == 0, r.err
    assert r.out.startswith(intro() + "Signed in as .\n")
    assert stored(morvanta) == {service.url: "tok_x"}


def test_failed_polls_are_passed_over(morvanta, service, browser):
    script_device_login(service.state, [{"status": 500}, {"status": 401, "detail": "no"},
                                        {"json": {"status": "maybe"}}, "approved"])
    r = login(morvanta, service, browser)
    assert r.code == 0, r.err
    assert len(service.received("/api/auth/device/token")) == 4


def test_the_code_expires(morvanta, service, browser):
    script_device_login(service.state, ["pending"], expires_in=2, interval=1)
    r = login(morvanta, service, browser)
    assert r.code == 1
    assert r.out == intro()
    assert r.err == ("Error: The code expired before it was confirmed. "
                     "Run `morvanta login` again.\n")


def test_a_new_login_replaces_the_stored_token(morvanta, service, browser):
    store_token(morvanta, service.url, "tok_old")
    script_device_login(service.state, ["approved"], token="tok_new")
    r = login(morvanta, service, browser)
    assert r.code == 0, r.err
    assert stored(morvanta) == {service.url: "tok_new"}
    # The old token was neither tried nor sent.
    assert all("tok_old" not in str(req["headers"]) for req in service.received())


def test_a_service_without_sign_in_points_to_the_preview(morvanta, service, browser):
    service.fault(method="POST", path="/api/auth/device", status=404)
    # The message names the server, not the API URL the request went to.
    r = morvanta("--server", "http://127.0.0.1:9/", "--api-url", service.url, "login",
                 env=browser.env())
    assert (r.code, r.out) == (1, "")
    assert r.err == ("Error: http://127.0.0.1:9 doesn't offer sign-in yet. "
                     "Use `morvanta listen <port>` for the preview.\n")
    assert len(service.received("/api/auth/device")) == 1


def test_a_failed_start_says_the_login_could_not_start(morvanta, service, browser):
    service.fault(method="POST", path="/api/auth/device", status=503, detail="Maintenance")
    r = login(morvanta, service, browser)
    assert (r.code, r.out) == (5, "")
    assert r.err == "Error: could not start the login: Maintenance\n" + NETWORK_HINT


# logout ---------------------------------------------------------------------

def test_logout_without_a_token_sends_nothing(morvanta, service):
    r = morvanta("--server", service.url, "logout")
    assert (r.code, r.out, r.err) == (0, "You are not signed in.\n", "")
    assert service.received() == []


@pytest.mark.parametrize("answer", [None, 401])
def test_logout_ends_the_session_and_forgets_the_token(morvanta, service, answer):
    store_token(morvanta, service.url, DEFAULT_TOKEN)
    if answer:
        service.fault(method="DELETE", path="/api/session", status=answer)
    r = morvanta("--server", service.url + "/", "logout")
    assert (r.code, r.out, r.err) == (0, "Signed out.\n", "")
    [request] = service.received("/api/session")
    assert request["method"] == "DELETE"
    assert ["Authorization", f"Bearer {DEFAULT_TOKEN}"] in request["headers"]
    assert credentials(morvanta).read_text() == "{}"
    if answer is None:
        assert service.state.account(DEFAULT_TOKEN) is None


def test_logout_keeps_the_token_when_the_service_fails(morvanta, service):
    store_token(morvanta, service.url, DEFAULT_TOKEN)
    service.fault(method="DELETE", path="/api/session", status=500)
    r = morvanta("--server", service.url, "logout")
    assert (r.code, r.out) == (5, "")
    assert r.err == ("Error: could not end the session on the server: "
                     f"{service.url}/api/session answered 500 Internal Server Error\n" + NETWORK_HINT)
    assert stored(morvanta) == {service.url: DEFAULT_TOKEN}
    assert morvanta("--server", service.url, "whoami").code == 0


def test_logout_that_cannot_reach_the_service(morvanta, unused_port):
    url = f"http://127.0.0.1:{unused_port}"
    store_token(morvanta, url, "tok")
    r = morvanta("--server", url, "logout")
    assert r.code == 5
    assert r.err.startswith(f"Error: could not end the session on the server: could not reach {url}: ")
    assert stored(morvanta) == {url: "tok"}


def test_logout_with_an_api_url_deletes_the_servers_token(morvanta, service):
    server = "http://127.0.0.1:9"
    store_token(morvanta, server, DEFAULT_TOKEN)
    r = morvanta("--server", server, "--api-url", service.url, "logout")
    assert (r.code, r.out) == (0, "Signed out.\n"), r.err
    assert len(service.received("/api/session", "DELETE")) == 1
    assert stored(morvanta) == {}


def test_logout_past_the_file_size_limit_keeps_the_store_and_says_the_token_is_left(morvanta,
                                                                                    service):
    # The store without this server's token is still larger than the limit
    # (`ulimit -f 1`) lets a file be: the session has ended on the server,
    # the store is left as it was, and no part of the new one stays behind.
    others = {f"https://other-{i}.example": "t" * 600 for i in range(2)}
    before = {service.url: DEFAULT_TOKEN, **others}
    morvanta.config.mkdir(parents=True)
    credentials(morvanta).write_text(json.dumps(before, indent=2))
    p = subprocess.run([str(BIN), "--server", service.url, "logout"], env=morvanta._env(None),
                       cwd=morvanta.cwd, capture_output=True, text=True, timeout=60,
                       preexec_fn=lambda: resource.setrlimit(
                           resource.RLIMIT_FSIZE,
                           (1024, resource.getrlimit(resource.RLIMIT_FSIZE)[1])))
    assert (p.returncode, p.stdout) == (1, ""), p.stderr
    assert p.stderr == ("Error: the session has ended on the server, but its token could not be "
                        f"removed: writing {credentials(morvanta)}: File too large\n")
    assert service.state.account(DEFAULT_TOKEN) is None
    assert stored(morvanta) == before
    assert sorted(os.listdir(morvanta.config)) == ["credentials.json", "credentials.json.lock"]


# whoami ---------------------------------------------------------------------

def test_whoami_without_a_token_sends_nothing(morvanta, service):
    r = morvanta("--server", service.url, "whoami")
    assert (r.code, r.out) == (3, "")
    assert r.err == "Error: You are not signed in.\n" + SIGN_IN_HINT
    assert service.received() == []


def test_whoami_lists_organizations_and_projects(morvanta, service):
    env = builders.environment
    orgs = [
        builders.organization("Acme", role="owner", projects=[
            builders.project("Shop", id="prj_1", environments=[env("dev"), env("prod")]),
            builders.project("Blog", id="prj_2", environments=[]),
        ]),
        builders.organization("Side \x1b[1mproject", role="member", projects=[]),
        builders.organization("Beta", role="viewer", projects=[
            builders.project("Shop", id="prj_3", environments=[env("staging")]),
        ]),
    ]
    service.state.add_account("tok_many", builders.user("ada@example.com"), orgs)
    store_token(morvanta, service.url, "tok_many")
    r = morvanta("--server", service.url, "whoami")
    assert (r.code, r.err) == (0, "")
    assert r.out == ("ada@example.com\n"
                     "Acme (owner)\n"
                     "  prj_1  Shop  [dev, prod]\n"
                     "  prj_2  Blog  []\n"
                     # The escape from the service shows as U+FFFD.
                     "Side \ufffd[1mproject (member)\n"
                     "Beta (viewer)\n"
                     "  prj_3  Shop  [staging]\n")
    [request] = service.received("/api/session")
    assert ["Authorization", "Bearer tok_many"] in request["headers"]


def test_whoami_without_organizations_prints_the_email(morvanta, service):
    service.state.add_account("tok_alone", builders.user("solo@example.com"), [])
    store_token(morvanta, service.url, "tok_alone")
    r = morvanta("--server", service.url, "whoami")
    assert (r.code, r.out) == (0, "solo@example.com\n")


def test_whoami_with_a_revoked_token(morvanta, service):
    store_token(morvanta, service.url, "tok_revoked")
    r = morvanta("--server", service.url, "whoami")
    assert (r.code, r.out) == (3, "")
    assert r.err == "Error: Invalid or expired token\n" + SIGN_IN_HINT


def test_whoami_with_an_answer_that_is_not_a_session(morvanta, service):
    store_token(morvanta, service.url, DEFAULT_TOKEN)
    service.fault(method="GET", path="/api/session", status=200, body='{"user": {}}',
                  content_type="application/json")
    r = morvanta("--server", service.url, "whoami")
    assert r.code == 1
    assert r.err == f"Error: unexpected answer from {service.url}/api/session\n"


# The system's secret store ------------------------------------------------------

HARNESS = Path(__file__).resolve().parents[1] / "keyring" / "run-with-keyring"


@pytest.mark.skipif(not shutil.which("gnome-keyring-daemon") or not shutil.which("dbus-run-session"),
                    reason="no gnome-keyring here")
def test_login_logout_with_the_secret_service(morvanta, service, browser, tmp_path):
    script_device_login(service.state, ["approved"], token="tok_kr")
    bin_path = os.environ.get("MORVANTA_BIN") or str(Path(__file__).resolve().parents[2]
                                                        / "build" / "release" / "morvanta")
    script = tmp_path / "flow.sh"
    script.write_text(f"""set -u
m() {{ "{bin_path}" --server "{service.url}" "$@"; }}
m login; echo "login=$?"
echo "secret=$(secret-tool lookup target "{service.url}.morvanta" 2>/dev/null || true)"
m whoami; echo "whoami=$?"
m logout; echo "logout=$?"
m whoami; echo "after=$?"
echo "gone=$(secret-tool lookup target "{service.url}.morvanta" 2>/dev/null || true)"
""")
    env = {**morvanta.env, **browser.env()}
    env.pop("MORVANTA_KEYCHAIN")
    p = subprocess.run([str(HARNESS), "bash", str(script)], env=env, cwd=morvanta.cwd,
                       capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout.startswith(intro() + "Signed in as dev@example.com.\nlogin=0\n"), p.stdout
    assert "\nsecret=tok_kr\n" in p.stdout
    assert "No keychain here" not in p.stdout
    assert "dev@example.com\nwhoami=0\n" in p.stdout
    assert "Signed out.\nlogout=0\n" in p.stdout
    assert p.stdout.endswith("after=3\ngone=\n")
    assert not credentials(morvanta).exists()


# A token store that cannot be read ---------------------------------------------

@pytest.mark.parametrize("command", [("whoami",), ("logout",), ("sources", "list")],
                         ids=["whoami", "logout", "sources list"])
def test_a_store_that_cannot_be_read_is_not_taken_for_no_token(morvanta, service, command):
    # The tests run as root, who reads a file of mode 000: a directory in the
    # file's place is a store that exists and cannot be read.
    morvanta.config.mkdir(parents=True)
    credentials(morvanta).mkdir()
    r = morvanta("--server", service.url, *command)
    assert (r.code, r.out) == (1, ""), r.err
    assert r.err.startswith(f"Error: reading {credentials(morvanta)}: "), r.err
    assert r.err.count("\n") == 1
    assert service.received() == []


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads a file of mode 000")
def test_logout_with_an_unreadable_store_keeps_the_token(morvanta, service):
    store_token(morvanta, service.url, DEFAULT_TOKEN)
    credentials(morvanta).chmod(0)
    try:
        r = morvanta("--server", service.url, "logout")
        assert (r.code, r.out) == (1, "")
        assert r.err == f"Error: reading {credentials(morvanta)}: Permission denied\n"
    finally:
        credentials(morvanta).chmod(0o600)
    assert stored(morvanta) == {service.url: DEFAULT_TOKEN}
    assert service.received() == []


@pytest.mark.parametrize("command", [("whoami",), ("logout",), ("sources", "list")],
                         ids=["whoami", "logout", "sources list"])
def test_a_fifo_in_place_of_the_store_is_refused_at_once(morvanta, service, command):
    morvanta.config.mkdir(parents=True)
    os.mkfifo(credentials(morvanta))
    r = morvanta("--server", service.url, *command, timeout=20)
    assert (r.code, r.out) == (1, "")
    assert r.err == f"Error: reading {credentials(morvanta)}: not a regular file\n"
    assert service.received() == []


def test_a_store_larger_than_a_mebibyte_is_refused(morvanta, service):
    morvanta.config.mkdir(parents=True)
    credentials(morvanta).write_text(
        json.dumps({service.url: DEFAULT_TOKEN, "pad": " " * (1 << 20)}))
    r = morvanta("--server", service.url, "whoami")
    assert (r.code, r.out) == (1, "")
    assert r.err == f"Error: reading {credentials(morvanta)}: larger than 1048576 bytes\n"


# Tokens that would break the request ------------------------------------------------

BAD_TOKENS = ["tok\r\nX-Injected: yes", "tok\nX-Injected: yes", "tok en", "t\u00f6k", "tok\x00"]


@pytest.mark.parametrize("token", BAD_TOKENS, ids=["crlf", "lf", "blank", "non-ascii", "nul"])
@pytest.mark.parametrize("command", [("whoami",), ("logout",), ("sources", "list")],
                         ids=["whoami", "logout", "sources list"])
def test_a_stored_token_that_is_not_visible_ascii_is_refused(morvanta, service, command, token):
    store_token(morvanta, service.url, token)
    r = morvanta("--server", service.url, *command)
    assert (r.code, r.out) == (1, "")
    assert r.err == (f"Error: the token stored for {service.url} is not a valid token; "
                     "sign in again with `morvanta login`\n")
    assert service.received() == []


def test_a_sign_in_token_that_is_not_visible_ascii_is_not_stored(morvanta, service, browser):
    script_device_login(service.state, ["approved"], token="tok\r\nX-Injected: yes")
    r = login(morvanta, service, browser)
    assert (r.code, r.out) == (1, intro())
    assert r.err == "Error: the API approved with a token that is not visible ASCII text\n"
    assert stored(morvanta) == {}


# A store that cannot keep the token --------------------------------------------------

def test_login_checks_the_store_before_the_browser_step(morvanta, service, browser, tmp_path):
    not_a_dir = tmp_path / "file"
    not_a_dir.write_text("")
    r = login(morvanta, service, browser, env={"MORVANTA_CONFIG_DIR": str(not_a_dir / "morvanta")})
    assert (r.code, r.out) == (1, "")
    assert r.err == f"Error: creating {not_a_dir / 'morvanta'}: Not a directory\n"
    assert service.received() == []
    assert browser.opened() == []


def test_login_with_a_store_that_cannot_be_read_asks_for_no_code(morvanta, service, browser):
    morvanta.config.mkdir(parents=True)
    credentials(morvanta).mkdir()
    r = login(morvanta, service, browser)
    assert (r.code, r.out) == (1, "")
    assert r.err.startswith(f"Error: reading {credentials(morvanta)}: "), r.err
    assert service.received() == []
