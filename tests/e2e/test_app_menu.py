"""An AppImage copy adds itself to the app menu and the command path; other copies touch nothing.
The program file is a copy of the built one, marked with the packaging tool as a real package is."""
import os
import shutil
import subprocess
import time

import pytest

from harness import HTTP_PORT, ROOT, Service, build_dir, program, quit_through_the_page, wait_until


def packaged(desktop, kind):
    """A copy of the program marked as this package kind."""
    directory = os.path.join(desktop.tmp, f"package-{kind}")
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "tavori")
    shutil.copy2(program("http"), path)
    subprocess.run([os.path.join(build_dir(), "tavori-package-kind"), "set", path, kind], check=True)
    return path


def entry_path(data):
    return os.path.join(data, "applications", "Tavori.desktop")


def icon_path(data):
    return os.path.join(data, "icons", "hicolor", "256x256", "apps", "tavori.png")


class Run:
    """One start of a packaged copy with its own home server; quit through the page."""

    def __init__(self, desktop, launch, path, **env):
        self.service = Service(HTTP_PORT).start()
        try:
            self.app = launch(path=path, env=desktop.env(**env))
            self.service.wait_report(lambda r: r.get("event") == "load", timeout=30)
            self.app.window(timeout=30)
        except Exception:
            self.service.stop()
            raise

    def quit(self):
        try:
            quit_through_the_page(self.service, self.app)
        finally:
            self.service.stop()
        return self.app.stderr()


def test_an_appimage_copy_adds_entry_icon_and_command_and_the_desktop_can_start_it(desktop, launch):
    # The AppImage stand-in records how it was started; its path needs every kind of quoting. (Not
    # a percent sign: GLib looks for the program before it undoes "%%", and finds none.)
    apps = os.path.join(desktop.tmp, 'My "Apps" $HOME `x`')
    os.makedirs(apps)
    appimage = os.path.join(apps, "Tavori \\ 1.AppImage")
    started = os.path.join(desktop.tmp, "started.txt")
    with open(appimage, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" > '{started}'\n")
    os.chmod(appimage, 0o755)

    copy = packaged(desktop, "appimage")
    # As the AppImage runtime starts it: APPDIR is the mounted image that holds the program.
    run = Run(desktop, launch, copy, APPIMAGE=appimage, APPDIR=os.path.dirname(copy))
    data = os.path.join(desktop.home, ".local", "share")
    link = os.path.join(desktop.home, ".local", "bin", "tavori")
    wait_until(lambda: os.path.islink(link), timeout=20, what="the command link")
    assert os.readlink(link) == appimage
    with open(icon_path(data), "rb") as f, open(os.path.join(ROOT, "icons", "256x256.png"), "rb") as want:
        assert f.read() == want.read()
    with open(entry_path(data)) as f:
        entry = f.read()
    assert entry.splitlines()[4].startswith('Exec="')
    assert len(entry.splitlines()) == 10 and entry.endswith("true\n")
    check = subprocess.run(["desktop-file-validate", entry_path(data)], capture_output=True, text=True)
    assert check.returncode == 0 and check.stdout == "", check.stdout + check.stderr

    # What a desktop does with the entry: the AppImage starts, its path as the one and only word.
    launcher = ("import sys\nfrom gi.repository import Gio\n"
                "sys.exit(0 if Gio.DesktopAppInfo.new_from_filename(sys.argv[1]).launch([], None) else 1)\n")
    assert desktop.run(["/usr/bin/python3", "-c", launcher, entry_path(data)]).returncode == 0
    wait_until(lambda: os.path.exists(started) and open(started).read().count("\n") == 2, what="the AppImage started")
    with open(started) as f:
        assert f.read() == appimage + "\n0\n"
    assert run.quit() == ""


@pytest.mark.parametrize("kind,env", [
    ("deb", {"APPIMAGE": "/opt/Tavori.AppImage"}),
    ("none", {"APPIMAGE": "/opt/Tavori.AppImage"}),
    ("appimage", {"APPIMAGE": None}),
    # An APPIMAGE inherited from another program's AppImage (no APPDIR that holds this program).
    ("appimage", {"APPIMAGE": "/opt/Tavori.AppImage", "APPDIR": "/opt"}),
], ids=["deb-with-APPIMAGE", "unpackaged-with-APPIMAGE", "appimage-without-APPIMAGE", "appimage-with-foreign-APPIMAGE"])
def test_other_copies_touch_nothing(desktop, launch, kind, env):
    run = Run(desktop, launch, packaged(desktop, kind), **env)
    # The work would have been started before the window showed; give a thread time to finish.
    time.sleep(1)
    for path in (os.path.join(desktop.home, ".local", "bin"), os.path.join(desktop.home, ".local", "share", "icons"),
                 os.path.join(desktop.home, ".local", "share", "applications")):
        assert not os.path.lexists(path), path
    assert run.quit() == ""


def test_an_entry_that_cannot_be_written_gives_one_line_and_the_command_still_comes(desktop, launch):
    data = os.path.join(desktop.tmp, "data")
    os.makedirs(data)
    with open(os.path.join(data, "applications"), "w") as f:
        f.write("a file where the directory should be")
    copy = packaged(desktop, "appimage")
    run = Run(desktop, launch, copy, APPIMAGE="/opt/Tavori.AppImage", APPDIR=os.path.dirname(copy), XDG_DATA_HOME=data)
    link = os.path.join(desktop.home, ".local", "bin", "tavori")
    wait_until(lambda: os.path.islink(link), timeout=20, what="the command link")
    assert os.path.exists(icon_path(data))
    wait_until(lambda: "Couldn't add Tavori to the app menu: " in run.app.stderr(), what="the message")
    lines = run.quit().splitlines()
    assert len(lines) == 1 and lines[0].startswith("Couldn't add Tavori to the app menu: "), lines
