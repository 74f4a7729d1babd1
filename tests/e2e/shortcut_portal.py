#!/usr/bin/python3
"""A stand-in for the desktop's shortcut portal on the test's session bus, following the published
org.freedesktop.portal.GlobalShortcuts interface: CreateSession and BindShortcuts answer through
Request objects at the paths the callers' handle_tokens give, sessions are objects of their own, and
Activated/Deactivated carry the session and the shortcut id. The host registry is there too, and
the Settings interface, which knows no setting.

    shortcut_portal.py MODE
    MODE: bind (binds what is asked), refuse-session (CreateSession answers 2),
          decline-bind (BindShortcuts answers 1, as when the user says no), leave-out (binds nothing)

The test drives it through org.tavori.test.ShortcutPortal on the same object: Calls() returns what
was asked as JSON, Press(id) sends Activated then Deactivated for the last session, and
PressWithToken(id, token) the same with an activation token in Activated's options.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REGISTRY = "org.freedesktop.host.portal.Registry"
SETTINGS = "org.freedesktop.portal.Settings"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
TEST = "org.tavori.test.ShortcutPortal"


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method(REQUEST)
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    @dbus.service.method(SESSION)
    def Close(self):
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, mode):
        super().__init__(bus, PATH)
        self.bus = bus
        self.mode = mode
        self.calls = []
        self.session = None
        self.keep = []

    def _answer(self, sender, options, code, results):
        path = f"{PATH}/request/{sender_part(sender)}/{options['handle_token']}"
        request = Request(self.bus, path)
        self.keep.append(request)
        # The answer follows the method's return, as a portal's does after its dialog.
        GLib.timeout_add(50, lambda: request.Response(dbus.UInt32(code), results) and False)
        return dbus.ObjectPath(path)

    @dbus.service.method(REGISTRY, in_signature="sa{sv}", out_signature="", sender_keyword="sender")
    def Register(self, app_id, options, sender=None):
        self.calls.append({"method": "Register", "app_id": str(app_id), "sender": str(sender)})

    # The desktop's other settings, asked for on the program's shared connection: none here.
    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v", sender_keyword="sender")
    def ReadOne(self, namespace, key, sender=None):
        self.calls.append({"method": "ReadOne", "sender": str(sender)})
        raise dbus.exceptions.DBusException("no such setting", name="org.freedesktop.portal.Error.NotFound")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.calls.append({"method": "CreateSession", "options": {k: str(v) for k, v in options.items()},
                           "sender": str(sender)})
        # Press() on a refused session sends for the session that would have been.
        path = f"{PATH}/session/{sender_part(sender)}/{options['session_handle_token']}"
        self.session = path
        if self.mode == "refuse-session":
            return self._answer(sender, options, 2, dbus.Dictionary({}, signature="sv"))
        self.keep.append(Session(self.bus, path))
        return self._answer(sender, options, 0, dbus.Dictionary({"session_handle": dbus.String(path)}, signature="sv"))

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        asked = [{"id": str(i), **{k: str(v) for k, v in props.items()}} for i, props in shortcuts]
        self.calls.append({"method": "BindShortcuts", "session": str(session), "shortcuts": asked,
                           "parent_window": str(parent_window), "sender": str(sender)})
        if self.mode == "decline-bind":
            return self._answer(sender, options, 1, dbus.Dictionary({}, signature="sv"))
        bound = [] if self.mode == "leave-out" else [
            (s["id"], dbus.Dictionary({"description": s.get("description", ""),
                                       "trigger_description": "Ctrl+Alt+Space"}, signature="sv"))
            for s in asked]
        results = {"shortcuts": dbus.Array(bound, signature="(sa{sv})")}
        return self._answer(sender, options, 0, dbus.Dictionary(results, signature="sv"))

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.method(TEST, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)

    @dbus.service.method(TEST, in_signature="s", out_signature="")
    def Press(self, shortcut_id):
        self.PressWithToken(shortcut_id, "")

    # A portal on Wayland sends a token of the key press with Activated, for the window that the
    # press brings forward.
    @dbus.service.method(TEST, in_signature="ss", out_signature="")
    def PressWithToken(self, shortcut_id, token):
        options = {"activation_token": dbus.String(token)} if token else {}
        self.Activated(dbus.ObjectPath(self.session), shortcut_id, dbus.UInt64(1000),
                       dbus.Dictionary(options, signature="sv"))
        self.Deactivated(dbus.ObjectPath(self.session), shortcut_id, dbus.UInt64(1100),
                         dbus.Dictionary({}, signature="sv"))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    held = [Portal(bus, sys.argv[1]), dbus.service.BusName(NAME, bus)]  # the object first, then the name
    GLib.MainLoop().run()
    held.clear()


if __name__ == "__main__":
    main()
