"""A notification server that takes every Notify call and never answers it, as a hung one would.

Run as: silent_notification_server.py BUS_ADDRESS. Prints "owned" once it has the name, "Notify" for
every call it takes, and "released" after a line "release" on its standard input, when it gives up
the name but stays on the bus with every call still unanswered."""
import dbus.service

from silent_bus_service import serve

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Silent(dbus.service.Object):
    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u", async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout, reply, error):
        print("Notify", flush=True)  # and no answer, ever


def released(bus, _):
    bus.release_name(NAME)
    print("released", flush=True)


if __name__ == "__main__":
    serve(NAME, lambda bus: Silent(bus, PATH), {"release": released})
