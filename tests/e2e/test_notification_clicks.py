"""A click on a reminder leads somewhere: the window comes forward and the page's Notification object
gets its click and close events, as in a browser; a click on one of the program's own notices brings
the window forward, and on a finished download shows the file. The notification server is
python-dbusmock's, sending the signals a desktop's server sends when the user clicks."""
import os
import subprocess

import dbus
import pytest

from harness import wait_until
from notification_server import NotificationServer
from test_downloads import attachment, click as download, files, read_page
from test_window_focus import active_window, another_program_in_front, focused_window, run_window_manager
from x11_client import close_window

OPEN = ["default", "Open"]


@pytest.fixture
def server(desktop):
    """A notification server that shows actions."""
    s = NotificationServer(desktop, capabilities=["actions", "body", "body-markup"]).start()
    yield s
    if s.proc.poll() is None:
        s.proc.terminate()


# A page that raises no reminder of its own (the demo planner does, a few seconds after it opens).
QUIET_PAGE = """<!doctype html><html><head><title>plan</title></head><body><p>Monday</p>
<script>addEventListener('load', () => fetch('/report', { method: 'POST', body: '{"event": "load"}' }));</script>
</body></html>"""


def open_page(service, launch, **kw):
    service.route("/", QUIET_PAGE)
    app = launch(**kw)
    service.wait_report(lambda r: r.get("event") == "load", timeout=30)
    return app


# Every way a page listens, recorded in the order the events come.
LISTEN = """
window.__seen = window.__seen || [];
const n = new Notification(%s, { body: 'It starts at 09:00.' });
n.onclick = (e) => { __seen.push('onclick ' + n.title + ' ' + e.cancelable); };
n.addEventListener('click', (e) => { __seen.push('listener ' + n.title); e.preventDefault(); });
n.addEventListener('close', () => __seen.push('close ' + n.title));
return 1;"""


def seen(service):
    return service.run_js("return window.__seen || [];")


def wait_seen(service, expected):
    wait_until(lambda: seen(service) == expected, timeout=15, interval=0.2, what=f"the page to see {expected}")


def test_a_click_fires_click_once_and_then_close(desktop, service, launch, server):
    app = open_page(service, launch)
    service.run_js(LISTEN % "'Plan the week'")
    [call] = server.wait_calls(1)
    # The Notify call as before, with the default action added.
    assert call == ["tavori", 0, "tavori", "Plan the week", "It starts at 09:00.", OPEN, {}, -1]
    server.click(1, token="tavori-test-token")
    wait_seen(service, ["onclick Plan the week true", "listener Plan the week", "close Plan the week"])
    # The same click told twice, and the close after it, reach nobody again.
    server.click(1)
    service.run_js("new Notification('Tea'); return 1;")
    server.wait_calls(2)
    assert seen(service) == ["onclick Plan the week true", "listener Plan the week", "close Plan the week"]
    assert app.alive()
    assert app.stderr() == ""


def test_a_close_without_a_click_fires_close_only(desktop, service, launch, server):
    open_page(service, launch)
    service.run_js(LISTEN % "'First'")
    service.run_js(LISTEN % "'Second'")
    server.wait_calls(2)
    server.closed(2)
    wait_seen(service, ["close Second"])
    # Another program's notification (an id the program never got) changes nothing.
    server.click(99)
    server.click(1)
    wait_seen(service, ["close Second", "onclick First true", "listener First", "close First"])


def test_a_second_document_never_sees_the_first_ones_click(desktop, service, launch, server):
    open_page(service, launch)
    service.run_js(LISTEN % "'Old'")
    server.wait_calls(1)
    service.start_js("setTimeout(() => location.reload(), 100);")
    wait_until(lambda: len(service.events("load")) == 2, timeout=30, what="the page to load again")
    read_page(service, "return 1;")  # the old document's probe may have taken the first question with it
    # The new document's first notification has the same number in its document as the old one's.
    service.run_js(LISTEN % "'New'")
    server.wait_calls(2)
    server.click(1)
    server.click(2)
    wait_seen(service, ["onclick New true", "listener New", "close New"])


def test_a_server_without_actions_gets_none_and_no_click(desktop, service, tray_host, launch, notifications):
    app = open_page(service, launch)
    tray_host.item(app.pid)  # closing hides the window only behind a tray
    service.run_js(LISTEN % "'Plan the week'")
    [call] = notifications.wait_calls(1)
    assert call == ["tavori", 0, "tavori", "Plan the week", "It starts at 09:00.", [], {}, -1]
    close_window(desktop, app.window())
    wait_until(lambda: not desktop.windows(), what="the window to hide")
    # A server that sends the action anyway: nothing was offered, so nothing follows but the close.
    notifications.click(1)
    wait_seen(service, ["close Plan the week"])
    assert not desktop.windows()


def test_the_programs_own_notice_brings_the_hidden_window_forward(desktop, service, launch, server, tray_host):
    app = open_page(service, launch)
    item = tray_host.item(app.pid)
    close_window(desktop, app.window())
    wait_until(lambda: not desktop.windows(), what="the window to hide")
    item.click("Check for Updates\u2026")  # this copy cannot update, and says so
    [call] = server.wait_calls(1)
    assert call[5] == OPEN
    server.click(1)
    wait_until(lambda: desktop.windows(), timeout=15, what="the window to come back")


class FileManager:
    """A file manager on the bus that records ShowItems."""

    NAME = "org.freedesktop.FileManager1"
    PATH = "/org/freedesktop/FileManager1"

    def __init__(self, desktop):
        self.bus = dbus.bus.BusConnection(desktop.bus_address)
        desktop.spawn(["/usr/bin/python3", "-m", "dbusmock", self.NAME, self.PATH, self.NAME],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.bus.name_has_owner(self.NAME), timeout=20, what="the file manager")
        self.mock = dbus.Interface(self.bus.get_object(self.NAME, self.PATH), "org.freedesktop.DBus.Mock")
        self.mock.AddMethod(self.NAME, "ShowItems", "ass", "", "")

    def shown(self):
        return [([str(u) for u in args[0]], str(args[1])) for _, args in self.mock.GetMethodCalls("ShowItems")]


@pytest.mark.parametrize("file_manager", [True, False], ids=["file manager", "folder opener"])
def test_a_click_on_a_finished_download_shows_the_file(desktop, service, launch, server, file_manager):
    manager = FileManager(desktop) if file_manager else None
    downloads = os.path.join(desktop.home, "Downloads")
    attachment(service, "/export", "week plan.csv")
    open_page(service, launch)
    download(service, "/export")
    wait_until(lambda: files(downloads) == ["week plan.csv"], timeout=20, what="the download")
    [call] = server.wait_calls(1)
    assert call[3:6] == ["Download complete", "week plan.csv", OPEN]
    server.click(1, token="tavori-test-token")
    if manager:
        wait_until(manager.shown, timeout=15, what="ShowItems")
        assert manager.shown() == [(["file://" + downloads + "/week%20plan.csv"], "tavori-test-token")]
        assert desktop.opened() == []
    else:
        wait_until(desktop.opened, timeout=15, what="the folder to be opened")
        assert [entry["argv"] for entry in desktop.opened()] == [["file://" + downloads]]


@pytest.mark.parametrize("start", ["hidden", "behind"])
@pytest.mark.parametrize("manager", ["mutter", "kwin_x11"])
def test_a_click_brings_the_window_forward_under_a_guarding_window_manager(desktop, service, tray_host, launch,
                                                                         server, manager, start):
    run_window_manager(desktop, manager)
    app = open_page(service, launch)
    ours = app.window()
    tray_host.item(app.pid)  # closing hides the window only behind a tray
    wait_until(lambda: active_window(desktop) == ours, timeout=20, what="our window to be active at start")
    service.run_js(LISTEN % "'Plan the week'")
    server.wait_calls(1)

    if start == "hidden":
        close_window(desktop, ours)
        wait_until(lambda: not desktop.windows(), what="the window to hide")
    another_program_in_front(desktop)

    server.click(1, token="tavori-test-token")
    wait_until(lambda: active_window(desktop) == ours, timeout=15, what="our window to be active after the click")
    wait_until(lambda: focused_window(desktop) == ours, timeout=15, what="our window to have the keyboard focus")
    wait_seen(service, ["onclick Plan the week true", "listener Plan the week", "close Plan the week"])
    assert app.alive()
