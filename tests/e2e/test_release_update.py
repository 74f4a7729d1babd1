"""A release as a user gets it: copies installed from the packages that tools/package.sh makes for
1.4.0 update themselves to 1.5.0, which tools/publish.sh has signed and put on the home server."""
import base64
import io
import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tarfile

import pytest

from harness import HTTPS_PORT, PageError, ROOT, Service, build_dir, descendants, quit_through_the_page, wait_until
from publisher import KEYS, SECRET_KEY, Release

ORIGIN = f"https://localhost:{HTTPS_PORT}/"
CHECK = "Check for Updates\u2026"


@pytest.fixture(scope="session")
def release(tmp_path_factory):
    """Both packages of 1.4.0 and of 1.5.0 for the tests' HTTPS home server, and 1.5.0 published."""
    with open(os.path.join(KEYS, "publisher.pub"), "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    env = dict(os.environ, TAVORI_URL=ORIGIN, TAVORI_PUBKEY=pubkey)
    built = {}
    for version in ("1.4.0", "1.5.0"):
        out = tmp_path_factory.mktemp(f"dist-{version}")
        r = subprocess.run([os.path.join(ROOT, "tools", "package.sh"), "--version", version, "--out", out,
                            "--build-dir", build_dir()], env=env, capture_output=True, text=True, timeout=1800)
        assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
        built[version] = r.stdout.split()[-2:]  # the .deb, the AppImage
    served = tmp_path_factory.mktemp("served")
    for package in built["1.5.0"]:
        r = subprocess.run([os.path.join(ROOT, "tools", "publish.sh"), "--package", package, "--version", "1.5.0",
                            "--secret-key", SECRET_KEY, "--url", ORIGIN, "--dir", served], env=env,
                           capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stdout + r.stderr
    return built, str(served)


@pytest.fixture
def home(trusted_certificate, release):
    """The home server: the planner without its own reminders, and what publish.sh wrote under api/linux-app/."""
    crt, key = trusted_certificate
    built, served = release
    service = Service(HTTPS_PORT, certfile=crt, keyfile=key)
    service.route("/", service.planner().replace("params.get('remind') || 5", "params.get('remind') || 0"))
    for name in os.listdir(served):
        with open(os.path.join(served, name), "rb") as f:
            service.route(f"/api/linux-app/{name}", f.read(),
                          content_type="application/json" if name.endswith(".json") else "application/octet-stream")
    service.start()
    yield service, built
    service.stop()


def family(pid):
    return lambda: [pid, *descendants(pid)]


def processes_running(path):
    found = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") in (path, path + " (deleted)"):
                found.append(int(entry))
        except OSError:
            pass
    return found


def running_version(service, loads_before):
    wait_until(lambda: len(service.events("load")) > loads_before, timeout=60, what="the new copy's page")

    def ask():
        try:
            return service.run_js("return (await window.__TAVORI__.invoke('update_status')).version;", timeout=3)
        except (TimeoutError, PageError):
            return None
    return wait_until(ask, timeout=30, what="an answer from the new copy's page")


def stop_all(path):
    for pid in processes_running(path):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    wait_until(lambda: not processes_running(path), timeout=30, what=f"{path} to end")


def updates_and_restarts(service, tray_host, notifications, app, path, published, mode):
    """The tray's check installs 1.5.0 over the AppImage at once, its permission bits kept, and
    "Restart to Update" ends this copy and starts the new version."""
    service.wait_report(lambda r: r.get("event") == "load")
    item = tray_host.item(family(app.pid))
    item.click(CHECK)
    assert [(c[3], c[4]) for c in notifications.wait_calls(1, timeout=60)] == [
        ("Tavori 1.5.0 is ready", "Choose Restart to Update in the Tavori icon's menu.")]
    with open(path, "rb") as f:
        assert f.read() == published
    assert stat.S_IMODE(os.stat(path).st_mode) == mode

    loads = len(service.events("load"))
    wait_until(lambda: item.visible_entries()[0].get("label") == "Restart to Update", what="the restart entry")
    item.click("Restart to Update")
    assert app.wait(timeout=30) == 0
    assert running_version(service, loads) == "1.5.0"


def test_an_installed_appimage_updates_itself_to_the_published_release(desktop, home, launch, tray_host, notifications):
    service, built = home
    path = os.path.join(desktop.home, "Applications", "Tavori.AppImage")
    os.makedirs(os.path.dirname(path))
    shutil.copyfile(built["1.4.0"][1], path)
    os.chmod(path, 0o754)
    with open(built["1.5.0"][1], "rb") as f:
        published = f.read()
    try:
        app = launch(path=path)
        updates_and_restarts(service, tray_host, notifications, app, path, published, 0o754)
        assert len(processes_running(path)) == 1  # the runtime of the new AppImage, and nothing of the old
    finally:
        stop_all(path)


def test_an_installed_deb_updates_itself_through_the_package_manager(desktop, home, launch, tray_host, notifications):
    service, built = home
    # The system's authentication agent, stood in for by one that grants at once: dpkg runs for real.
    pkexec = os.path.join(desktop.bin, "pkexec")
    with open(pkexec, "w") as f:
        f.write("#!/bin/sh\nexec \"$@\"\n")
    os.chmod(pkexec, 0o755)
    subprocess.run(["dpkg", "-i", built["1.4.0"][0]], check=True, capture_output=True, timeout=300)
    try:
        app = launch(path="/usr/bin/tavori")
        service.wait_report(lambda r: r.get("event") == "load")
        item = tray_host.item(app.pid)
        item.click(CHECK)
        assert [(c[3], c[4]) for c in notifications.wait_calls(1, timeout=60)] == [
            ("Tavori 1.5.0 is ready", "Choose Install Update in the Tavori icon's menu.")]
        wait_until(lambda: item.visible_entries()[0].get("label") == "Install Update\u2026", what="the install entry")

        loads = len(service.events("load"))
        item.click("Install Update\u2026")
        assert app.wait(timeout=120) == 0
        installed = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "tavori"], capture_output=True,
                                   text=True).stdout
        assert installed == "1.5.0"
        assert running_version(service, loads) == "1.5.0"
    finally:
        stop_all("/usr/bin/tavori")
        subprocess.run(["dpkg", "--purge", "tavori"], capture_output=True, timeout=300)


# On a distribution without Debian's libsodium and libarchive ------------------------------------

# What Fedora 40 and later, Arch and openSUSE do not have under these names (libsodium is
# libsodium.so.26 there), and what the program used to need from the host.
HIDDEN_LIBRARIES = ("libsodium.so.23", "libarchive.so.13")


def host_library(soname):
    listing = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        if line.strip().startswith(soname + " ") and "x86-64" in line:
            return os.path.realpath(line.rsplit("=> ", 1)[1].strip())
    pytest.fail(f"{soname} is not installed on this machine (tools/setup-debian.sh installs it)")


def without_host_libraries(tmp_path):
    """The start of a command line that runs the rest in a mount namespace of its own, where an empty
    file is bound over each hidden library's real file: the loader refuses them there."""
    empty = tmp_path / "empty-library"
    empty.write_bytes(b"")
    binds = "".join(f"mount --bind {shlex.quote(str(empty))} {shlex.quote(host_library(soname))} && "
                    for soname in HIDDEN_LIBRARIES)
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", binds + 'exec "$@"', "sh"]


LOAD = "import ctypes, sys; ctypes.CDLL(sys.argv[1])"


@pytest.mark.skipif(os.geteuid() != 0, reason="a mount namespace with bind mounts needs root")
@pytest.mark.parametrize("mode,args", [("fuse", []), ("extract-and-run", ["--appimage-extract-and-run"])])
def test_the_appimage_shows_its_window_where_the_host_has_neither_libsodium_nor_libarchive(
        desktop, home, launch, tray_host, tmp_path, mode, args):
    service, built = home
    hidden = without_host_libraries(tmp_path)
    # The namespace does hide them: a program that needs one does not get it there.
    for soname in HIDDEN_LIBRARIES:
        assert subprocess.run([sys.executable, "-c", LOAD, soname], capture_output=True).returncode == 0
        r = subprocess.run([*hidden, sys.executable, "-c", LOAD, soname], capture_output=True, text=True)
        assert r.returncode != 0 and soname in r.stderr, r.stderr

    path = os.path.join(desktop.home, "Applications", "Tavori.AppImage")
    os.makedirs(os.path.dirname(path))
    shutil.copyfile(built["1.4.0"][1], path)
    os.chmod(path, 0o755)
    try:
        app = launch(path=hidden[0], args=[*hidden[1:], path, *args], env=desktop.env(LANGUAGE="de"))
        service.wait_report(lambda r: r.get("event") == "load" and r.get("desktop"), timeout=60)
        app.window(timeout=30)
        assert tray_host.item(family(app.pid)).layout()[0]["label"] == "Tavori öffnen"
        quit_through_the_page(service, app)
        assert "error while loading shared libraries" not in app.stderr()
    finally:
        stop_all(path)


@pytest.mark.skipif(os.geteuid() != 0, reason="a mount namespace with bind mounts needs root")
def test_the_appimage_installs_a_signed_update_in_a_tar_gz_where_the_host_has_neither_library(
        desktop, home, launch, tray_host, notifications, tmp_path):
    service, built = home
    path = os.path.join(desktop.home, "Applications", "Tavori.AppImage")
    os.makedirs(os.path.dirname(path))
    shutil.copyfile(built["1.4.0"][1], path)
    os.chmod(path, 0o750)
    # 1.5.0 as a gzip-compressed tar archive: release notes first, then the AppImage.
    with open(built["1.5.0"][1], "rb") as f:
        published = f.read()
    archive = io.BytesIO()
    with tarfile.open(fileobj=archive, mode="w:gz") as tar:
        for name, data in (("NOTES.txt", b"Tavori 1.5.0\n"), ("Tavori-1.5.0-x86_64.AppImage", published)):
            member = tarfile.TarInfo(name)
            member.size, member.mode = len(data), 0o755
            tar.addfile(member, io.BytesIO(data))
    Release(service, ORIGIN).publish("1.5.0", {"linux-x86_64-appimage": ("Tavori-1.5.0.AppImage.tar.gz",
                                                                         archive.getvalue())})
    hidden = without_host_libraries(tmp_path)
    try:
        app = launch(path=hidden[0], args=[*hidden[1:], path])
        # The new copy starts in the same namespace, without the libraries either.
        updates_and_restarts(service, tray_host, notifications, app, path, published, 0o750)
    finally:
        stop_all(path)
