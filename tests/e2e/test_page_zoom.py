"""Page zoom with the keys and the wheel that browsers use, in their steps from 30 % to 300 %, seen as
the page sees it (its width in CSS pixels), remembered across runs in a settings file of its own."""
import json
import os

from harness import wait_until
from test_page_scripts import focus
from test_window_state import config_dir, state_file

WINDOW_STATE_FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
                       "fullscreen"]


def settings_file(desktop):
    return os.path.join(config_dir(desktop), ".settings.json")


def saved(desktop):
    """The settings file's content, or None before it is there."""
    try:
        with open(settings_file(desktop)) as f:
            return json.load(f)
    except FileNotFoundError:
        return None


def inner_width(service):
    return service.run_js("return window.innerWidth;")


def at_zoom(service, base, level):
    """Waits until the page is as wide as the window at that level (the engine rounds either way)."""
    expected = base / level
    wait_until(lambda: abs(inner_width(service) - expected) <= 1, timeout=15, interval=0.1,
               what=f"the page at {level:.0%}")


def start(desktop, service, launch):
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load", timeout=30)
    window = focus(desktop, app)
    return app, window


def ctrl_scroll(desktop, window, button, times=1):
    desktop.run(["xdotool", "mousemove", "--window", str(window), "300", "300"])
    desktop.run(["xdotool", "keydown", "ctrl", "click", "--repeat", str(times), str(button), "keyup", "ctrl"])


def test_keys_and_the_wheel_zoom_in_browser_steps(desktop, service, launch):
    app, window = start(desktop, service, launch)
    base = inner_width(service)
    assert base == 1240
    for key, level in [("ctrl+plus", 1.1), ("ctrl+equal", 1.2), ("ctrl+KP_Add", 1.33), ("ctrl+minus", 1.2),
                       ("ctrl+KP_Subtract", 1.1), ("ctrl+0", 1.0), ("ctrl+minus", 0.9)]:
        desktop.key(key)
        at_zoom(service, base, level)
    ctrl_scroll(desktop, window, 4)  # wheel up
    at_zoom(service, base, 1.0)
    ctrl_scroll(desktop, window, 5, times=2)
    at_zoom(service, base, 0.8)
    # The ends of the range hold.
    for _ in range(6):
        desktop.key("ctrl+minus")
    at_zoom(service, base, 0.3)
    desktop.key("ctrl+0")
    for _ in range(15):
        desktop.key("ctrl+plus")
    at_zoom(service, base, 3.0)
    assert app.alive()
    assert app.stderr() == ""


def test_the_level_survives_a_restart_and_ctrl_0_resets_it(desktop, service, launch):
    app, _ = start(desktop, service, launch)
    base = inner_width(service)
    for _ in range(4):
        desktop.key("ctrl+plus")
    at_zoom(service, base, 1.5)
    wait_until(lambda: saved(desktop) == {"zoom": 1.5}, timeout=10, what="the level on disk")
    desktop.key("ctrl+q")
    assert app.wait() == 0
    # The window-state file holds what it always held, and nothing of the zoom.
    with open(state_file(desktop)) as f:
        assert list(json.load(f)["main"]) == WINDOW_STATE_FIELDS

    app, _ = start(desktop, service, launch)
    at_zoom(service, base, 1.5)
    desktop.key("ctrl+0")
    at_zoom(service, base, 1.0)
    wait_until(lambda: saved(desktop) == {"zoom": 1.0}, timeout=10, what="the reset level on disk")


def test_a_page_that_takes_ctrl_plus_keeps_it(desktop, service, launch):
    app, _ = start(desktop, service, launch)
    base = inner_width(service)
    service.run_js("window.__taken = 0; addEventListener('keydown', (e) => { if (e.ctrlKey && "
                   "(e.key === '+' || e.key === '=')) { e.preventDefault(); __taken++; } }); return 1;")
    desktop.key("ctrl+plus")
    desktop.key("ctrl+equal")
    wait_until(lambda: service.run_js("return window.__taken;") == 2, timeout=10, what="the page to take the keys")
    desktop.key("ctrl+minus")  # comes after the two: once it has zoomed, they are done with
    at_zoom(service, base, 0.9)
    assert app.alive()
