"""`listen --forward` saving the settings file where a new file renamed over
it would not be the same file: other links, a folder that takes no new file,
an owner and group of others, a file mounted on its own. The targets are
saved before the sign-in is checked, so no service is needed: each run ends
with "not signed in" after saving."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import BIN

NOT_SIGNED_IN = "Error: You are not signed in.\nRun `morvanta login` to sign in.\n"
SERVER = "http://127.0.0.1:9"
NOBODY, NOGROUP, USERS = 65534, 65534, 100
SAVED = '{\n  "forward": [\n    {\n      "url": "4000"\n    }\n  ]\n}\n'
OLD = '{"forward": [{"url": "3000"}]}'


@pytest.fixture
def shared(morvanta):
    """A folder that every user may reach (pytest's own are root's alone), and
    the environment for a run there whose configuration folder is missing."""
    folder = Path(tempfile.mkdtemp(prefix="morvanta-e2e-"))
    folder.chmod(0o755)
    env = dict(morvanta.env, MORVANTA_CONFIG_DIR=str(folder / "config"), HOME=str(folder))
    yield folder, env
    for path in (folder, *folder.rglob("*")):
        if path.is_dir() and not path.is_symlink():
            path.chmod(0o755)
    shutil.rmtree(folder)


def listen(cwd: Path, env: dict, *, user: int | None = None, groups: tuple[int, ...] = (),
           wrap: tuple[str, ...] = ()):
    """Runs `listen --forward 4000` in `cwd`, as `user` with `groups` when given
    (the primary group is then nogroup), inside the `wrap` command when given."""
    as_user = {} if user is None else {"user": user, "group": NOGROUP, "extra_groups": list(groups)}
    p = subprocess.run([*wrap, str(BIN), "--server", SERVER, "listen", "--forward", "4000"],
                       cwd=cwd, env=env, capture_output=True, text=True, timeout=30, **as_user)
    return p.returncode, p.stdout, p.stderr


def saved_message(path: Path) -> str:
    return f"Saved the targets in {path}.\n"


def test_a_hard_linked_settings_file_stays_one_file(morvanta):
    first = morvanta.cwd / "first"
    second = morvanta.cwd / "second"
    first.mkdir()
    second.mkdir()
    (first / ".morvanta.json").write_text(OLD)
    os.link(first / ".morvanta.json", second / ".morvanta.json")
    r = morvanta("--server", SERVER, "listen", "--forward", "4000", cwd=second)
    assert (r.code, r.out, r.err) == (3, saved_message(second / ".morvanta.json"), NOT_SIGNED_IN)
    assert (first / ".morvanta.json").read_text() == SAVED
    assert (first / ".morvanta.json").samefile(second / ".morvanta.json")
    assert sorted(p.name for p in second.iterdir()) == [".morvanta.json"]


def test_a_folder_that_takes_no_new_file_keeps_a_writable_file_and_is_named_when_it_refuses(
        shared):
    # The user's own file in a folder only root may change; as the tests run
    # as root, the user is nobody. Another user's folder (an empty one) is
    # named when the settings file would have to be made there.
    folder, env = shared
    with_file = folder / "with-file"
    without_file = folder / "without-file"
    for work in (with_file, without_file):
        work.mkdir()
    settings = with_file / ".morvanta.json"
    settings.write_text(OLD)
    user = None
    if os.geteuid() == 0:
        os.chown(settings, NOBODY, NOGROUP)
        user = NOBODY
    for work in (with_file, without_file):
        work.chmod(0o555)
    assert listen(with_file, env, user=user) == (3, saved_message(settings), NOT_SIGNED_IN)
    assert settings.read_text() == SAVED
    assert (settings.stat().st_uid, settings.stat().st_gid) == ((NOBODY, NOGROUP) if user else
                                                                (os.geteuid(), os.getegid()))

    code, out, err = listen(without_file, env, user=user)
    assert (code, out) == (1, "")
    assert err == (f"Error: writing {without_file / '.morvanta.json'}: creating a file in "
                   f"{without_file}: Permission denied\n")


@pytest.mark.skipif(os.geteuid() != 0, reason="only root can run morvanta as another user")
def test_a_group_shared_file_keeps_its_owner_and_group(shared):
    # root:users 0664 in a folder every user may write, saved by nobody, a
    # member of users: a new file would be nobody's.
    folder, env = shared
    work = folder / "team"
    work.mkdir()
    work.chmod(0o777)
    settings = work / ".morvanta.json"
    settings.write_text(OLD)
    os.chown(settings, 0, USERS)
    settings.chmod(0o664)
    assert listen(work, env, user=NOBODY, groups=(USERS,)) == (3, saved_message(settings),
                                                               NOT_SIGNED_IN)
    st = settings.stat()
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (0, USERS, 0o664)
    assert settings.read_text() == SAVED
    assert sorted(p.name for p in work.iterdir()) == [".morvanta.json"]


def test_a_file_mounted_on_its_own_takes_the_targets(morvanta):
    # As a container gets a settings file of its host: mounted on its own,
    # it can't be replaced by a rename.
    unshare = shutil.which("unshare")
    if unshare is None:
        pytest.skip("needs unshare")
    host = morvanta.cwd / "host.json"
    host.write_text(OLD)
    settings = morvanta.cwd / ".morvanta.json"
    settings.write_text("under the mount")
    as_root = () if os.geteuid() == 0 else ("--map-root-user",)
    probe = subprocess.run([unshare, "--mount", *as_root, "--propagation", "private", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        pytest.skip("this process may not make a mount namespace")
    script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
    wrap = (unshare, "--mount", *as_root, "--propagation", "private", "sh", "-c", script, "sh",
            str(host), str(settings))
    assert listen(morvanta.cwd, morvanta.env, wrap=wrap) == (3, saved_message(settings),
                                                             NOT_SIGNED_IN)
    assert json.loads(host.read_text()) == {"forward": [{"url": "4000"}]}
    assert settings.read_text() == "under the mount"
    assert sorted(p.name for p in morvanta.cwd.iterdir()) == [".morvanta.json", "host.json"]
