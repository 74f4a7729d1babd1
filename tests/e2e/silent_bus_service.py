"""What the tests' silent stand-ins on the session bus share: the bus, the name, and the commands
they take on standard input."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def serve(name, make_object, commands):
    """Serves make_object(bus) under `name` on the bus whose address is the first argument, prints
    "owned" once it has the name, then runs commands[line](bus, served) for each line of standard
    input that names one, until that input ends."""
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    served = make_object(bus)
    owned = dbus.service.BusName(name, bus)
    print("owned", flush=True)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command = commands.get(line.strip())
        if command:
            command(bus, served)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()
    del owned
