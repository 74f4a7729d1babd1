"""A Wayland session: the program under a headless weston with WAYLAND_DISPLAY and no DISPLAY, so
GTK has only Wayland. The window is seen through the compositor's scene graph (weston-debug) and
the page, closed through its own close button as assistive technology presses it (AT-SPI: nothing
outside the compositor may close another client's window), the shortcut through a stand-in portal
(shortcut_portal.py) on the test's bus."""
import json
import os
import re
import shutil
import subprocess
import tempfile

import dbus
import pytest

import accessible
from harness import Desktop, HTTP_PORT, Service, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
IDENTIFIER = "org.tavori.planner.desktopapp"
SHORTCUT_LINE = "Couldn't set the Ctrl+Alt+Space shortcut: "
VISIBILITY = "return document.visibilityState"
# The output's size; weston's own panel takes the top 32 pixels.
OUTPUT = (1600, 1000)


class WaylandDesktop(Desktop):
    """The harness's desktop with a headless weston in place of the X server."""

    SOCKET = "wayland-tavori"

    def _start_x(self):
        self.display = None
        runtime = self._dir("runtime", 0o700)
        log = open(os.path.join(self.tmp, "weston.log"), "w")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DISPLAY", "WAYLAND", "XDG_"))}
        env["XDG_RUNTIME_DIR"] = runtime
        # --debug lets weston-debug read the scene graph; --idle-time=0 keeps the output on.
        self.procs.append(subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.SOCKET}", "--idle-time=0", "--debug",
             f"--width={OUTPUT[0]}", f"--height={OUTPUT[1]}"],
            env=env, stdout=log, stderr=log))
        log.close()
        wait_until(lambda: os.path.exists(os.path.join(runtime, self.SOCKET)), timeout=20, what="weston's socket")

    def _start_bus(self):
        # Services the bus starts get its environment. The accessibility bus puts its socket in the
        # runtime directory, else in ~/.cache: each test's own, or every bus on the machine would
        # share (and take turns removing) one socket.
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self._dir("runtime", 0o700))
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.bus_address = bus.stdout.readline().strip()
        self.procs.append(bus)

    def env(self, **extra):
        # Accessibility on: the window's close button is pressed through it.
        return super().env(**{"DISPLAY": None, "WAYLAND_DISPLAY": self.SOCKET, "NO_AT_BRIDGE": None, **extra})

    def windows(self, name="Tavori"):
        """The compositor's mapped top-level windows called name, as its scene graph lists them."""
        r = self.run(["weston-debug", "scene-graph"])
        return [line for line in r.stdout.splitlines() if f"top-level window '{name}'" in line]


@pytest.fixture
def desktop(request):
    tmp = tempfile.mkdtemp(prefix="tavori-wayland-")
    d = WaylandDesktop(tmp)
    yield d
    d.close()
    if getattr(request.node, "rep_call", None) is None or request.node.rep_call.passed:
        shutil.rmtree(tmp, ignore_errors=True)


CLOSE = """
import sys, time
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def close_button(node, depth=0):
    if node is None or depth > 10:
        return None
    if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == "Close":
        return node
    for i in range(node.get_child_count()):
        found = close_button(node.get_child_at_index(i), depth + 1)
        if found:
            return found

deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == int(sys.argv[1]):
            button = close_button(app)
            if button:
                button.do_action(0)
                sys.exit(0)
    time.sleep(0.2)
sys.exit("no close button")
"""


def close_window(desktop, app):
    accessible.ready(desktop)
    r = desktop.run(["/usr/bin/python3", "-c", CLOSE, str(app.pid)])
    assert r.returncode == 0, r.stderr
    wait_until(lambda: not desktop.windows(), what="the window to hide")


# Inside its sandbox the page process passes for a Flatpak application, so GDK there asks the settings
# portal for the desktop's settings. These sessions have none (or a stand-in that serves only
# shortcuts), and GDK warns, with the stand-in's whole traceback when there is one.
PORTAL_SETTINGS_WARNING = re.compile(
    r"^\(WebKitWebProcess:\d+\): Gdk-WARNING \*\*: [\d:.]+: Failed to read portal settings: .*?(?=^\(|^Couldn't |^Tavori|\Z)",
    re.M | re.S)


def our_lines(app):
    """Standard error without what the headless session costs: it has no seat, and GDK (in the
    program and in its page process) complains of the missing keyboard; nor a settings portal."""
    text = PORTAL_SETTINGS_WARNING.sub("", app.stderr())
    return [line for line in text.splitlines() if "gdk_seat_get_keyboard" not in line]


def start(launch, service, tray_host=None, **kw):
    app = launch(**kw)
    service.wait_report(lambda r: r.get("event") == "load", timeout=30)
    return app, (tray_host.item(app.pid) if tray_host else None)


def count_quick_adds(service):
    service.run_js("window.__quickAdds = 0;"
                   "window.addEventListener('tavori:quick-add', () => window.__quickAdds++); return true")
    return lambda: service.run_js("return window.__quickAdds")


class Portal:
    """The stand-in shortcut portal, in one of its modes (shortcut_portal.py)."""

    def __init__(self, desktop, mode):
        self.bus = dbus.bus.BusConnection(desktop.bus_address)
        self.proc = desktop.spawn(["/usr/bin/python3", os.path.join(HERE, "shortcut_portal.py"), mode])
        wait_until(lambda: self.bus.name_has_owner("org.freedesktop.portal.Desktop"), timeout=20,
                   what="the stand-in portal")
        self.test = dbus.Interface(self.bus.get_object("org.freedesktop.portal.Desktop",
                                                       "/org/freedesktop/portal/desktop"),
                                   "org.tavori.test.ShortcutPortal")

    def calls(self):
        return json.loads(str(self.test.Calls()))

    def press(self, shortcut_id):
        self.test.Press(shortcut_id)


# The session ---------------------------------------------------------------------------------------

def test_the_program_lives_in_a_wayland_session(desktop, service, tray_host, notifications, launch):
    app, item = start(launch, service, tray_host)
    assert service.run_js(VISIBILITY) == "visible"
    assert len(desktop.windows()) == 1

    # A reminder from the page arrives as a desktop notification.
    service.run_js("new Notification('Plan the week', { body: 'It starts at 09:00.' }); return 1")
    [call] = notifications.wait_calls(1)
    assert call[3:5] == ["Plan the week", "It starts at 09:00."]

    # Closing only hides; the tray brings the same page back.
    service.run_js("window.__same = 'still here'; return 1")
    close_window(desktop, app)
    wait_until(lambda: service.run_js(VISIBILITY) == "hidden", what="the page to be hidden")
    item.click("Open Tavori")
    wait_until(lambda: desktop.windows(), what="the window to come back")
    assert service.run_js("return window.__same") == "still here"
    assert service.run_js(VISIBILITY) == "visible"

    # A second launch hands over to this copy.
    close_window(desktop, app)
    second = launch(args=["--some-option"])
    assert second.wait(timeout=30) == 0
    assert our_lines(second) == []
    wait_until(lambda: desktop.windows(), what="the window to come back for the second launch")
    assert len({r["sender"] for r in tray_host.registrations}) == 1

    item.click("Quit Tavori")
    assert app.wait() == 0
    # No portal on this bus: the shortcut is the one thing missing.
    assert our_lines(app) == [SHORTCUT_LINE + "the desktop has no shortcut portal"]
    assert service.events("quick-add") == []


# Quick add through the portal ----------------------------------------------------------------------

def test_the_portals_shortcut_opens_quick_add(desktop, service, tray_host, launch):
    portal = Portal(desktop, "bind")
    app, item = start(launch, service, tray_host)
    calls = wait_until(lambda: (lambda c: c if c and c[-1]["method"] == "BindShortcuts" else None)(portal.calls()),
                       timeout=20, what="the shortcut to be bound")
    # The registration is the first call of the connection that binds: the portal keys the
    # application's id to that.
    sender = calls[-1]["sender"]
    register, create, bind = [c for c in calls if c["sender"] == sender]
    assert register == {"method": "Register", "app_id": IDENTIFIER, "sender": sender}
    assert set(create["options"]) == {"handle_token", "session_handle_token"}
    assert bind["session"].startswith("/org/freedesktop/portal/desktop/session/")
    assert bind["session"].endswith("/" + create["options"]["session_handle_token"])
    assert [{k: s[k] for k in ("id", "preferred_trigger")} for s in bind["shortcuts"]] == \
        [{"id": "quick-add", "preferred_trigger": "CTRL+ALT+space"}]
    assert bind["shortcuts"][0]["description"]

    quick_adds = count_quick_adds(service)
    close_window(desktop, app)
    portal.press("some-other-shortcut")  # not ours: nothing happens
    portal.press("quick-add")  # Activated, then Deactivated: one event, from the press only
    wait_until(lambda: desktop.windows(), what="the window to come back")
    service.wait_report(lambda r: r.get("event") == "quick-add")
    assert service.run_js(VISIBILITY) == "visible"
    assert quick_adds() == 1
    assert len(service.events("quick-add")) == 1
    assert our_lines(app) == []


@pytest.mark.parametrize("mode, why", [
    (None, "the desktop has no shortcut portal"),
    ("refuse-session", "the desktop's shortcut service failed"),
    ("decline-bind", "the desktop declined it"),
    ("leave-out", "the desktop left it unbound"),
])
def test_without_the_portals_shortcut_quick_add_still_works_from_the_tray(desktop, service, tray_host, launch,
                                                                          mode, why):
    portal = Portal(desktop, mode) if mode else None
    app, item = start(launch, service, tray_host)
    wait_until(lambda: our_lines(app), timeout=20, what="the shortcut's message")
    assert our_lines(app) == [SHORTCUT_LINE + why]
    quick_adds = count_quick_adds(service)
    close_window(desktop, app)
    if portal:
        portal.press("quick-add")  # a refused session or binding holds nothing to fire
    item.click("Quick add")
    wait_until(lambda: desktop.windows(), what="the window to come back")
    service.wait_report(lambda r: r.get("event") == "quick-add")
    assert quick_adds() == 1
    assert len(service.events("quick-add")) == 1
    assert our_lines(app) == [SHORTCUT_LINE + why]


# Window state --------------------------------------------------------------------------------------

def state_file(desktop):
    return os.path.join(desktop.home, ".config", IDENTIFIER, ".window-state.json")


def write_state(desktop, **fields):
    record = {"width": 900, "height": 700, "x": 300, "y": 200, "prev_x": 40, "prev_y": 50, "maximized": False,
              "visible": True, "decorated": True, "fullscreen": False}
    record.update(fields)
    os.makedirs(os.path.dirname(state_file(desktop)), exist_ok=True)
    with open(state_file(desktop), "w") as f:
        json.dump({"main": record}, f)
    return record


def read_state(desktop):
    with open(state_file(desktop)) as f:
        return json.load(f)["main"]


def run_once(desktop, launch, check):
    """One start with its own home server: check(service) while it runs, then Quit through SIGTERM
    (as a logout ends it), which writes the file."""
    service = Service(HTTP_PORT).start()
    try:
        app = launch()
        service.wait_report(lambda r: r.get("event") == "load", timeout=30)
        wait_until(lambda: desktop.windows(), timeout=20, what="the window")
        check(service)
        app.kill()
        assert app.proc.returncode == 0
    finally:
        service.stop()


def inner_size(service):
    return tuple(service.run_js("return [window.innerWidth, window.innerHeight]"))


def test_first_start_remembers_the_size_and_invents_no_place(desktop, launch):
    run_once(desktop, launch, lambda service: None)
    saved = read_state(desktop)
    assert (saved["width"], saved["height"]) == (1240, 820)
    assert (saved["x"], saved["y"], saved["prev_x"], saved["prev_y"]) == (0, 0, 0, 0)
    assert (saved["maximized"], saved["fullscreen"], saved["visible"]) == (False, False, True)


@pytest.mark.parametrize("fields, inner", [
    ({}, (900, 700)),  # the size of a file written under X11, its place kept for the next X11 session
    ({"maximized": True}, None),  # the output less the panel and the title bar
    ({"fullscreen": True}, OUTPUT),
])
def test_a_remembered_window_comes_back_and_keeps_its_place(desktop, launch, fields, inner):
    before = write_state(desktop, **fields)

    def check(service):
        if inner:
            wait_until(lambda: inner_size(service) == inner, timeout=15,
                       what=f"the inner size {inner}, have {inner_size(service)}")
        else:
            # Maximised: as wide as the output, and higher than the remembered size.
            wait_until(lambda: inner_size(service)[0] == OUTPUT[0] and inner_size(service)[1] > 700, timeout=15,
                       what=f"a maximised window, have {inner_size(service)}")

    run_once(desktop, launch, check)
    # Wayland never told the program where the window was: the place from X11 stays, and the
    # size is the window's own, not the screen's.
    assert read_state(desktop) == before
