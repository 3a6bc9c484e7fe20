"""The live view of `listen` on a terminal, driven through tmux: deliveries
show as they arrive, the filter narrows them, details load, the keys replay,
edit and resend, and send to one target, a resize redraws, and every way out
gives the terminal back."""
from __future__ import annotations

import json
import os
import shlex
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BIN, descriptor_lister
from listen_support import Answer, send_webhook, sign_in, targets  # noqa: F401

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")


class Pane:
    """`morvanta listen` in a tmux pane of a server of its own."""

    def __init__(self, tmp: Path, width=110, height=30):
        self.tmp = tmp
        self.socket = str(tmp / "tmux.sock")
        self.code_file = tmp / "code"
        self.stty_file = tmp / "stty"
        self.width, self.height = width, height

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-u", "-f", "/dev/null", "-S", self.socket, *args],
                              capture_output=True, text=True, check=check)

    def start(self, morvanta, args, env=None, stdin=None):
        term = (env or {}).get("TERM")
        env = {**morvanta._env(env), "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        env.pop("TERM", None)  # tmux's own, unless the test names one
        if term:
            env["TERM"] = term
        script = self.tmp / "run.sh"
        exports = "".join(f"export {k}={shlex.quote(v)}\n" for k, v in env.items())
        script.write_text(
            "#!/bin/sh\n" + exports + f"cd {shlex.quote(str(morvanta.cwd))}\n"
            "before=$(stty -g)\n"
            + " ".join(shlex.quote(a) for a in [str(BIN), *args])
            + (f" < {shlex.quote(stdin)}" if stdin else "") + "\n"
            "code=$?\n"
            f'[ "$before" = "$(stty -g)" ] && echo same > {shlex.quote(str(self.stty_file))}\n'
            # Written aside and renamed, so that the file is never seen empty.
            f"echo $code > {shlex.quote(str(self.code_file))}.part && "
            f"mv {shlex.quote(str(self.code_file))}.part {shlex.quote(str(self.code_file))}\n"
            "exec sleep 600\n")
        self.tmux("new-session", "-d", "-s", "t", "-x", str(self.width), "-y", str(self.height),
                  "sh " + shlex.quote(str(script)))

    def display(self, fmt) -> str:
        return self.tmux("display-message", "-p", "-t", "t", fmt).stdout.strip()

    def pid(self) -> int:
        """The process id of the running `morvanta`, the pane's shell's child."""
        shell = self.display("#{pane_pid}")
        children = subprocess.run(["ps", "-o", "pid=", "--ppid", shell], capture_output=True,
                                  text=True, check=True).stdout.split()
        assert len(children) == 1, children
        return int(children[0])

    def screen(self) -> str:
        return self.tmux("capture-pane", "-p", "-t", "t").stdout

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)

    def wait_for(self, what, timeout=20):
        """Waits until the screen holds `what` (a text, or a test of the
        screen); returns the screen."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            if (what in screen) if isinstance(what, str) else what(screen):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError(f"not on screen: {what!r}\n{screen}")
            time.sleep(0.1)

    def exit_code(self, timeout=20) -> int:
        deadline = time.monotonic() + timeout
        while not self.code_file.exists():
            if time.monotonic() > deadline:
                raise AssertionError("listen did not end\n" + self.screen())
            time.sleep(0.1)
        code = int(self.code_file.read_text())
        self.last_screen = self.screen()  # for the failure message of a test
        return code

    def close(self):
        self.tmux("kill-server", check=False)


@pytest.fixture
def pane(tmp_path):
    p = Pane(tmp_path)
    yield p
    p.close()


def ingest(service, source="src_stripe", event_type="charge.succeeded", body=None):
    data = json.dumps(body or {"type": event_type, "amount": 5}).encode()
    status, _, answer = send_webhook(service.url + "/in/" + source, data,
                                     {"Content-Type": "application/json",
                                      "X-Event-Type": event_type})
    assert status < 400, (status, answer)
    return json.loads(answer or b"{}")


def detail(screen: str) -> list[str]:
    """The lines of the detail pane."""
    return [line.split("││", 1)[1] for line in screen.splitlines() if "││" in line]


def start_view(pane, morvanta, service, *target_urls, env=None, wait_for="connected",
               stdin=None):
    sign_in(morvanta, service)
    args = ["--server", service.url, "listen"]
    for url in target_urls:
        args += ["--forward", url]
    pane.start(morvanta, args, env, stdin)
    return pane.wait_for(wait_for)


def test_view_starts_with_title_empty_list_and_help_and_q_restores(pane, morvanta, service):
    start_view(pane, morvanta, service, "3000", "4000", wait_for="┌ Events")
    lines = pane.wait_for("q quit").splitlines()
    assert lines[0].startswith(
        "morvanta listen  Shop (dev)  -> http://localhost:3000, http://localhost:4000  ")
    assert "┌ Detail" in lines[1]
    pane.wait_for("No events yet. Waiting for some...")
    assert lines[-1].startswith("↑↓ move  / filter (source: status: type:)  r replay"
                                "  1-2 to one target  e edit & resend  q quit")
    pane.keys("/")
    pane.type("zz")
    pane.wait_for("filter: zz_   Enter to apply, Esc to close")
    pane.keys("Escape")
    pane.wait_for("/ filter (zz)")
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen
    screen = pane.wait_for("Listening in Shop (dev)")
    assert "┌ Events" not in screen
    assert pane.stty_file.exists(), "the terminal modes were not restored"


def test_ctrl_c_is_a_key_that_quits(pane, morvanta, service):
    start_view(pane, morvanta, service, "3000", wait_for="┌ Events")
    pane.keys("C-c")
    assert pane.exit_code() == 0
    assert pane.stty_file.exists()


@pytest.mark.parametrize("stdin", [None, "/dev/null"])
def test_an_interrupt_signal_quits_as_q_does(pane, morvanta, service, stdin):
    # Sent by another process, or by the terminal while the keys do not come
    # from it: the view ends as `q` ends it, and gives the terminal back.
    start_view(pane, morvanta, service, "3000", wait_for="q quit", stdin=stdin)
    os.kill(pane.pid(), signal.SIGINT)
    assert pane.exit_code() == 0, pane.last_screen
    screen = pane.wait_for("Listening in Shop (dev)")
    assert "┌ Events" not in screen
    assert pane.stty_file.exists()
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "0 0"


@pytest.mark.parametrize("sig, code", [(signal.SIGTERM, 128 + signal.SIGTERM),
                                       (signal.SIGHUP, 128 + signal.SIGHUP)])
def test_a_deadly_signal_gives_the_terminal_back_then_ends_by_it(pane, morvanta, service, sig,
                                                                  code):
    start_view(pane, morvanta, service, "3000", wait_for="q quit")
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "1 1"
    os.kill(pane.pid(), sig)
    assert pane.exit_code() == code, pane.last_screen
    assert pane.stty_file.exists()
    # Off the alternate screen, with the cursor keys back in their normal mode.
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "0 0"


@pytest.mark.parametrize("term", [None, "xterm", "xterm-256color", "screen", "vt220"])
def test_alt_keys_and_unknown_sequences_are_ignored(pane, morvanta, service, term):
    start_view(pane, morvanta, service, "3000", wait_for="q quit",
               env={"TERM": term} if term else None)
    pane.keys("M-j", "Home", "End", "F5", "M-q")
    pane.keys("/")
    pane.type("ab")
    pane.keys("M-d", "Home", "End", "PageUp")
    pane.type("c")
    pane.wait_for("filter: abc_   Enter to apply, Esc to close")
    pane.keys("Escape")
    pane.wait_for("/ filter (abc)")
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


def test_bidirectional_controls_never_reach_the_terminal(pane, morvanta, service):
    start_view(pane, morvanta, service, "3000")
    data = "abc\u202eevil.exe\u202c def \u2066x\u2069".encode()
    status, _, answer = send_webhook(service.url + "/in/src_stripe", data,
                                     {"Content-Type": "text/plain"})
    assert status < 400, (status, answer)
    screen = pane.wait_for("evil.exe")
    assert "abc\ufffdevil.exe\ufffd def \ufffdx\ufffd" in screen
    pane.keys("/")
    pane.type("n\u202eo")
    screen = pane.wait_for("filter: n")
    assert "filter: n\ufffdo_" in screen
    assert not any(c in screen for c in "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")
    pane.keys("Escape")
    pane.wait_for(lambda s: "filter: n" not in s)
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


def test_a_terminal_that_cannot_place_the_cursor_is_refused(pane, morvanta, service):
    sign_in(morvanta, service)
    pane.start(morvanta, ["--server", service.url, "listen", "--forward", "3000"],
               env={"TERM": "dumb"})
    assert pane.exit_code() == 1
    pane.wait_for("Error: the terminal `dumb` cannot show the live view; use --plain")
    assert pane.stty_file.exists()


def test_resize_redraws_at_the_new_size(pane, morvanta, service):
    start_view(pane, morvanta, service, "3000", wait_for="┌ Events")
    pane.tmux("resize-window", "-t", "t", "-x", "60", "-y", "20")
    screen = pane.wait_for(lambda s: any(line.rstrip().endswith("┐") and len(line.rstrip()) == 60
                                         for line in s.splitlines()))
    assert len(screen.splitlines()) <= 20
    pane.keys("C-c")
    assert pane.exit_code() == 0


def test_deliveries_show_filter_narrows_details_load_and_q_restores(
        pane, morvanta, service, targets):
    target = targets.add(Answer(body=b"ok"))
    screen = start_view(pane, morvanta, service, target.url)
    assert "morvanta listen  Shop (dev)  -> " + target.url in screen
    assert "No events yet. Waiting for some..." in screen

    ingest(service, event_type="charge.succeeded")
    screen = pane.wait_for("charge.succeeded")
    screen = pane.wait_for("Headers")
    assert "200  " in screen and "(the attempt)" in screen
    assert len(target.received) == 1

    ingest(service, event_type="invoice.paid")
    pane.wait_for("invoice.paid")
    # The selection stays on its event as the new one arrives above it.
    assert detail(pane.screen())[1].startswith("stripe  charge.succeeded")
    pane.keys("Up")
    pane.wait_for(lambda s: detail(s)[1].startswith("stripe  invoice.paid"))
    pane.keys("Down")
    pane.wait_for(lambda s: detail(s)[1].startswith("stripe  charge.succeeded"))
    pane.keys("Home")
    pane.wait_for(lambda s: detail(s)[1].startswith("stripe  invoice.paid"))
    pane.keys("/")
    pane.type("invoice")
    screen = pane.wait_for("filter: invoice_")
    assert "invoice.paid" in screen and "charge.succeeded" not in screen.split("│")[1]
    pane.keys("Enter")
    pane.wait_for("/ filter (invoice)")
    pane.keys("/")
    pane.type("zz")
    pane.wait_for("No events match the filter.")
    # An escape character with a key right behind it is Alt with that key:
    # the Esc is seen through before the next key goes.
    pane.keys("Escape")
    pane.wait_for("/ filter (invoicezz)")

    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen
    screen = pane.wait_for("Listening in Shop (dev)")
    assert "┌ Events" not in screen
    assert pane.stty_file.exists(), "the terminal modes were not restored"


def test_replay_and_send_to_one_target(pane, morvanta, service, targets):
    first, second = targets.add(Answer(body=b"ok")), targets.add(Answer(201, body=b"ok"))
    start_view(pane, morvanta, service, first.url, second.url)
    ingest(service)
    pane.wait_for("Headers")
    pane.keys("r")
    pane.wait_for("Replay #1 sent; its answer shows here as a new attempt.")
    pane.keys("2")
    screen = pane.wait_for("(sent from here, not")
    assert second.url + "  201" in screen
    assert len(second.received) == 2  # the delivery, then the send from here
    sent = second.received[-1]
    assert (sent.method, sent.path_qs) == ("POST", "/")
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


def test_edit_and_resend_goes_through_the_editor_and_repaints(
        pane, morvanta, service, targets, tmp_path):
    target = targets.add(Answer(body=b"ok"))
    marker = tmp_path / "edited"
    editor = tmp_path / "editor.sh"
    editor.write_text(f'#!/bin/sh\ncp "$1" {shlex.quote(str(marker))}\n'
                      'printf \'{"edited": true}\' > "$1"\n')
    editor.chmod(0o755)
    start_view(pane, morvanta, service, target.url, env={"VISUAL": str(editor)})
    ingest(service, body={"type": "charge.succeeded", "amount": 7})
    pane.wait_for("Headers")
    pane.keys("e")
    screen = pane.wait_for("; it shows here when it arrives.")
    assert "Resent as evt_" in screen
    assert json.loads(marker.read_text()) == {"type": "charge.succeeded", "amount": 7}
    assert "┌ Events" in screen and "┌ Detail" in screen
    (resend,) = service.received("/api/projects/prj_shop/environments/env_dev/events/*/resend")
    sent = json.loads(resend["body"])
    assert (sent["body"], sent["method"], sent["sign"]) == ('{"edited": true}', "POST", True)
    assert ["X-Event-Type", "charge.succeeded"] in sent["headers"]
    assert not any(name.lower() == "host" for name, _ in sent["headers"])
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


def test_the_editor_of_edit_and_resend_gets_the_terminal_and_no_other_descriptor(
        pane, morvanta, service, targets, tmp_path):
    # By now the program holds the relay's connection and its connections to
    # the API and the target.
    target = targets.add(Answer(body=b"ok"))
    editor = descriptor_lister(tmp_path / "editor", tmp_path / "fds")
    start_view(pane, morvanta, service, target.url, env={"VISUAL": editor})
    ingest(service, body={"type": "charge.succeeded"})
    pane.wait_for("Headers")
    pane.keys("e")
    pane.wait_for("; it shows here when it arrives.")
    assert (tmp_path / "fds").read_text() == "0 1 2"
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


def test_refused_relay_ends_listen_with_its_error(pane, morvanta, service, targets):
    target = targets.add(Answer(body=b"ok"))
    service.state.relay.add_fault(stage="join", refuse=["unauthorized", "Token revoked."],
                                  times=None)
    sign_in(morvanta, service)
    pane.start(morvanta, ["--server", service.url, "listen", "--forward", target.url])
    assert pane.exit_code() == 3
    screen = pane.wait_for("Error: Token revoked.")
    assert "┌ Events" not in screen
    assert pane.stty_file.exists()
