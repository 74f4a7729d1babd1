"""A desktop notification server on the test's own session bus: python-dbusmock's notification
daemon. Tests read what the program sent with the mock's GetMethodCalls, argument by argument, and
send the signals a server sends when the user clicks or closes a notification."""
import json
import subprocess

import dbus

from harness import wait_until

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def _plain(value):
    """dbus-python values as plain Python values (strings, ints, lists, dicts)."""
    if isinstance(value, dbus.String):
        return str(value)
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Array):
        return [_plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {_plain(k): _plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Struct):
        return tuple(_plain(v) for v in value)
    return value


class NotificationServer:
    """Runs the mock daemon on the desktop's bus until stop()."""

    def __init__(self, desktop, capabilities=None):
        """capabilities: what GetCapabilities answers (a list of names); the mock's own list (which
        has no "actions") when None."""
        self.desktop = desktop
        self.bus = dbus.bus.BusConnection(desktop.bus_address)
        self.proc = None
        self.capabilities = capabilities

    def start(self):
        argv = ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"]
        if self.capabilities is not None:
            argv += ["-p", json.dumps({"capabilities": " ".join(self.capabilities)})]
        self.proc = self.desktop.spawn(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.bus.name_has_owner(NAME), timeout=20, what="the notification server")
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        wait_until(lambda: not self.bus.name_has_owner(NAME), timeout=10, what="the server to leave the bus")

    def _mock(self):
        return dbus.Interface(self.bus.get_object(NAME, PATH), "org.freedesktop.DBus.Mock")

    def click(self, notification_id, token=None):
        """What a server sends when the user clicks the notification: the activation token (newer
        servers), the default action, and the notification closing."""
        mock = self._mock()
        if token is not None:
            mock.EmitSignal(NAME, "ActivationToken", "us", [dbus.UInt32(notification_id), token])
        mock.EmitSignal(NAME, "ActionInvoked", "us", [dbus.UInt32(notification_id), "default"])
        self.closed(notification_id, reason=2)

    def closed(self, notification_id, reason=1):
        """NotificationClosed: 1 expired, 2 dismissed by the user, 3 closed by a call."""
        self._mock().EmitSignal(NAME, "NotificationClosed", "uu",
                                [dbus.UInt32(notification_id), dbus.UInt32(reason)])

    def calls(self):
        """Every Notify call so far, each as the list of its eight arguments."""
        mock = dbus.Interface(self.bus.get_object(NAME, PATH), "org.freedesktop.DBus.Mock")
        return [_plain(args) for _, args in mock.GetMethodCalls("Notify")]

    def wait_calls(self, count, timeout=20):
        return wait_until(lambda: (lambda c: c if len(c) >= count else None)(self.calls()), timeout,
                          what=f"{count} Notify call(s)")
