"""`morvanta completion SHELL`: the scripts work in the real shells.

Each script is loaded the way a user would load it, and the shell itself is
asked what it offers after a typed line: bash through the completion
function with COMP_WORDS and COMP_CWORD, zsh through its completion system
(a Tab pressed in an interactive zsh on a pseudo-terminal, the matches
recorded as compadd adds them), fish through `complete --do-complete`, and
elvish through its argument completer in an interactive elvish. PowerShell
has no interpreter here: its script is checked as text.
"""
from __future__ import annotations

import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time
from pathlib import Path

import pytest

COMMANDS = ["listen", "login", "logout", "whoami", "completion", "events", "sources",
            "replay", "trigger", "help"]
GLOBALS = ["--server", "--project", "--env", "--color"]
COLORS = ["auto", "always", "never"]
SHELLS = ["bash", "elvish", "fish", "powershell", "zsh"]

# The line typed before Tab, and exactly what the shell must offer.
CASES = [
    ("morvanta ", COMMANDS),
    ("morvanta ev", ["events"]),
    ("morvanta events ", ["list", "get", "help"]),
    ("morvanta sources ", ["list", "create", "help"]),
    ("morvanta sources c", ["create"]),
    ("morvanta --color ", COLORS),
    ("morvanta --color=", COLORS),
    ("morvanta --color=al", ["always"]),
    ("morvanta completion ", ["bash", "elvish", "fish", "powershell", "zsh"]),
    ("morvanta completion p", ["powershell"]),
    ("morvanta --", GLOBALS + ["--help", "--version"]),
    ("morvanta events list --", GLOBALS + ["--source", "--status", "--event-type", "--since",
                                           "--limit", "--json", "--help"]),
    ("morvanta events list --color ", COLORS),
    ("morvanta sources create hooks --", GLOBALS + ["--json", "--help"]),
    ("morvanta replay -", GLOBALS + ["--destination", "--status", "--since", "--source",
                                     "--event-type", "--rate", "-y", "--yes", "-h", "--help"]),
    ("morvanta listen --for", ["--forward"]),
    # a global option's value before the command is stepped over
    ("morvanta --project acme events ", ["list", "get", "help"]),
    # ... also when the value is a command's name
    ("morvanta --project events ", COMMANDS),
    # the hidden option is stepped over too, and never offered
    ("morvanta --api-url http://localhost:4000 whoami --", GLOBALS + ["--help"]),
    ("morvanta --api", []),
    # the help command completes command names, nested ones too
    ("morvanta help ", COMMANDS[:-1]),
    ("morvanta help events ", ["list", "get"]),
    ("morvanta events help ", ["list", "get"]),
    # a value without possible values: nothing to offer
    ("morvanta --project ", []),
    ("morvanta events list --limit ", []),
]
IDS = [line.replace(" ", "_") or "empty" for line, _ in CASES]


def script(morvanta, shell: str) -> str:
    r = morvanta("completion", shell)
    assert (r.code, r.err) == (0, ""), r.err
    assert r.out.endswith("\n")
    return r.out


def comparable(line: str, offered) -> set[str]:
    """The offers without the "--opt=" that some shells repeat before values."""
    cur = line.split(" ")[-1]
    prefix = cur[:cur.index("=") + 1] if cur.startswith("--") and "=" in cur else ""
    return {o[len(prefix):] if prefix and o.startswith(prefix) else o for o in offered}


# ---- bash ---------------------------------------------------------------------

def bash_words(line: str) -> list[str]:
    """COMP_WORDS as bash makes them: split at blanks, and at "=" (which is in
    COMP_WORDBREAKS), the "=" a word of its own."""
    words = []
    for word in line.split(" "):
        if "=" in word:
            words.extend(part for part in re.split(r"(=)", word) if part)
        else:
            words.append(word)
    return words


def sh_quote(text: str) -> str:
    return "'" + text.replace("'", "'\\''") + "'"


def test_bash_registers_a_function(morvanta, tmp_path):
    path = tmp_path / "morvanta.bash"
    path.write_text(script(morvanta, "bash"))
    out = subprocess.run(["bash", "--norc", "--noprofile", "-c",
                          f"source {path} && complete -p morvanta"],
                         capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    assert re.fullmatch(r"complete .*-F _morvanta morvanta\n", out.stdout), out.stdout


def test_bash(morvanta, tmp_path):
    path = tmp_path / "morvanta.bash"
    path.write_text(script(morvanta, "bash"))
    # One bash answers every case: each prints its offers between markers.
    lines = [f"source {path}"]
    for line, _ in CASES:
        words = bash_words(line)
        quoted = " ".join(sh_quote(w) for w in words)
        lines.append(f"COMP_WORDS=({quoted}); COMP_CWORD={len(words) - 1}; "
                     f"COMP_LINE={sh_quote(line)}; COMP_POINT={len(line)}; "
                     f"_morvanta morvanta {sh_quote(words[-1])} {sh_quote(words[-2])}; "
                     "echo '<<'; printf '%s\\n' \"${COMPREPLY[@]}\"; echo '>>'")
    out = subprocess.run(["bash", "--norc", "--noprofile", "-c", "\n".join(lines)],
                         capture_output=True, text=True, timeout=60)
    assert (out.returncode, out.stderr) == (0, "")
    answers = re.findall(r"<<\n(.*?)>>\n", out.stdout, re.S)
    assert len(answers) == len(CASES)
    for (line, want), answer in zip(CASES, answers):
        assert comparable(line, answer.split()) == set(want), line


# ---- fish ---------------------------------------------------------------------

def test_fish(morvanta, tmp_path):
    path = tmp_path / "morvanta.fish"
    path.write_text(script(morvanta, "fish"))
    lines = [f"source {path}"]
    for line, _ in CASES:
        lines.append("echo '<<'; complete --do-complete '" + line + "'; echo '>>'")
    env = dict(os.environ, HOME=str(tmp_path), XDG_CONFIG_HOME=str(tmp_path / "config"),
               XDG_DATA_HOME=str(tmp_path / "data"))
    out = subprocess.run(["fish", "--no-config", "-c", "\n".join(lines)],
                         capture_output=True, text=True, timeout=60, env=env)
    assert (out.returncode, out.stderr) == (0, "")
    answers = re.findall(r"<<\n(.*?)>>\n", out.stdout, re.S)
    assert len(answers) == len(CASES)
    for (line, want), answer in zip(CASES, answers):
        offered = [entry.split("\t")[0] for entry in answer.splitlines()]
        assert comparable(line, offered) == set(want), line


# ---- shells on a pseudo-terminal ----------------------------------------------

class Terminal:
    """An interactive shell on a pseudo-terminal. What the tests want to know
    is written to a file by the shell, not read off the screen."""

    def __init__(self, argv, env, out: Path):
        self.out = out
        self.master, slave = pty.openpty()
        # A tall screen, so that no shell asks before it lists its matches.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 500, 250, 0, 0))
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     start_new_session=True)
        os.close(slave)

    def type(self, text: str):
        os.write(self.master, text.encode())

    def wait_for(self, marker: str, timeout: float = 20) -> str:
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            # keep the terminal drained so that the shell never blocks writing
            while select.select([self.master], [], [], 0)[0]:
                try:
                    if not os.read(self.master, 65536):
                        break
                except OSError:
                    break
            if self.out.exists():
                text = self.out.read_text()
                if marker in text:
                    return text
            if self.proc.poll() is not None:
                raise RuntimeError(f"the shell ended with {self.proc.returncode}")
            time.sleep(0.02)
        raise TimeoutError(f"no {marker} from the shell")

    def close(self):
        self.proc.kill()
        self.proc.wait(timeout=10)
        os.close(self.master)


def shell_env(tmp: Path) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZDOTDIR", "XDG_"))}
    env.update(HOME=str(tmp), ZDOTDIR=str(tmp), TERM="dumb", XDG_CONFIG_HOME=str(tmp / "config"),
               XDG_DATA_HOME=str(tmp / "data"), XDG_STATE_HOME=str(tmp / "state"),
               XDG_RUNTIME_DIR=str(tmp))
    return env


# ---- zsh ------------------------------------------------------------------------

ZSH_SETUP = r"""
PS1='' RPROMPT=''
unsetopt beep
{load}
zstyle ':completion:*' list-prompt ''
LISTMAX=100000
# Record the matches of every compadd that adds some, then add them as usual.
# Calls that only compute (-O, -A, -D) are passed on untouched.
compadd() {{
    if (( ${{@[(I)-[OAD]]}} )); then
        builtin compadd "$@"
        return
    fi
    local -a __hits
    builtin compadd -O __hits "$@"
    (( $#__hits )) && print -rl -- "${{__hits[@]}}" >> {out}
    builtin compadd "$@"
}}
__complete_and_mark() {{
    zle complete-word
    print -r -- '>>' >> {out}
}}
zle -N __complete_and_mark
bindkey '^I' __complete_and_mark
print -r -- READY > {out}
"""


def zsh_answers(script_text: str, tmp: Path, autoload: bool, cases) -> list[list[str]]:
    functions = tmp / "functions"
    functions.mkdir()
    out = tmp / "matches"
    if autoload:
        (functions / "_morvanta").write_text(script_text)
        load = (f"fpath=({functions} $fpath)\n"
                f"autoload -Uz compinit && compinit -u -d {tmp}/.zcompdump")
    else:
        (tmp / "morvanta.zsh").write_text(script_text)
        load = (f"autoload -Uz compinit && compinit -u -d {tmp}/.zcompdump\n"
                f"source {tmp}/morvanta.zsh")
    setup = tmp / "setup.zsh"
    setup.write_text(ZSH_SETUP.format(load=load, out=out))
    term = Terminal(["zsh", "-f", "-i"], shell_env(tmp), out)
    try:
        term.type(f"source {setup}\n")
        term.wait_for("READY")
        answers = []
        for line in cases:
            out.write_text("")
            term.type(line + "\t")
            text = term.wait_for(">>")
            term.type("\x15")  # kill the line for the next case
            answers.append([m for m in text.splitlines() if m and m != ">>"])
        return answers
    finally:
        term.close()


def test_zsh_autoloaded(morvanta, tmp_path):
    answers = zsh_answers(script(morvanta, "zsh"), tmp_path, True, [line for line, _ in CASES])
    for (line, want), answer in zip(CASES, answers):
        assert comparable(line, answer) == set(want), line


def test_zsh_sourced(morvanta, tmp_path):
    cases = [("morvanta events ", ["list", "get", "help"]), ("morvanta --color ", COLORS)]
    answers = zsh_answers(script(morvanta, "zsh"), tmp_path, False, [line for line, _ in cases])
    for (line, want), answer in zip(cases, answers):
        assert set(answer) == set(want), line


# ---- elvish -----------------------------------------------------------------------

def elvish_quote(text: str) -> str:
    return "'" + text.replace("'", "''") + "'"


def test_elvish(morvanta, tmp_path):
    path = tmp_path / "morvanta.elv"
    path.write_text(script(morvanta, "elvish"))
    out = tmp_path / "candidates"
    term = Terminal(["elvish", "-norc"], shell_env(tmp_path), out)
    try:
        # The completer exists only in an interactive elvish, as for a user.
        target = elvish_quote(str(out))
        term.type(f"eval (slurp < {elvish_quote(str(path))}); echo READY > {target}\n")
        term.wait_for("READY")
        for line, want in CASES:
            words = line.split(" ")
            out.write_text("")
            term.type("try { $edit:completion:arg-completer[morvanta] "
                      + " ".join(elvish_quote(w) for w in words)
                      + " | each {|c| if (eq (kind-of $c) string) { echo $c } else { echo $c[stem] } }"
                      + f" > {target} }} catch e {{ echo 'ERROR:' (to-string $e[reason]) > {target} }}"
                      + f"; echo '>>' >> {target}\n")
            answer = [c for c in term.wait_for(">>").splitlines() if c != ">>"]
            assert not [c for c in answer if c.startswith("ERROR:")], answer
            # elvish keeps the candidates that start with the word at the cursor
            offered = [c for c in answer if c.startswith(words[-1])]
            assert comparable(line, offered) == set(want), line
    finally:
        term.close()


# ---- PowerShell -----------------------------------------------------------------------

def without_strings(text: str) -> str:
    """The script with its string literals and comments blanked out."""
    text = re.sub(r"'(?:[^']|'')*'", "''", text)
    text = re.sub(r'"(?:[^"`]|`.)*"', '""', text)
    return re.sub(r"#[^\n]*", "", text)


def test_powershell_text(morvanta):
    text = script(morvanta, "powershell")
    assert text.startswith("using namespace System.Management.Automation\n")
    assert "Register-ArgumentCompleter -Native -CommandName 'morvanta' -ScriptBlock {" in text
    code = without_strings(text)
    for open_, close in ("{}", "()", "[]"):
        assert code.count(open_) == code.count(close), open_
    for command in COMMANDS:
        assert f"$children['morvanta {command}'] = 'morvanta__{command}'" in text
    assert "$children['morvanta__events list'] = 'morvanta__events__list'" in text
    assert "$children['morvanta__help__events list'] = 'morvanta__help__events__list'" in text
    assert "$valueOptions['morvanta --color'] = @('auto', 'always', 'never')" in text
    assert "$valueOptions['morvanta__events__list --color'] = @('auto', 'always', 'never')" in text
    assert ("$positionals['morvanta__completion 0'] = "
            "@('bash', 'elvish', 'fish', 'powershell', 'zsh')") in text
    # the hidden option: its value is stepped over, the option never offered
    assert "$valueOptions['morvanta --api-url'] = @()" in text
    offered = re.findall(r"^    \$options\[.*$", text, re.M)
    assert len(offered) > 10
    assert not [line for line in offered if "--api-url" in line]
    top = next(line for line in offered if line.startswith("    $options['morvanta'] = "))
    for option in GLOBALS + ["--help", "--version"]:
        assert f"'{option}'" in top


# ---- every shell ------------------------------------------------------------------------

@pytest.mark.parametrize("shell", SHELLS)
def test_script_is_plain_text_on_stdout(morvanta, shell):
    r = morvanta("completion", shell)
    assert r.code == 0 and r.err == ""
    assert "morvanta" in r.out and "\x1b" not in r.out
    assert r.out == morvanta("completion", shell).out
