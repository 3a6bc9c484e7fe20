"""The live view lends the terminal to the user's editor (`e`): the editor
reads the terminal the keys come from, Ctrl-C in it is its own, the view's
loop goes on meanwhile, a signal that ends the program ends the editor
too, the modes an editor leaves on are off again, and a resend the user
saved goes out even when the view quits at once."""
from __future__ import annotations

import json
import os
import re
import shlex
import signal
import threading
import time

import pytest

from test_live_view import FOREGROUND_JOB, ingest, pane, start_view  # noqa: F401  (a fixture)
from listen_support import Answer, sign_in, targets  # noqa: F401

RESENDS = "/api/projects/prj_shop/environments/env_dev/events/*/resend"


def line_reader(tmp_path) -> str:
    """An editor that reads one line from its standard input and saves it."""
    editor = tmp_path / "editor.sh"
    editor.write_text('#!/bin/sh\nIFS= read -r line || exit 7\nprintf "%s" "$line" > "$1"\n')
    editor.chmod(0o755)
    return str(editor)


def test_with_standard_input_redirected_the_editor_reads_the_terminal(
        pane, morvanta, service, targets, tmp_path):
    target = targets.add(Answer(body=b"ok"))
    start_view(pane, morvanta, service, target.url, env={"VISUAL": line_reader(tmp_path)},
               stdin="/dev/null")
    ingest(service, body={"type": "charge.succeeded", "amount": 7})
    pane.wait_for("Headers")
    pane.keys("e")
    pane.wait_for(lambda s: "┌ Events" not in s)
    pane.type('{"typed": "at the terminal"}')
    pane.keys("Enter")
    screen = pane.wait_for("; it shows here when it arrives.")
    assert "Resent as evt_" in screen and "┌ Events" in screen
    (resend,) = service.received(RESENDS)
    assert json.loads(resend["body"])["body"] == '{"typed": "at the terminal"}'
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen
    assert pane.stty_file.exists() and pane.flags_file.exists()


def test_ctrl_c_in_the_editor_is_the_editors_and_the_saved_line_is_resent(
        pane, morvanta, service, targets):
    target = targets.add(Answer(body=b"ok"))
    # As a shell with job control runs it: Ctrl-C goes to its process group
    # alone, the editor's included, not to the pane's shell.
    sign_in(morvanta, service)
    pane.start(morvanta, ["--server", service.url, "listen", "--forward", target.url],
               env={"VISUAL": "ed"}, prefix=("python3", "-c", FOREGROUND_JOB))
    pane.wait_for("connected")
    ingest(service, body={"type": "charge.succeeded", "amount": 7})
    pane.wait_for("Headers")
    pane.keys("e")
    pane.wait_for(lambda s: "┌ Events" not in s)
    pane.keys("C-c")
    pane.wait_for("?")
    for line in ("1c", '{"by": "ed"}', ".", "w", "q"):
        pane.type(line)
        pane.keys("Enter")
    screen = pane.wait_for("; it shows here when it arrives.")
    assert "Resent as evt_" in screen and "┌ Events" in screen
    (resend,) = service.received(RESENDS)
    assert json.loads(resend["body"])["body"] == '{"by": "ed"}\n'
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen
    assert pane.stty_file.exists() and pane.flags_file.exists()


def running(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # Ended but not reaped yet (its parent has gone): not running either.
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] != "Z"


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP])
@pytest.mark.parametrize("editor_traps", ["", "trap '' TERM HUP\n"])
def test_a_signal_that_ends_the_program_ends_the_editor_too(
        pane, morvanta, service, targets, tmp_path, sig, editor_traps):
    target = targets.add(Answer(body=b"ok"))
    temporary = tmp_path / "temporary"
    temporary.mkdir()
    pid_file = tmp_path / "editor.pid"
    editor = tmp_path / "editor.sh"
    editor.write_text(f"#!/bin/sh\n{editor_traps}echo $$ > {shlex.quote(str(pid_file))}\n"
                      "while :; do sleep 0.1; done\n")
    editor.chmod(0o755)
    start_view(pane, morvanta, service, target.url,
               env={"VISUAL": str(editor), "TMPDIR": str(temporary)})
    ingest(service)
    pane.wait_for("Headers")
    pane.keys("e")
    deadline = time.monotonic() + 10
    while not pid_file.exists() or not pid_file.read_text().strip():
        assert time.monotonic() < deadline, "the editor did not start"
        time.sleep(0.05)
    editor_pid = int(pid_file.read_text())
    assert list(temporary.glob("morvanta-*.json"))
    os.kill(pane.pid(), sig)
    assert pane.exit_code(timeout=5) == 128 + sig, pane.last_screen
    assert not running(editor_pid)
    assert not list(temporary.glob("morvanta-*.json"))
    assert pane.stty_file.exists() and pane.flags_file.exists()
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "0 0"


# Mouse reports (1000, 1002, 1003, 1006, 1015), focus reports (1004) and
# bracketed paste (2004): the view uses none of them.
UNUSED_MODES = (1000, 1002, 1003, 1006, 1015, 1004, 2004)
MOUSE_FLAGS = ("#{mouse_any_flag} #{mouse_standard_flag} #{mouse_button_flag} "
               "#{mouse_all_flag} #{mouse_sgr_flag}")


def test_modes_an_editor_leaves_on_are_off_in_the_view_and_after_it(
        pane, morvanta, service, targets, tmp_path):
    target = targets.add(Answer(body=b"ok"))
    editor = tmp_path / "editor.sh"
    on = "".join(f"\\033[?{mode}h" for mode in UNUSED_MODES)
    editor.write_text(f"#!/bin/sh\nprintf '{on}'\nprintf '{{\"left\": \"on\"}}' > \"$1\"\n")
    editor.chmod(0o755)
    start_view(pane, morvanta, service, target.url, env={"VISUAL": str(editor)})
    ingest(service, body={"type": "charge.succeeded", "amount": 7})
    pane.wait_for("Headers")
    output = tmp_path / "output"
    pane.tmux("pipe-pane", "-t", "t", f"cat > {shlex.quote(str(output))}")
    pane.keys("e")
    screen = pane.wait_for("; it shows here when it arrives.")
    assert "┌ Events" in screen
    assert pane.display(MOUSE_FLAGS) == "0 0 0 0 0"
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen
    assert pane.display(MOUSE_FLAGS) == "0 0 0 0 0"
    # Focus reports and bracketed paste show in no flag of tmux: each is
    # turned off after the editor turned it on, and again at the end.
    deadline = time.monotonic() + 5
    while True:
        written = output.read_bytes() if output.exists() else b""
        after_editor = written[written.rfind(b"\x1b[?2004h") + 1:]
        off = [f"\x1b[?{mode}l".encode() for mode in UNUSED_MODES]
        if b"\x1b[?2004h" in written and all(after_editor.count(o) >= 2 for o in off):
            break
        assert time.monotonic() < deadline, written[-400:]
        time.sleep(0.1)


def test_a_resend_saved_just_before_the_quit_still_goes_out(
        pane, morvanta, service, targets, tmp_path):
    # The service takes its time to answer the resend; the view has quit
    # by then, and the program waits for the answer before it ends.
    target = targets.add(Answer(body=b"ok"))
    service.fault(method="POST", path=RESENDS, delay=1.5)
    start_view(pane, morvanta, service, target.url, env={"VISUAL": line_reader(tmp_path)})
    ingest(service, body={"type": "charge.succeeded", "amount": 7})
    pane.wait_for("Headers")
    arrived = []

    def watch():
        deadline = time.monotonic() + 20
        while not service.received(RESENDS) and time.monotonic() < deadline:
            time.sleep(0.01)
        arrived.append(time.monotonic())

    pane.keys("e")
    pane.wait_for(lambda s: "┌ Events" not in s)
    watcher = threading.Thread(target=watch)
    watcher.start()
    # The line for the editor, and the quit key at once behind it.
    pane.type('{"saved": "then quit"}')
    pane.keys("Enter", "q")
    code = pane.exit_code()
    ended = time.monotonic()
    watcher.join()
    assert code == 0, pane.last_screen
    (resend,) = service.received(RESENDS)
    assert json.loads(resend["body"])["body"] == '{"saved": "then quit"}'
    assert ended - arrived[0] > 1.0, "the program ended before the resend was answered"


@pytest.mark.parametrize("answer, outcome", [
    ({}, None),
    ({"status": 503, "detail": "the service is busy"}, "Couldn't resend evt_{}: the service is busy"),
])
def test_a_quit_with_a_resend_in_flight_says_what_it_waits_for_and_how_it_ended(
        pane, morvanta, service, targets, tmp_path, answer, outcome):
    target = targets.add(Answer(body=b"ok"))
    service.fault(method="POST", path=RESENDS, delay=5, **answer)
    start_view(pane, morvanta, service, target.url, env={"VISUAL": line_reader(tmp_path)})
    ingest(service, body={"type": "charge.succeeded", "amount": 7})
    pane.wait_for("Headers")
    event_id = re.search(r"evt_(\w+)", pane.screen()).group(1)
    pane.keys("e")
    pane.wait_for(lambda s: "┌ Events" not in s)
    pane.type('{"saved": "then quit"}')
    pane.keys("Enter", "q")
    # Said on the shell's screen while the program still waits.
    screen = pane.wait_for("Waiting for 1 resend…", timeout=10)
    assert not pane.code_file.exists(), screen
    assert pane.exit_code() == 0, pane.last_screen
    lines = [line for line in pane.last_screen.splitlines() if line.strip()]
    said = lines[lines.index("Waiting for 1 resend…") + 1:]
    assert said == ([outcome.format(event_id)] if outcome else []), pane.last_screen
    assert pane.stty_file.exists() and pane.flags_file.exists()
