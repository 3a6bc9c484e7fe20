"""A private Secret Service for end-to-end tests.

`keyring_session` runs tests/keyring/run-with-keyring around a process that
waits for the test to end: a private D-Bus session bus with its own unlocked
gnome-keyring, whose files live in a temporary directory. Pass
`keyring_session.env` to a `morvanta(...)` call so that the program reaches
that keyring (it also drops the MORVANTA_KEYCHAIN=0 of the isolated
environment); `keyring_session.lookup(target)` reads an entry the way any
other Secret Service client would.

    from keyring_fixture import keyring_session  # noqa: F401  (the fixture)

    def test_login_keeps_the_token_in_the_keyring(morvanta, keyring_session):
        r = morvanta("login", ..., env=keyring_session.env)
        assert keyring_session.lookup("http://127.0.0.1:1234.morvanta") == "tok"
"""
from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import next_line

HARNESS = Path(__file__).resolve().parents[1] / "keyring" / "run-with-keyring"


class KeyringSession:
    def __init__(self, address: str):
        self.address = address
        # For morvanta's environment: None removes a variable.
        self.env = {"DBUS_SESSION_BUS_ADDRESS": address, "MORVANTA_KEYCHAIN": None}

    def _run(self, *args: str, input: str | None = None) -> subprocess.CompletedProcess:
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        return subprocess.run(["secret-tool", *args], env=env, input=input,
                              capture_output=True, text=True, timeout=30)

    def lookup(self, target: str) -> str | None:
        """The secret of the entry with this target name, or None."""
        r = self._run("lookup", "target", target)
        return r.stdout if r.returncode == 0 else None

    def store(self, target: str, user: str, secret: str) -> None:
        """Stores an entry as morvanta would, e.g. one left from an earlier login."""
        r = self._run("store", "--label", target, "xdg:schema", "morvanta",
                      "target", target, "user", user, input=secret)
        assert r.returncode == 0, r.stderr


@pytest.fixture
def keyring_session():
    for tool in ("dbus-run-session", "gnome-keyring-daemon", "secret-tool"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is missing: run scripts/install-deps")
    proc = subprocess.Popen(
        [str(HARNESS), "sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null'],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        address = next_line(proc.stdout, timeout=30).decode().strip()
    except TimeoutError:
        address = ""
    if not address:
        proc.stdin.close()
        proc.wait(timeout=30)
        pytest.fail("the private keyring did not start")
    try:
        yield KeyringSession(address)
    finally:
        # The harness ends the keyring and the bus once its command ends.
        proc.stdin.close()
        proc.wait(timeout=30)
