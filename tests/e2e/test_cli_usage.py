"""Usage errors of the command line: exact standard error, exit code 2, and
nothing on standard output; and command lines the parser accepts."""
from __future__ import annotations

import re

import pytest

COMMANDS = "listen, login, logout, whoami, completion, events, sources, replay, trigger, help"
FORWARD = "--forward <URL[,source=S][,event-type=T]>"

TOP = "Usage: morvanta [OPTIONS] <COMMAND>"
LISTEN = "Usage: morvanta listen [OPTIONS] [TARGET]"
LOGIN = "Usage: morvanta login [OPTIONS]"
LOGOUT = "Usage: morvanta logout [OPTIONS]"
WHOAMI = "Usage: morvanta whoami [OPTIONS]"
COMPLETION = "Usage: morvanta completion [OPTIONS] <SHELL>"
EVENTS = "Usage: morvanta events [OPTIONS] <COMMAND>"
EVENTS_LIST = "Usage: morvanta events list [OPTIONS]"
EVENTS_GET = "Usage: morvanta events get [OPTIONS] <ID>"
SOURCES = "Usage: morvanta sources [OPTIONS] <COMMAND>"
SOURCES_LIST = "Usage: morvanta sources list [OPTIONS]"
SOURCES_CREATE = "Usage: morvanta sources create [OPTIONS] <NAME>"
REPLAY = "Usage: morvanta replay [OPTIONS] [EVENT]"
TRIGGER = "Usage: morvanta trigger [OPTIONS] [PROVIDER] [EVENT_TYPE]"


def error(message: str, usage: str | None = None, tips: tuple[str, ...] = ()) -> str:
    text = "error: " + message
    if tips:
        text += "\n\n" + "\n".join("  tip: " + tip for tip in tips)
    if usage:
        text += "\n\n" + usage
    return text + "\n\nFor more information, try '--help'.\n"


def unexpected(word: str, usage: str, tip: str | None = None) -> str:
    return error(f"unexpected argument '{word}' found", usage, (tip,) if tip else ())


def pass_tip(word: str) -> str:
    return f"to pass '{word}' as a value, use '-- {word}'"


def required(*names: str) -> str:
    return "the following required arguments were not provided:" + "".join(
        f"\n  {name}" for name in names)


def twice(arg: str) -> str:
    return f"the argument '{arg}' cannot be used multiple times"


def subcommand_required(name: str, subcommands: str) -> str:
    return (f"'{name}' requires a subcommand but one was not provided\n"
            f"  [subcommands: {subcommands}]")


COLORS = "  [possible values: auto, always, never]"
SHELLS = "  [possible values: bash, elvish, fish, powershell, zsh]"


# (id, command line, extra environment, standard error)
CASES = [
    # --- the top level
    ("no command after an option", ["--color", "never"], {},
     error(subcommand_required("morvanta", COMMANDS), TOP)),
    ("no command, a variable set", [], {"MORVANTA_PROJECT": "acme"},
     error(subcommand_required("morvanta", COMMANDS), TOP)),
    ("no command, an empty variable set", [], {"MORVANTA_ENV": ""},
     error(subcommand_required("morvanta", COMMANDS), TOP)),
    ("unknown command", ["xyzzy"], {}, error("unrecognized subcommand 'xyzzy'", TOP)),
    # 0.7 exactly in exact arithmetic, just above it in the computed one
    ("unknown command at the threshold", ["bogus"], {},
     error("unrecognized subcommand 'bogus'", TOP, ("a similar subcommand exists: 'logout'",))),
    ("unknown command, similar", ["whoam"], {},
     error("unrecognized subcommand 'whoam'", TOP,
           ("a similar subcommand exists: 'whoami'",))),
    ("unknown command, several similar", ["log"], {},
     error("unrecognized subcommand 'log'", TOP,
           ("a similar subcommand exists: 'login'",))),
    ("command names are case-sensitive", ["Listen"], {},
     error("unrecognized subcommand 'Listen'", TOP,
           ("a similar subcommand exists: 'listen'",))),
    ("no abbreviations", ["comp"], {},
     error("unrecognized subcommand 'comp'", TOP, ("a similar subcommand exists: 'completion'",))),
    ("unknown option", ["--bogus"], {}, unexpected("--bogus", TOP)),
    ("unknown option, similar", ["--projet", "x", "whoami"], {},
     unexpected("--projet", "Usage: morvanta --project <PROJECT> <COMMAND>",
                "a similar argument exists: '--project'")),
    ("unknown option of a later command", ["--no-browsr", "login"], {},
     unexpected("--no-browsr", TOP, "'login --no-browser' exists")),
    ("no short form", ["-p", "x"], {}, unexpected("-p", TOP)),
    ("bad colour", ["--color", "Always", "whoami"], {},
     error(f"invalid value 'Always' for '--color <WHEN>'\n{COLORS}\n\n"
           "  tip: a similar value exists: 'always'")),
    ("bad colour, nothing similar", ["--color=rainbow", "whoami"], {},
     error(f"invalid value 'rainbow' for '--color <WHEN>'\n{COLORS}")),
    ("colour without a value", ["whoami", "--color"], {},
     error(f"a value is required for '--color <WHEN>' but none was supplied\n{COLORS}")),
    ("colour with an empty value", ["--color=", "whoami"], {},
     error(f"a value is required for '--color <WHEN>' but none was supplied\n{COLORS}")),
    ("server without a value", ["--server"], {},
     error("a value is required for '--server <SERVER>' but none was supplied")),
    ("a value beginning with a hyphen", ["--project", "-x", "whoami"], {},
     unexpected("-x", TOP)),
    ("a missing value before the next option", ["--project", "--env", "e", "whoami"], {},
     error("a value is required for '--project <PROJECT>' but none was supplied")),
    ("a command's name as an option's value", ["--project", "events", "list"], {},
     error("unrecognized subcommand 'list'", TOP, ("a similar subcommand exists: 'listen'",))),
    ("a nested command's name as an option's value", ["events", "--env", "list"], {},
     error(subcommand_required("morvanta events", "list, get, help"), EVENTS)),
    ("global twice at one level", ["--server", "a", "--server", "b", "whoami"], {},
     error(twice("--server <SERVER>"), TOP)),
    ("global twice after the command", ["whoami", "--env", "a", "--env", "b"], {},
     error(twice("--env <ENVIRONMENT>"), WHOAMI)),
    ("hidden option twice", ["--api-url", "a", "--api-url", "b", "whoami"], {},
     error(twice("--api-url <API_URL>"), TOP)),
    ("version after a command", ["events", "--version"], {},
     unexpected("--version", EVENTS)),
    ("short version after a command", ["listen", "-V"], {},
     unexpected("-V", LISTEN, pass_tip("-V"))),
    ("not UTF-8, a command", [b"\xff"], {},
     error("unrecognized subcommand '\ufffd'", TOP)),
    ("not UTF-8, a global value", ["--project", b"a\xffb", "whoami"], {},
     error("invalid UTF-8 was detected in one or more arguments", TOP)),
    ("not UTF-8, a variable", ["whoami"], {"MORVANTA_PROJECT": "\udcff"},
     error("invalid UTF-8 was detected in one or more arguments", WHOAMI)),

    # --- listen, login, logout, whoami, completion
    ("target with forward", ["listen", "3000", "--forward", "8080"], {},
     error(f"the argument '[TARGET]' cannot be used with '{FORWARD}'",
           "Usage: morvanta listen <TARGET>")),
    ("new with forward", ["listen", "--new", "--forward", "8080"], {},
     error(f"the argument '--new' cannot be used with '{FORWARD}'",
           "Usage: morvanta listen --new [TARGET]")),
    ("forward with target", ["listen", "--forward", "8080", "3000"], {},
     error(f"the argument '{FORWARD}' cannot be used with '[TARGET]'",
           f"Usage: morvanta listen {FORWARD} [TARGET]")),
    ("forward with target and new", ["listen", "--forward", "8080", "3000", "--new"], {},
     error(f"the argument '{FORWARD}' cannot be used with:\n  [TARGET]\n  --new",
           f"Usage: morvanta listen {FORWARD} [TARGET]")),
    ("plain twice", ["listen", "--plain", "--plain"], {}, error(twice("--plain"), LISTEN)),
    ("no-browser twice", ["login", "--no-browser", "--no-browser"], {},
     error(twice("--no-browser"), LOGIN)),
    ("completion without a shell", ["completion"], {},
     error(required("<SHELL>"), "Usage: morvanta completion <SHELL>")),
    ("completion without a shell, an option given", ["completion", "--project", "p"], {},
     error(required("<SHELL>"), "Usage: morvanta completion --project <PROJECT> <SHELL>")),
    ("completion with a capital", ["completion", "Bash"], {},
     error(f"invalid value 'Bash' for '<SHELL>'\n{SHELLS}\n\n"
           "  tip: a similar value exists: 'bash'")),
    ("completion with PowerShell", ["completion", "PowerShell"], {},
     error(f"invalid value 'PowerShell' for '<SHELL>'\n{SHELLS}\n\n"
           "  tip: a similar value exists: 'powershell'")),
    ("completion with an unknown shell", ["completion", "cmd"], {},
     error(f"invalid value 'cmd' for '<SHELL>'\n{SHELLS}")),
    ("completion with a shell close to several", ["completion", "ksh"], {},
     error(f"invalid value 'ksh' for '<SHELL>'\n{SHELLS}\n\n"
           "  tip: a similar value exists: 'zsh'")),
    ("completion with a blank", ["completion", " bash"], {},
     error(f"invalid value ' bash' for '<SHELL>'\n{SHELLS}\n\n"
           "  tip: a similar value exists: 'bash'")),
    ("completion with two shells", ["completion", "bash", "zsh"], {},
     unexpected("zsh", COMPLETION)),
    ("listen with two targets", ["listen", "3000", "4000"], {}, unexpected("4000", LISTEN)),
    ("a word after logout", ["logout", "now"], {}, unexpected("now", LOGOUT)),
    ("a word after whoami", ["whoami", "me"], {}, unexpected("me", WHOAMI)),
    ("an unknown option of listen", ["listen", "--bogus"], {},
     unexpected("--bogus", LISTEN, pass_tip("--bogus"))),
    ("an unknown short option of listen", ["listen", "-x"], {},
     unexpected("-x", LISTEN, pass_tip("-x"))),
    ("a similar option of listen", ["listen", "--forwad", "3000"], {},
     unexpected("--forwad", f"Usage: morvanta listen {FORWARD} [TARGET]",
                "a similar argument exists: '--forward'")),
    ("an unknown option of logout", ["logout", "--bogus"], {}, unexpected("--bogus", LOGOUT)),
    ("a flag with a value", ["listen", "--plain=yes"], {},
     error("unexpected value 'yes' for '--plain' found; no more were expected",
           "Usage: morvanta listen --plain [TARGET]")),
    ("not UTF-8, a target", ["listen", b"\xfe3000"], {},
     error("invalid UTF-8 was detected in one or more arguments", LISTEN)),
    ("not UTF-8, a shell", ["completion", b"ba\xffsh"], {},
     error(f"invalid value 'ba\ufffdsh' for '<SHELL>'\n{SHELLS}\n\n"
           "  tip: a similar value exists: 'bash'")),
    ("not UTF-8, an option name", ["listen", b"--pl\xffin"], {},
     unexpected("--pl\ufffdin", "Usage: morvanta listen --plain [TARGET]",
                "a similar argument exists: '--plain'")),

    # --- events, sources, replay, trigger
    ("events with an option after it", ["events", "--project", "p"], {},
     error(subcommand_required("morvanta events", "list, get, help"), EVENTS)),
    ("events with a variable set", ["events"], {"MORVANTA_PROJECT": "acme"},
     error(subcommand_required("morvanta events", "list, get, help"), EVENTS)),
    ("sources with a variable set", ["sources"], {"MORVANTA_SERVER": "http://x"},
     error(subcommand_required("morvanta sources", "list, create, help"), SOURCES)),
    ("events with an unknown command", ["events", "show"], {},
     error("unrecognized subcommand 'show'", EVENTS)),
    ("sources with a similar command", ["sources", "lsit"], {},
     error("unrecognized subcommand 'lsit'", SOURCES,
           ("a similar subcommand exists: 'list'",))),
    ("help for an unknown command", ["help", "bogus"], {},
     error("unrecognized subcommand 'bogus'", TOP)),
    ("help for an unknown nested command", ["help", "events", "show"], {},
     error("unrecognized subcommand 'show'", EVENTS)),
    ("events get without an ID", ["events", "get"], {},
     error(required("<ID>"), "Usage: morvanta events get <ID>")),
    ("events get without an ID, json given", ["events", "get", "--json"], {},
     error(required("<ID>"), "Usage: morvanta events get --json <ID>")),
    ("sources create without a name", ["sources", "create"], {},
     error(required("<NAME>"), "Usage: morvanta sources create <NAME>")),
    ("trigger with a provider only", ["trigger", "stripe"], {},
     error(required("<EVENT_TYPE>"), "Usage: morvanta trigger <PROVIDER> <EVENT_TYPE>")),
    ("limit negative, attached", ["events", "list", "--limit=-1"], {},
     error("invalid value '-1' for '--limit <LIMIT>': invalid digit found in string")),
    ("limit negative, a word of its own", ["events", "list", "--limit", "-1"], {},
     unexpected("-1", EVENTS_LIST)),
    ("limit not a number", ["events", "list", "--limit", "5x"], {},
     error("invalid value '5x' for '--limit <LIMIT>': invalid digit found in string")),
    ("limit with a blank", ["events", "list", "--limit", " 5"], {},
     error("invalid value ' 5' for '--limit <LIMIT>': invalid digit found in string")),
    ("limit empty", ["events", "list", "--limit="], {},
     error("invalid value '' for '--limit <LIMIT>': cannot parse integer from empty string")),
    ("limit too large", ["events", "list", "--limit", "18446744073709551616"], {},
     error("invalid value '18446744073709551616' for '--limit <LIMIT>': "
           "number too large to fit in target type")),
    ("limit without a value", ["events", "list", "--limit"], {},
     error("a value is required for '--limit <LIMIT>' but none was supplied")),
    ("rate negative, a word of its own", ["replay", "--rate", "-5"], {},
     unexpected("-5", REPLAY, pass_tip("-5"))),
    ("rate not a number", ["replay", "--rate", "ten"], {},
     error("invalid value 'ten' for '--rate <RATE>': invalid digit found in string")),
    ("rate too small", ["replay", "--rate=-9223372036854775809"], {},
     error("invalid value '-9223372036854775809' for '--rate <RATE>': "
           "number too small to fit in target type")),
    ("rate too large", ["replay", "--rate", "9223372036854775808"], {},
     error("invalid value '9223372036854775808' for '--rate <RATE>': "
           "number too large to fit in target type")),
    ("event with rate", ["replay", "evt_1", "--rate", "5"], {},
     error("the argument '[EVENT]' cannot be used with '--rate <RATE>'",
           "Usage: morvanta replay <EVENT>")),
    ("status with event", ["replay", "--status", "failed", "evt_1"], {},
     error("the argument '--status <STATUS>' cannot be used with '[EVENT]'",
           "Usage: morvanta replay --status <STATUS> [EVENT]")),
    ("event with every bulk filter", ["replay", "evt_1", "-y", "--status", "a", "--since", "1h",
                                      "--source", "s", "--event-type", "t", "--rate=2"], {},
     error("the argument '[EVENT]' cannot be used with:\n  --status <STATUS>\n"
           "  --since <SINCE>\n  --source <SOURCE>\n  --event-type <TYPE>\n  --rate <RATE>",
           "Usage: morvanta replay --yes <EVENT>")),
    ("source twice on events list", ["events", "list", "--source", "a", "--source", "b"], {},
     error(twice("--source <SOURCE>"), EVENTS_LIST)),
    ("since twice", ["events", "list", "--since", "1h", "--since", "2h"], {},
     error(twice("--since <SINCE>"), EVENTS_LIST)),
    ("json twice", ["sources", "list", "--json", "--json"], {},
     error(twice("--json"), SOURCES_LIST)),
    ("destination twice", ["replay", "--destination", "a", "--destination", "b"], {},
     error(twice("--destination <DESTINATION>"), REPLAY)),
    ("yes twice", ["replay", "-y", "--yes"], {}, error(twice("--yes"), REPLAY)),
    ("yes twice in a cluster", ["replay", "-yy"], {}, error(twice("--yes"), REPLAY)),
    ("edit twice", ["trigger", "--edit", "--edit"], {}, error(twice("--edit"), TRIGGER)),
    ("replay with two events", ["replay", "a", "b"], {}, unexpected("b", REPLAY)),
    ("events get with two IDs", ["events", "get", "a", "b"], {}, unexpected("b", EVENTS_GET)),
    ("sources create with two names", ["sources", "create", "a", "b"], {},
     unexpected("b", SOURCES_CREATE)),
    ("trigger with three words", ["trigger", "a", "b", "c"], {}, unexpected("c", TRIGGER)),
    ("an unknown option of events list", ["events", "list", "--bogus"], {},
     unexpected("--bogus", EVENTS_LIST)),
    ("a similar option of events list", ["events", "list", "--jsn"], {},
     unexpected("--jsn", "Usage: morvanta events list --json",
                "a similar argument exists: '--json'")),
    ("version on a nested command", ["events", "list", "-V"], {}, unexpected("-V", EVENTS_LIST)),
    ("not UTF-8, an ID", ["events", "get", b"evt_\xc3"], {},
     error("invalid UTF-8 was detected in one or more arguments", EVENTS_GET)),
]


@pytest.mark.parametrize("args,env,expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_usage_error(morvanta, args, env, expected):
    # In `env`, "\udcff" stands for the byte 0xff (Python's surrogate escape).
    r = morvanta(*args, env=env)
    assert (r.code, r.out) == (2, "")
    assert r.err == expected


STYLED = [
    (["completion", "Bash"],
     "\x1b[1m\x1b[31merror:\x1b[0m invalid value '\x1b[33mBash\x1b[0m' for '\x1b[1m<SHELL>\x1b[0m'\n"
     "  [possible values: \x1b[32mbash\x1b[0m, \x1b[32melvish\x1b[0m, \x1b[32mfish\x1b[0m, "
     "\x1b[32mpowershell\x1b[0m, \x1b[32mzsh\x1b[0m]\n\n"
     "  \x1b[32mtip:\x1b[0m a similar value exists: '\x1b[32mbash\x1b[0m'\n\n"
     "For more information, try '\x1b[1m--help\x1b[0m'.\n"),
    (["listen", "3000", "--forward", "8080"],
     "\x1b[1m\x1b[31merror:\x1b[0m the argument '\x1b[33m[TARGET]\x1b[0m' cannot be used with "
     f"'\x1b[33m{FORWARD}\x1b[0m'\n\n"
     "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mmorvanta listen\x1b[0m <TARGET>\n\n"
     "For more information, try '\x1b[1m--help\x1b[0m'.\n"),
    (["trigger", "stripe"],
     "\x1b[1m\x1b[31merror:\x1b[0m the following required arguments were not provided:\n"
     "  \x1b[32m<EVENT_TYPE>\x1b[0m\n\n"
     "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mmorvanta trigger\x1b[0m <PROVIDER> <EVENT_TYPE>\n\n"
     "For more information, try '\x1b[1m--help\x1b[0m'.\n"),
    (["replay", "--rate", "-3"],
     "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33m-3\x1b[0m' found\n\n"
     "  \x1b[32mtip:\x1b[0m to pass '\x1b[33m-3\x1b[0m' as a value, use '\x1b[32m-- -3\x1b[0m'\n\n"
     "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mmorvanta replay\x1b[0m [OPTIONS] [EVENT]\n\n"
     "For more information, try '\x1b[1m--help\x1b[0m'.\n"),
    (["--color"],
     "\x1b[1m\x1b[31merror:\x1b[0m a value is required for '\x1b[1m--color <WHEN>\x1b[0m' but none "
     "was supplied\n"
     "  [possible values: \x1b[32mauto\x1b[0m, \x1b[32malways\x1b[0m, \x1b[32mnever\x1b[0m]\n\n"
     "For more information, try '\x1b[1m--help\x1b[0m'.\n"),
    (["events", "--json"],
     "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33m--json\x1b[0m' found\n\n"
     "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mmorvanta events\x1b[0m [OPTIONS] <COMMAND>\n\n"
     "For more information, try '\x1b[1m--help\x1b[0m'.\n"),
    (["--project", "p"],
     "\x1b[1m\x1b[31merror:\x1b[0m '\x1b[33mmorvanta\x1b[0m' requires a subcommand but one was not "
     "provided\n  [subcommands: " + ", ".join(f"\x1b[32m{c}\x1b[0m" for c in COMMANDS.split(", "))
     + "]\n\n\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mmorvanta\x1b[0m [OPTIONS] <COMMAND>\n\n"
     "For more information, try '\x1b[1m--help\x1b[0m'.\n"),
]


@pytest.mark.parametrize("args,expected", STYLED, ids=[" ".join(a) for a, _ in STYLED])
def test_usage_error_styled(morvanta, args, expected):
    r = morvanta(*args, env={"CLICOLOR_FORCE": "1"})
    assert (r.code, r.out) == (2, "")
    assert r.err == expected
    plain = morvanta(*args)
    assert re.sub("\x1b\\[[0-9;]*m", "", r.err) == plain.err


def test_usage_error_styled_on_a_terminal(morvanta):
    r = morvanta.pty("completion", "Bash", env={"TERM": "xterm"}, stdout_tty=False)
    assert r.code == 2
    assert r.err == STYLED[0][1]
    r = morvanta.pty("completion", "Bash", env={"TERM": "dumb"}, stdout_tty=False)
    assert "\x1b" not in r.err


# Command lines the parser accepts whole: `completion` runs without a service.
ACCEPTED = [
    ["--project", "a", "completion", "bash", "--project", "b"],
    ["completion", "zsh", "--color=never", "--server", "http://x", "--env", "e"],
    ["--api-url", "http://localhost:1", "completion", "fish"],
    ["completion", "--", "elvish"],
]


@pytest.mark.parametrize("args", ACCEPTED, ids=[" ".join(a) for a in ACCEPTED])
def test_accepted_command_lines(morvanta, args):
    r = morvanta(*args, env={"MORVANTA_SERVER": None})
    assert (r.code, r.err) == (0, "")
    assert r.out


# Words before a help flag are read as usual (the help flag stops the reading,
# before the checks of conflicts and required arguments).
READ_BEFORE_HELP = [
    ["listen", "--forward", "3000,source=stripe,event-type=invoice.paid", "--forward", "8080",
     "--help"],
    ["listen", "--new", "-h"],
    ["listen", "3000", "--new", "--source", "s", "-h"],
    ["events", "list", "--project", "acme", "--limit", "0", "--status", "bogus", "-h"],
    ["events", "list", "--limit", "+5", "-h"],
    ["replay", "--rate=-3", "-h"],
    ["replay", "--rate", "0", "-h"],
    ["replay", "--rate", "1000", "--source", "a", "--source", "b", "-h"],
    ["replay", "evt_1", "--destination", "d", "-y", "-h"],
    ["trigger", "-h"],
    ["trigger", "stripe", "payment_intent.succeeded", "--set", "a=1", "--set", "b=2", "-h"],
    ["--env", "x", "sources", "--project", "p", "create", "--env", "y", "name", "-h"],
]


@pytest.mark.parametrize("args", READ_BEFORE_HELP, ids=[" ".join(a) for a in READ_BEFORE_HELP])
def test_words_before_a_help_flag_are_read(morvanta, args):
    r = morvanta(*args)
    assert (r.code, r.err) == (0, "")
    assert r.out.startswith(("Forward", "The newest", "Deliver", "Send", "A new source"))


def test_no_command_line_is_a_crash(morvanta):
    """A few hostile shapes: every word a lone dash, empty words, huge words."""
    for args in (["-"], [""], ["--"], ["--", "--"], ["-" * 5000], ["listen", "x" * 100000, "y"],
                 ["--=", "x"], ["-\u00e9"], ["events", "", "list"], ["help", "", ""]):
        r = morvanta(*args)
        assert r.code in (0, 2), (args, r.err)
        assert "error:" in r.err or r.code == 0 or r.err.startswith("Receive webhooks")
