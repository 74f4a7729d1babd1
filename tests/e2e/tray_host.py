"""What a desktop's tray sees of the program: a status-notifier watcher of the test's own (see
sni_watcher.py), the item the program registers with it, and the item's menu over dbusmenu, read
with GetLayout and clicked with Event, as a panel would."""
import json
import os
import subprocess
import threading

from gi.repository import Gio, GLib

from harness import wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


class TrayHost:
    def __init__(self, desktop):
        self.desktop = desktop
        self.registrations = []
        self.proc = desktop.spawn(["/usr/bin/python3", os.path.join(HERE, "sni_watcher.py")],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self._ready.wait(20):
            raise TimeoutError("the status-notifier watcher did not start")
        self.bus = Gio.DBusConnection.new_for_address_sync(
            desktop.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def _read(self):
        for line in self.proc.stdout:
            data = json.loads(line)
            if data.get("ready"):
                self._ready.set()
            else:
                self.registrations.append(data)

    def call(self, name, path, iface, method, args=None, reply=None, timeout=10):
        result = self.bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        return result.unpack() if result is not None else None

    def pid_of(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0]

    def item(self, pid, timeout=30):
        """The TrayItem that the process registered; pid may also be a function that gives the PIDs
        to accept (a program started through a runtime that runs it as a child)."""
        accepted = pid if callable(pid) else (lambda: [pid])

        def find():
            pids = accepted()
            for r in self.registrations:
                try:
                    if self.pid_of(r["sender"]) in pids:
                        return TrayItem(self, r["sender"], r["path"])
                except GLib.Error:
                    pass
            return None
        return wait_until(find, timeout, interval=0.1, what=f"a tray item from PID {pid}")


class TrayItem:
    IFACE = "org.kde.StatusNotifierItem"

    def __init__(self, host, name, path):
        self.host, self.name, self.path = host, name, path

    def prop(self, prop):
        return self.host.call(self.name, self.path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", (self.IFACE, prop)), "(v)")[0]

    def menu_path(self):
        return self.prop("Menu")

    def layout(self):
        """The menu's entries, top to bottom, as dicts of their properties plus "id"."""
        revision, (root, props, children) = self.host.call(
            self.name, self.menu_path(), "com.canonical.dbusmenu", "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [dict(props, id=cid) for cid, props, _ in children]

    def visible_entries(self):
        return [e for e in self.layout() if e.get("visible", True)]

    def entry(self, label):
        for e in self.layout():
            if e.get("label") == label:
                return e
        raise KeyError(f"no menu entry {label!r} in {self.layout()}")

    def click(self, label):
        self.click_id(self.entry(label)["id"])

    def provide_activation_token(self, token):
        """What a tray host on Wayland does before it acts on the item: hands over a token of the
        user's click. Returns the item's answer (an error from an item that lacks the method)."""
        try:
            self.host.call(self.name, self.path, self.IFACE, "ProvideXdgActivationToken",
                           GLib.Variant("(s)", (token,)))
            return None
        except GLib.Error as e:
            return e

    def click_id(self, item_id):
        self.host.call(self.name, self.menu_path(), "com.canonical.dbusmenu", "Event",
                       GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))
