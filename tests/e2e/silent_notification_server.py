"""A notification server that takes every Notify call and never answers it, as a hung one would.

Run as: silent_notification_server.py BUS_ADDRESS. Prints "owned" once it has the name, "Notify" for
every call it takes, and "released" after a line "release" on its standard input, when it gives up
the name but stays on the bus with every call still unanswered."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Silent(dbus.service.Object):
    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u", async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout, reply, error):
        print("Notify", flush=True)  # and no answer, ever


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    server = Silent(bus, PATH)  # noqa: F841 (kept alive by the loop)
    name = dbus.service.BusName(NAME, bus)
    print("owned", flush=True)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        if line.strip() == "release":
            bus.release_name(NAME)
            print("released", flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()
    del name


if __name__ == "__main__":
    main()
