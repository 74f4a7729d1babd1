"""Start at login through the tray's "Open at login" item: the entry under ~/.config/autostart and
the item's tick."""
import os
import shutil

import pytest

from harness import program, skip_for_machine, wait_until
from test_tray import hide, start


def entry_path(desktop):
    return os.path.join(desktop.home, ".config", "autostart", "Tavori.desktop")


def expected_entry(exec_value):
    return ("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tavori\nComment=Tavori startup script\n"
            f"Exec={exec_value} \nStartupNotify=false\nTerminal=false").encode()


def tick(item):
    return item.entry("Open at login").get("toggle-state")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test_open_at_login_twice_returns_entry_and_tick(desktop, service, tray_host, launch):
    app, item = start(launch, service, tray_host, env=desktop.env(XDG_CONFIG_HOME=os.path.join(desktop.tmp, "cfg")))
    assert tick(item) == 0
    item.click("Open at login")
    wait_until(lambda: tick(item) == 1, what="the tick")
    assert read(entry_path(desktop)) == expected_entry(os.path.realpath(program("http")))
    item.click("Open at login")
    wait_until(lambda: tick(item) == 0, what="the tick to go")
    assert not os.path.exists(entry_path(desktop))
    assert os.path.isdir(os.path.dirname(entry_path(desktop)))
    # The login entry's place ignores XDG_CONFIG_HOME (where the window state goes).
    assert not os.path.exists(os.path.join(desktop.tmp, "cfg", "autostart"))
    assert app.stderr() == ""


def test_an_existing_entry_ticks_the_item_at_start(desktop, service, tray_host, launch):
    os.makedirs(os.path.dirname(entry_path(desktop)))
    with open(entry_path(desktop), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Someone else's\nExec=/bin/true\n")
    app, item = start(launch, service, tray_host)
    assert tick(item) == 1
    item.click("Open at login")
    wait_until(lambda: tick(item) == 0, what="the tick to go")
    assert not os.path.exists(entry_path(desktop))


def test_unwritable_autostart_directory_leaves_the_tick_off_silently(desktop, service, tray_host, launch):
    if desktop.run(["unshare", "-m", "true"]).returncode != 0:
        skip_for_machine("needs a private mount namespace for a read-only directory (the tests run as root)")
    autostart = os.path.dirname(entry_path(desktop))
    os.makedirs(autostart)
    ro = f'mount --bind "{autostart}" "{autostart}" && mount -o remount,bind,ro "{autostart}" && exec "$0"'
    app, item = start(launch, service, tray_host, path="/usr/bin/unshare", args=["-m", "sh", "-c", ro, program("http")])
    hide(desktop, app)
    item.click("Open at login")
    item.click("Open Tavori")  # choices run in order: once the window is back, the first has run
    wait_until(lambda: desktop.windows(), what="the window")
    assert tick(item) == 0
    assert os.listdir(autostart) == []
    assert app.stderr() == ""


def test_program_path_with_a_space_is_quoted(desktop, service, tray_host, launch):
    folder = os.path.join(desktop.tmp, "My Apps")
    os.makedirs(folder)
    copy = os.path.join(folder, "tavori")
    shutil.copy2(program("http"), copy)
    app, item = start(launch, service, tray_host, path=copy)
    item.click("Open at login")
    wait_until(lambda: tick(item) == 1, what="the tick")
    assert read(entry_path(desktop)) == expected_entry(f'"{copy}"')


@pytest.mark.parametrize("appdir,starts", [
    # As the AppImage runtime starts it: APPDIR is the mounted image that holds the program.
    ("holds the program", "the AppImage"),
    # An APPIMAGE inherited from another program's AppImage names a program that is not this one.
    (None, "the program itself"),
], ids=["own-APPIMAGE", "inherited-APPIMAGE"])
def test_an_appimage_copy_starts_its_appimage_and_no_other(desktop, service, tray_host, launch, appdir, starts):
    appimage = "/home/ana/Applications/Tavori-1.4.0-x86_64.AppImage"
    env = {"APPIMAGE": appimage}
    if appdir:
        env["APPDIR"] = os.path.dirname(os.path.dirname(program("http")))
    app, item = start(launch, service, tray_host, env=desktop.env(**env))
    item.click("Open at login")
    wait_until(lambda: tick(item) == 1, what="the tick")
    want = appimage if starts == "the AppImage" else os.path.realpath(program("http"))
    assert read(entry_path(desktop)) == expected_entry(want)
