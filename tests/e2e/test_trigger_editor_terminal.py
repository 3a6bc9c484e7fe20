"""`trigger --edit` on a terminal, driven through tmux: the editor owns the
terminal while it runs. Ctrl-C and Ctrl-\\ typed there are the editor's to
answer, and the edit is sent as saved; a terminal left non-blocking by the
shell is blocking for the editor; SIGTERM or SIGHUP to the program ends the
editor too, puts the terminal's modes back, and ends the program by that
signal."""
from __future__ import annotations

import json
import os
import shlex
import shutil
import signal
import stat
import time

import pytest

from conftest import sign_in
from test_live_view import FOREGROUND_JOB, Pane
from test_live_view_editor import MOUSE_FLAGS, UNUSED_MODES, running

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")

STRIPE_SEND = "/api/projects/prj_shop/environments/env_dev/sources/src_stripe/test-events"

# Starts the program with its standard input, output and error (one
# description, the terminal's) in non-blocking mode, as a careless program
# run before it might leave them.
NON_BLOCKING = """
import fcntl, os, sys
fcntl.fcntl(0, fcntl.F_SETFL, fcntl.fcntl(0, fcntl.F_GETFL) | os.O_NONBLOCK)
os.execv(sys.argv[1], sys.argv[1:])
"""


@pytest.fixture
def pane(tmp_path):
    p = Pane(tmp_path)
    yield p
    p.close()


def start_trigger(pane, morvanta, service, tmp_path, editor, prefix):
    """`trigger --edit` in the pane as the terminal's foreground job, with its
    own temporary folder; gives that folder."""
    sign_in(morvanta, service)
    temp = tmp_path / "temp"
    temp.mkdir()
    pane.start(morvanta, ["--server", service.url, "trigger", "stripe", "charge.succeeded",
                          "--edit"],
               env={"EDITOR": editor, "VISUAL": None, "TMPDIR": str(temp)}, prefix=prefix)
    return temp


def sent_bodies(service) -> list[str]:
    return [json.loads(q["body"])["body"] for q in service.received(STRIPE_SEND, "POST")]


@pytest.mark.skipif(shutil.which("ed") is None, reason="needs ed")
@pytest.mark.parametrize("key", ["C-c", "C-\\"])
def test_an_interrupt_typed_in_the_editor_is_the_editors(pane, morvanta, service, tmp_path, key):
    temp = start_trigger(pane, morvanta, service, tmp_path, "ed",
                         ("python3", "-c", FOREGROUND_JOB))
    pane.wait_for(lambda s: any(line.strip().isdigit() for line in s.splitlines()))  # the size
    pane.keys(key)
    if key == "C-c":
        pane.wait_for("?")  # ed's answer to an interrupt
    for line in (",d", "a", '{"edited": true}', ".", "w", "q"):
        pane.type(line)
        pane.keys("Enter")
    assert pane.exit_code() == 0, pane.last_screen
    assert sent_bodies(service) == ['{"edited": true}\n']
    assert not list(temp.glob("morvanta-*.json"))
    assert pane.stty_file.exists(), "the terminal modes were not restored"


def test_a_non_blocking_terminal_is_blocking_for_the_editor(pane, morvanta, service, tmp_path):
    editor = tmp_path / "editor"
    editor.write_text('#!/bin/sh\necho "type a line:"\nIFS= read -r line || exit 3\n'
                      'printf \'%s\' "$line" > "$1"\n')
    editor.chmod(stat.S_IRWXU)
    temp = start_trigger(pane, morvanta, service, tmp_path, str(editor),
                         ("python3", "-c", NON_BLOCKING))
    pane.wait_for("type a line:")
    pane.type('{"typed": 1}')
    pane.keys("Enter")
    assert pane.exit_code() == 0, pane.last_screen
    assert sent_bodies(service) == ['{"typed": 1}']
    assert not list(temp.glob("morvanta-*.json"))


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP])
@pytest.mark.parametrize("editor_traps", ["", "trap '' TERM HUP\n"])
def test_a_signal_that_ends_the_program_ends_the_editor_and_removes_the_file(
        pane, morvanta, service, tmp_path, sig, editor_traps):
    pid_file = tmp_path / "editor.pid"
    editor = tmp_path / "editor"
    # It takes the terminal raw, as a full-screen editor does, and is ended
    # before it could set it back.
    editor.write_text(f"#!/bin/sh\n{editor_traps}stty raw -echo\n"
                      f"echo $$ > {shlex.quote(str(pid_file))}\n"
                      "while :; do sleep 0.1; done\n")
    editor.chmod(stat.S_IRWXU)
    temp = start_trigger(pane, morvanta, service, tmp_path, str(editor), ())
    deadline = time.monotonic() + 20
    while not pid_file.exists() or not pid_file.read_text().strip():
        assert time.monotonic() < deadline, "the editor did not start\n" + pane.screen()
        time.sleep(0.05)
    editor_pid = int(pid_file.read_text())
    try:
        assert list(temp.glob("morvanta-*.json"))
        os.kill(pane.pid(), sig)
        assert pane.exit_code(timeout=5) == 128 + sig, pane.last_screen
        assert not running(editor_pid)
        assert not list(temp.glob("morvanta-*.json"))
        assert sent_bodies(service) == []
        assert pane.stty_file.exists(), "the terminal modes were not restored"
    finally:
        if running(editor_pid):
            os.kill(editor_pid, signal.SIGKILL)



def wait_until(test, what: str, timeout=10):
    deadline = time.monotonic() + timeout
    while not test():
        assert time.monotonic() < deadline, what
        time.sleep(0.05)


def wait_for_file(path, timeout=10):
    """A file that appears whole: a shell script writes it aside and
    renames it."""
    wait_until(path.exists, f"no {path.name}", timeout)


@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGHUP, None],
                         ids=["SIGTERM", "SIGHUP", "exit"])
def test_modes_an_editor_leaves_on_are_off_after_it(pane, morvanta, service, tmp_path, ending):
    go, end = tmp_path / "go", tmp_path / "end"
    pid_file = tmp_path / "editor.pid"
    editor = tmp_path / "editor"
    on = "".join(f"\\033[?{mode}h" for mode in UNUSED_MODES)

    def wait_in_script(path):
        return (f"i=0; while [ ! -e {shlex.quote(str(path))} ] && [ $i -lt 200 ]; do "
                "sleep 0.05; i=$((i+1)); done\n")

    # Once the pane's output is recorded, it turns the modes on, as a
    # full-screen editor with the mouse does; then it is ended before it can
    # turn them off, or it saves and exits leaving them on.
    editor.write_text(
        "#!/bin/sh\n" + wait_in_script(go) + f"printf '{on}'\n"
        f"echo $$ > {shlex.quote(str(pid_file))}.part && "
        f"mv {shlex.quote(str(pid_file))}.part {shlex.quote(str(pid_file))}\n"
        + ("while :; do sleep 0.1; done\n" if ending is not None
           else wait_in_script(end) + "printf '{\"left\": \"on\"}' > \"$1\"\n"))
    editor.chmod(stat.S_IRWXU)
    start_trigger(pane, morvanta, service, tmp_path, str(editor), ())
    output = tmp_path / "output"
    pane.tmux("pipe-pane", "-t", "t", f"cat > {shlex.quote(str(output))}")
    go.touch()
    wait_for_file(pid_file, timeout=20)
    editor_pid = int(pid_file.read_text())
    try:
        wait_until(lambda: pane.display("#{mouse_any_flag} #{mouse_sgr_flag}") == "1 1",
                   "the editor's modes did not come on")
        if ending is None:
            end.touch()
        else:
            os.kill(pane.pid(), ending)
        code = pane.exit_code(timeout=5)
        assert code == (0 if ending is None else 128 + ending), pane.last_screen
        assert pane.display(MOUSE_FLAGS) == "0 0 0 0 0"
        # Focus reports and bracketed paste show in no flag of tmux: each is
        # turned off after the editor turned it on.
        off = [f"\x1b[?{mode}l".encode() for mode in UNUSED_MODES]

        def all_off():
            written = output.read_bytes() if output.exists() else b""
            return all(o in written[written.rfind(b"\x1b[?2004h"):] for o in off)

        wait_until(all_off, "a mode is left on")
        assert not running(editor_pid)
    finally:
        if running(editor_pid):
            os.kill(editor_pid, signal.SIGKILL)
