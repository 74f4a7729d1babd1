"""The AppImage runtime (src/appimage) with a stand-in AppDir: its AppRun reports what it was given
and what it sees. The images are made as tools/package.sh makes them: mksquashfs with zstd,
appended to the built runtime."""
import json
import os
import pwd
import shutil
import signal
import stat
import subprocess
import time

import pytest

from harness import build_dir, skip_for_machine, wait_until

APPRUN = r"""#!/usr/bin/python3
import json, os, signal, sys, time
appdir = os.environ.get("APPDIR", "")
mounts = [line.split(" ") for line in open("/proc/mounts").read().splitlines()]
report = {
    "env": {k: os.environ.get(k) for k in ("APPIMAGE", "APPDIR", "ARGV0", "OWD")},
    "args": sys.argv[1:],
    "fuse": any(m[1] == appdir and m[2] == "fuse.tavori" for m in mounts),
    "data": open(os.path.join(appdir, "usr", "share", "data.txt")).read(),
}
def write(**extra):
    with open(os.environ["REPORT"] + ".tmp", "w") as f:
        json.dump({**report, **extra}, f)
    os.rename(os.environ["REPORT"] + ".tmp", os.environ["REPORT"])
if os.environ.get("WAIT"):
    def ended(sig, frame):
        write(signal=sig)
        sys.exit(42)
    signal.signal(signal.SIGTERM, ended)
    write(ready=True)
    time.sleep(60)
write()
if os.environ.get("STATUS") == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
sys.exit(int(os.environ.get("STATUS", "0")))
"""


@pytest.fixture(scope="session")
def runtime():
    r = subprocess.run(["cmake", "--build", build_dir(), "--target", "tavori-appimage-runtime"],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    return os.path.join(build_dir(), "tavori-appimage-runtime")


def make_appdir(root):
    os.makedirs(os.path.join(root, "usr", "share", "deep", "er"))
    with open(os.path.join(root, "AppRun"), "w") as f:
        f.write(APPRUN)
    os.chmod(os.path.join(root, "AppRun"), 0o755)
    with open(os.path.join(root, "usr", "share", "data.txt"), "w") as f:
        f.write("inside the image\n")
    with open(os.path.join(root, "usr", "share", "deep", "er", "private"), "w") as f:
        f.write("x" * 300000)  # more than one squashfs block
    os.chmod(os.path.join(root, "usr", "share", "deep", "er", "private"), 0o600)
    os.symlink("usr/share/data.txt", os.path.join(root, "data-link"))


@pytest.fixture
def image(tmp_path, runtime):
    """An AppImage of the stand-in AppDir in a directory with a space in its name."""
    appdir = tmp_path / "AppDir"
    make_appdir(appdir)
    squashfs = tmp_path / "image.squashfs"
    subprocess.run(["mksquashfs", appdir, squashfs, "-comp", "zstd", "-root-owned", "-noappend", "-no-xattrs",
                    "-quiet", "-no-progress"], check=True, capture_output=True)
    (tmp_path / "My Apps").mkdir()
    path = tmp_path / "My Apps" / "Stand-in.AppImage"
    with open(path, "wb") as out:
        for part in (runtime, squashfs):
            with open(part, "rb") as f:
                shutil.copyfileobj(f, out)
    path.chmod(0o755)
    return path


def env_for(tmp_path, **extra):
    temp = tmp_path / "temp"
    temp.mkdir(exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("APPIMAGE", "APPDIR", "APPIMAGE_EXTRACT_AND_RUN")}
    env.update(REPORT=str(tmp_path / "report.json"), TMPDIR=str(temp), **extra)
    return env


def fuse_mounts():
    with open("/proc/mounts") as f:
        return [line for line in f if " fuse.tavori " in line]


MODES = {
    "fuse": ([], {}, ".mount_Tavori"),
    "extract-and-run option": (["--appimage-extract-and-run"], {}, ".extract_Tavori"),
    "extract-and-run environment": ([], {"APPIMAGE_EXTRACT_AND_RUN": "1"}, ".extract_Tavori"),
}


@pytest.mark.parametrize("mode", MODES)
def test_apprun_gets_the_arguments_the_environment_and_the_status(tmp_path, image, mode):
    runtime_args, extra_env, prefix = MODES[mode]
    # Started through a relative symbolic link, as the command link in ~/.local/bin starts it.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "tavori").symlink_to(os.path.relpath(image, bin_dir))
    mounts_before = fuse_mounts()

    r = subprocess.run(["./tavori", *runtime_args, "a b", "", "--quick-add"], cwd=bin_dir,
                       env=env_for(tmp_path, STATUS="7", **extra_env), capture_output=True, text=True, timeout=60)

    assert r.returncode == 7, r.stderr
    with open(tmp_path / "report.json") as f:
        report = json.load(f)
    assert report["args"] == ["a b", "", "--quick-add"]
    assert report["env"]["APPIMAGE"] == str(image)  # the AppImage file itself, not the link
    assert report["env"]["ARGV0"] == "./tavori"
    assert report["env"]["OWD"] == str(bin_dir)
    appdir = report["env"]["APPDIR"]
    assert os.path.dirname(appdir) == str(tmp_path / "temp") and os.path.basename(appdir).startswith(prefix)
    assert report["fuse"] == (mode == "fuse")
    assert report["data"] == "inside the image\n"
    # Afterwards: no mount, no directory.
    assert not os.path.exists(appdir)
    assert fuse_mounts() == mounts_before
    assert os.listdir(tmp_path / "temp") == []


@pytest.mark.parametrize("mode", ["fuse", "extract-and-run option"])
def test_a_signal_to_the_runtime_reaches_the_program_and_the_runtime_cleans_up(tmp_path, image, mode):
    runtime_args, extra_env, _ = MODES[mode]
    proc = subprocess.Popen([image, *runtime_args], env=env_for(tmp_path, WAIT="1", **extra_env))
    try:
        report_path = tmp_path / "report.json"
        wait_until(lambda: report_path.exists(), timeout=30, what="AppRun")
        appdir = json.loads(report_path.read_text())["env"]["APPDIR"]
        assert os.path.isdir(appdir)
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=30) == 42
    finally:
        if proc.poll() is None:
            proc.kill()
    assert json.loads(report_path.read_text())["signal"] == signal.SIGTERM
    assert not os.path.exists(appdir)
    assert os.listdir(tmp_path / "temp") == []


def test_a_program_killed_by_a_signal_ends_the_runtime_by_that_signal(tmp_path, image):
    r = subprocess.run([image], env=env_for(tmp_path, STATUS="kill"), capture_output=True, timeout=60)
    assert r.returncode == -signal.SIGKILL
    assert os.listdir(tmp_path / "temp") == []


def tree(root):
    """path -> ("file", mode, bytes) | ("dir", mode) | ("link", target), below root."""
    out = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(directory, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir", stat.S_IMODE(st.st_mode))
            else:
                with open(path, "rb") as f:
                    out[rel] = ("file", stat.S_IMODE(st.st_mode), f.read())
    return out


def test_extract_writes_the_appdir_as_it_was_packed(tmp_path, image):
    source = tmp_path / "AppDir"
    work = tmp_path / "work"
    work.mkdir()
    # A stale copy is overwritten, not followed: a link where a file will go stays outside.
    (work / "squashfs-root").mkdir()
    (tmp_path / "outside").write_text("untouched")
    (work / "squashfs-root" / "AppRun").symlink_to(tmp_path / "outside")

    r = subprocess.run([image, "--appimage-extract"], cwd=work, capture_output=True, text=True, timeout=60)

    assert r.returncode == 0, r.stderr
    assert tree(work / "squashfs-root") == tree(source)
    assert (tmp_path / "outside").read_text() == "untouched"
    assert "squashfs-root/AppRun" in r.stdout.splitlines()


def test_extract_with_a_pattern_writes_only_what_matches(tmp_path, image):
    r = subprocess.run([image, "--appimage-extract", "usr/share/deep/*"], cwd=tmp_path, capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert sorted(tree(tmp_path / "squashfs-root")) == ["usr", "usr/share", "usr/share/deep", "usr/share/deep/er",
                                                       "usr/share/deep/er/private"]


EXTRACT_CASES = {
    # Another local user's squashfs-root in a shared temporary directory, its usr a link into ours.
    "another user's squashfs-root": ("others", [], False),
    # squashfs-root itself a link into our files.
    "squashfs-root a link": ("link", [], False),
    # Our own stale squashfs-root holding such a link: the link is replaced, never followed.
    "a link inside our own": ("own", [], True),
    "a link inside our own, with a pattern": ("own", ["usr/share/deep/*"], True),
}


@pytest.mark.parametrize("case", EXTRACT_CASES)
def test_extract_never_writes_through_a_link_or_into_another_users_directory(tmp_path, image, case):
    owner, pattern, extracts = EXTRACT_CASES[case]
    if owner == "others" and os.geteuid() != 0:
        skip_for_machine("playing another user needs root (chown)")
    documents = tmp_path / "home" / "documents"
    documents.mkdir(parents=True)
    (documents / "letter.txt").write_text("private\n")
    documents.chmod(0o700)
    before = tree(documents)
    shared = tmp_path / "shared"
    shared.mkdir()
    shared.chmod(0o1777)
    root = shared / "squashfs-root"
    if owner == "link":
        root.symlink_to(documents)
    else:
        root.mkdir()
        (root / "usr").symlink_to(documents)
    if owner == "others":
        nobody = pwd.getpwnam("nobody")
        os.lchown(root / "usr", nobody.pw_uid, nobody.pw_gid)
        os.chown(root, nobody.pw_uid, nobody.pw_gid)

    r = subprocess.run([image, "--appimage-extract", *pattern], cwd=shared, capture_output=True, text=True,
                       timeout=60)

    assert tree(documents) == before
    assert stat.S_IMODE(os.stat(documents).st_mode) == 0o700
    if extracts:
        assert r.returncode == 0, r.stderr
        assert not os.path.islink(root / "usr")
        if pattern:
            assert sorted(tree(root)) == ["usr", "usr/share", "usr/share/deep", "usr/share/deep/er",
                                          "usr/share/deep/er/private"]
        else:
            assert tree(root) == tree(tmp_path / "AppDir")
    else:
        assert r.returncode == 1
        assert "squashfs-root exists and is not a directory of yours; nothing was written." in r.stderr, r.stderr
        assert r.stdout == ""
        assert os.path.islink(root) or sorted(os.listdir(root)) == ["usr"]


def test_the_file_is_an_appimage_of_type_2(image, runtime):
    with open(image, "rb") as f:
        head = f.read(16)
    assert head[:4] == b"\x7fELF" and head[8:11] == b"AI\x02"
    r = subprocess.run([image, "--appimage-offset"], capture_output=True, text=True, timeout=30)
    offset = int(r.stdout)
    assert offset == os.path.getsize(runtime)
    with open(image, "rb") as f:
        f.seek(offset)
        assert f.read(4) == b"hsqs"


@pytest.mark.parametrize("argv_tail,status,message", [
    ([], 127, "no image in"),                                # the runtime alone carries no image
    (["--appimage-frobnicate"], 1, "unknown option: --appimage-frobnicate"),
], ids=["no-image", "unknown-option"])
def test_what_the_runtime_refuses(tmp_path, runtime, image, argv_tail, status, message):
    program = runtime if not argv_tail else image
    r = subprocess.run([program, *argv_tail], capture_output=True, text=True, timeout=30, env=env_for(tmp_path))
    assert r.returncode == status and message in r.stderr, r.stderr
