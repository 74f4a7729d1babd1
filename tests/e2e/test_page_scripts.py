"""The program's own page scripts: what a page sees of them, and Ctrl+Q with real key presses."""
import time

from harness import wait_until

FIRST_SCRIPT_PAGE = """<!doctype html><html><head><script>
fetch('/report', { method: 'POST', body: JSON.stringify({ event: 'first-script', flag: window.__TAVORI_LINUX__,
  permission: typeof Notification === 'function' ? Notification.permission : null,
  name: typeof Notification === 'function' ? Notification.name : null, readyState: document.readyState }) });
if (!sessionStorage.reloaded) { sessionStorage.reloaded = '1'; setTimeout(() => location.reload(), 300); }
</script><title>first</title></head><body><p>first</p></body></html>"""


def test_scripts_run_before_the_page_in_the_top_document_only(desktop, service, launch):
    service.route("/first", FIRST_SCRIPT_PAGE)
    launch()
    service.wait_report(lambda r: r.get("event") == "load")
    added = service.run_js("""
        const frame = document.createElement('iframe');
        frame.src = '/favicon.ico';
        document.body.appendChild(frame);
        await new Promise((ok) => frame.addEventListener('load', ok));
        const own = new Set(Object.getOwnPropertyNames(frame.contentWindow));
        const extra = Object.getOwnPropertyNames(window).filter((n) => !own.has(n) && !/^[0-9]+$/.test(n));
        const inFrame = [frame.contentWindow.__TAVORI__, frame.contentWindow.__TAVORI_LINUX__];
        frame.remove();
        return { extra: extra.sort(), inFrame, name: Notification.name };""")
    # The page's own globals (tavoriReport) and the test probe's (__probeRunning) aside, only these.
    assert sorted(set(added["extra"]) - {"tavoriReport", "__probeRunning"}) == ["__TAVORI_LINUX__", "__TAVORI__"]
    assert added["inFrame"] == [None, None]
    assert added["name"] == "DesktopNotification"
    # Before the page's first script, and again on every load (the page reloads itself once).
    service.start_js("setTimeout(() => { location.href = '/first'; }, 100);")
    wait_until(lambda: len(service.events("first-script")) == 2, timeout=30, what="two loads of the page")
    for report in service.events("first-script"):
        assert report["flag"] is True and report["permission"] == "granted"
        assert report["name"] == "DesktopNotification" and report["readyState"] == "loading"


def focus(desktop, app):
    win = app.window()
    desktop.run(["xdotool", "windowfocus", "--sync", str(win)])
    return win


def keydowns(service):
    return service.run_js("return window.__keys;")


def test_ctrl_q_quits_and_only_ctrl_q(desktop, service, launch):
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load")
    focus(desktop, app)
    service.run_js("window.__keys = []; addEventListener('keydown', (e) => { if (e.key.toLowerCase() === 'q') "
                   "__keys.push([e.ctrlKey, e.shiftKey, e.altKey]); }); return 1;")
    desktop.key("ctrl+shift+q")
    desktop.key("ctrl+alt+q")
    desktop.key("q")
    wait_until(lambda: len(keydowns(service)) == 3, timeout=10, interval=0.2, what="the page to see the keys")
    assert keydowns(service) == [[True, True, False], [True, False, True], [False, False, False]]
    assert app.alive()
    # Caps Lock on: the key value is "Q", and it still quits.
    desktop.key("Caps_Lock")
    desktop.key("ctrl+q")
    assert app.wait() == 0


def test_ctrl_q_quits_from_a_text_field(desktop, service, launch):
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load")
    focus(desktop, app)
    assert service.run_js("window.dispatchEvent(new CustomEvent('tavori:quick-add')); "
                          "return document.activeElement.id;") == "quick-text"
    desktop.key("ctrl+q")
    assert app.wait() == 0
