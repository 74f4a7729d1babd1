"""A release as a user gets it: copies installed from the packages that tools/package.sh makes for
1.4.0 update themselves to 1.5.0, which tools/publish.sh has signed and put on the home server."""
import base64
import os
import shutil
import signal
import stat
import subprocess

import pytest

from harness import HTTPS_PORT, ROOT, PageError, Service, build_dir, descendants, wait_until
from publisher import KEYS, SECRET_KEY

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
        service.wait_report(lambda r: r.get("event") == "load")
        item = tray_host.item(family(app.pid))
        item.click(CHECK)
        assert [(c[3], c[4]) for c in notifications.wait_calls(1, timeout=60)] == [
            ("Tavori 1.5.0 is ready", "Choose Restart to Update in the Tavori icon's menu.")]
        with open(path, "rb") as f:
            assert f.read() == published
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o754

        loads = len(service.events("load"))
        wait_until(lambda: item.visible_entries()[0].get("label") == "Restart to Update", what="the restart entry")
        item.click("Restart to Update")
        assert app.wait(timeout=30) == 0
        assert running_version(service, loads) == "1.5.0"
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
