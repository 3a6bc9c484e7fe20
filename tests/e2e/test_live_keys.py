"""What the live view reads from its terminal, driven through tmux: only keys
change anything (mouse and focus reports, bracketed pastes and replies to
queries of the terminal are read whole and dropped, even split by a slow
link), a key split by a slow link is one key, Alt with a key is that key
and Esc Esc is Esc, the keys typed after the one that starts the editor are
the editor's, and a long paste into the filter is taken at once."""
from __future__ import annotations

import json
import shutil
import time

import pytest

from listen_support import Answer, targets  # noqa: F401
from test_live_view import Pane, detail, ingest, start_view

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")

RESENDS = "/api/projects/prj_shop/environments/env_dev/events/*/resend"
REPLAYS = "/api/projects/prj_shop/environments/env_dev/events/*/replays"


@pytest.fixture
def pane(tmp_path):
    p = Pane(tmp_path)
    yield p
    p.close()


def send_bytes(pane, data: bytes):
    """Writes `data` to the program as the terminal would, byte for byte."""
    pane.tmux("send-keys", "-t", "t", "-H", *(f"{b:02x}" for b in data))


def line_editor(tmp_path):
    """An editor that reads its text from the terminal, one line."""
    editor = tmp_path / "editor.sh"
    editor.write_text('#!/bin/sh\nIFS= read -r line || exit 7\nprintf "%s" "$line" > "$1"\n')
    editor.chmod(0o755)
    return str(editor)


# What a terminal sends besides keys: mouse reports (SGR, and X10 with its
# three bytes, here a click at column 81 whose column byte is `q`), focus
# reports, replies to queries (OSC 11, the background colour, ended by ST
# or BEL; DCS; APC), and keys the view does not know.
NOT_KEYS = [
    b"\x1b[<0;11;3M", b"\x1b[<0;11;3m", b"\x1b[<35;81;3M",
    b"\x1b[M q#", b"\x1b[M#q#",
    b"\x1b[I", b"\x1b[O",
    b"\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\", b"\x1b]11;rgb:ffff/ffff/ffff\x07",
    b"\x1bP1$r0;1m\x1b\\", b"\x1b_Gi=1;OK\x1b\\",
    b"\x1b[1;5A", b"\x1b[15~", b"\x1b[200~q/e1\x1b[201~",
]


@pytest.mark.parametrize("term", ["xterm-256color", "tmux-256color"])
def test_input_that_is_no_key_changes_nothing(pane, morvanta, service, targets, tmp_path, term):
    target = targets.add(Answer(body=b"ok"))
    start_view(pane, morvanta, service, target.url,
               env={"TERM": term, "VISUAL": line_editor(tmp_path)})
    ingest(service)
    pane.wait_for("Headers")
    for data in NOT_KEYS:
        send_bytes(pane, data)
    send_bytes(pane, b"".join(NOT_KEYS))
    # Had any of it been read as keys, the view would have quit, or "/"
    # would land in a filter line already open.
    pane.keys("/")
    pane.type("zz")
    screen = pane.wait_for("filter: zz_   Enter to apply, Esc to close")
    assert "┌ Events" in screen
    pane.keys("Escape")
    pane.wait_for("/ filter (zz)")
    assert len(target.received) == 1  # the delivery alone
    assert service.received(REPLAYS) == [] and service.received(RESENDS) == []
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


def test_a_cursor_key_split_by_a_slow_link_is_one_key(pane, morvanta, service, targets):
    target = targets.add(Answer(body=b"ok"))
    start_view(pane, morvanta, service, target.url)
    ingest(service, event_type="charge.succeeded")
    pane.wait_for("charge.succeeded")
    ingest(service, event_type="invoice.paid")
    pane.wait_for("invoice.paid")
    pane.keys("Home")
    pane.wait_for(lambda s: detail(s)[1].startswith("stripe  invoice.paid"))
    # The pause is tmux's own, between the two writes: starting a tmux
    # client in between can take longer than the pause on a busy machine.
    pane.tmux("send-keys", "-t", "t", "-H", "1b", ";", "run-shell", "-d", "0.06", ";",
              "send-keys", "-t", "t", "-H", "5b", "42")
    screen = pane.wait_for(lambda s: detail(s)[1].startswith("stripe  charge.succeeded"))
    assert "q quit" in screen
    time.sleep(0.5)
    assert "┌ Events" in pane.screen() and not pane.code_file.exists()
    # Esc alone still quits, once nothing has followed it for a while.
    send_bytes(pane, b"\x1b")
    assert pane.exit_code() == 0, pane.last_screen


@pytest.mark.parametrize("burst, typed, body", [
    ('e{"typed": 1}', "", '{"typed": 1}'),   # the line typed ahead, Enter once it is up
    ("ee", "", "e"),                        # the second e is the editor's
])
def test_keys_typed_after_the_editor_key_are_the_editors(pane, morvanta, service, targets,
                                                         tmp_path, burst, typed, body):
    target = targets.add(Answer(body=b"ok"))
    start_view(pane, morvanta, service, target.url, env={"VISUAL": line_editor(tmp_path)})
    ingest(service, body={"type": "charge.succeeded", "amount": 7})
    pane.wait_for("Headers")
    pane.type(burst)
    pane.wait_for(lambda s: "┌ Events" not in s)
    if typed:
        pane.type(typed)
    pane.keys("Enter")
    screen = pane.wait_for("; it shows here when it arrives.")
    assert "Resent as evt_" in screen and "┌ Events" in screen
    time.sleep(0.5)
    (resend,) = service.received(RESENDS)
    assert json.loads(resend["body"])["body"] == body
    assert "┌ Events" in pane.screen() and not pane.code_file.exists()
    # The view reads its keys again, without waiting for one more.
    pane.keys("/")
    pane.wait_for("filter: _   Enter to apply, Esc to close", timeout=5)
    pane.keys("Escape")
    pane.wait_for("q quit")
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


def test_a_long_paste_into_the_filter_is_taken_at_once(pane, morvanta, service, targets,
                                                      tmp_path):
    target = targets.add(Answer(body=b"ok"))
    start_view(pane, morvanta, service, target.url)
    for _ in range(3):
        ingest(service)
    pane.wait_for("Headers")
    pane.keys("/")
    pane.wait_for("filter: _")
    paste = tmp_path / "paste"
    paste.write_text("abcdefghi " * 3000)  # 30,000 characters
    pane.tmux("load-buffer", "-b", "paste", str(paste))
    pane.tmux("paste-buffer", "-b", "paste", "-t", "t", "-d")
    pane.keys("Enter")
    # The whole paste is the filter, and the key after it is taken.
    pane.wait_for("/ filter (abcdefghi", timeout=60)
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


def send_bytes_apart(pane, first: bytes, pause: float, then: bytes):
    """Writes `first`, then `then` `pause` seconds later (tmux's own pause,
    between the two writes)."""
    pane.tmux("send-keys", "-t", "t", "-H", *(f"{b:02x}" for b in first), ";",
              "run-shell", "-d", str(pause), ";",
              "send-keys", "-t", "t", "-H", *(f"{b:02x}" for b in then))


def test_a_bracketed_paste_changes_nothing(pane, morvanta, service, targets, tmp_path):
    first, second = targets.add(Answer(body=b"ok")), targets.add(Answer(body=b"ok"))
    start_view(pane, morvanta, service, first.url, second.url,
               env={"VISUAL": line_editor(tmp_path)})
    ingest(service)
    pane.wait_for("Headers")
    pane.keys("r")
    pane.wait_for("Replay #1 sent; its answer shows here as a new attempt.")
    # As a terminal in bracketed paste mode (which some program left on)
    # sends pasted text: no key of it counts, and not even the notice goes.
    send_bytes(pane, b"\x1b[200~qr1e2\x1b[201~")
    send_bytes(pane, b"\x1b[200~q")
    send_bytes_apart(pane, b"r1\x1b[20", 0.3, b"1~")
    time.sleep(1)
    screen = pane.screen()
    assert "Replay #1 sent; its answer shows here as a new attempt." in screen, screen
    assert "┌ Events" in screen and not pane.code_file.exists()
    assert len(service.received(REPLAYS)) == 1 and service.received(RESENDS) == []
    assert len(first.received) == 1 and len(second.received) == 1  # the delivery alone
    # In the filter line too, a paste is nothing typed.
    pane.keys("/")
    pane.type("ab")
    send_bytes(pane, b"\x1b[200~cd\x1b[201~")
    pane.type("e")
    pane.wait_for("filter: abe_   Enter to apply, Esc to close")
    pane.keys("Enter")
    pane.wait_for("/ filter (abe)")
    # The keys that came after the pastes were read, so the pastes were
    # too: still nothing sent.
    assert len(service.received(REPLAYS)) == 1 and service.received(RESENDS) == []
    assert len(first.received) == 1 and len(second.received) == 1
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


@pytest.mark.parametrize("way", ["one write", "100 ms apart"])
def test_esc_esc_is_esc(pane, morvanta, service, way):
    start_view(pane, morvanta, service, "3000", wait_for="q quit")

    def esc_esc():
        if way == "one write":
            send_bytes(pane, b"\x1b\x1b")
        else:
            send_bytes_apart(pane, b"\x1b", 0.1, b"\x1b")

    # In the filter line, one Esc: the filter closes, and the view stays.
    pane.keys("/")
    pane.type("ab")
    pane.wait_for("filter: ab_")
    esc_esc()
    pane.wait_for("/ filter (ab)")
    time.sleep(0.5)
    assert "┌ Events" in pane.screen() and not pane.code_file.exists()
    # In the list, Esc quits.
    esc_esc()
    assert pane.exit_code(timeout=5) == 0, pane.last_screen


@pytest.mark.parametrize("alt_key", [b"\x1bq", b"\x1b\x03"])
def test_alt_with_the_quit_key_quits(pane, morvanta, service, alt_key):
    start_view(pane, morvanta, service, "3000", wait_for="q quit")
    send_bytes(pane, alt_key)
    assert pane.exit_code(timeout=5) == 0, pane.last_screen


def test_alt_r_replays_the_selected_event(pane, morvanta, service, targets):
    target = targets.add(Answer(body=b"ok"))
    start_view(pane, morvanta, service, target.url)
    ingest(service)
    pane.wait_for("Headers")
    send_bytes(pane, b"\x1br")
    pane.wait_for("Replay #1 sent; its answer shows here as a new attempt.")
    assert len(service.received(REPLAYS)) == 1
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


@pytest.mark.parametrize("alt_key", [b"\x1bP", b"\x1b]", b"\x1bX", b"\x1b^", b"\x1b_"])
def test_keys_typed_after_alt_with_a_string_introducer_count(pane, morvanta, service, alt_key):
    # Alt+Shift+P is ESC P, which also begins a terminal's reply (DCS): a
    # reply comes whole, so it is the key; whatever it is, the keys after it
    # are swallowed for a while only.
    start_view(pane, morvanta, service, "3000", wait_for="q quit")
    send_bytes(pane, alt_key)
    started = time.monotonic()
    while not pane.code_file.exists():
        assert time.monotonic() - started < 4, f"q did not quit after {alt_key!r}"
        time.sleep(0.4)
        pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen


def test_the_rest_of_a_reply_split_by_a_slow_link_is_no_keys(pane, morvanta, service, targets):
    first, second = targets.add(Answer(body=b"ok")), targets.add(Answer(body=b"ok"))
    start_view(pane, morvanta, service, first.url, second.url)
    ingest(service)
    pane.wait_for("Headers")
    # A reply to a query of the terminal (its attributes), split: its digits
    # would send the selected event to the second target.
    send_bytes_apart(pane, b"\x1b[?6", 0.35, b"2;22c")
    time.sleep(1)
    screen = pane.screen()
    assert "Sending" not in screen and "(sent from here" not in screen, screen
    assert len(second.received) == 1  # the delivery alone
    assert "┌ Events" in screen and not pane.code_file.exists()
    # The keys after it count.
    pane.keys("2")
    pane.wait_for("(sent from here, not")
    assert len(second.received) == 2
    pane.keys("q")
    assert pane.exit_code() == 0, pane.last_screen
