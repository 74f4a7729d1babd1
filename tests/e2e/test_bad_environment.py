"""Bad files and environments: a window-state file that is huge, random, a pipe or a link loop; a home
that cannot be written; no HOME; XDG base directories that are relative, empty or name a file. The
program starts, shows the service, quits cleanly, writes nothing where it must not (nothing under the
directory it was started in, nothing through a path that names a file) and says at most one line."""
import os
import shlex

import pytest

from harness import program, quit_through_the_page

IDENTIFIER = "org.tavori.planner.desktopapp"
STATE = os.path.join(".config", IDENTIFIER, ".window-state.json")


def tree(root):
    """Every entry under root: path -> (kind, size, mtime), links not followed."""
    out = {}
    for parent, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(parent, name)
            st = os.lstat(path)
            out[path] = (st.st_mode >> 12, st.st_size, st.st_mtime_ns)
    return out


def _state_path(home):
    path = os.path.join(home, STATE)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def huge_state(home, tmp):
    with open(_state_path(home), "wb") as f:
        f.truncate(100 * 1024 * 1024)
        f.seek(0)
        f.write(b'{"main": {"width": 900')
    return {}


def random_state(home, tmp):
    with open(_state_path(home), "wb") as f:
        f.write(os.urandom(4096))
    return {}


def fifo_state(home, tmp):
    os.mkfifo(_state_path(home))
    return {}


def looping_state(home, tmp):
    path = _state_path(home)
    os.symlink(path + ".other", path)
    os.symlink(path, path + ".other")
    return {}


def read_only_home(home, tmp):
    os.chmod(home, 0o555)
    return {}


def no_home(home, tmp):
    # The account's own home would be the real one of whoever runs the tests: the XDG directories
    # keep every file of the test's own.
    dirs = {name: os.path.join(tmp, "xdg", kind) for name, kind in
            (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"))}
    for path in dirs.values():
        os.makedirs(path)
    return {"HOME": None, **dirs}


def relative_xdg(home, tmp):
    return {"XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache"}


def empty_xdg(home, tmp):
    return {"XDG_CONFIG_HOME": "", "XDG_DATA_HOME": "", "XDG_CACHE_HOME": ""}


def cache_not_there_yet(home, tmp):
    return {"XDG_CACHE_HOME": os.path.join(tmp, "new", "cache")}


def xdg_at_a_file(home, tmp):
    path = os.path.join(tmp, "a-file")
    with open(path, "w") as f:
        f.write("not a directory\n")
    return {"XDG_CONFIG_HOME": path, "XDG_DATA_HOME": path, "XDG_CACHE_HOME": path}


# Left to themselves, the base-directory variables reach the graphics driver's shader cache as they
# are: a relative one is made under the directory the program was started in, and an empty one, a
# file or a cache directory not there yet gets a complaint from each process.

CASES = [
    ("window-state-100-MiB", huge_state),
    ("window-state-random-bytes", random_state),
    ("window-state-fifo", fifo_state),
    ("window-state-symlink-loop", looping_state),
    ("read-only-home", read_only_home),
    ("HOME-unset", no_home),
    ("XDG-relative", relative_xdg),
    ("XDG-empty", empty_xdg),
    ("XDG-at-a-file", xdg_at_a_file),
    ("XDG-cache-not-there-yet", cache_not_there_yet),
]


def start_argv(case, home):
    """The program, and for a read-only home as root (whom permission bits do not stop) the program
    in a mount namespace of its own where the home is mounted read-only."""
    if case == "read-only-home" and os.geteuid() == 0:
        script = (f"mount --bind {shlex.quote(home)} {shlex.quote(home)} && "
                  f"mount -o remount,bind,ro {shlex.quote(home)} && exec {shlex.quote(program('http'))}")
        return "/usr/bin/unshare", ["-m", "--propagation", "private", "/bin/sh", "-c", script]
    return program("http"), []


@pytest.mark.parametrize("case, setup", CASES,
                         ids=[c.values[0] if hasattr(c, "values") else c[0] for c in CASES])
def test_the_program_starts_and_quits_in_a_bad_environment(desktop, service, launch, case, setup):
    home, tmp = desktop.home, desktop.tmp
    cwd = os.path.join(tmp, "started-here")
    os.makedirs(cwd)
    extra = setup(home, tmp)
    before = tree(tmp)
    path, args = start_argv(case, home)
    try:
        app = launch(path=path, args=args, env=desktop.env(**extra), cwd=cwd)
        load = service.wait_report(lambda r: r.get("event") == "load", timeout=40)
        assert load["desktop"] is True
        app.window()
        quit_through_the_page(service, app)
    finally:
        os.chmod(home, 0o755)
    lines = app.stderr().splitlines()
    assert len(lines) <= 1, lines

    after = tree(tmp)
    ours = (os.path.join(tmp, "runtime"), os.path.join(tmp, "stderr-"), os.path.join(tmp, "xvfb-"),
            os.path.join(tmp, "opener"))
    written = sorted(p for p, v in after.items() if before.get(p) != v and not p.startswith(ours))
    assert os.listdir(cwd) == [], "written relative to the directory the program was started in"
    if case == "read-only-home":
        assert written == []
    elif case == "XDG-at-a-file":
        with open(os.path.join(tmp, "a-file")) as f:
            assert f.read() == "not a directory\n"
    elif case == "HOME-unset":
        assert all(p.startswith(os.path.join(tmp, "xdg")) for p in written), written
    elif case == "XDG-cache-not-there-yet":
        assert all(p.startswith((home, os.path.join(tmp, "new"))) for p in written), written
        assert os.stat(os.path.join(tmp, "new", "cache")).st_mode & 0o777 == 0o700
    else:
        assert all(p.startswith(home) for p in written), written
    if case.startswith("window-state"):
        # The next exit writes a fresh file in place of what was there.
        assert os.path.isfile(os.path.join(home, STATE)) and not os.path.islink(os.path.join(home, STATE))
