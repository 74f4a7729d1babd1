"""While the home server is down the window says so and comes back by itself: on Cloudflare's error
pages through the reconnect page script, and when the server cannot be reached at all through the
window's own retry."""
import time

from harness import HTTP_PORT, Service, pixel, wait_until

CF_PAGE = """<!doctype html><html><head><title>Error 1033 | Cloudflare Tunnel error</title></head>
<body><div id="cf-wrapper"><div id="cf-error-details"><h1>Cloudflare Tunnel error</h1></div></div></body></html>"""

NOT_AN_ERROR_TITLE = """<!doctype html><html><head><title>Down for maintenance</title></head>
<body><div id="cf-wrapper"><div id="cf-error-details">Back soon</div></div></body></html>"""

NOTE = """
const note = [...document.body.children].find((e) => e.textContent === 'Tavori is reconnecting\\u2026');
if (!note) return null;
const s = getComputedStyle(note);
return { last: note === document.body.lastElementChild, tag: note.tagName, position: s.position,
         top: s.top, z: s.zIndex, background: s.backgroundColor, color: s.color, radius: s.borderRadius };
"""


def count(service, path):
    return sum(1 for p in list(service.requests) if p == path)


def test_cloudflare_error_page_reloads_once_the_service_answers(desktop, service, launch):
    state = {"status": 530}

    def root(_):
        if state["status"] == 200:
            return 200, "text/html; charset=utf-8", service.planner(), {}
        return state["status"], "text/html; charset=utf-8", CF_PAGE, {}
    service.route("/", root)
    app = launch()
    assert service.run_js(NOTE, timeout=30) == {
        "last": True, "tag": "DIV", "position": "fixed", "top": "12px", "z": "2147483647",
        "background": "rgb(34, 34, 34)", "color": "rgb(255, 255, 255)", "radius": "8px"}
    service.run_js("window.__samePage = true; return 1;")
    for status in (530, 502):
        state["status"] = status
        service.wait_request("/", count=count(service, "/") + 2, timeout=30)  # two checks while down
        assert service.run_js("return window.__samePage === true;") is True  # not reloaded
    before = count(service, "/")
    state["status"] = 200
    service.wait_report(lambda r: r.get("event") == "load", timeout=30)
    time.sleep(6)  # a check interval and more: nothing else reloads the page
    assert len(service.events("load")) == 1
    assert count(service, "/") - before == 2  # the check that saw 200, then the one reload
    assert service.run_js(NOTE) is None
    assert app.alive()


def test_other_pages_are_left_alone(desktop, service, launch):
    service.route("/maintenance", NOT_AN_ERROR_TITLE, status=503)
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load")
    time.sleep(6)  # longer than a check interval
    assert service.run_js(NOTE) is None
    assert count(service, "/") == 1
    service.start_js("setTimeout(() => { location.href = '/maintenance'; }, 100);")
    service.wait_request("/maintenance")
    assert run_js_on_new_page(service, "return location.pathname;") == "/maintenance"
    time.sleep(6)
    assert service.run_js(NOTE) is None
    assert count(service, "/maintenance") == 1
    assert app.alive()


def run_js_on_new_page(service, code):
    """The probe of the page that navigated away may have taken the next job with it: ask again."""
    def attempt():
        try:
            return [service.run_js(code, timeout=5)]
        except TimeoutError:
            return None
    return wait_until(attempt, timeout=30, interval=0, what="the new page's probe")[0]


def test_a_service_that_is_down_at_start_comes_back_by_itself(desktop, launch):
    app = launch()
    win = app.window()
    # The note's dark box, centred near the top edge, in place of the engine's error page.
    wait_until(lambda: pixel(desktop, win, 620, 15) in ("gray(34)", "srgb(34,34,34)"), timeout=30,
               interval=0.5, what="the reconnecting note")
    service = Service(HTTP_PORT).start()
    try:
        service.wait_report(lambda r: r.get("event") == "load", timeout=30)
        assert service.run_js("return document.title;") == "Tavori · Today"
        assert app.alive()
    finally:
        service.stop()
