"""The page process runs in the web engine's sandbox: a mount namespace of its own that holds none of
the user's files, while everything the page does through the program still works. Where the sandbox
cannot start, the program says so in one line and shows the service all the same."""
import os
import signal
import subprocess
import time

import pytest

from harness import HTTP_PORT, Service, build_dir, pixel, program, skip_for_machine, wait_until, web_process
from test_downloads import CSV, attachment, click
from test_page_commands import NO_MANAGER, invoke
from test_spine import IDENTIFIER

SECRET = "not for the page\n"
UNSANDBOXED = "Tavori runs the page without its sandbox, which could not start here: "


def namespace(pid, kind="mnt"):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


def page_process(app):
    return wait_until(lambda: web_process(app.pid), timeout=20, what="the page process")


def loaded(service, count=1):
    return service.wait_report(lambda r: r.get("event") == "load" and len(service.events("load")) >= count,
                               timeout=30)


def test_the_page_process_sees_none_of_the_users_files(desktop, service, launch):
    secret = os.path.join(desktop.home, "secret.txt")
    with open(secret, "w") as f:
        f.write(SECRET)
    app = launch()
    loaded(service)
    page = page_process(app)
    assert namespace(page) != namespace(app.pid)
    # What the page process finds in the home: no file of the user's, nothing of the program's data
    # (cookies, storage). The engine gives it its own store for media keys, in the data folder.
    root = f"/proc/{page}/root"
    media_keys = os.path.join(root + desktop.home, ".local", "share", IDENTIFIER, "mediakeys") + "/"
    assert os.path.isfile(secret) and os.path.isdir(root + desktop.home)
    assert [os.path.join(d, n) for d, _, names in os.walk(root + desktop.home) for n in names
            if not d.startswith(media_keys) and d + "/" != media_keys] == []
    assert os.path.isdir(root + "/usr/share/fonts")  # what it does see: the system's files
    # A page that asks the engine for the file gets nothing.
    seen = service.run_js(
        "const url = 'file://' + HOME + '/secret.txt';"
        "const fetched = await fetch(url).then((r) => r.text(), (e) => 'refused');"
        "const xhr = await new Promise((ok) => { const x = new XMLHttpRequest(); x.open('GET', url);"
        " x.onload = () => ok(x.responseText); x.onerror = () => ok('refused'); x.send(); });"
        "return [fetched, xhr];".replace("HOME", repr(desktop.home)))
    assert seen == ["refused", "refused"]
    assert app.alive()
    assert app.stderr() == ""


def test_what_the_page_does_through_the_program_works_in_the_sandbox(desktop, service, launch, notifications):
    downloads = os.path.join(desktop.home, "Downloads")
    os.makedirs(downloads)
    attachment(service, "/export.csv", "export.csv")
    app = launch()
    loaded(service)
    page = page_process(app)
    assert namespace(page) != namespace(app.pid)
    # The bridge and a notification.
    assert invoke(service, "update_status") == NO_MANAGER
    assert service.run_js("new Notification('Sandboxed', { body: 'still here' }); return 1;") == 1
    assert [c[3:5] for c in notifications.wait_calls(1)] == [["Sandboxed", "still here"]]
    # A download: written by the network process, into the user's folder that the page cannot see.
    click(service, "/export.csv")
    path = os.path.join(downloads, "export.csv")
    wait_until(lambda: os.path.exists(path) and open(path, "rb").read() == CSV, timeout=20, what="the download")
    # A page process that dies is replaced by another in a sandbox of its own.
    os.kill(page, signal.SIGKILL)
    new = wait_until(lambda: (p := web_process(app.pid)) and p != page and p, timeout=30, what="a new page process")
    loaded(service, count=2)
    assert namespace(new) != namespace(app.pid)
    # The bridge's page-process half came with it.
    assert invoke(service, "update_status") == NO_MANAGER
    assert app.alive()


def test_the_reconnecting_note_shows_in_the_sandbox(desktop, launch):
    app = launch()
    win = app.window()
    # The note's dark box, centred near the top edge, in place of the engine's error page.
    wait_until(lambda: pixel(desktop, win, 620, 15) in ("gray(34)", "srgb(34,34,34)"), timeout=30,
               interval=0.5, what="the reconnecting note")
    assert namespace(page_process(app)) != namespace(app.pid)
    service = Service(HTTP_PORT).start()
    try:
        service.wait_report(lambda r: r.get("event") == "load", timeout=30)
        assert app.alive()
    finally:
        service.stop()


# Unprivileged user namespaces refused, as in a container that turns them off or on Ubuntu for a
# program without an AppArmor profile: a user namespace of the test's own allows none inside it,
# and the program runs there without any privilege.
NO_USER_NAMESPACES = ('echo 0 >/proc/sys/user/max_user_namespaces && '
                      'exec setpriv --bounding-set=-all --inh-caps=-all --ambient-caps=-all "$0"')


def test_where_the_sandbox_cannot_start_the_service_is_shown_with_one_line_that_says_so(desktop, service, launch):
    if desktop.run(["unshare", "-Ur", "sh", "-c", NO_USER_NAMESPACES, "true"]).returncode != 0:
        skip_for_machine("this machine gives the tests no user namespace of their own")
    assert desktop.run(["unshare", "-Ur", "sh", "-c", NO_USER_NAMESPACES, "/usr/bin/bwrap", "--ro-bind", "/", "/",
                        "--unshare-pid", "true"]).returncode != 0
    app = launch(path="/usr/bin/unshare", args=["-Ur", "sh", "-c", NO_USER_NAMESPACES, program("http")])
    loaded(service)
    app.window()
    assert invoke(service, "update_status") == NO_MANAGER
    # Unsandboxed: the page process shares the program's view of the files.
    assert namespace(page_process(app)) == namespace(app.pid)
    lines = app.stderr().splitlines()
    assert len(lines) == 1 and lines[0].startswith(UNSANDBOXED + "bwrap: "), lines
    app.kill()
    assert app.proc.returncode == 0


REFUSING_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="mandatory">
    <deny own="org.tavori.planner.desktopapp.SingleInstance"/>
  </policy>
</busconfig>
"""


def test_a_bus_that_refuses_the_single_instance_name_keeps_the_sandbox(desktop, service, launch):
    # A session bus whose policy does not give this program its single-instance name: the copy runs
    # without the hand-off, but the bus is there, and so is the sandbox.
    config = os.path.join(desktop.tmp, "refusing-bus.conf")
    with open(config, "w") as f:
        f.write(REFUSING_BUS)
    bus = desktop.spawn(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                        stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    assert address
    app = launch(env=desktop.env(DBUS_SESSION_BUS_ADDRESS=address))
    loaded(service)
    page = page_process(app)
    assert namespace(page) != namespace(app.pid)
    assert UNSANDBOXED not in app.stderr()
    assert app.alive()


def test_without_a_session_bus_the_line_says_why_the_sandbox_is_off(desktop, service, launch):
    app = launch(env=desktop.env(DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent"))
    loaded(service)
    assert namespace(page_process(app)) == namespace(app.pid)
    lines = [l for l in app.stderr().splitlines() if l.startswith(UNSANDBOXED)]
    assert lines == [UNSANDBOXED + "there is no session bus"]


def test_a_mount_that_the_engine_never_binds_leaves_the_sandbox_on(desktop, service, launch):
    # Another user's FUSE mount, which even root may not look into: the sandbox binds the system's
    # folders only, so a mount elsewhere on the machine cannot stop it from starting.
    runtime = os.path.join(build_dir(), "tavori-appimage-runtime")
    r = subprocess.run(["cmake", "--build", build_dir(), "--target", "tavori-appimage-runtime"],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    appdir, image = os.path.join(desktop.tmp, "AppDir"), os.path.join(desktop.tmp, "image.squashfs")
    os.makedirs(appdir)
    subprocess.run(["mksquashfs", appdir, image, "-noappend", "-quiet", "-no-progress"], check=True,
                   capture_output=True)
    mounts = os.path.join(desktop.tmp, "mounts")
    os.makedirs(mounts, mode=0o1777)
    os.chmod(mounts, 0o1777)
    os.chmod(desktop.tmp, 0o755)
    appimage = os.path.join(desktop.tmp, "other.AppImage")
    with open(appimage, "wb") as out:
        for part in (runtime, image):
            with open(part, "rb") as f:
                out.write(f.read())
    os.chmod(appimage, 0o755)
    # As nobody, with just the capabilities that opening /dev/fuse and mounting need, so that the
    # mount is nobody's and turns root away.
    holder = desktop.spawn(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "--inh-caps=+sys_admin,+dac_override", "--ambient-caps=+sys_admin,+dac_override",
                            appimage, "--appimage-mount"],
                           env=dict(desktop.env(), TMPDIR=mounts), stdout=subprocess.PIPE, text=True)
    try:
        mountpoint = holder.stdout.readline().strip()
        if not mountpoint:
            skip_for_machine("no FUSE mount could be made as another user here")
        with pytest.raises(PermissionError):
            os.stat(mountpoint)
        app = launch()
        loaded(service)
        assert namespace(page_process(app)) != namespace(app.pid)
        assert UNSANDBOXED not in app.stderr()
    finally:
        holder.terminate()
        holder.wait(timeout=20)


# The probe's answer is kept for the boot, in the runtime folder, under a key of what it depends on.
KEPT_REFUSAL = "answer refused bwrap: kept from an earlier start\n"


def kept_answer(desktop):
    return os.path.join(desktop.tmp, "runtime", IDENTIFIER, "page-sandbox")


def start_and_load(service, launch):
    began = time.time()
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load" and r["_received"] >= began, timeout=30)
    return app


def replace_line(text, start, value):
    lines = text.splitlines(keepends=True)
    found = [i for i, line in enumerate(lines) if line.startswith(start)]
    assert len(found) == 1, (start, text)
    lines[found[0]] = start + value + "\n"
    return "".join(lines)


def the_first_start_keeps_its_answer(desktop, service, launch):
    app = start_and_load(service, launch)
    path = kept_answer(desktop)
    wait_until(lambda: os.path.exists(path), timeout=20, what="the kept answer")
    text = open(path).read()
    assert text.endswith("\nanswer ok\n")
    st = os.lstat(path)
    assert (st.st_mode & 0o7777, st.st_uid) == (0o600, os.geteuid())
    app.kill()
    return path, text


def test_a_later_start_takes_the_sandbox_answer_that_an_earlier_one_kept(desktop, service, launch):
    path, text = the_first_start_keeps_its_answer(desktop, service, launch)
    # Kept as "cannot start": a start that believes it runs no probe (which would find the sandbox
    # working), says so in the one line, and its page shares the program's view of the files.
    with open(path, "w") as f:
        f.write(text.replace("answer ok\n", KEPT_REFUSAL))
    app = start_and_load(service, launch)
    assert namespace(page_process(app)) == namespace(app.pid)
    assert app.stderr().splitlines() == [UNSANDBOXED + "bwrap: kept from an earlier start"]
    app.kill()
    # Kept as "can start": the next start runs the page in the sandbox straight away.
    with open(path, "w") as f:
        f.write(text)
    app = start_and_load(service, launch)
    assert namespace(page_process(app)) != namespace(app.pid)
    assert UNSANDBOXED not in app.stderr()
    assert open(path).read() == text


def test_a_kept_answer_under_another_key_or_that_others_could_write_is_asked_again(desktop, service, launch):
    path, text = the_first_start_keeps_its_answer(desktop, service, launch)
    refused = text.replace("answer ok\n", KEPT_REFUSAL)
    elsewhere = os.path.join(desktop.tmp, "elsewhere")

    def write(content, mode=0o600, owner=None):
        def make():
            if os.path.lexists(path):
                os.unlink(path)
            with open(path, "w") as f:
                f.write(content)
            os.chmod(path, mode)
            if owner is not None:
                os.chown(path, owner, owner)
        return make

    def link():
        write(refused)()
        os.replace(path, elsewhere)
        os.symlink(elsewhere, path)

    cases = [
        ("another boot", write(replace_line(refused, "boot ", "00000000-0000-0000-0000-000000000000"))),
        ("another bubblewrap", write(replace_line(refused, "bubblewrap ", "/usr/bin/bwrap 1 1.0 1:1"))),
        ("other user-namespace settings", write(replace_line(refused, "/proc/sys/user/max_user_namespaces ", "7"))),
        ("writable by the group", write(refused, mode=0o620)),
        ("writable by others", write(refused, mode=0o606)),
        ("a link", link),
    ]
    if os.geteuid() == 0:
        cases.append(("another user's", write(refused, owner=65534)))
    for label, make in cases:
        make()
        app = start_and_load(service, launch)
        # The probe ran: the sandbox is on, no line says otherwise, and the answer is kept anew.
        assert namespace(page_process(app)) != namespace(app.pid), label
        assert UNSANDBOXED not in app.stderr(), label
        wait_until(lambda: not os.path.islink(path) and open(path).read() == text, timeout=20,
                   what=f"the answer kept anew ({label})")
        st = os.lstat(path)
        assert (st.st_mode & 0o7777, st.st_uid) == (0o600, os.geteuid()), label
        app.kill()
