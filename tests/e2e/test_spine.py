"""The main window: what it shows, where it may go, and how it stays alive."""
import os
import signal
import time

import pytest

from harness import SERVICE_URL, wait_until, web_process


def test_service_page_shows_in_a_window_of_the_right_size(desktop, service, launch):
    app = launch()
    load = service.wait_report(lambda r: r.get("event") == "load")
    assert load["desktop"] is True
    win = app.window()
    x, y, w, h = desktop.geometry(win)
    assert (w, h) == (1240, 820)
    assert desktop.run(["xdotool", "getwindowname", str(win)]).stdout.strip() == "Tavori"
    assert app.stderr() == ""


def test_no_display_gives_status_101_and_the_message(desktop, launch):
    app = launch(env=desktop.env(DISPLAY=None))
    assert app.wait() == 101
    assert app.stderr().startswith("Tavori couldn't start: ")
