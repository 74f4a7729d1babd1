"""Every way in brings the window forward under a real window manager, also one that guards against
focus stealing: with another program's window active, the tray's "Open Tavori" and "Quick add",
Ctrl+Alt+Space and a second launch each leave the main window active (the root window's
_NET_ACTIVE_WINDOW) and holding the keyboard focus."""
import os

import pytest

from harness import wait_until
from test_tray import count_quick_adds, start

# How each window manager is started on the test's X server, and the name it gives itself on its
# supporting window once it manages the screen.
WINDOW_MANAGERS = {
    "openbox": (["openbox", "--sm-disable"], "Openbox"),
    "mutter": (["mutter", "--x11", "--replace", "--sm-disable"], "Mutter"),
    "kwin_x11": (["kwin_x11", "--replace"], "KWin"),
}

# Each way in, and whether it opens quick add in the page.
WAYS = {
    "tray open": (lambda t: t.item.click("Open Tavori"), False),
    "tray quick add": (lambda t: t.item.click("Quick add"), True),
    "shortcut": (lambda t: t.desktop.key("ctrl+alt+space"), True),
    "second launch": (lambda t: t.second_launch(), False),
}


def root_property(desktop, name):
    out = desktop.run(["xprop", "-root", name]).stdout
    return out.split("#")[-1].strip() if "#" in out else None


def active_window(desktop):
    value = root_property(desktop, "_NET_ACTIVE_WINDOW")
    return int(value.split(",")[0], 16) if value else None


def focused_window(desktop):
    out = desktop.run(["xdotool", "getwindowfocus"]).stdout.strip()
    return int(out) if out.isdigit() else None


def window_manager_name(desktop):
    check = root_property(desktop, "_NET_SUPPORTING_WM_CHECK")
    if not check:
        return None
    out = desktop.run(["xprop", "-id", check.split(",")[0], "_NET_WM_NAME"]).stdout
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else None


def run_window_manager(desktop, manager):
    """Starts one of WINDOW_MANAGERS on the test's X server, its output in the test's files."""
    argv, name = WINDOW_MANAGERS[manager]
    with open(os.path.join(desktop.tmp, f"{manager}.log"), "w") as log:
        desktop.spawn(argv, stdout=log, stderr=log)
    # kwin_x11 takes half a minute to come up on a busy machine.
    wait_until(lambda: window_manager_name(desktop) == name, timeout=90, interval=0.2, what=f"{manager} to run")


def another_program_in_front(desktop):
    """Another program's window, active in front of ours; its X id."""
    desktop.spawn(["xmessage", "-name", "other", "-title", "Another program", "in front"])
    other = wait_until(lambda: (desktop.windows("^Another program$") or [None])[0], what="the other window")
    if active_window(desktop) != other:
        desktop.run(["xdotool", "windowactivate", "--sync", str(other)])
    wait_until(lambda: active_window(desktop) == other and focused_window(desktop) == other,
               what="the other window to be active")
    return other


class Trial:
    def __init__(self, desktop, launch, item):
        self.desktop, self.launch, self.item = desktop, launch, item

    def second_launch(self):
        assert self.launch().wait(timeout=30) == 0


@pytest.mark.parametrize("way", list(WAYS))
@pytest.mark.parametrize("manager", list(WINDOW_MANAGERS))
def test_the_window_comes_forward_over_another_programs_window(desktop, service, tray_host, launch, manager, way):
    run_window_manager(desktop, manager)

    app, item = start(launch, service, tray_host)
    ours = app.window()
    wait_until(lambda: active_window(desktop) == ours, timeout=20, what="our window to be active at start")
    quick_adds = count_quick_adds(service)

    another_program_in_front(desktop)

    act, opens_quick_add = WAYS[way]
    act(Trial(desktop, launch, item))
    wait_until(lambda: active_window(desktop) == ours, timeout=15, what=f"our window to be active after {way}")
    wait_until(lambda: focused_window(desktop) == ours, timeout=15, what="our window to have the keyboard focus")
    if opens_quick_add:
        service.wait_report(lambda r: r.get("event") == "quick-add")
        assert quick_adds() == 1
    assert app.alive()
