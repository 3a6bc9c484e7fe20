"""`listen --forward` saving the settings file where a new file renamed over
it would not be the same file: other links, an access list and other
extended attributes, a folder that takes no new file, an owner and group of
others, a file mounted on its own; and saves that run at once. The targets
are saved before the sign-in is checked, so no service is needed: each run
ends with "not signed in" after saving."""
from __future__ import annotations

import errno
import fcntl
import json
import os
import re
import resource
import shutil
import struct
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import BIN

NOT_SIGNED_IN = "Error: You are not signed in.\nRun `morvanta login` to sign in.\n"
SERVER = "http://127.0.0.1:9"
NOBODY, NOGROUP, USERS = 65534, 65534, 100
SAVED = '{\n  "forward": [\n    {\n      "url": "4000"\n    }\n  ]\n}\n'
OLD = '{"forward": [{"url": "3000"}]}'


@dataclass
class Shared:
    folder: Path  # every user may reach it
    env: dict     # for a run there whose configuration folder is missing
    binary: Path  # the program, where every user may run it


def sanitizer_options_in(folder: Path) -> dict:
    """The sanitizers' options of this environment with each file they name
    (suppressions) copied to `folder`, where another user can read it."""
    options = {}
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        value = os.environ.get(name)
        if not value:
            continue

        def copied(match, name=name):
            source = Path(match.group(2))
            if not source.is_file():
                return match.group(0)
            target = folder / f"{name.lower()}-{source.name}"
            shutil.copyfile(source, target)
            target.chmod(0o644)
            return f"{match.group(1)}={target}"
        options[name] = re.sub(r"(suppressions)=([^:]+)", copied, value)
    return options


@pytest.fixture
def shared(morvanta):
    """A folder that every user may reach (pytest's own are root's alone), with
    a copy of the program: the checkout may lie in a folder of its owner's
    alone, as a clone in root's home does."""
    folder = Path(tempfile.mkdtemp(prefix="morvanta-e2e-"))
    folder.chmod(0o755)
    binary = folder / "bin" / "morvanta"
    binary.parent.mkdir()
    shutil.copy2(BIN, binary)
    binary.chmod(0o755)
    env = dict(morvanta.env, MORVANTA_CONFIG_DIR=str(folder / "config"), HOME=str(folder),
               **sanitizer_options_in(binary.parent))
    yield Shared(folder, env, binary)
    for path in (folder, *folder.rglob("*")):
        if path.is_dir() and not path.is_symlink():
            path.chmod(0o755)
    shutil.rmtree(folder)


def listen_command(binary: Path = BIN) -> list[str]:
    return [str(binary), "--server", SERVER, "listen", "--forward", "4000"]


def listen(cwd: Path, env: dict, *, user: int | None = None, groups: tuple[int, ...] = (),
           wrap: tuple[str, ...] = (), binary: Path = BIN):
    """Runs `listen --forward 4000` in `cwd`, as `user` with `groups` when given
    (the primary group is then nogroup), inside the `wrap` command when given."""
    as_user = {} if user is None else {"user": user, "group": NOGROUP, "extra_groups": list(groups)}
    p = subprocess.run([*wrap, *listen_command(binary)], cwd=cwd, env=env, capture_output=True,
                       text=True, timeout=30, **as_user)
    return p.returncode, p.stdout, p.stderr


def saved_message(path: Path) -> str:
    return f"Saved the targets in {path}.\n"


def hard_linked_settings(cwd: Path) -> tuple[Path, Path]:
    """Folders `first` and `second` in `cwd`, each with a .morvanta.json that
    holds OLD, one file under two names."""
    first = cwd / "first"
    second = cwd / "second"
    first.mkdir()
    second.mkdir()
    (first / ".morvanta.json").write_text(OLD)
    os.link(first / ".morvanta.json", second / ".morvanta.json")
    return first, second


def test_a_hard_linked_settings_file_stays_one_file(morvanta):
    first, second = hard_linked_settings(morvanta.cwd)
    r = morvanta("--server", SERVER, "listen", "--forward", "4000", cwd=second)
    assert (r.code, r.out, r.err) == (3, saved_message(second / ".morvanta.json"), NOT_SIGNED_IN)
    assert (first / ".morvanta.json").read_text() == SAVED
    assert (first / ".morvanta.json").samefile(second / ".morvanta.json")
    assert sorted(p.name for p in second.iterdir()) == [".morvanta.json"]


def limit_file_size(limit: int):
    """For preexec_fn: writes stop `limit` bytes into a file (`ulimit -f`)."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                      (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))


@pytest.mark.parametrize("linked", [False, True], ids=["replaced", "written in place"])
def test_a_save_past_the_file_size_limit_keeps_the_old_file_and_leaves_nothing_beside_it(
        morvanta, linked):
    # The new targets make a text longer than the limit allows (though
    # shorter than the old file, which was saved before the limit): the save
    # fails with the system's word for it, and the old targets stay whole.
    work = morvanta.cwd / "work"
    work.mkdir()
    settings = work / ".morvanta.json"
    old = json.dumps({"forward": [{"url": f"http://localhost:{3000 + i}/" + "o" * 40}
                                  for i in range(60)]})
    settings.write_text(old)
    if linked:
        os.link(settings, morvanta.cwd / "other.json")
    forwards = [f"http://localhost:{4000 + i}/hooks" for i in range(40)]
    p = subprocess.run([str(BIN), "--server", SERVER, "listen",
                        *(word for url in forwards for word in ("--forward", url))],
                       cwd=work, env=morvanta.env, capture_output=True, text=True, timeout=30,
                       preexec_fn=limit_file_size(1024))
    assert (p.returncode, p.stdout) == (1, ""), p.stderr
    assert p.stderr == f"Error: writing {settings}: File too large\n"
    assert settings.read_text() == old
    assert sorted(os.listdir(work)) == [".morvanta.json"]


def test_a_folder_that_takes_no_new_file_keeps_a_writable_file_and_is_named_when_it_refuses(
        shared):
    # The user's own file in a folder only root may change; as the tests run
    # as root, the user is nobody. Another user's folder (an empty one) is
    # named when the settings file would have to be made there.
    folder, env = shared.folder, shared.env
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
    assert listen(with_file, env, user=user, binary=shared.binary) == (3, saved_message(settings),
                                                                       NOT_SIGNED_IN)
    assert settings.read_text() == SAVED
    assert (settings.stat().st_uid, settings.stat().st_gid) == ((NOBODY, NOGROUP) if user else
                                                                (os.geteuid(), os.getegid()))

    code, out, err = listen(without_file, env, user=user, binary=shared.binary)
    assert (code, out) == (1, "")
    assert err == (f"Error: writing {without_file / '.morvanta.json'}: creating a file in "
                   f"{without_file}: Permission denied\n")


@pytest.mark.skipif(os.geteuid() != 0, reason="only root can run morvanta as another user")
def test_a_group_shared_file_keeps_its_owner_and_group(shared):
    # root:users 0664 in a folder every user may write, saved by nobody, a
    # member of users: a new file would be nobody's.
    folder, env = shared.folder, shared.env
    work = folder / "team"
    work.mkdir()
    work.chmod(0o777)
    settings = work / ".morvanta.json"
    settings.write_text(OLD)
    os.chown(settings, 0, USERS)
    settings.chmod(0o664)
    assert listen(work, env, user=NOBODY, groups=(USERS,), binary=shared.binary) == (
        3, saved_message(settings), NOT_SIGNED_IN)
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
                           capture_output=True, timeout=30)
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


def access_list(*entries: tuple[int, int, int]) -> bytes:
    """A POSIX access list as the kernel keeps it in system.posix_acl_access:
    (tag, permissions, ID) entries in the order of their tags."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


ANY = 0xFFFFFFFF
USER_OBJ, USER, GROUP_OBJ, MASK, OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
# user::rw-, user:nobody:rw-, group::---, mask::rw-, other::---: the mode reads 0660.
SHARED_WITH_NOBODY = access_list((USER_OBJ, 6, ANY), (USER, 6, NOBODY), (GROUP_OBJ, 0, ANY),
                                 (MASK, 6, ANY), (OTHER, 0, ANY))


def test_an_access_list_and_attributes_stay_with_the_file(shared):
    # The owner's file, shared with nobody through its access list and closed
    # to its group; a new file would open it to the group and close it to
    # nobody.
    work = shared.folder / "work"
    work.mkdir()
    work.chmod(0o777)
    settings = work / ".morvanta.json"
    settings.write_text(OLD)
    try:
        os.setxattr(settings, "system.posix_acl_access", SHARED_WITH_NOBODY)
        os.setxattr(settings, "user.origin", b"team settings")
    except OSError as e:
        if e.errno in (errno.ENOTSUP, errno.EPERM):
            pytest.skip(f"the file system of {work} refuses extended attributes: {e.strerror}")
        raise
    attributes = {name: os.getxattr(settings, name) for name in os.listxattr(settings)}
    assert (settings.stat().st_mode & 0o777) == 0o660
    assert listen(work, shared.env, binary=shared.binary) == (3, saved_message(settings),
                                                              NOT_SIGNED_IN)
    assert settings.read_text() == SAVED
    assert {name: os.getxattr(settings, name) for name in os.listxattr(settings)} == attributes
    assert (settings.stat().st_mode & 0o777) == 0o660
    assert sorted(p.name for p in work.iterdir()) == [".morvanta.json"]
    if os.geteuid() == 0:
        # The user the list lets in still may save.
        settings.write_text(OLD)
        assert listen(work, shared.env, user=NOBODY, binary=shared.binary) == (
            3, saved_message(settings), NOT_SIGNED_IN)
        assert settings.read_text() == SAVED


def waits_for_lock(inode: int) -> bool:
    """Whether a process waits for a lock of the file `inode` (/proc/locks
    lists each waiter after "->", with the file as MAJOR:MINOR:INODE)."""
    with open("/proc/locks") as locks:
        return any("->" in line and f":{inode} " in line for line in locks)


def test_a_save_waits_for_a_save_in_progress_and_leaves_one_whole_text(morvanta):
    # Hard-linked, so written in place. This test is the first writer: it
    # holds the file's lock and has written its longer text, but not yet cut
    # the file to it, when `listen` saves.
    first, second = hard_linked_settings(morvanta.cwd)
    longer = json.dumps({"forward": [{"url": str(port)} for port in range(5000, 5040)]}) + "\n"
    fd = os.open(first / ".morvanta.json", os.O_RDWR)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        os.pwrite(fd, longer.encode(), 0)
        saving = subprocess.Popen(listen_command(), cwd=second, env=morvanta.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        inode = os.fstat(fd).st_ino
        deadline = time.monotonic() + 20
        while saving.poll() is None and not waits_for_lock(inode):
            assert time.monotonic() < deadline, "listen neither waited nor ended"
            time.sleep(0.01)
        os.ftruncate(fd, len(longer))
        os.fsync(fd)
    finally:
        os.close(fd)
    out, err = saving.communicate(timeout=30)
    assert (saving.returncode, out, err) == (3, saved_message(second / ".morvanta.json"),
                                             NOT_SIGNED_IN)
    assert (first / ".morvanta.json").read_text() == SAVED
