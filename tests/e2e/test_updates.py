"""Self-update as a user meets it: a packaged copy, a home server on loopback HTTPS that publishes a
newer release signed with the publisher's key, the tray's entries, the notifications, standard error,
the program file on disk and the copy that runs afterwards."""
import collections
import os
import shutil
import signal
import stat
import subprocess
import threading
import time

import pytest

from connect_proxy import ConnectProxy
from harness import HTTPS_PORT, PageError, Service, build_dir, free_port, wait_until
from publisher import Release, packaged_copy, release_program

ORIGIN = f"https://localhost:{HTTPS_PORT}"
CHECK = "Check for Updates\u2026"
INSTALL = "Install Update\u2026"
RESTART = "Restart to Update"


def home_server(certificate, port):
    crt, key = certificate
    service = Service(port, certfile=crt, keyfile=key)
    # The planner without its own reminders: every notification in these tests is the updater's.
    quiet = service.planner().replace("params.get('remind') || 5", "params.get('remind') || 0")
    assert quiet != service.planner()
    service.route("/", quiet)
    return service.start()


@pytest.fixture
def home(trusted_certificate):
    service = home_server(trusted_certificate, HTTPS_PORT)
    yield service, Release(service, ORIGIN)
    service.stop()


@pytest.fixture
def later_copies():
    """PIDs of copies that a restart started (not children of the test); ended after the test."""
    pids = []
    yield pids
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


def copies_of(path):
    """PIDs of running processes whose program file is `path` (the file now there, or the one it replaced)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if exe in (path, path + " (deleted)"):
            found.append(int(entry))
    return found


def program_bytes(version, kind, tmp):
    path = packaged_copy(version, kind, os.path.join(tmp, f"package-{version}-{kind}"))
    with open(path, "rb") as f:
        return f.read()


def start(desktop, launch, service, tray_host, path, args=(), **env):
    """Starts a copy. One started as an AppImage gets APPDIR as the runtime sets it, the directory
    that holds the running program: here the stand-in AppImage is the program itself."""
    if env.get("APPIMAGE") == path:
        env.setdefault("APPDIR", os.path.dirname(path))
    app = launch(path=path, args=args, env=desktop.env(**env))
    service.wait_report(lambda r: r.get("event") == "load")
    return app, tray_host.item(app.pid)


def labels(item):
    return [e.get("label", "-" if e.get("type") == "separator" else None) for e in item.visible_entries()]


def notices(notifications, count):
    return [(c[3], c[4]) for c in notifications.wait_calls(count)]


def status(service, timeout=15.0):
    return service.run_js("return await window.__TAVORI__.invoke('update_status');", timeout=timeout)


def version_after_restart(service, loads_before):
    """The running version as the new copy's page reports it. The old copy's page may still take a job
    as it goes, so the question is asked again until the new page answers."""
    wait_until(lambda: len(service.events("load")) > loads_before, timeout=30, what="the new copy's page")

    def ask():
        try:
            return status(service, timeout=3)["version"]
        except (TimeoutError, PageError):
            return None
    return wait_until(ask, timeout=30, what="an answer from the new copy's page")


@pytest.fixture
def appimage(desktop, home):
    """An AppImage copy of 1.4.0 in ~/Applications, mode 0750, and 1.5.0 published for it."""
    service, release = home
    path = packaged_copy("1.4.0", "appimage", os.path.join(desktop.home, "Applications", "Tavori.AppImage"))
    os.chmod(path, 0o750)
    new = program_bytes("1.5.0", "appimage", desktop.tmp)
    release.publish("1.5.0", {"linux-x86_64-appimage": ("Tavori-1.5.0.AppImage", new)}, manifest_version="v1.5.0")
    return path, new


def test_an_appimage_replaces_itself_and_restarts_into_the_new_version(
        desktop, home, launch, tray_host, notifications, appimage, later_copies):
    service, release = home
    path, new = appimage
    work = os.path.join(desktop.tmp, "work")
    os.mkdir(work)
    app, item = start(desktop, launch, service, tray_host, path, args=("--from-test", "two words"), APPIMAGE=path,
                      TMPDIR=work)
    assert status(service)["version"] == "1.4.0"

    item.click(CHECK)
    assert notices(notifications, 1) == [("Tavori 1.5.0 is ready", "Choose Restart to Update in the Tavori icon's menu.")]
    wait_until(lambda: labels(item)[:3] == [RESTART, "-", "Open Tavori"], what="the restart entry")
    with open(path, "rb") as f:
        assert f.read() == new
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o750
    assert app.stderr() == "Tavori 1.5.0 is ready (AppImage).\n"
    assert status(service) == {"app": "Tavori for Linux", "version": "1.4.0", "canUpdate": True,
                               "ready": "1.5.0", "finish": "restart"}
    # Nothing of the installation is left in the work directory.
    assert os.listdir(work) == []

    loads = len(service.events("load"))
    item.click(RESTART)
    assert app.wait(timeout=20) == 0
    running = wait_until(lambda: copies_of(path), timeout=20, what="the new copy")
    later_copies.extend(running)
    assert len(running) == 1
    with open(f"/proc/{running[0]}/cmdline", "rb") as f:
        assert f.read().split(b"\0")[:-1] == [path.encode(), b"--from-test", b"two words"]
    assert version_after_restart(service, loads) == "1.5.0"

    # A later launch hands over to the new copy and ends.
    handed = launch(path=path, env=desktop.env(APPIMAGE=path))
    assert handed.wait(timeout=20) == 0
    assert copies_of(path) == running


def test_a_deb_copy_offers_install_and_restarts_after_the_package_manager(
        desktop, home, launch, tray_host, notifications, later_copies):
    service, release = home
    program = packaged_copy("1.4.0", "deb", os.path.join(desktop.tmp, "usr", "bin", "tavori"))
    new_program = packaged_copy("1.5.0", "deb", os.path.join(desktop.tmp, "new", "tavori"))
    package = b"!<arch>\ndebian-binary   1733000000  0     0     100644  4         `\n2.0\n" + b"\0" * 64
    release.publish("1.5.0", {"linux-x86_64": ("tavori_1.5.0_amd64.deb", package)})
    # The system's authentication stand-in: records how dpkg was asked for and what the package held,
    # then "installs" the new program over the old one.
    log = os.path.join(desktop.tmp, "pkexec.log")
    with open(os.path.join(desktop.bin, "pkexec"), "w") as f:
        f.write(f"""#!/bin/sh
printf '%s\\n' "$*" >> {log}
stat -c %a "$(dirname "$3")" >> {log}
cp "$3" {desktop.tmp}/received.deb
cp {new_program} {program}.new && mv {program}.new {program}
""")
    os.chmod(os.path.join(desktop.bin, "pkexec"), 0o755)

    app, item = start(desktop, launch, service, tray_host, program)
    item.click(CHECK)
    assert notices(notifications, 1) == [("Tavori 1.5.0 is ready", "Choose Install Update in the Tavori icon's menu.")]
    wait_until(lambda: labels(item)[:3] == [INSTALL, "-", "Open Tavori"], what="the install entry")
    assert len(INSTALL.encode()) == 17
    assert app.stderr() == "Tavori 1.5.0 is ready (Deb).\n"
    assert status(service)["finish"] == "install"

    loads = len(service.events("load"))
    item.click(INSTALL)
    assert app.wait(timeout=30) == 0
    with open(log) as f:
        runs = f.read().splitlines()
    assert len(runs) == 2 and runs[0].startswith("dpkg -i ") and runs[0].endswith("/package.deb")
    assert runs[1] == "700"  # no other account can swap the package between its check and dpkg
    with open(os.path.join(desktop.tmp, "received.deb"), "rb") as f:
        assert f.read() == package
    assert not os.path.exists(os.path.dirname(runs[0].split()[-1]))
    running = wait_until(lambda: copies_of(program), timeout=20, what="the new copy")
    later_copies.extend(running)
    assert version_after_restart(service, loads) == "1.5.0"
    assert notifications.calls()[-1][3] != "Couldn't check for updates"


def test_a_failed_installation_keeps_the_package_for_another_try(
        desktop, home, launch, tray_host, notifications):
    service, release = home
    program = packaged_copy("1.4.0", "deb", os.path.join(desktop.tmp, "usr", "bin", "tavori"))
    package = b"!<arch>\ndebian-binary   1733000000  0     0     100644  4         `\n2.0\n" + b"\0" * 64
    release.publish("1.5.0", {"linux-x86_64-deb": ("tavori_1.5.0_amd64.deb", package)})
    log = os.path.join(desktop.tmp, "auth.log")
    # Every way of getting administrator rights is refused, as when the user cancels each dialog.
    for name in ("pkexec", "zenity", "kdialog", "sudo"):
        with open(os.path.join(desktop.bin, name), "w") as f:
            f.write(f"#!/bin/sh\necho {name} \"$@\" >> {log}\nexit 1\n")
        os.chmod(os.path.join(desktop.bin, name), 0o755)

    app, item = start(desktop, launch, service, tray_host, program)
    item.click(CHECK)
    notices(notifications, 1)
    wait_until(lambda: labels(item)[0] == INSTALL, what="the install entry")
    for attempt in (1, 2):
        item.click(INSTALL)
        wait_until(lambda: app.stderr().count("Couldn't install the update: Failed to install package\n") == attempt,
                   timeout=20, what=f"failure {attempt}")
    with open(log) as f:
        programs = [line.split()[0] for line in f]
    assert programs == ["pkexec", "zenity", "kdialog", "sudo"] * 2
    assert release.downloads("tavori_1.5.0_amd64.deb") == 1
    assert labels(item)[:3] == [INSTALL, "-", "Open Tavori"]
    assert len(notifications.calls()) == 1
    assert app.alive()


@pytest.mark.parametrize("case", ["up to date", "rpm", "failure"])
def test_check_for_updates_tells_the_user(desktop, home, launch, tray_host, notifications, case):
    service, release = home
    kind = "rpm" if case == "rpm" else "appimage"
    path = packaged_copy("1.4.0", kind, os.path.join(desktop.home, "Tavori.AppImage"))
    if case == "failure":
        release.serve_manifest({}, status=404)
    else:
        release.publish("1.4.0", {"linux-x86_64": ("Tavori-1.4.0.AppImage", b"\x7fELF" + b"\0" * 60)})
    app, item = start(desktop, launch, service, tray_host, path, APPIMAGE=path)
    item.click(CHECK)
    expected = {
        "up to date": ("Tavori is up to date", "You have the newest version, 1.4.0."),
        "rpm": ("Tavori can't update itself", "This copy (1.4.0) wasn't installed from the AppImage or the .deb."),
        "failure": ("Couldn't check for updates", "Tavori will try again later by itself."),
    }[case]
    assert notices(notifications, 1) == [expected]
    err = {"failure": "Couldn't check for updates: Could not fetch a valid release JSON from the remote\n"}
    assert app.stderr() == err.get(case, "")
    assert release.manifest_requests() == (0 if case == "rpm" else 1)
    assert labels(item)[0] == "Open Tavori"


def test_two_quick_checks_download_once(desktop, home, launch, tray_host, notifications, appimage):
    service, release = home
    path, new = appimage
    app, item = start(desktop, launch, service, tray_host, path, APPIMAGE=path)
    item.click(CHECK)
    item.click(CHECK)
    ready = ("Tavori 1.5.0 is ready", "Choose Restart to Update in the Tavori icon's menu.")
    assert notices(notifications, 2) == [ready, ready]
    assert release.downloads("Tavori-1.5.0.AppImage") == 1
    assert labels(item).count(RESTART) == 1
    assert app.stderr() == "Tavori 1.5.0 is ready (AppImage).\n"


def test_the_page_checks_without_a_notification(desktop, home, launch, tray_host, notifications, appimage):
    service, release = home
    path, new = appimage
    app, item = start(desktop, launch, service, tray_host, path, APPIMAGE=path)
    answer = service.run_js("return await window.__TAVORI__.invoke('check_for_updates');", timeout=60)
    assert answer == {"app": "Tavori for Linux", "version": "1.4.0", "canUpdate": True, "ready": "1.5.0",
                      "finish": "restart"}
    wait_until(lambda: labels(item)[0] == RESTART, what="the restart entry")
    time.sleep(1)
    assert notifications.calls() == []


def test_a_thousand_page_checks_cost_one_check_at_a_time(desktop, home, launch, tray_host, notifications, appimage):
    service, release = home
    path, new = appimage
    # The home server holds every manifest request until the test lets them go, and counts how
    # many are open at once; then it answers that there is no update.
    gate = threading.Event()
    lock = threading.Lock()
    open_now, most_open = [0], [0]

    def held(count):
        with lock:
            open_now[0] += 1
            most_open[0] = max(most_open[0], open_now[0])
        gate.wait(60)
        with lock:
            open_now[0] -= 1
        return 204, "application/json", "", {}

    service.route("/api/linux-app/latest.json", held)
    app, item = start(desktop, launch, service, tray_host, path, APPIMAGE=path)
    before = len(os.listdir(f"/proc/{app.pid}/task"))
    assert service.run_js("window.__checks = Promise.all(Array.from({ length: 1000 }, () => "
                          "window.__TAVORI__.invoke('check_for_updates'))); return 1;") == 1
    service.wait_request("/api/linux-app/latest.json")
    # Calls keep coming while the first check waits; a short time shows that none of them starts a
    # thread or a request of its own.
    time.sleep(2)
    assert most_open[0] == 1
    assert len(os.listdir(f"/proc/{app.pid}/task")) <= before + 3
    gate.set()
    answers = service.run_js("return await window.__checks;", timeout=120)
    assert len(answers) == 1000
    assert all(a == {"app": "Tavori for Linux", "version": "1.4.0", "canUpdate": True, "ready": None,
                     "finish": None} for a in answers)
    assert most_open[0] == 1
    # Calls that came while a check ran had its answer: far fewer requests than calls.
    assert release.manifest_requests() < 1000 // 4
    assert app.alive()
    assert app.stderr() == ""


@pytest.mark.parametrize("case", ["another port", "another scheme", "tampered", "signed for another version"])
def test_a_release_that_fails_its_checks_is_not_installed(desktop, home, launch, tray_host, notifications, case):
    service, release = home
    path = packaged_copy("1.4.0", "appimage", os.path.join(desktop.home, "Tavori.AppImage"))
    with open(path, "rb") as f:
        old = f.read()
    new = program_bytes("1.5.0", "appimage", desktop.tmp)
    manifest = release.publish("1.5.0", {"linux-x86_64": ("Tavori-1.5.0.AppImage", new)})
    entry = manifest["platforms"]["linux-x86_64"]
    if case == "another port":
        entry["url"] = f"https://localhost:{HTTPS_PORT + 7}/releases/Tavori-1.5.0.AppImage"
        expected = f"the update is at {entry['url']}, not on the home server"
    elif case == "another scheme":
        entry["url"] = f"http://localhost:{HTTPS_PORT}/releases/Tavori-1.5.0.AppImage"
        expected = f"the update is at {entry['url']}, not on the home server"
    elif case == "tampered":
        service.route("/releases/Tavori-1.5.0.AppImage", new[:-1] + bytes([new[-1] ^ 1]),
                      content_type="application/octet-stream")
        expected = "The signature verification failed"
    else:
        manifest["version"] = "1.5.1"
        expected = ("The update was signed for version 1.5.0 but the update endpoint announced version 1.5.1. "
                    "The endpoint response may have been tampered with to force installing a different release.")
    release.serve_manifest(manifest)
    app, item = start(desktop, launch, service, tray_host, path, APPIMAGE=path)
    rejected = service.run_js("try { await window.__TAVORI__.invoke('check_for_updates'); return null; }"
                              " catch (e) { return String(e && e.message !== undefined ? e.message : e); }",
                              timeout=60)
    assert rejected == expected
    with open(path, "rb") as f:
        assert f.read() == old
    assert status(service)["ready"] is None
    assert notifications.calls() == []
    if case.startswith("another"):
        assert release.downloads("Tavori-1.5.0.AppImage") == 0


def test_the_first_scheduled_check_comes_after_a_minute(desktop, home, launch, tray_host, notifications, appimage):
    service, release = home
    path, new = appimage
    app, item = start(desktop, launch, service, tray_host, path, APPIMAGE=path)
    # Measured from the program's start, which a loaded machine may have taken a while to show.
    time.sleep(max(0.0, 50 - (time.monotonic() - app.started)))
    assert release.manifest_requests() == 0
    assert notices(notifications, 1) == [("Tavori updated", "Restart it from the Tavori icon's menu to finish.")]
    assert 55 <= time.monotonic() - app.started <= 90
    wait_until(lambda: labels(item)[:2] == [RESTART, "-"], what="the restart entry")
    with open(path, "rb") as f:
        assert f.read() == new
    assert app.stderr() == "Tavori 1.5.0 is ready (AppImage).\n"


def tree(root):
    """Every path under root, relative, with each file's bytes."""
    out = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs:
            out[os.path.relpath(os.path.join(directory, name), root) + "/"] = None
        for name in files:
            with open(os.path.join(directory, name), "rb") as f:
                out[os.path.relpath(os.path.join(directory, name), root)] = f.read()
    return out


def users_folder(parent):
    """A user's folder named as the installer names its work directories: "tavori-update-" and six
    characters ("backup" is six), with the user's files in it."""
    folder = os.path.join(parent, "tavori-update-backup")
    os.makedirs(os.path.join(folder, "notes"))
    with open(os.path.join(folder, "Tavori-1.3.0.AppImage"), "wb") as f:
        f.write(b"\x7fELF the user's own copy of an older version")
    with open(os.path.join(folder, "notes", "why.txt"), "w") as f:
        f.write("kept in case 1.4 misbehaves\n")
    return folder


def killed_installation(scratch, work_dir, package):
    """What an AppImage installation killed half-way through writing the new file leaves in work_dir
    (install-probe: the installation with its fault points): the name of the directory it left."""
    before = set(os.listdir(work_dir))
    r = subprocess.run([os.path.join(build_dir(), "e2e", "install-probe"), scratch, package, work_dir],
                       env=dict(os.environ, TAVORI_FAULT_POINT="during-write"), capture_output=True, timeout=60)
    assert r.returncode == -signal.SIGKILL, r.stderr
    left = set(os.listdir(work_dir)) - before
    assert len(left) == 1 and next(iter(left)).startswith("tavori-update-"), left
    return next(iter(left))


def test_the_sweep_at_start_takes_only_what_killed_installations_left(
        desktop, home, launch, tray_host, notifications, appimage):
    """In all three work directories (TMPDIR, the cache directory, the AppImage's own), a killed
    installation's directory is gone soon after start, long before the first check; the user's folders
    with names like it, and their files, survive the start and an installation."""
    service, release = home
    path, new = appimage
    work = os.path.join(desktop.tmp, "work")
    cache = os.path.join(desktop.home, ".cache")
    places = [work, cache, os.path.dirname(path)]
    scratch = os.path.join(desktop.tmp, "scratch.AppImage")
    shutil.copyfile(path, scratch)
    package = os.path.join(desktop.tmp, "package.AppImage")
    with open(package, "wb") as f:
        f.write(new)
    leftovers, folders = [], []
    for place in places:
        os.makedirs(place, exist_ok=True)
        leftovers.append(os.path.join(place, killed_installation(scratch, place, package)))
        folders.append(users_folder(place))
    kept = [tree(folder) for folder in folders]

    app, item = start(desktop, launch, service, tray_host, path, APPIMAGE=path, TMPDIR=work)
    wait_until(lambda: not any(os.path.exists(p) for p in leftovers), timeout=30,
               what="the start to clear what the killed installations left")
    assert release.manifest_requests() == 0  # the sweep at start did it, not an installation
    assert [tree(folder) for folder in folders] == kept

    item.click(CHECK)
    assert notices(notifications, 1) == [("Tavori 1.5.0 is ready", "Choose Restart to Update in the Tavori icon's menu.")]
    with open(path, "rb") as f:
        assert f.read() == new
    assert [tree(folder) for folder in folders] == kept
    for place in places:
        assert [n for n in os.listdir(place) if n.startswith("tavori-")] == ["tavori-update-backup"], place


def threads(pid):
    """The names of a process's threads, counted."""
    names = collections.Counter()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names[f.read().strip()] += 1
        except OSError:
            pass  # a thread that ended while it was being counted
    return names


def test_a_check_runs_on_the_main_loop_and_quit_during_its_download_ends_at_once(
        desktop, home, launch, tray_host, notifications, appimage):
    """A check and its download cost the program no thread of its own, during the check or after it:
    they are requests on the main loop. Quit in the middle of a download that the home server holds
    ends the program at once with status 0, and leaves the program file and the work directories as
    they were."""
    service, release = home
    path, new = appimage
    release.serve_manifest("", status=204)  # first nothing to update to
    work = os.path.join(desktop.tmp, "work")
    os.makedirs(work)
    places = [work, os.path.join(desktop.home, ".cache"), os.path.dirname(path)]
    with open(path, "rb") as f:
        old = f.read()
    app, item = start(desktop, launch, service, tray_host, path, APPIMAGE=path, TMPDIR=work)
    # The program's own threads are named after it; the TLS, proxy and name-resolution libraries may
    # take workers of GLib's pool and the settings' worker, which are not the update path's.
    own = os.path.basename(path)[:15]
    before = threads(app.pid)[own]
    item.click(CHECK)
    assert notices(notifications, 1) == [("Tavori is up to date", "You have the newest version, 1.4.0.")]
    assert threads(app.pid)[own] == before

    release.publish("1.5.0", {"linux-x86_64-appimage": ("Tavori-1.5.0.AppImage", new)}, manifest_version="v1.5.0")
    gate = threading.Event()

    def held(count):
        gate.wait(120)
        return 200, "application/octet-stream", new, {}

    service.route("/releases/Tavori-1.5.0.AppImage", held)
    try:
        item.click(CHECK)
        service.wait_request("/releases/Tavori-1.5.0.AppImage")
        assert threads(app.pid)[own] == before
        item.click("Quit Tavori")
        assert app.wait(timeout=20) == 0
    finally:
        gate.set()
    assert app.stderr() == ""
    assert len(notifications.calls()) == 1
    with open(path, "rb") as f:
        assert f.read() == old
    for place in filter(os.path.isdir, places):
        assert [n for n in os.listdir(place) if n.startswith("tavori-")] == [], place


@pytest.mark.parametrize("case", ["no APPDIR", "another AppImage's APPDIR", "APPDIR inside the copy"])
def test_a_copy_that_is_not_running_from_its_appimage_does_not_replace_one(
        desktop, home, launch, tray_host, notifications, appimage, case):
    """An extracted copy started with an APPIMAGE that it inherited from another program's AppImage:
    that file is not this program, so the copy can't update itself and never writes it."""
    service, release = home
    foreign, new = appimage  # published 1.5.0 would be installed over it
    with open(foreign, "rb") as f:
        before = f.read()
    extracted = packaged_copy("1.4.0", "appimage", os.path.join(desktop.home, "squashfs-root", "usr", "bin", "tavori"))
    mount = os.path.join(desktop.tmp, ".mount_TavoriAbc123")
    packaged_copy("1.4.0", "appimage", os.path.join(mount, "usr", "bin", "tavori"))
    appdir = {"no APPDIR": None, "another AppImage's APPDIR": mount,
              # APPDIR names a directory of the copy's own, but not one that holds the program.
              "APPDIR inside the copy": os.path.join(desktop.home, "squashfs-root", "usr", "share")}[case]
    if appdir:
        os.makedirs(appdir, exist_ok=True)
    app, item = start(desktop, launch, service, tray_host, extracted, APPIMAGE=foreign, APPDIR=appdir)
    assert status(service)["canUpdate"] is False
    item.click(CHECK)
    assert notices(notifications, 1) == [
        ("Tavori can't update itself", "This copy (1.4.0) wasn't installed from the AppImage or the .deb.")]
    assert release.manifest_requests() == 0
    with open(foreign, "rb") as f:
        assert f.read() == before
    assert app.stderr() == ""



@pytest.mark.parametrize("case", ["APPIMAGE naming the running file", "no APPIMAGE"])
def test_a_copy_whose_program_file_is_the_appimage_updates(desktop, home, launch, tray_host, notifications, appimage,
                                                          case):
    """The program file is the AppImage: APPIMAGE names the very file that runs and no runtime set
    APPDIR, or the AppImage-marked copy was started with no APPIMAGE at all. Either way the file is
    this copy's own, and the update replaces it."""
    service, release = home
    path, new = appimage
    env = {"APPIMAGE": path, "APPDIR": None} if case == "APPIMAGE naming the running file" else \
        {"APPIMAGE": None, "APPDIR": None}
    app, item = start(desktop, launch, service, tray_host, path, **env)
    assert status(service)["canUpdate"] is True
    answer = service.run_js("return await window.__TAVORI__.invoke('check_for_updates');", timeout=60)
    assert answer["ready"] == "1.5.0"
    with open(path, "rb") as f:
        assert f.read() == new
    assert app.stderr() == "Tavori 1.5.0 is ready (AppImage).\n"


def gnome_proxy_settings(desktop, proxy):
    """GNOME's proxy settings, manual, for HTTPS: in GLib's key-file settings store of the test's home,
    which every process started with GSETTINGS_BACKEND=keyfile reads."""
    store = os.path.join(desktop.home, ".config", "glib-2.0", "settings")
    os.makedirs(store, exist_ok=True)
    with open(os.path.join(store, "keyfile"), "w") as f:
        f.write(f"[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                f"[system/proxy/https]\nhost='127.0.0.1'\nport={proxy.port}\n")
    return {"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"}


@pytest.mark.parametrize("setting", ["https_proxy variable", "GNOME's proxy settings"])
def test_the_page_and_the_update_check_go_through_the_desktops_proxy(
        desktop, trusted_certificate, launch, tray_host, notifications, setting):
    # The home server is reachable only through the proxy: nothing listens on the address the program
    # was built with, and the proxy's tunnel to that address leads to the server's real port.
    service = home_server(trusted_certificate, free_port())
    proxy = ConnectProxy(routes={f"localhost:{HTTPS_PORT}": ("127.0.0.1", service.port)})
    try:
        release = Release(service, ORIGIN)
        release.publish("1.4.0", {"linux-x86_64": ("Tavori-1.4.0.AppImage", b"\x7fELF" + b"\0" * 60)})
        path = packaged_copy("1.4.0", "appimage", os.path.join(desktop.home, "Tavori.AppImage"))
        if setting == "https_proxy variable":
            env = {"https_proxy": proxy.url}
        else:
            env = gnome_proxy_settings(desktop, proxy)
        app, item = start(desktop, launch, service, tray_host, path, APPIMAGE=path, **env)
        page_tunnels = proxy.tunnels_to(f"localhost:{HTTPS_PORT}")
        assert page_tunnels >= 1
        item.click(CHECK)
        assert notices(notifications, 1) == [("Tavori is up to date", "You have the newest version, 1.4.0.")]
        assert release.manifest_requests() == 1
        assert proxy.tunnels_to(f"localhost:{HTTPS_PORT}") > page_tunnels
        assert app.stderr() == ""
    finally:
        proxy.close()
        service.stop()
