"""The tray icon and its menu, as a desktop's tray sees and uses them over the bus."""
import os
import re
import time

import pytest
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

from harness import ROOT, build_dir, program, skip_for_machine, wait_until
from x11_client import close_window

SEPARATOR = {"type": "separator"}


def running_version():
    with open(os.path.join(build_dir(), "CMakeCache.txt")) as f:
        return re.search(r"^TAVORI_VERSION:STRING=(.*)$", f.read(), re.M).group(1)


def start(launch, service, tray_host, **kw):
    app = launch(**kw)
    service.wait_report(lambda r: r.get("event") == "load")
    return app, tray_host.item(app.pid)


def hide(desktop, app):
    close_window(desktop, app.window())
    wait_until(lambda: not desktop.windows(), what="the window to hide")


def count_quick_adds(service):
    service.run_js("window.__quickAdds = 0;"
                   "window.addEventListener('tavori:quick-add', () => window.__quickAdds++); return true")
    return lambda: service.run_js("return window.__quickAdds")


def test_menu_has_the_seven_entries_in_order(desktop, service, tray_host, launch):
    app, item = start(launch, service, tray_host)
    entries = item.layout()
    seen = [{k: e[k] for k in ("type", "label", "shortcut", "toggle-type", "toggle-state", "enabled") if k in e}
            for e in entries]
    assert seen == [
        {"label": "Open Tavori"},
        {"label": "Quick add", "shortcut": [["Control", "Alt", "space"]]},
        {"type": "separator", "enabled": True},
        {"label": "Open at login", "toggle-type": "checkmark", "toggle-state": 0},
        {"label": "Check for Updates\u2026"},
        {"type": "separator", "enabled": True},
        {"label": "Quit Tavori", "shortcut": [["Control", "q"]]},
    ]
    assert len(entries[4]["label"].encode()) == 20
    assert item.prop("Id") == "tavori"
    assert item.prop("Title") == "Tavori"  # the protocol has no tooltip; hosts show the title
    assert item.prop("Status") == "Active"
    assert app.stderr() == ""


def test_icon_registers_when_the_indicator_library_gets_its_bus_late(desktop, service, tray_host, launch):
    # The library, fetching its bus after it saw the watcher, would never register the icon.
    late = os.path.join(build_dir(), "e2e", "late_indicator_bus.so")
    app, item = start(launch, service, tray_host, env=desktop.env(LD_PRELOAD=late))
    assert [e.get("label") for e in item.layout()][0] == "Open Tavori"
    assert len(tray_host.registrations) == 1
    # The page process inherits the preload but runs in its sandbox, where the test's library is not
    # to be found: the loader says so there, and the UI process, which the library is for, has it.
    assert [line for line in app.stderr().splitlines() if late not in line] == []


def test_icon_is_the_compiled_in_32px_image(desktop, service, tray_host, launch):
    app, item = start(launch, service, tray_host)
    icon = os.path.join(item.prop("IconThemePath"), item.prop("IconName") + ".png")
    assert icon.startswith(desktop.env()["XDG_RUNTIME_DIR"] + "/")
    shown = GdkPixbuf.Pixbuf.new_from_file(icon)
    source = GdkPixbuf.Pixbuf.new_from_file(os.path.join(ROOT, "icons", "32x32.png"))
    assert (shown.get_width(), shown.get_height()) == (32, 32)
    if not source.get_has_alpha():
        source = source.add_alpha(False, 0, 0, 0)
    assert shown.get_pixels() == source.get_pixels()


def open_tavori(service, app, item, desktop, quick_adds):
    item.click("Open Tavori")
    wait_until(lambda: desktop.windows(), what="the window to come back")
    assert service.run_js("return window.__sameDocument") == "still here"
    assert app.alive()


def quick_add_from_the_tray(service, app, item, desktop, quick_adds):
    item.click("Quick add")
    wait_until(lambda: desktop.windows(), what="the window to come back")
    service.wait_report(lambda r: r.get("event") == "quick-add")
    assert quick_adds() == 1
    assert len(service.events("quick-add")) == 1


def quit_from_the_tray(service, app, item, desktop, quick_adds):
    item.click("Quit Tavori")
    assert app.wait() == 0
    assert app.stderr() == ""


# What each way back does for a hidden window: the same window and document, one quick add, or the
# end of the program with status 0.
FROM_HIDDEN = {
    "Open Tavori brings back the same window": open_tavori,
    "Quick add shows the window and sends one event": quick_add_from_the_tray,
    "Quit ends the program with status 0": quit_from_the_tray,
}


@pytest.mark.parametrize("choice", FROM_HIDDEN)
def test_menu_choices_reach_the_hidden_window(desktop, service, tray_host, launch, choice):
    app, item = start(launch, service, tray_host)
    service.run_js("window.__sameDocument = 'still here'; return true")
    quick_adds = count_quick_adds(service)
    hide(desktop, app)
    FROM_HIDDEN[choice](service, app, item, desktop, quick_adds)


def test_entries_without_an_action_do_nothing(desktop, service, tray_host, launch):
    app, item = start(launch, service, tray_host)
    hide(desktop, app)
    layout = item.layout()
    for separator in [e["id"] for e in layout if e.get("type") == "separator"]:
        item.click_id(separator)
    with pytest.raises(GLib.Error):
        item.click_id(max(e["id"] for e in layout) + 100)  # the menu knows no such entry
    # A round trip through the menu after the clicks: still running, still hidden, nothing sent.
    assert len(item.layout()) == 7
    assert app.alive() and not desktop.windows()
    assert service.events("quick-add") == []


def test_check_for_updates_tells_that_this_copy_cannot_update(desktop, service, tray_host, notifications, launch):
    app, item = start(launch, service, tray_host)
    item.click("Check for Updates\u2026")
    (call,) = notifications.wait_calls(1)
    assert call[0] == "tavori"
    assert call[3] == "Tavori can't update itself"
    assert call[4] == f"This copy ({running_version()}) wasn't installed from the AppImage or the .deb."
    assert app.alive()


def test_without_the_indicator_library_start_up_fails_with_its_message(desktop, launch, service):
    hidden = [p for p in ("/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1",
                          "/usr/lib/x86_64-linux-gnu/libappindicator3.so.1",
                          "/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so",
                          "/usr/lib/x86_64-linux-gnu/libappindicator3.so") if os.path.exists(p)]
    if desktop.run(["unshare", "-m", "true"]).returncode != 0:
        skip_for_machine("needs a private mount namespace to hide the library")
    binds = " && ".join(f"mount --bind /dev/null {p}" for p in hidden)
    app = launch(path="/usr/bin/unshare", args=["-m", "sh", "-c", f'{binds} && exec "$0"', program("http")])
    assert app.wait(timeout=60) == 101
    lines = app.stderr().splitlines()
    assert lines[0] == "Failed to load ayatana-appindicator3 or appindicator3 dynamic library"
    names = ["libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so", "libappindicator3.so"]
    # One loader message per name, in the order tried ("<file>: <why>").
    assert [os.path.basename(l.split(":")[0]) for l in lines[1:5]] == names, lines
    assert len(lines) == 5


# Without a tray host ----------------------------------------------------------------------------
# Stock GNOME has no status-notifier watcher on the bus. The window must then stay where the user can
# find it, and the indicator library must not fall back to an XEmbed status icon of its own: that
# path reads past the end of an array inside the library (the program built with AddressSanitizer
# died of it), and no current desktop shows such an icon anyway.

ITEM_PATH = "/org/ayatana/NotificationItem/tavori"


def exported_item(desktop, pid):
    """The program's own bus name once its tray item answers there, or None."""
    from gi.repository import Gio
    bus = Gio.DBusConnection.new_for_address_sync(
        desktop.bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)

    def call(name, path, iface, method, args, reply):
        return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 5000,
                             None).unpack()

    try:
        for name in call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", None,
                         "(as)")[0]:
            try:
                if name.startswith(":") and call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                 "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                                 "(u)")[0] == pid:
                    call(name, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Id")), "(v)")
                    return name
            except GLib.Error:
                continue
        return None
    finally:
        bus.close_sync(None)


def xembed_windows(desktop):
    """Every window on the X server that offers itself for embedding, as a status icon does."""
    tree = desktop.run(["xwininfo", "-root", "-tree"]).stdout
    found = []
    for window in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
        if "_XEMBED_INFO(_XEMBED_INFO) =" in desktop.run(["xprop", "-id", window, "_XEMBED_INFO"]).stdout:
            found.append(window)
    return found


def wm_state(desktop, window):
    """The window manager's word on the window: "Normal", "Iconic", or None once it is withdrawn."""
    out = desktop.run(["xprop", "-id", str(window), "WM_STATE"]).stdout
    match = re.search(r"window state: (\w+)", out)
    return match.group(1) if match and match.group(1) != "Withdrawn" else None


def test_without_a_tray_host_the_item_waits_on_the_bus_and_no_status_icon_appears(desktop, service, launch):
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load")
    wait_until(lambda: exported_item(desktop, app.pid), timeout=30, what="the tray item on the bus")
    # The library would fall back a tenth of a second after it found no host; a second shows that
    # nothing does.
    time.sleep(1)
    assert xembed_windows(desktop) == []
    assert app.alive()
    assert app.stderr() == ""


@pytest.mark.window_manager
def test_close_minimises_while_no_tray_host_is_there_and_hides_while_one_is(desktop, service, launch):
    from tray_host import TrayHost
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load")
    window = app.window()
    service.run_js("window.__sameDocument = 'still here'; return true")

    # No tray: the close leaves the window in the task switcher, minimised, with its page running.
    close_window(desktop, window)
    wait_until(lambda: wm_state(desktop, window) == "Iconic", what="the window to be minimised")
    assert service.run_js("return window.__sameDocument") == "still here"

    # A tray appears: the icon registers, and a close now hides the window behind it.
    host = TrayHost(desktop)
    host.item(app.pid)
    close_window(desktop, window)
    wait_until(lambda: wm_state(desktop, window) is None, what="the window to be withdrawn")
    assert desktop.windows() == []

    # The tray goes while the window is hidden: the window comes back, minimised.
    host.proc.terminate()
    wait_until(lambda: wm_state(desktop, window) == "Iconic", what="the window to come back minimised")
    assert service.run_js("return window.__sameDocument") == "still here"
    assert app.alive()
    assert app.stderr() == ""
