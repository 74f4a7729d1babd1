"""The window comes forward under the Wayland compositors of GNOME (mutter) and Plasma (kwin_wayland),
each headless on the test's own bus. Such a compositor gives a window the focus only with a token
of the user's action (xdg_activation_v1), which each way in brings along: the launcher's, handed
over by a second launch; the tray host's, handed to the tray item just before the click; the
shortcut portal's, sent with the key press.

Another program's window (wayland_client.c) holds the focus and asks the compositor for the token,
as a launcher or a panel does for the user's click. Mutter hands out tokens that activate only for
a recent input event in the focused window: the test types a key into it through mutter's remote
desktop interface, the input that a headless session has. KWin hands them to whichever window is
active. Whether a window holds the focus is seen from both sides: the other window hears from the
compositor that it is no longer active, and our page's document.hasFocus() turns true (GTK hears
of the keyboard focus from the compositor)."""
import os
import queue
import shutil
import subprocess
import tempfile
import threading

import pytest
from gi.repository import Gio, GLib

from harness import build_dir, wait_until
from test_wayland import CLOSE, Portal, WaylandDesktop, count_quick_adds, our_lines, start

VISIBLE = "return document.visibilityState"
FOCUSED = "return document.hasFocus()"
KWIN = "/usr/bin/kwin_wayland"


class CompositorDesktop(WaylandDesktop):
    """The harness's desktop with a headless mutter or kwin_wayland as its display, started on the
    test's session bus (mutter serves its input there)."""

    COMMANDS = {
        "mutter": ["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800",
                   "--wayland-display", WaylandDesktop.SOCKET],
        "kwin": [KWIN, "--virtual", "--no-lockscreen", "--socket", WaylandDesktop.SOCKET,
                 "--width", "1280", "--height", "800"],
    }

    def __init__(self, tmp, compositor):
        self.compositor = compositor
        self.keyboard = None
        super().__init__(tmp)

    def _start_x(self):
        self.display = None  # the compositor wants the bus, so it starts after it

    def _start_bus(self):
        super()._start_bus()
        runtime = self._dir("runtime", 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DISPLAY", "WAYLAND", "XDG_", "DBUS_"))}
        env.update(XDG_RUNTIME_DIR=runtime, HOME=self.home, DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        with open(os.path.join(self.tmp, f"{self.compositor}.log"), "w") as log:
            self.procs.append(subprocess.Popen(self.COMMANDS[self.compositor], env=env, stdout=log, stderr=log))
        wait_until(lambda: os.path.exists(os.path.join(runtime, self.SOCKET)), timeout=30,
                   what=f"{self.compositor}'s socket")
        if self.compositor == "mutter":
            self.keyboard = RemoteKeyboard(self.bus_address)

    def env(self, **extra):
        return super().env(**{"GDK_BACKEND": "wayland", **extra})

    def type_a_key(self):
        """A key press in the focused window, where the compositor needs one for its tokens."""
        if self.keyboard:
            self.keyboard.press()


class RemoteKeyboard:
    """A keyboard for a headless mutter: a remote desktop session of mutter's own interface, which
    lasts as long as the connection that asked for it. Its first key creates the seat's keyboard,
    without which no client is told of the focus."""

    NAME = "org.gnome.Mutter.RemoteDesktop"
    SESSION = "org.gnome.Mutter.RemoteDesktop.Session"
    SHIFT = 0xffe1

    def __init__(self, bus_address):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        wait_until(self._served, timeout=30, interval=0.2, what="mutter's remote desktop interface")
        self.session = self._call("/org/gnome/Mutter/RemoteDesktop", self.NAME, "CreateSession", None, "(o)")[0]
        self._call(self.session, self.SESSION, "Start")
        self.press()

    def _served(self):
        return self._call("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (self.NAME,)), "(b)", name="org.freedesktop.DBus")[0]

    def _call(self, path, interface, method, args=None, reply=None, name=NAME):
        result = self.bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, 10000, None)
        return result.unpack() if result is not None else None

    def press(self):
        for down in (True, False):
            self._call(self.session, self.SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (self.SHIFT, down)))


class OtherWindow:
    """Another program's window, on top and active, which asks the compositor for tokens."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.lines = queue.Queue()
        self.active = None
        self.proc = desktop.spawn([os.path.join(build_dir(), "e2e", "wayland-client"), "Another program"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self._next("ready")
        self.wait_active(True)

    def _read(self):
        for line in self.proc.stdout:
            word, _, rest = line.strip().partition(" ")
            if word == "active":
                self.active = rest == "1"
            self.lines.put((word, rest))

    def _next(self, wanted, timeout=20):
        while True:
            word, rest = self.lines.get(timeout=timeout)
            if word == wanted:
                return rest

    def wait_active(self, active):
        wait_until(lambda: self.active == active, timeout=20,
                   what=f"the other window to be {'active' if active else 'inactive'}")

    def token(self):
        """A token for the user's action in this window, as a launcher asks for one."""
        if self.desktop.keyboard:
            self.desktop.type_a_key()
            self._next("input")
        self.proc.stdin.write("token\n")
        self.proc.stdin.flush()
        return self._next("token")


@pytest.fixture(params=["mutter", "kwin"])
def compositor(request):
    name = request.param
    if name == "kwin":
        # Debian's binary carries a file capability, which these machines refuse to run; without it
        # kwin only cannot raise its own scheduling limits, which a test does not need.
        caps = subprocess.run(["getcap", KWIN], capture_output=True, text=True).stdout
        if "cap_" in caps:
            subprocess.run(["setcap", "-r", KWIN], check=True)
    return name


@pytest.fixture
def desktop(request, compositor):
    # A short path: the compositor's socket lives under it, and socket paths are short.
    tmp = tempfile.mkdtemp(prefix="tavori-activation-")
    d = CompositorDesktop(tmp, compositor)
    yield d
    d.close()
    if getattr(request.node, "rep_call", None) is None or request.node.rep_call.passed:
        shutil.rmtree(tmp, ignore_errors=True)


def focused(service):
    return service.run_js(FOCUSED) is True


# KWin draws the frame, so the close button is KWin's and out of reach of assistive technology. Its
# scripting interface closes a window the way that button does.
KWIN_CLOSE = """
for (const window of workspace.clientList())
    if (window.pid === %d) window.closeWindow();
"""


def close_under_kwin(desktop, app):
    script = os.path.join(desktop.tmp, "close.js")
    with open(script, "w") as f:
        f.write(KWIN_CLOSE % app.pid)

    def kwin(path, method, *args):
        return desktop.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", path,
                            "--method", method, *args])

    loaded = kwin("/Scripting", "org.kde.kwin.Scripting.loadScript", script, f"tavori-close-{app.pid}")
    assert loaded.returncode == 0, loaded.stderr
    number = loaded.stdout.strip().strip("(),")
    # The script's object: /<number> in Plasma 5, /Scripting/Script<number> in Plasma 6.
    runs = [kwin(path, "org.kde.kwin.Script.run") for path in (f"/{number}", f"/Scripting/Script{number}")]
    assert any(r.returncode == 0 for r in runs), [r.stderr for r in runs]


def hide(desktop, app, service):
    """Closes the window as its frame's close button does."""
    if desktop.compositor == "kwin":
        close_under_kwin(desktop, app)
    else:
        r = desktop.run(["/usr/bin/python3", "-c", CLOSE, str(app.pid)])
        assert r.returncode == 0, r.stderr
    wait_until(lambda: service.run_js(VISIBLE) == "hidden", what="the window to hide")


class Trial:
    """Our window, hidden or behind another program's active window, and the ways to bring it back."""

    def __init__(self, desktop, service, launch, tray_host, state, portal=None):
        self.desktop, self.service, self.launch, self.portal = desktop, service, launch, portal
        self.app, self.item = start(launch, service, tray_host)
        wait_until(lambda: focused(service), timeout=20, what="our window to have the focus at start")
        self.quick_adds = count_quick_adds(service)
        if state == "hidden":
            hide(desktop, self.app, service)
        self.other = OtherWindow(desktop)
        wait_until(lambda: not focused(service), what="our window to lose the focus")

    def second_launch(self, token, args=()):
        env = self.desktop.env(XDG_ACTIVATION_TOKEN=token) if token else None
        second = self.launch(args=args, env=env)
        assert second.wait(timeout=30) == 0
        assert our_lines(second) == []

    def tray(self, label, token):
        assert self.item.provide_activation_token(token) is None
        self.item.click(label)

    def shortcut(self, token):
        self.portal.test.PressWithToken("quick-add", token)

    def comes_forward(self, quick_add):
        self.other.wait_active(False)
        wait_until(lambda: focused(self.service), timeout=20, what="our window to have the keyboard focus")
        assert self.service.run_js(VISIBLE) == "visible"
        if quick_add:
            self.service.wait_report(lambda r: r.get("event") == "quick-add")
            assert self.quick_adds() == 1
        assert self.app.alive()


# Each way in with its token, and whether it opens quick add.
WAYS = {
    "second launch": (lambda t, token: t.second_launch(token), False),
    "second launch --quick-add": (lambda t, token: t.second_launch(token, ["--quick-add"]), True),
    "tray open": (lambda t, token: t.tray("Open Tavori", token), False),
    "tray quick add": (lambda t, token: t.tray("Quick add", token), True),
    "shortcut": (lambda t, token: t.shortcut(token), True),
}


@pytest.mark.parametrize("way", list(WAYS))
def test_a_token_brings_the_window_from_behind_another_with_the_focus(desktop, service, tray_host, launch, way):
    # Behind another program's window is where a compositor asks for the token: without one, both
    # leave our window where it is.
    portal = Portal(desktop, "bind") if way == "shortcut" else None
    trial = Trial(desktop, service, launch, tray_host, "behind", portal)
    if portal:
        wait_until(lambda: any(c["method"] == "BindShortcuts" for c in portal.calls()), timeout=20,
                   what="the shortcut to be bound")
    act, quick_add = WAYS[way]
    act(trial, trial.other.token())
    trial.comes_forward(quick_add)


def test_a_second_launch_with_a_token_brings_the_hidden_window_back_with_the_focus(desktop, service, tray_host,
                                                                                   launch):
    trial = Trial(desktop, service, launch, tray_host, "hidden")
    trial.second_launch(trial.other.token())
    trial.comes_forward(False)


# Without a token: a window that was hidden is a new window to the compositor, and both give a new
# window the focus, as they did before tokens travelled. A window behind another stays there: the
# compositor marks it as asking for attention (GNOME Shell then shows "Tavori is ready", Plasma's task
# bar highlights it), which is all either did before.
@pytest.mark.parametrize("state", ["hidden", "behind"])
def test_a_second_launch_without_a_token_does_what_it_did_before(desktop, service, tray_host, launch, state):
    trial = Trial(desktop, service, launch, tray_host, state)
    trial.second_launch(None, ["--quick-add"])
    if state == "hidden":
        trial.comes_forward(True)
        return
    # The page has its event, so the window has been asked to come forward; the compositor said no.
    service.wait_report(lambda r: r.get("event") == "quick-add")
    assert trial.quick_adds() == 1
    assert trial.other.active and not focused(service)
    assert trial.app.alive()


# A Wayland message holds at most 4 KiB: a token handed to the compositor as it came would end the
# program's connection to it, and with it the program. Such a token is no token: the window comes
# forward as without one.
@pytest.mark.parametrize("token", ["a" * 64 * 1024, "tab\tinside"], ids=["64-KiB", "not-printable"])
def test_a_token_that_cannot_be_one_is_ignored(desktop, service, tray_host, launch, token):
    app, item = start(launch, service, tray_host)
    quick_adds = count_quick_adds(service)
    second = launch(args=["--quick-add"], env=desktop.env(XDG_ACTIVATION_TOKEN=token))
    assert second.wait(timeout=30) == 0
    service.wait_report(lambda r: r.get("event") == "quick-add")
    assert quick_adds() == 1
    assert service.run_js(VISIBLE) == "visible"
    assert app.alive()
    assert our_lines(second) == []
