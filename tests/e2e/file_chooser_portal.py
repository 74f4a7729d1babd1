#!/usr/bin/python3
"""A stand-in for the desktop's file chooser portal on the test's session bus, following the
published org.freedesktop.portal.FileChooser interface (version 3): OpenFile(parent_window, title,
options) returns the path of a Request object, the one the caller's handle_token names, which then
sends Response(0, {"uris": [...]}) as a portal does once the user has chosen, or Response(1, {})
when the user cancelled. A program told to use the portals (GTK_USE_PORTAL=1) asks GIO's too: the
Settings interface knows no setting, the proxy resolver answers a direct connection and the network
monitor a full one.

    file_chooser_portal.py

The test drives it through org.tavori.test.FileChooserPortal on the same object: Choose(paths)
sets what the next OpenFile answers (an empty list: the user cancels), and Calls() returns every
OpenFile call as JSON (its title and options).
"""
import json

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
CHOOSER = "org.freedesktop.portal.FileChooser"
SETTINGS = "org.freedesktop.portal.Settings"
REQUEST = "org.freedesktop.portal.Request"
PROXY = "org.freedesktop.portal.ProxyResolver"
NETWORK = "org.freedesktop.portal.NetworkMonitor"
PROPERTIES = "org.freedesktop.DBus.Properties"
TEST = "org.tavori.test.FileChooserPortal"


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


def plain(value):
    """A D-Bus value as JSON can hold it."""
    if isinstance(value, (dbus.Array, list)):
        if value and isinstance(value[0], dbus.Byte):
            return bytes(value).rstrip(b"\0").decode(errors="replace")
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.UInt32, dbus.Int32, dbus.UInt64, dbus.Int64, dbus.Byte)):
        return int(value)
    return str(value)


class Request(dbus.service.Object):
    @dbus.service.method(REQUEST)
    def Close(self):
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.calls = []
        self.answer = []
        self.keep = []

    def _properties(self, interface):
        if interface == CHOOSER:
            return {"version": dbus.UInt32(3)}
        if interface == NETWORK:
            return {"version": dbus.UInt32(3), "available": dbus.Boolean(True), "metered": dbus.Boolean(False),
                    "connectivity": dbus.UInt32(4)}
        if interface == PROXY:
            return {"version": dbus.UInt32(1)}
        return {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        properties = self._properties(interface)
        if name in properties:
            return properties[name]
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self._properties(interface), signature="sv")

    @dbus.service.method(PROXY, in_signature="s", out_signature="as")
    def Lookup(self, uri):
        return dbus.Array(["direct://"], signature="s")

    @dbus.service.method(NETWORK, in_signature="", out_signature="b")
    def GetAvailable(self):
        return True

    @dbus.service.method(NETWORK, in_signature="", out_signature="b")
    def GetMetered(self):
        return False

    @dbus.service.method(NETWORK, in_signature="", out_signature="u")
    def GetConnectivity(self):
        return dbus.UInt32(4)

    @dbus.service.method(NETWORK, in_signature="", out_signature="a{sv}")
    def GetStatus(self):
        return dbus.Dictionary({"available": dbus.Boolean(True), "metered": dbus.Boolean(False),
                                "connectivity": dbus.UInt32(4)}, signature="sv")

    @dbus.service.method(NETWORK, in_signature="su", out_signature="b")
    def CanReach(self, hostname, port):
        return True

    @dbus.service.signal(NETWORK, signature="")
    def changed(self):
        pass

    @dbus.service.method(SETTINGS, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        return dbus.Dictionary({}, signature="sa{sv}")

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        raise dbus.exceptions.DBusException("no such setting", name="org.freedesktop.portal.Error.NotFound")

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        raise dbus.exceptions.DBusException("no such setting", name="org.freedesktop.portal.Error.NotFound")

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent_window, title, options, sender=None):
        self.calls.append({"parent_window": str(parent_window), "title": str(title),
                           "options": {str(k): plain(v) for k, v in options.items()}})
        path = f"{PATH}/request/{sender_part(sender)}/{options.get('handle_token', 'request')}"
        request = Request(self.bus, path)
        self.keep.append(request)
        if self.answer:
            code, results = 0, {"uris": dbus.Array(["file://" + p for p in self.answer], signature="s")}
        else:
            code, results = 1, {}
        # The answer follows the method's return, as a portal's does after its dialog, and goes to the
        # caller alone: a portal sends Response to the one connection that asked, which therefore
        # needs no match rule for it (GTK adds none).
        def answer():
            message = dbus.lowlevel.SignalMessage(path, REQUEST, "Response")
            message.set_destination(sender)
            message.append(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"), signature="ua{sv}")
            self.bus.send_message(message)
            return False
        GLib.timeout_add(50, answer)
        return dbus.ObjectPath(path)

    @dbus.service.method(TEST, in_signature="as", out_signature="")
    def Choose(self, paths):
        self.answer = [str(p) for p in paths]

    @dbus.service.method(TEST, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    held = [Portal(bus), dbus.service.BusName(NAME, bus)]  # the object first, then the name
    GLib.MainLoop().run()
    held.clear()


if __name__ == "__main__":
    main()
