"""One running copy per session bus: a later launch hands over to it over D-Bus and ends."""
import json
import os
import re
import signal
import subprocess
import threading

import pytest

from harness import program, wait_until
from test_tray import count_quick_adds, hide, start

HERE = os.path.dirname(os.path.abspath(__file__))

BUS_NAME = "org.tavori.planner.desktopapp.SingleInstance"
OBJECT_PATH = "/org/tavori/planner/desktopapp/SingleInstance"


def owner_pid(tray_host, name=BUS_NAME):
    return tray_host.pid_of(name)


def test_second_launch_hands_over_and_brings_the_window_back(desktop, service, tray_host, launch):
    first, item = start(launch, service, tray_host)
    hide(desktop, first)
    second = launch(args=["--some-option", "file.txt"])
    assert second.wait(timeout=30) == 0
    assert second.stderr() == ""
    wait_until(lambda: desktop.windows(), what="the first window to come back")
    assert first.alive()
    assert service.events("quick-add") == []
    assert len({r["sender"] for r in tray_host.registrations}) == 1  # the second copy made no icon


def test_second_launch_with_the_flag_anywhere_opens_quick_add(desktop, service, tray_host, launch):
    first, item = start(launch, service, tray_host)
    quick_adds = count_quick_adds(service)
    hide(desktop, first)
    second = launch(args=["one", "--quick-add", "two"])
    assert second.wait(timeout=30) == 0
    wait_until(lambda: desktop.windows(), what="the first window to come back")
    service.wait_report(lambda r: r.get("event") == "quick-add")
    assert quick_adds() == 1


def test_a_working_directory_that_is_not_text_still_hands_over(desktop, service, tray_host, launch):
    first, item = start(launch, service, tray_host)
    hide(desktop, first)
    odd = os.path.join(desktop.tmp.encode(), b"caf\xe9")
    os.mkdir(odd)
    monitor = desktop.spawn(["dbus-monitor", "--address", desktop.bus_address,
                             f"type='method_call',interface='org.SingleInstance.DBus'"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = []
    threading.Thread(target=lambda: seen.extend(monitor.stdout), daemon=True).start()
    # The bus tells the monitor it lost its own name once it has become a monitor.
    wait_until(lambda: any(b"member=NameLost" in line for line in seen), what="the bus monitor")
    second = launch(cwd=odd, args=[os.fsdecode(b"\xff-not-text")])
    assert second.wait(timeout=30) == 0
    wait_until(lambda: desktop.windows(), what="the first window to come back")
    call = f'string "{desktop.tmp}/caf\ufffd"'.encode()
    wait_until(lambda: any(call in line for line in seen), what="the working directory on the bus")
    assert any('string "\ufffd-not-text"'.encode() in line for line in seen)
    monitor.terminate()


def test_gdbus_sees_the_one_method_and_can_call_it(desktop, service, tray_host, launch):
    first, item = start(launch, service, tray_host)
    quick_adds = count_quick_adds(service)
    hide(desktop, first)
    shown = desktop.run(["gdbus", "introspect", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH])
    assert shown.returncode == 0, shown.stderr
    body = shown.stdout.split("interface org.SingleInstance.DBus {", 1)[1].split("};", 1)[0]
    assert [l.strip() for l in body.strip().splitlines() if l.strip()] == [
        "methods:", "ExecuteCallback(in  as argv,", "in  s cwd);", "signals:", "properties:"]
    call = desktop.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
                        "--method", "org.SingleInstance.DBus.ExecuteCallback", "--", "['tavori', '--quick-add']", "''"])
    assert call.returncode == 0, call.stderr
    assert call.stdout.strip() == "()"
    service.wait_report(lambda r: r.get("event") == "quick-add")
    assert quick_adds() == 1
    assert desktop.windows()


def test_after_the_running_copy_is_killed_the_next_launch_runs(desktop, service, tray_host, launch):
    first, item = start(launch, service, tray_host)
    first.kill(signal.SIGKILL)
    wait_until(lambda: not desktop.windows(), what="the window to go")
    second = launch()
    second.window(timeout=30)
    assert second.alive()
    assert owner_pid(tray_host) == second.pid


def test_identifier_with_a_dash_keeps_it_in_the_name_only(desktop, service, tray_host, launch):
    first = launch("dashed")
    first.window(timeout=30)
    name = "org.tavori-test.planner.app.SingleInstance"
    wait_until(lambda: owner_pid(tray_host, name) == first.pid, what="the dashed name")
    shown = desktop.run(["gdbus", "introspect", "--session", "--dest", name,
                         "--object-path", "/org/tavori_test/planner/app/SingleInstance"])
    assert "ExecuteCallback" in shown.stdout
    second = launch("dashed")
    assert second.wait(timeout=30) == 0


def test_without_a_session_bus_two_copies_run_silently(desktop, service, launch):
    env = desktop.env(DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
    first = launch(env=env)
    second = launch(env=env)
    wait_until(lambda: len(desktop.windows()) == 2, timeout=40, what="two windows")
    assert first.alive() and second.alive()

    # The tray's own libraries warn that they have no bus; the hand-off says nothing. Whichever
    # copy grabs the shortcut second finds the other one holding it. Each says once that its page
    # runs without the sandbox, which needs the bus.
    # The engine's network and page processes share the program's standard error; the two copies
    # share one profile too, and the network process may say that the other holds its cookie
    # database ("(process:PID): libsoup-WARNING **: ... database is locked"). Only the program's own
    # process is read.
    def theirs(app, line):
        tagged = re.match(r"^(?:\*\* )?\([^():]*:(\d+)\): ", line)
        return tagged is not None and int(tagged.group(1)) != app.pid

    def ours(app):
        return [l.split(":")[0] for l in app.stderr().splitlines()
                if "libayatana-appindicator-WARNING" not in l and "LIBDBUSMENU-GLIB-WARNING" not in l
                and not theirs(app, l)]
    unsandboxed = "Tavori runs the page without its sandbox, which could not start here"
    shortcut = "Couldn't set the Ctrl+Alt+Space shortcut"
    # The shortcut's line is written after the window shows.
    wait_until(lambda: shortcut in ours(first) + ours(second), what="the shortcut message")
    assert sorted(ours(first) + ours(second)) == [shortcut, unsandboxed, unsandboxed]


def test_a_name_owner_that_does_not_answer_makes_the_launch_fail(desktop, service, launch):
    squatter = desktop.spawn(["/usr/bin/python3", "-c", f"""
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
Gio.bus_own_name_on_connection(bus, "{BUS_NAME}", Gio.BusNameOwnerFlags.NONE, lambda *a: print("owned", flush=True), None)
GLib.MainLoop().run()
"""], stdout=subprocess.PIPE, text=True)
    assert squatter.stdout.readline().strip() == "owned"
    app = launch()
    assert app.wait(timeout=60) == 101
    lines = app.stderr().splitlines()
    assert lines[0].startswith(
        "Tavori couldn't start: failed to forward arguments to the running instance: "), lines
    assert not desktop.windows()


# The launcher's token, handed over ------------------------------------------------------------------

STAND_IN = """
import json, sys
from gi.repository import Gio, GLib
# A running copy from before the tokens: it serves only the older call.
XML = '''<node><interface name="org.SingleInstance.DBus"><method name="ExecuteCallback">
<arg name="argv" type="as" direction="in"/><arg name="cwd" type="s" direction="in"/></method></interface></node>'''
def call(conn, sender, path, iface, method, params, invocation):
    print(json.dumps({"interface": iface, "method": method, "args": params.unpack()}), flush=True)
    invocation.return_value(None)
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
bus.register_object(sys.argv[2], Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, None, None)
Gio.bus_own_name_on_connection(bus, sys.argv[1], Gio.BusNameOwnerFlags.NONE, lambda *a: print("owned", flush=True), None)
GLib.MainLoop().run()
"""


@pytest.mark.parametrize("variables", [
    {"DESKTOP_STARTUP_ID": "launcher-1_TIME0"},
    {"XDG_ACTIVATION_TOKEN": "launcher-1_TIME0", "DESKTOP_STARTUP_ID": "launcher-1_TIME0"},
], ids=["x11-launcher", "glib-launcher"])
def test_the_launcher_hears_that_the_launch_it_started_has_ended(desktop, service, tray_host, launch, variables):
    # Under X11 the id's use is the end of the launcher's startup notification (its busy cursor):
    # the running copy's window says so once it has come back.
    first, item = start(launch, service, tray_host)
    hide(desktop, first)
    launcher = desktop.spawn(["/usr/bin/python3", os.path.join(HERE, "x11_client.py"), "startup"],
                             stdout=subprocess.PIPE, text=True)
    assert launcher.stdout.readline().strip() == "ready"
    second = launch(env=desktop.env(**variables))
    assert second.wait(timeout=30) == 0
    wait_until(lambda: desktop.windows(), what="the first window to come back")
    assert launcher.stdout.readline().strip() == 'remove: ID="launcher-1_TIME0"'


def test_a_copy_that_knows_only_the_older_call_gets_it_from_a_launch_with_a_token(desktop, launch):
    peer = desktop.spawn(["/usr/bin/python3", "-c", STAND_IN, BUS_NAME, OBJECT_PATH], stdout=subprocess.PIPE,
                         text=True)
    assert peer.stdout.readline().strip() == "owned"
    app = launch(args=["--quick-add"], env=desktop.env(XDG_ACTIVATION_TOKEN="tok", DESKTOP_STARTUP_ID="tok"))
    assert app.wait(timeout=30) == 0
    assert app.stderr() == ""
    # The newer call came first and was unknown to it; the older one followed, once.
    peer.terminate()
    calls = [json.loads(line) for line in peer.stdout]
    assert calls == [{"interface": "org.SingleInstance.DBus", "method": "ExecuteCallback",
                      "args": [[program("http"), "--quick-add"], desktop.home]}]


# Whether the window uses the token is seen under the Wayland compositors (test_window_activation.py).
@pytest.mark.parametrize("platform_data, quick", [
    ("{'activation-token': <'tok'>, 'desktop-startup-id': <'launcher-2_TIME0'>}", False),
    ("@a{sv} {}", True),
    ("{'desktop-startup-id': <42>, 'something-new': <'x'>}", True),  # what this copy does not know is left out
])
def test_the_newer_call_serves_as_the_older_one_did(desktop, service, tray_host, launch, platform_data, quick):
    first, item = start(launch, service, tray_host)
    quick_adds = count_quick_adds(service)
    hide(desktop, first)
    args = "['tavori', '--quick-add']" if quick else "['tavori']"
    call = desktop.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
                        "--method", "org.SingleInstance.DBus2.ExecuteCallback", "--", args, "''", platform_data])
    assert call.returncode == 0, call.stderr
    assert call.stdout.strip() == "()"
    wait_until(lambda: desktop.windows(), what="the first window to come back")
    if quick:
        service.wait_report(lambda r: r.get("event") == "quick-add")
    assert quick_adds() == (1 if quick else 0)
    assert first.stderr() == ""
