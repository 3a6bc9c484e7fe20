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
import threading
import time
import unicodedata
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
        self.flags_file = tmp / "flags"
        self.width, self.height = width, height

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-u", "-f", "/dev/null", "-S", self.socket, *args],
                              capture_output=True, text=True, check=check, timeout=30)

    def start(self, morvanta, args, env=None, stdin=None, prefix=()):
        """Runs morvanta in the pane. TERM is tmux's own unless `env` names
        one (None: unset). `prefix` goes before the program (`setsid -w`)."""
        names_term = "TERM" in (env or {})
        term = (env or {}).get("TERM")
        env = {**morvanta._env(env), "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        env.pop("TERM", None)
        if names_term:
            env["TERM"] = term
        script = self.tmp / "run.sh"
        exports = "".join(f"unset {k}\n" if v is None else f"export {k}={shlex.quote(v)}\n"
                          for k, v in env.items())
        script.write_text(
            "#!/bin/sh\n" + exports + f"cd {shlex.quote(str(morvanta.cwd))}\n"
            "before=$(stty -g)\n"
            # The file status flags of the terminal's description that the
            # shell shares with the program (O_NONBLOCK among them).
            "flags_before=$(grep ^flags: /proc/$$/fdinfo/0)\n"
            + " ".join(shlex.quote(a) for a in [*prefix, str(BIN), *args])
            + (f" < {shlex.quote(stdin)}" if stdin else "") + "\n"
            "code=$?\n"
            f'[ "$before" = "$(stty -g)" ] && echo same > {shlex.quote(str(self.stty_file))}\n'
            '[ "$flags_before" = "$(grep ^flags: /proc/$$/fdinfo/0)" ] && '
            f'echo same > {shlex.quote(str(self.flags_file))}\n'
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
                                  text=True, check=True, timeout=30).stdout.split()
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


def filter_then_quit(pane):
    """Opens the filter line, types in it and closes it, each step seen on
    the screen, then quits with q: the view takes keys and ends well."""
    pane.keys("/")
    pane.type("zz")
    pane.wait_for("filter: zz_   Enter to apply, Esc to close")
    pane.keys("Escape")
    pane.wait_for("/ filter (zz)")
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


def test_view_starts_with_title_empty_list_and_help_and_q_restores(pane, morvanta, service):
    start_view(pane, morvanta, service, "3000", "4000", wait_for="┌ Events")
    lines = pane.wait_for("q quit").splitlines()
    assert lines[0].startswith(
        "morvanta listen  Shop (dev)  -> http://localhost:3000, http://localhost:4000  ")
    assert "┌ Detail" in lines[1]
    pane.wait_for("No events yet. Waiting for some...")
    assert lines[-1].startswith("↑↓ move  / filter (source: status: type:)  r replay"
                                "  1-2 to one target  e edit & resend  q quit")
    filter_then_quit(pane)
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


@pytest.mark.parametrize("sig", [signal.SIGUSR1, signal.SIGALRM, signal.SIGXCPU, signal.SIGQUIT])
def test_a_signal_nobody_types_gives_the_terminal_back_then_ends_by_it(pane, morvanta, service,
                                                                        sig):
    # Every signal whose default action ends the process, not only those the
    # view answers by name; SIGXCPU and SIGQUIT (sent: in the view Ctrl-\ is
    # a key) would dump core, which nobody needs here.
    sign_in(morvanta, service)
    pane.start(morvanta, ["--server", service.url, "listen", "--forward", "3000"],
               prefix=("prlimit", "--core=0"))
    pane.wait_for("q quit")
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "1 1"
    os.kill(pane.pid(), sig)
    assert pane.exit_code() == 128 + sig, pane.last_screen
    assert pane.stty_file.exists(), "the terminal modes were not restored"
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "0 0"
    assert "┌ Events" not in pane.screen()


def test_a_stop_gives_the_terminal_back_and_fg_takes_it_again(pane, morvanta, service, tmp_path):
    # Under a shell with job control, as Ctrl-Z stops a command (in the view
    # Ctrl-Z is a key: the stop is sent). A tmux pane's own shell has none:
    # its process group is orphaned, and the kernel discards a stop sent there.
    sign_in(morvanta, service)
    env = {**morvanta._env(None), "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    env.pop("TERM", None)
    setup = tmp_path / "env.sh"
    setup.write_text("".join(f"export {k}={shlex.quote(v)}\n" for k, v in env.items())
                     + f"cd {shlex.quote(str(morvanta.cwd))}\nPS1='$ '\n")
    pane.tmux("new-session", "-d", "-s", "t", "-x", str(pane.width), "-y", str(pane.height),
              "bash --norc --noprofile -i")
    before, stopped = tmp_path / "before", tmp_path / "stopped"
    pane.type(f". {shlex.quote(str(setup))}; stty -g > {before}\n")
    pane.type(" ".join(shlex.quote(a) for a in [str(BIN), "--server", service.url, "listen",
                                                "--forward", "3000"]) + "\n")
    pane.wait_for("q quit")
    os.kill(pane.pid(), signal.SIGTSTP)
    pane.wait_for("Stopped")
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "0 0"
    pane.type(f"stty -g > {stopped}; fg; code=$?; "
              f'[ "$(cat {before})" = "$(stty -g)" ] && echo same > {pane.stty_file}; '
              f"echo $code > {pane.code_file}.part && mv {pane.code_file}.part {pane.code_file}\n")
    pane.wait_for("q quit")
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "1 1"
    assert stopped.read_text() == before.read_text(), "the terminal was not given back"
    filter_then_quit(pane)
    assert pane.stty_file.exists(), "the terminal modes were not restored"


@pytest.mark.parametrize("sig", [signal.SIGHUP, signal.SIGTERM])
def test_a_signal_ignored_at_entry_stays_ignored(pane, morvanta, service, sig):
    # As `nohup` starts a program with SIGHUP ignored: the view goes on.
    sign_in(morvanta, service)
    pane.start(morvanta, ["--server", service.url, "listen", "--forward", "3000"],
               prefix=("env", f"--ignore-signal={sig.name.removeprefix('SIG')}"))
    pane.wait_for("q quit")
    os.kill(pane.pid(), sig)
    # Taken after the signal: the keys still reach the view.
    filter_then_quit(pane)
    assert pane.stty_file.exists()


@pytest.mark.parametrize("term", [None, "xterm", "xterm-256color", "screen", "vt220"])
def test_alt_with_a_key_is_that_key_and_unknown_sequences_are_ignored(pane, morvanta, service,
                                                                      term):
    start_view(pane, morvanta, service, "3000", wait_for="q quit",
               env={"TERM": term} if term else None)
    pane.keys("M-j", "Home", "End", "F5", "M-k")
    pane.keys("/")
    pane.type("ab")
    pane.keys("M-d", "Home", "End", "PageUp")
    pane.type("c")
    pane.wait_for("filter: abdc_   Enter to apply, Esc to close")
    pane.keys("Escape")
    pane.wait_for("/ filter (abdc)")
    pane.keys("M-q")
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
    start_view(pane, morvanta, service, target.url)
    # Once the stored events have been looked for.
    screen = pane.wait_for("No events yet. Waiting for some...")
    assert "morvanta listen  Shop (dev)  -> " + target.url in screen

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


# --- the terminal as the view found it ------------------------------------------


def quit_by(pane, way):
    if way == "q":
        pane.keys("q")
    elif way == "C-c":
        pane.keys("C-c")
    else:
        os.kill(pane.pid(), way)


@pytest.mark.parametrize("way, code", [("q", 0), ("C-c", 0), (signal.SIGINT, 0),
                                       (signal.SIGTERM, 128 + signal.SIGTERM),
                                       (signal.SIGHUP, 128 + signal.SIGHUP)])
def test_every_way_out_leaves_the_terminals_flags_as_they_were(pane, morvanta, service, way,
                                                               code):
    start_view(pane, morvanta, service, "3000", wait_for="q quit")
    quit_by(pane, way)
    assert pane.exit_code() == code, pane.last_screen
    assert pane.stty_file.exists(), "the terminal modes were not restored"
    assert pane.flags_file.exists(), "the terminal's file status flags were changed"
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "0 0"


@pytest.mark.parametrize("key", ["q", "C-c"])
def test_with_standard_input_redirected_the_keys_come_from_the_terminal(pane, morvanta, service,
                                                                        key):
    start_view(pane, morvanta, service, "3000", wait_for="q quit", stdin="/dev/null")
    pane.keys("/")
    pane.type("ab")
    pane.wait_for("filter: ab_   Enter to apply, Esc to close")
    pane.keys("Escape")
    pane.wait_for("/ filter (ab)")
    pane.keys(key)
    assert pane.exit_code() == 0, pane.last_screen
    screen = pane.wait_for("Listening in Shop (dev)")
    assert "┌ Events" not in screen
    assert pane.stty_file.exists() and pane.flags_file.exists()
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "0 0"


def test_the_editor_reads_a_typed_line_and_exactly_that_line_is_resent(
        pane, morvanta, service, targets, tmp_path):
    # An editor that reads its text from the terminal, as a line editor
    # does: it gets the terminal as the shell had it, blocking.
    target = targets.add(Answer(body=b"ok"))
    editor = tmp_path / "editor.sh"
    editor.write_text('#!/bin/sh\nIFS= read -r line || exit 7\nprintf "%s" "$line" > "$1"\n')
    editor.chmod(0o755)
    start_view(pane, morvanta, service, target.url, env={"VISUAL": str(editor)})
    ingest(service, body={"type": "charge.succeeded", "amount": 7})
    pane.wait_for("Headers")
    pane.keys("e")
    pane.wait_for(lambda s: "┌ Events" not in s)
    pane.type('{"typed": "by hand"}')
    pane.keys("Enter")
    screen = pane.wait_for("; it shows here when it arrives.")
    assert "Resent as evt_" in screen and "┌ Events" in screen
    (resend,) = service.received("/api/projects/prj_shop/environments/env_dev/events/*/resend")
    assert json.loads(resend["body"])["body"] == '{"typed": "by hand"}'
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen
    assert pane.flags_file.exists()


# Runs its arguments as a shell with job control runs a foreground job: in
# a process group of its own that has the terminal, so that a stop stops it
# (the pane's shell has no job control, and in its orphaned process group a
# stop signal would be ignored). Ends as the job ends.
FOREGROUND_JOB = """
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
os.setpgid(pid, pid)
os.tcsetpgrp(0, pid)
_, status = os.waitpid(pid, 0)
os.tcsetpgrp(0, os.getpgrp())
sys.exit(os.waitstatus_to_exitcode(status) % 256)
"""


def test_a_stop_gives_the_terminal_back_and_a_continue_draws_the_whole_view(
        pane, morvanta, service, targets):
    target = targets.add(Answer(body=b"ok"))
    sign_in(morvanta, service)
    pane.start(morvanta, ["--server", service.url, "listen", "--forward", target.url],
               prefix=("python3", "-c", FOREGROUND_JOB))
    pane.wait_for("connected")
    ingest(service, body={"type": "charge.succeeded", "note": "héllo ✓"})
    before = pane.wait_for("héllo ✓")
    (pid,) = (int(p) for p in subprocess.run(["ps", "-o", "pid=", "--ppid", str(pane.pid())],
                                             capture_output=True, text=True,
                                             timeout=30).stdout.split())
    os.kill(pid, signal.SIGTSTP)
    pane.wait_for(lambda s: "┌ Events" not in s)
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "0 0"
    assert pane.flags_file.exists() is False  # still running, only stopped
    os.kill(pid, signal.SIGCONT)
    after = pane.wait_for(lambda s: "héllo ✓" in s and "┌ Events" in s and "q quit" in s)
    assert after.splitlines()[1:] == before.splitlines()[1:]
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "1 1"
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen
    assert pane.stty_file.exists() and pane.flags_file.exists()


def columns(text: str) -> int:
    """The columns tmux gives `text`: two for wide characters, none for
    combining marks and format characters."""
    n = 0
    for c in text:
        if unicodedata.category(c) in ("Mn", "Me", "Cf"):
            continue
        n += 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
    return n


def test_joined_characters_take_the_columns_the_view_gives_them(pane, morvanta, service, targets):
    target = targets.add(Answer(body=b"ok"))
    start_view(pane, morvanta, service, target.url)
    family = "\U0001F468\u200d\U0001F469\u200d\U0001F467"
    for body in ({"type": "a\u200db.created", "from": family + " family " + family},
                 {"type": "plain.event", "n": 1}):
        # The event type is the body's: a header cannot carry the joiner.
        status, _, answer = send_webhook(service.url + "/in/src_stripe",
                                         json.dumps(body, ensure_ascii=False).encode(),
                                         {"Content-Type": "application/json"})
        assert status < 400, (status, answer)
    pane.wait_for("plain.event")

    def aligned(screen):
        lines = [line.rstrip() for line in screen.splitlines() if "│" in line]
        return lines and all(columns(line) == pane.width and line.endswith("│")
                             for line in lines)

    # The newest event above, the joined one below it and selected.
    for step in ("Up", "Down", "Up", "Down"):
        pane.keys(step)
        want = "plain.event" if step == "Up" else "ab.created"
        screen = pane.wait_for(lambda s, want=want: detail(s)[1].startswith("stripe  " + want)
                               and "Headers" in s)
        assert aligned(screen), screen
        shown = "\n".join(detail(screen))
        if step == "Up":
            # Nothing of the joined event is left in the details.
            assert "family" not in shown and "\U0001F468" not in shown, screen
        else:
            assert "\u200d" not in screen
            assert f"\U0001F468\U0001F469\U0001F467 family" in shown, screen
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


@pytest.mark.parametrize("term, name", [(None, None), ("", None), ("nonesuch-term", "nonesuch-term"),
                                        ("dumb", "dumb")])
def test_a_terminal_the_view_cannot_use_gets_the_plain_hint(pane, morvanta, service, term, name):
    sign_in(morvanta, service)
    pane.start(morvanta, ["--server", service.url, "listen", "--forward", "3000"],
               env={"TERM": term})
    assert pane.exit_code() == 1, pane.last_screen
    if name is None:
        pane.wait_for("Error: the terminal cannot show the live view: TERM is not set; "
                      "use --plain")
    else:
        pane.wait_for(f"Error: the terminal `{name}` cannot show the live view; use --plain")
    assert pane.stty_file.exists() and pane.flags_file.exists()


def test_without_a_controlling_terminal_the_view_fails_before_drawing(pane, morvanta, service):
    sign_in(morvanta, service)
    pane.start(morvanta, ["--server", service.url, "listen", "--forward", "3000"],
               prefix=("setsid", "-w"))
    assert pane.exit_code() == 1, pane.last_screen
    screen = pane.wait_for("Error: the terminal cannot show the live view: no controlling "
                           "terminal to read keys from; use --plain")
    assert "┌ Events" not in screen
    assert pane.stty_file.exists() and pane.flags_file.exists()


def test_quitting_while_reports_flow_ends_cleanly_every_time(tmp_path, morvanta, service, targets):
    # Reports reach the view from the relay's thread while the view quits:
    # none may touch the view's thread once it has gone (the sanitized build
    # reports any such touch, and the exit code tells).
    target = targets.add(Answer(body=b"ok"))
    stop = threading.Event()

    def flood():
        while not stop.is_set():
            send_webhook(service.url + "/in/src_stripe", b'{"type": "flood.event"}',
                         {"Content-Type": "application/json"})

    thread = threading.Thread(target=flood)
    thread.start()
    try:
        for run in range(12):
            pane = Pane(tmp_path / f"run{run}")
            pane.tmp.mkdir()
            try:
                start_view(pane, morvanta, service, target.url, wait_for="flood.event")
                pane.keys("q")
                assert pane.exit_code() == 0, pane.last_screen
                assert pane.stty_file.exists() and pane.flags_file.exists()
            finally:
                pane.close()
    finally:
        stop.set()
        thread.join()
