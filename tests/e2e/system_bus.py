"""A system bus of the test's own, with python-dbusmock's stand-ins for the desktop's system services:
logind (the machine going to sleep and waking) and NetworkManager (the network going and coming
back). The program finds the bus through DBUS_SYSTEM_BUS_ADDRESS (env())."""
import subprocess

import dbus

from harness import wait_until

LOGIND = ("org.freedesktop.login1", "/org/freedesktop/login1")
NETWORK_MANAGER = ("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager")
MOCK = "org.freedesktop.DBus.Mock"

# NetworkManager's values (NMState, NMConnectivityState).
DISCONNECTED, CONNECTED_GLOBAL = 20, 70
CONNECTIVITY_NONE, CONNECTIVITY_FULL = 1, 4


class SystemBus:
    def __init__(self, desktop):
        self.desktop = desktop
        daemon = desktop.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = daemon.stdout.readline().strip()
        self.bus = dbus.bus.BusConnection(self.address)

    def env(self, **extra):
        """The desktop's environment with this bus as the system bus."""
        return self.desktop.env(DBUS_SYSTEM_BUS_ADDRESS=self.address, **extra)

    def _start(self, template, name, parameters=None):
        argv = ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", template]
        if parameters:
            argv += ["-p", parameters]
        self.desktop.spawn(argv, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.bus.name_has_owner(name), timeout=20, what=f"the stand-in {name}")

    def _mock(self, service):
        return dbus.Interface(self.bus.get_object(*service), MOCK)

    # logind --------------------------------------------------------------------------------------

    def start_logind(self):
        self._start("logind", LOGIND[0])
        return self

    def prepare_for_sleep(self, going_to_sleep):
        self._mock(LOGIND).EmitSignal("org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                                      [dbus.Boolean(going_to_sleep)])

    def connections_of(self, pid):
        """The unique names on this bus of the process with this PID."""
        daemon = dbus.Interface(self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                "org.freedesktop.DBus")
        found = []
        for name in daemon.ListNames():
            if not name.startswith(":"):
                continue
            try:
                if daemon.GetConnectionUnixProcessID(name) == pid:
                    found.append(str(name))
            except dbus.DBusException:
                pass  # gone meanwhile
        return found

    # NetworkManager ------------------------------------------------------------------------------

    def start_network_manager(self):
        self._start("networkmanager", NETWORK_MANAGER[0])
        return self

    def network(self, online):
        mock = self._mock(NETWORK_MANAGER)
        mock.SetGlobalConnectionState(dbus.UInt32(CONNECTED_GLOBAL if online else DISCONNECTED))
        mock.SetConnectivity(dbus.UInt32(CONNECTIVITY_FULL if online else CONNECTIVITY_NONE))
