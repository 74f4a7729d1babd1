"""Quick add from anywhere: Ctrl+Alt+Space on the desktop, and --quick-add on a first launch."""
import time

import pytest

from harness import wait_until
from test_tray import count_quick_adds, hide, start
from x11_client import hold_quick_add_grab


def one_quick_add(service, quick_adds):
    service.wait_report(lambda r: r.get("event") == "quick-add")
    assert quick_adds() == 1
    assert len(service.events("quick-add")) == 1


@pytest.mark.parametrize("lock", [None, "Num_Lock", "Caps_Lock"])
def test_ctrl_alt_space_shows_the_window_and_opens_quick_add(desktop, service, tray_host, launch, lock):
    app, item = start(launch, service, tray_host)
    quick_adds = count_quick_adds(service)
    hide(desktop, app)
    if lock:
        desktop.key(lock)
    desktop.key("ctrl+alt+space")
    wait_until(lambda: desktop.windows(), what="the window to come back")
    one_quick_add(service, quick_adds)
    if lock:
        desktop.key(lock)
    assert app.stderr() == ""


def test_other_combinations_do_nothing(desktop, service, tray_host, launch):
    app, item = start(launch, service, tray_host)
    quick_adds = count_quick_adds(service)
    hide(desktop, app)
    desktop.key("ctrl+space")
    desktop.key("ctrl+shift+alt+space")
    desktop.key("super+ctrl+alt+space")
    assert not desktop.windows()
    desktop.key("ctrl+alt+space")  # the X server delivers in order: the others came first
    one_quick_add(service, quick_adds)


def test_a_combination_held_by_another_program_costs_only_the_shortcut(desktop, service, tray_host, launch):
    holder = hold_quick_add_grab(desktop)
    app, item = start(launch, service, tray_host)
    quick_adds = count_quick_adds(service)
    lines = app.stderr().splitlines()
    assert len(lines) == 1, lines
    assert lines[0].startswith("Couldn't set the Ctrl+Alt+Space shortcut: ")
    hide(desktop, app)
    item.click("Quick add")
    wait_until(lambda: desktop.windows(), what="the window to come back")
    one_quick_add(service, quick_adds)
    holder.terminate()


def test_first_launch_with_the_flag_opens_quick_add_after_3_seconds(desktop, service, tray_host, launch):
    started = time.time()
    app = launch(args=["--quick-add"])
    load = service.wait_report(lambda r: r.get("event") == "load")
    event = service.wait_report(lambda r: r.get("event") == "quick-add", timeout=30)
    assert event["_received"] - started >= 3.0
    assert event["_received"] >= load["_received"]
    assert event["visibility"] == "visible"
    assert len(service.events("quick-add")) == 1
