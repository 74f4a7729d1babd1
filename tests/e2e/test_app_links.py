"""Links that open in the app: tavori://PATH, given to a later launch (as the desktop does for a link
it hands to the program), shows that path of the service in the running window; a link that would
lead anywhere else shows the service's start page, and nothing is handed to another program."""
import pytest

from harness import SERVICE_URL, wait_until
from test_tray import hide, start

PAGE = "<!doctype html><html><head><title>{}</title></head><body><p>{}</p></body></html>"


def shown_address(service, want):
    """Asks the page that shows now for its address until it is the one wanted (the page that
    navigated away may have taken a question with it)."""
    def attempt():
        try:
            return service.run_js("return location.href;", timeout=3) == want
        except TimeoutError:
            return False
    wait_until(attempt, timeout=30, interval=0, what=f"the window to show {want}")


def later_launch(launch, link):
    second = launch(args=[link])
    assert second.wait(timeout=30) == 0
    assert second.stderr() == ""


@pytest.fixture
def pages(service):
    service.route("/today", PAGE.format("Today", "today"))
    service.route("/week", PAGE.format("Week", "week"))
    return service


def test_a_link_opens_its_page_in_the_running_window(desktop, pages, tray_host, launch):
    first, _ = start(launch, pages, tray_host)
    hide(desktop, first)
    later_launch(launch, "tavori://today?x=1")
    shown_address(pages, SERVICE_URL + "today?x=1")
    wait_until(lambda: desktop.windows(), what="the window to come back")
    assert desktop.opened() == []


@pytest.mark.parametrize("link", [
    "tavori://127.0.0.1:9/today",            # another host (and port)
    "tavori://elsewhere.example/today",
    "tavori://today/%2e%2e/%2E%2e/etc",       # out of the path, encoded
    "tavori://today/../../etc",
    "tavori://today%2F..%2Fx",                # an encoded slash
    "tavori:////elsewhere.example/",          # an empty host, then a host
    "tavori:elsewhere",
])
def test_a_link_that_would_leave_opens_the_start_page_and_nothing_else(desktop, pages, tray_host, launch, link):
    first, _ = start(launch, pages, tray_host)
    later_launch(launch, "tavori://week")
    shown_address(pages, SERVICE_URL + "week")
    loads = len(pages.events("load"))
    later_launch(launch, link)
    pages.wait_report(lambda r: r.get("event") == "load" and len(pages.events("load")) > loads)
    shown_address(pages, SERVICE_URL)
    assert desktop.opened() == []
    assert first.alive()


def test_a_first_launch_from_a_link_opens_its_page(desktop, pages, launch):
    launch(args=["tavori://week#evening"])
    shown_address(pages, SERVICE_URL + "week#evening")
    assert pages.events("load") == []  # the start page was never loaded
