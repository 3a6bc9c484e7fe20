"""The live view when memory runs out: the view gives the terminal back with
nothing that allocates (the terminal library's own teardown allocates, and
crashes when it cannot), then the program ends by its fatal end: one line,
"morvanta: fatal error: std::bad_alloc", and status 101. And when only the
terminal library's memory has run out, the view ends as asked (q, an
interrupt, an end), never by a crash in that teardown, which no end runs.
The stand-in is a preloaded allocator (tests/stand_in_allocator/no_memory.c,
built beside the program) that fails every allocation, or every one of some
libraries, once a file of the test's exists, after as many more as the test
chooses.

The sanitizers' allocator comes before any preloaded one: under them there is
nothing to test here."""
from __future__ import annotations

import os
import re
import signal
import subprocess
import time

import pytest

from conftest import BIN
from listen_support import sign_in
from test_live_view import pane  # noqa: F401  (a fixture)

STAND_IN = BIN.parent / "libmorvanta_no_memory.so"


def sanitized() -> bool:
    linked = subprocess.run(["ldd", str(BIN)], capture_output=True, text=True, check=True).stdout
    return re.search(r"^\s*lib[a-z]*san\.so", linked, re.M) is not None


pytestmark = pytest.mark.skipif(sanitized(), reason="a sanitizer's allocator comes first")


def typed_until_it_ends(pane, timeout=20) -> int:
    """Types in the filter line, a key at a time, until the program ends:
    each key has the view allocate (the filter's text, a frame). Gives the
    exit status."""
    pane.keys("/")
    deadline = time.monotonic() + timeout
    while not pane.code_file.exists():
        if time.monotonic() > deadline:
            raise AssertionError("listen did not end\n" + pane.screen())
        pane.type("a")
        time.sleep(0.05)
    return pane.exit_code()


# From the first allocation after the file appears on, and from later ones:
# the first that fails is the view's, wherever it is in a turn.
@pytest.mark.parametrize("after", [0, 1, 5, 20, 60, 200])
def test_memory_that_runs_out_in_the_view_ends_it_by_the_fatal_end(pane, morvanta, service,
                                                                   tmp_path, after):
    assert STAND_IN.exists(), f"build the stand-in first: {STAND_IN} is missing"
    sign_in(morvanta, service)
    no_memory = tmp_path / "no-memory"
    # Preloaded for the program alone, not for the pane's shell, which checks
    # the terminal afterwards; and no core of a crash.
    pane.start(morvanta, ["--server", service.url, "listen", "--forward", "3000"],
               prefix=("prlimit", "--core=0", "env", f"LD_PRELOAD={STAND_IN}",
                       f"MORVANTA_TEST_NO_MEMORY_FILE={no_memory}",
                       f"MORVANTA_TEST_NO_MEMORY_AFTER={after}"))
    pane.wait_for("connected")
    pane.wait_for("No events yet. Waiting for some...")
    no_memory.touch()
    assert typed_until_it_ends(pane) == 101, pane.last_screen
    assert "morvanta: fatal error: std::bad_alloc\n" in pane.last_screen
    assert pane.stty_file.exists(), "the terminal modes were not restored"
    assert pane.flags_file.exists(), "the terminal's file status flags were changed"
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "0 0"
    assert "┌ Events" not in pane.last_screen


# The terminal library's own allocations: named by its files (ncursesw and
# the terminfo library beneath it).
TERMINAL_LIBRARY = "libncursesw.so,libtinfo.so"


@pytest.mark.parametrize("end, code", [("q", 0), (signal.SIGINT, 0),
                                       (signal.SIGTERM, 128 + signal.SIGTERM)],
                         ids=["q", "SIGINT", "SIGTERM"])
def test_the_view_ends_as_asked_with_the_terminal_librarys_memory_gone(pane, morvanta, service,
                                                                        tmp_path, end, code):
    # Every allocation of the terminal library fails from the moment the view
    # is up: its teardown, which goes on as if none could fail, must not run.
    sign_in(morvanta, service)
    no_memory = tmp_path / "no-memory"
    pane.start(morvanta, ["--server", service.url, "listen", "--forward", "3000"],
               prefix=("prlimit", "--core=0", "env", f"LD_PRELOAD={STAND_IN}",
                       f"MORVANTA_TEST_NO_MEMORY_FILE={no_memory}",
                       f"MORVANTA_TEST_NO_MEMORY_IN={TERMINAL_LIBRARY}"))
    pane.wait_for("No events yet. Waiting for some...")
    no_memory.touch()
    if end == "q":
        pane.keys("q")
    else:
        os.kill(pane.pid(), end)
    assert pane.exit_code() == code, pane.last_screen
    assert pane.stty_file.exists(), "the terminal modes were not restored"
    assert pane.flags_file.exists(), "the terminal's file status flags were changed"
    assert pane.display("#{alternate_on} #{keypad_cursor_flag}") == "0 0"
    assert "┌ Events" not in pane.last_screen
