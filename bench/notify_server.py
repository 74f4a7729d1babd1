#!/usr/bin/python3
"""A notification server for the benchmark: owns org.freedesktop.Notifications on the session bus
and writes one line per Notify call, "<arrival time in ms since the epoch> <summary>", as soon as
the call arrives. Prints "ready" once it owns the name."""
import sys
import time

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""

counter = 0


def on_call(connection, sender, path, interface, method, params, invocation):
    global counter
    if method == "Notify":
        arrived = time.time() * 1000.0  # first thing: the arrival time is what is measured
        counter += 1
        invocation.return_value(GLib.Variant("(u)", (counter,)))
        sys.stdout.write(f"{arrived:.3f} {params.unpack()[3]}\n")
        sys.stdout.flush()
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("bench", "tavori", "1", "1.2")))
    else:
        invocation.return_value(None)


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object("/org/freedesktop/Notifications", info, on_call, None, None)

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
