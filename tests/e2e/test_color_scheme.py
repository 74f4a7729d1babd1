"""The page's prefers-color-scheme follows the desktop's light or dark preference, as a stand-in
Settings portal (python-dbusmock, on the test's bus) publishes it; without a portal nothing changes."""
import subprocess

import dbus
import pytest

from harness import wait_until

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
DARK = "return matchMedia('(prefers-color-scheme: dark)').matches;"


class Portal:
    def __init__(self, desktop, method, scheme):
        self.bus = dbus.bus.BusConnection(desktop.bus_address)
        self.proc = desktop.spawn(["/usr/bin/python3", "-m", "dbusmock", NAME, PATH, IFACE],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.bus.name_has_owner(NAME), timeout=20, what="the stand-in portal")
        self.mock = dbus.Interface(self.bus.get_object(NAME, PATH), "org.freedesktop.DBus.Mock")
        # The older portal has only Read, whose answer wraps the value in one more variant.
        level = 1 if method == "ReadOne" else 2
        self.mock.AddMethod(IFACE, method, "ss", "v",
                            f"ret = dbus.UInt32({scheme}, variant_level={level}) "
                            f"if args == ['org.freedesktop.appearance', 'color-scheme'] else dbus.String('', variant_level=1)")

    def change(self, scheme):
        self.mock.EmitSignal(IFACE, "SettingChanged", "ssv",
                             ["org.freedesktop.appearance", "color-scheme", dbus.UInt32(scheme, variant_level=1)])

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def open_page(service, launch):
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load", timeout=30)
    return app


@pytest.mark.parametrize("method", ["ReadOne", "Read"])
def test_the_page_follows_the_desktops_preference(desktop, service, launch, method):
    portal = Portal(desktop, method, 1)
    try:
        app = open_page(service, launch)
        wait_until(lambda: service.run_js(DARK) is True, timeout=20, interval=0.2, what="dark")
        portal.change(2)
        wait_until(lambda: service.run_js(DARK) is False, timeout=20, interval=0.2, what="light")
        portal.change(1)
        wait_until(lambda: service.run_js(DARK) is True, timeout=20, interval=0.2, what="dark again")
        portal.change(0)  # no preference: the toolkit's own, light here
        wait_until(lambda: service.run_js(DARK) is False, timeout=20, interval=0.2, what="no preference")
        assert app.alive()
    finally:
        portal.stop()


def test_without_a_portal_the_page_stays_light(desktop, service, launch):
    app = open_page(service, launch)
    assert service.run_js(DARK) is False
    assert app.alive()
