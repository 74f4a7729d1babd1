"""The main window: what it shows, how it stays alive, and what it keeps between runs."""
import os
import signal
import subprocess
import time

import pytest

from harness import HTTPS_PORT, SERVICE_URL, Service, quit_through_the_page, wait_until, web_process

IDENTIFIER = "org.tavori.planner.desktopapp"


def loaded(service, count=1, timeout=20):
    """Waits for the count-th load of the demo page in the window; returns that load's report."""
    wait_until(lambda: len(service.events("load")) >= count, timeout=timeout, interval=0.2, what=f"load {count}")
    return service.events("load")[count - 1]


def test_service_page_shows_in_a_window_of_the_right_size(desktop, service, launch):
    # An argument that is not text does not get in the way of starting.
    app = launch(args=[b"\xff\xfe"])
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


@pytest.mark.window_manager
def test_closing_hides_the_window_and_the_page_runs_on(desktop, service, tray_host, launch):
    app = launch()
    loaded(service)
    win = app.window()
    tray_host.item(app.pid)  # closing hides the window only behind a tray
    service.run_js("window.__mark = 'same page';")
    # Alt+F4 makes the window manager ask the window to close, as its close button does.
    desktop.run(["xdotool", "windowactivate", "--sync", str(win)])
    desktop.key("alt+F4")
    wait_until(lambda: not desktop.windows(), timeout=10, what="the window to be hidden")
    assert "Map State: IsUnMapped" in desktop.run(["xwininfo", "-id", str(win)]).stdout
    assert app.alive()
    # The page still runs hidden, with its state: reminders can still arrive.
    assert service.run_js("return [document.visibilityState, window.__mark];") == ["hidden", "same page"]

    # A later launch brings the very same window and page back.
    assert launch().wait() == 0
    assert wait_until(lambda: desktop.windows(), timeout=10, what="the window to come back") == [win]
    assert service.run_js("return window.__mark;") == "same page"
    assert len(service.events("load")) == 1


# How a page can end up empty: the server answers with an empty document (as it might mid-restart);
# the page's own script clears the body; the page goes to about:blank.
EMPTYING = {
    "empty answer": None,
    "cleared by script": "document.body.replaceChildren(); return 1;",
    "about:blank": "setTimeout(() => { location.href = 'about:blank'; }, 100); return 1;",
}


@pytest.mark.parametrize("how", EMPTYING)
def test_a_page_left_empty_is_replaced_by_the_service(desktop, service, launch, how):
    def root(count):
        if count == 1 and how == "empty answer":
            return 200, "text/html; charset=utf-8", "", {}
        return 200, "text/html; charset=utf-8", service.planner(), {}
    service.route("/", root)
    app = launch()
    service.wait_request("/")
    if EMPTYING[how]:
        loaded(service)
        service.run_js(EMPTYING[how])
    # The check looks again 15 seconds after it finds the page empty, then loads the service.
    service.wait_request("/", count=2, timeout=35)
    assert loaded(service, count=2 if EMPTYING[how] else 1)["desktop"] is True
    href, length = service.run_js("return [location.href, history.length];")
    assert href == SERVICE_URL
    # A replacement: the empty document left no history entry behind.
    assert length == (2 if how == "about:blank" else 1)
    assert app.alive()


def test_a_page_that_empties_itself_for_a_moment_is_left_alone(desktop, service, launch):
    app = launch()
    loaded(service)
    # Empty for a moment while the page draws again.
    service.run_js("document.body.replaceChildren();"
                   "setTimeout(() => document.body.append(document.createElement('main')), 2000); return 1;")
    time.sleep(20)
    assert service.run_js("return document.body.childElementCount;") == 1
    assert service.requests.count("/") == 1
    assert app.alive()


def test_a_killed_page_process_comes_back(desktop, service, launch):
    app = launch()
    loaded(service)
    old = wait_until(lambda: web_process(app.pid), what="the page process")
    os.kill(old, signal.SIGKILL)
    new = wait_until(lambda: (p := web_process(app.pid)) and p != old and p, timeout=20, what="a new page process")
    assert new != old
    assert loaded(service, count=2)["desktop"] is True
    service.run_js("return 1;")
    assert app.alive()


@pytest.mark.parametrize("xdg_data_home, data_dir", [
    (None, "home/.local/share"),
    ("{tmp}/data", "data"),
    ("relative/data", "home/.local/share"),  # only an absolute XDG_DATA_HOME counts
], ids=["default", "xdg-absolute", "xdg-relative"])
def test_a_sign_in_survives_a_restart(desktop, service, launch, xdg_data_home, data_dir):
    service.route("/", lambda count: (200, "text/html; charset=utf-8", service.planner(),
                                      {"Set-Cookie": "session=s3cr3t; Max-Age=86400; Path=/; HttpOnly"}))
    env = desktop.env(XDG_DATA_HOME=xdg_data_home.format(tmp=desktop.tmp) if xdg_data_home else None)
    cookies = os.path.join(desktop.tmp, data_dir, IDENTIFIER, "cookies")

    first = launch(env=env)
    loaded(service)
    assert "Cookie" not in service.headers("/")[0]
    wait_until(lambda: os.path.exists(cookies) and "s3cr3t" in open(cookies).read(), what="the cookies file")
    # Quitting through the page is how a person ends the program (Ctrl+Q in the page).
    quit_through_the_page(service, first)

    second = launch(env=env)
    loaded(service, count=2)
    assert service.headers("/")[1].get("Cookie") == "session=s3cr3t"
    assert second.alive()


def ink_band(pixels, width, height, background, ink):
    """Share of background pixels, and the box (x0, y0, x1, y1) around the ink pixels, or None."""
    back = count = 0
    x0, y0, x1, y1 = width, height, -1, -1
    for i in range(0, len(pixels), 3):
        px = pixels[i:i + 3]
        if background(px):
            back += 1
        elif ink(px):
            count += 1
            y, x = divmod(i // 3, width)
            x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
    return back / (width * height), (count, (x0, y0, x1, y1)) if count else None


def light(px):
    return min(px) >= 250


def dark(px):
    return max(px) <= 5


def dark_ink(px):
    return max(px) < 100


def light_ink(px):
    return min(px) > 200


@pytest.mark.parametrize("variant, theme, background, ink", [
    ("noservice", None, light, dark_ink),
    ("blank", None, light, dark_ink),  # an address of spaces only is no address
    ("blank", "Adwaita:dark", dark, light_ink),
], ids=["no-address", "spaces-only", "dark-desktop"])
def test_without_a_service_address_the_window_says_so(desktop, service, launch, variant, theme, background, ink):
    app = launch(variant, env=desktop.env(GTK_THEME=theme))
    win = app.window()
    _, _, w, h = desktop.geometry(win)

    def one_centred_line():
        shot = subprocess.run(["import", "-window", str(win), "-depth", "8", "rgb:-"], env=desktop.env(),
                              capture_output=True, timeout=30).stdout
        if len(shot) != w * h * 3:
            return None
        share, band = ink_band(shot, w, h, background, ink)
        if share < 0.97 or not band:
            return None
        count, (x0, y0, x1, y1) = band
        # One line of text, about 560 px wide at 15 px, in the middle of the window.
        if count > 200 and y1 - y0 <= 30 and 400 <= x1 - x0 <= 800 and \
                abs((x0 + x1) / 2 - w / 2) <= 20 and abs((y0 + y1) / 2 - h / 2) <= 20:
            return band
        return None

    wait_until(one_centred_line, timeout=20, interval=0.5, what="the no-service page")
    assert service.requests == []
    assert app.alive()


def test_an_https_service_loads_and_its_page_reaches_the_bridge(desktop, launch, trusted_certificate):
    crt, key = trusted_certificate
    service = Service(HTTPS_PORT, certfile=crt, keyfile=key).start()
    try:
        app = launch("https")
        assert loaded(service)["desktop"] is True
        assert service.run_js("return location.href;") == f"https://localhost:{HTTPS_PORT}/"
        status = service.run_js("return await window.__TAVORI__.invoke('update_status');")
        assert status["app"] == "Tavori for Linux"
        assert app.alive()
    finally:
        service.stop()


def test_a_signal_during_start_up_ends_the_program_as_quit_does(desktop, service, launch):
    import dbus
    bus = dbus.bus.BusConnection(desktop.bus_address)
    app = launch()
    # The running copy's name is taken early in start-up, before the window and the setup step.
    wait_until(lambda: bus.name_has_owner("org.tavori.planner.desktopapp.SingleInstance") or not app.alive(),
               timeout=20, what="the running copy's name")
    app.proc.send_signal(signal.SIGTERM)
    assert app.wait(timeout=30) == 0
    assert app.stderr() == ""
