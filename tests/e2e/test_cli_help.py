"""Help and version texts of the command line, byte for byte.

The expected texts live in golden/: NAME.short.txt is a command's `-h`,
NAME.full.txt its `--help` where that differs (commands with a long text),
*.styled.txt the same with the parser's styling on."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

GOLDEN = Path(__file__).resolve().parent / "golden"


def golden(name: str) -> str:
    return (GOLDEN / name).read_text(encoding="utf-8")


# (command line, golden file). Without a long text `--help` is the short help;
# `help NAME...` always prints the full help.
HELP_CASES = [
    (["--help"], "top.txt"),
    (["-h"], "top.txt"),
    (["help"], "top.txt"),
    (["listen", "-h"], "listen.short.txt"),
    (["listen", "--help"], "listen.full.txt"),
    (["help", "listen"], "listen.full.txt"),
    (["replay", "-h"], "replay.short.txt"),
    (["replay", "--help"], "replay.full.txt"),
    (["help", "replay"], "replay.full.txt"),
    (["trigger", "-h"], "trigger.short.txt"),
    (["trigger", "--help"], "trigger.full.txt"),
    (["help", "trigger"], "trigger.full.txt"),
    (["events", "-h"], "events.txt"),
    (["events", "--help"], "events.txt"),
    (["events", "help"], "events.txt"),
    (["help", "events"], "events.txt"),
    (["sources", "-h"], "sources.txt"),
    (["sources", "--help"], "sources.txt"),
    (["sources", "help"], "sources.txt"),
    (["events", "help", "list"], "events_list.short.txt"),
    (["help", "events", "get"], "events_get.short.txt"),
    (["sources", "help", "create"], "sources_create.short.txt"),
    (["help", "help"], "help_command.txt"),
    # global options anywhere before the help flag
    (["--project", "p", "listen", "--env", "e", "-h"], "listen.short.txt"),
    (["events", "list", "--color", "never", "--help"], "events_list.short.txt"),
]
for name in ["login", "logout", "whoami", "completion"]:
    HELP_CASES += [([name, "-h"], f"{name}.short.txt"), ([name, "--help"], f"{name}.short.txt"),
                   (["help", name], f"{name}.short.txt")]
for group, name in [("events", "list"), ("events", "get"), ("sources", "list"),
                    ("sources", "create")]:
    HELP_CASES += [([group, name, "-h"], f"{group}_{name}.short.txt"),
                   ([group, name, "--help"], f"{group}_{name}.short.txt")]


@pytest.mark.parametrize("args,name", HELP_CASES, ids=[" ".join(a) for a, _ in HELP_CASES])
def test_help_on_stdout(morvanta, args, name):
    r = morvanta(*args)
    assert (r.code, r.err) == (0, "")
    assert r.out == golden(name)


def test_every_golden_is_used_and_hides_api_url():
    used = {name for _, name in HELP_CASES}
    plain = {p.name for p in GOLDEN.glob("*.txt") if ".styled." not in p.name}
    assert plain == used
    for name in plain:
        assert "api-url" not in golden(name)


@pytest.mark.parametrize("args,name", [
    ([], "top.txt"),
    (["events"], "events.txt"),
    (["sources"], "sources.txt"),
    # global options before the group do not count as something given to it
    (["--project", "p", "events"], "events.txt"),
    (["--color", "never", "sources"], "sources.txt"),
])
def test_nothing_given_shows_help_on_stderr(morvanta, args, name):
    r = morvanta(*args)
    assert (r.code, r.out) == (2, "")
    assert r.err == golden(name)


def with_env_values(text: str, values: dict[str, str]) -> str:
    for var, value in values.items():
        text = text.replace(f"[env: {var}=]", f"[env: {var}={value}]")
    return text


ENV_VALUES = {"MORVANTA_SERVER": "http://localhost:4000", "MORVANTA_PROJECT": "acme",
              "MORVANTA_ENV": "staging"}


@pytest.mark.parametrize("args,name", [
    (["--help"], "top.txt"),
    (["listen", "-h"], "listen.short.txt"),
    (["replay", "--help"], "replay.full.txt"),
    (["events", "list", "-h"], "events_list.short.txt"),
])
def test_help_shows_the_current_environment_values(morvanta, args, name):
    r = morvanta(*args, env={**ENV_VALUES, "MORVANTA_API_URL": "http://api.local"})
    assert r.code == 0
    expected = with_env_values(golden(name), ENV_VALUES)
    assert expected != golden(name)
    assert r.out == expected
    assert "api.local" not in r.out


def test_environment_variable_set_but_empty_shows_empty(morvanta):
    r = morvanta("whoami", "-h", env={"MORVANTA_PROJECT": ""})
    assert r.out == golden("whoami.short.txt")


@pytest.mark.parametrize("args", [["--version"], ["-V"], ["--project", "x", "-V"],
                                  ["-V", "bogus"], ["--version", "listen"]])
def test_version(morvanta, args):
    r = morvanta(*args)
    assert (r.code, r.out, r.err) == (0, "morvanta 0.2.0\n", "")


def test_program_name_in_usage_is_the_invoked_name(morvanta, tmp_path):
    binary = Path(os.environ.get("MORVANTA_BIN",
                                 Path(__file__).resolve().parents[2] / "build" / "release" / "morvanta"))
    link = tmp_path / "mv-client"
    link.symlink_to(binary.resolve())
    p = subprocess.run([str(link), "logout", "-h"], env=morvanta.env, capture_output=True,
                       timeout=60)
    assert p.returncode == 0
    expected = golden("logout.short.txt").replace("Usage: morvanta logout", "Usage: mv-client logout")
    assert p.stdout.decode() == expected
    # The version names the program, not the file it was started as.
    p = subprocess.run([str(link), "--version"], env=morvanta.env, capture_output=True, timeout=60)
    assert p.stdout == b"morvanta 0.2.0\n"


# --- styling ------------------------------------------------------------------

STYLED_CASES = [
    (["--help"], "top"),
    (["listen", "-h"], "listen.short"),
    (["replay", "--help"], "replay.full"),
    (["events", "help"], "events"),
    (["sources", "create", "-h"], "sources_create.short"),
]


@pytest.mark.parametrize("args,name", STYLED_CASES)
def test_styled_when_forced(morvanta, args, name):
    r = morvanta(*args, env={"CLICOLOR_FORCE": "1"})
    assert r.code == 0
    assert r.out == golden(f"{name}.styled.txt")
    assert strip_styles(r.out) == golden(f"{name}.txt")


def strip_styles(text: str) -> str:
    import re
    return re.sub("\x1b\\[[0-9;]*m", "", text)


def test_styled_goldens_have_only_the_parser_styles():
    import re
    for path in GOLDEN.glob("*.styled.txt"):
        codes = set(re.findall("\x1b\\[([0-9;]*)m", path.read_text()))
        assert codes == {"0", "1", "4"}, path.name


@pytest.mark.parametrize("env,styled", [
    ({"TERM": "xterm-256color"}, True),
    ({"TERM": None}, True),
    ({"TERM": "dumb"}, False),
    ({"TERM": "xterm", "NO_COLOR": "1"}, False),
    ({"TERM": "xterm", "NO_COLOR": "1", "CLICOLOR_FORCE": "1"}, False),
    ({"TERM": "xterm", "NO_COLOR": ""}, True),
    ({"TERM": "xterm", "CLICOLOR": "0"}, False),
    ({"TERM": "xterm", "CLICOLOR": "1"}, True),
    ({"TERM": "dumb", "CLICOLOR_FORCE": "1"}, True),
])
def test_styling_follows_the_terminal_and_the_environment(morvanta, env, styled):
    r = morvanta.pty("listen", "-h", env=env, stderr_tty=False)
    assert r.code == 0
    assert r.out == golden("listen.short.styled.txt" if styled else "listen.short.txt")


def test_help_piped_is_plain_even_on_a_colour_terminal(morvanta):
    r = morvanta("listen", "-h", env={"TERM": "xterm-256color"})
    assert r.out == golden("listen.short.txt")


def test_color_option_does_not_style_the_parser_output(morvanta):
    r = morvanta("--color", "always", "listen", "-h")
    assert r.out == golden("listen.short.txt")
    r = morvanta.pty("--color", "never", "listen", "-h", env={"TERM": "xterm"}, stderr_tty=False)
    assert r.out == golden("listen.short.styled.txt")


def test_help_shown_for_nothing_given_is_styled_by_stderr(morvanta):
    r = morvanta.pty("events", env={"TERM": "xterm"}, stdout_tty=False)
    assert r.code == 2
    assert r.err == golden("events.styled.txt")
    r = morvanta.pty("events", env={"TERM": "xterm"}, stderr_tty=False)
    assert r.err == golden("events.txt")
