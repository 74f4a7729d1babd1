"""Who may call the page bridge: the engine says who sent a call, and only the service's own top
document (or the program's own pages) gets through; frames and other pages get the ACL text."""
import json
import socket
import time

from harness import SERVICE_URL, wait_until
from inspector import Inspector

ORIGIN = SERVICE_URL.rstrip("/")

FORGED_FROM_FRAME = r"""
const frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts';
frame.srcdoc = `<script>
  window.addEventListener('message', (e) => {
    if (e.data && e.data['tavori:bridge'] === 'reply') parent.postMessage({ frameSaw: e.data }, '*');
  });
  // Everything a frame could claim: top, the service's address, a well-formed call.
  top.postMessage({ 'tavori:bridge': 'call', id: 7, cmd: CMD, args: JSON.stringify(ARGS), top: true, url: URL_ }, '*');
<\/script>`;
const answer = new Promise((ok) => window.addEventListener('message', (e) => {
  if (e.data && e.data.frameSaw) ok(e.data.frameSaw);
}));
document.body.appendChild(frame);
const reply = await answer;
frame.remove();
return { ok: reply.ok, error: reply.error, id: reply.id, origin: String(frame.contentWindow) };
"""


def forged_from_frame(service, command, args):
    code = (FORGED_FROM_FRAME.replace("CMD", json.dumps(command))
            .replace("ARGS", json.dumps(args))
            .replace("URL_", json.dumps(SERVICE_URL)))
    return service.run_js(code)


def test_a_cross_origin_frame_is_refused_whatever_it_claims(desktop, service, launch, notifications):
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load")
    quit_reply = forged_from_frame(service, "quit", None)
    assert (quit_reply["ok"], quit_reply["error"], quit_reply["id"]) == (False, "Command quit not allowed by ACL", 7)
    notify_reply = forged_from_frame(service, "plugin:notification|notify", {"options": {"title": "forged"}})
    assert notify_reply["error"] == "Command plugin:notification|notify not allowed by ACL"
    # The service's own page still gets through, and its notification is the only one.
    assert service.run_js("return await window.__TAVORI__.invoke('plugin:notification|notify', "
                          "{ options: { title: 'genuine' } });") is None
    notifications.wait_calls(1)
    assert app.alive()
    assert [c[3] for c in notifications.calls()] == ["genuine"]


BLOB_PAGE = r"""
const origin = ORIGIN_;
const html = `<!doctype html><html><head><title>elsewhere</title></head><body><iframe id="f" srcdoc="<p>x"></iframe>
<script>
const report = (event, data) => fetch('${origin}/report', { method: 'POST', body: JSON.stringify({ event, ...data }) });
const attempt = (command, args) => window.__TAVORI__.invoke(command, args).then((v) => ({ value: v }), (e) => ({ error: String(e) }));
window.addEventListener('load', async () => {
  const out = { bridge: typeof window.__TAVORI__, href: location.href };
  // A message event made up by the page itself, claiming to come from the service through a frame.
  window.dispatchEvent(new MessageEvent('message', {
    data: { 'tavori:bridge': 'call', id: 99, cmd: 'plugin:notification|notify', args: JSON.stringify({ options: { title: 'forged' } }) },
    origin, source: document.getElementById('f').contentWindow }));
  out.notify = await attempt('plugin:notification|notify', { options: { title: 'from elsewhere' } });
  out.status = await attempt('update_status');
  out.quit = await attempt('quit');
  report('elsewhere', out);
});
<\/script></body></html>`;
setTimeout(() => { location.href = URL.createObjectURL(new Blob([html], { type: 'text/html' })); }, 100);
return 1;
"""


def test_a_top_page_of_another_origin_is_refused(desktop, service, launch, notifications):
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load")
    service.run_js(BLOB_PAGE.replace("ORIGIN_", json.dumps(ORIGIN)))
    out = service.wait_report(lambda r: r.get("event") == "elsewhere")
    assert out["bridge"] == "object" and out["href"].startswith("blob:" + ORIGIN)
    assert out["notify"] == {"error": "Command plugin:notification|notify not allowed by ACL"}
    assert out["status"] == {"error": "Command update_status not allowed by ACL"}
    assert out["quit"] == {"error": "Command quit not allowed by ACL"}
    # The made-up event would have been handled long before the refused calls were answered.
    time.sleep(1)
    assert notifications.calls() == []
    assert app.alive()


def test_a_blank_top_document_cannot_quit(desktop, service, launch):
    """about:blank opened by the service shares the service's origin but is not the service. The
    engine's remote inspector watches the blank page: Ctrl+Q reaches it, and its quit is refused."""
    port = free_port()
    app = launch(env=desktop.env(WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}"))
    service.wait_report(lambda r: r.get("event") == "load")
    win = app.window()
    service.start_js("setTimeout(() => { location.href = 'about:blank'; }, 100);")
    page = Inspector(port)
    try:
        page.wait_for_page("about:blank")
        page.evaluate("window.__keys = [], addEventListener('keydown', (e) => "
                      "__keys.push((e.ctrlKey ? 'ctrl+' : '') + e.key)), 0")
        desktop.run(["xdotool", "windowfocus", "--sync", str(win)])
        desktop.key("ctrl+q")
        wait_until(lambda: "ctrl+q" in (page.evaluate("__keys") or []), what="Ctrl+Q to reach the blank page")
        assert page.settle("window.__TAVORI__.invoke('quit')") == ("error", "Command quit not allowed by ACL")
        assert page.evaluate("location.href") == "about:blank"
    finally:
        page.close()
    assert app.alive()


def test_the_embedded_page_may_quit(desktop, launch):
    app = launch("noservice")
    win = app.window()
    desktop.run(["xdotool", "windowfocus", "--sync", str(win)])

    def pressed():  # the page may still be loading when the window maps: press until it quits
        desktop.key("ctrl+q")
        return not still_running(app, 1)
    wait_until(pressed, timeout=20, interval=0, what="Ctrl+Q to end the program")
    assert app.wait() == 0


def still_running(app, seconds):
    try:
        app.proc.wait(timeout=seconds)
        return False
    except Exception:
        return True


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_the_embedded_page_may_notify(desktop, launch, notifications):
    """No probe runs in the program's own page; the engine's remote inspector plays the page."""
    port = free_port()
    launch("noservice", env=desktop.env(WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}")).window()
    page = Inspector(port)
    try:
        page.wait_for_page("tavori://localhost/")
        assert page.settle("window.__TAVORI__.invoke('plugin:notification|notify', "
                           "{ options: { title: 'Local', body: 'page' } })") == ("ok", None)
        assert page.settle("window.__TAVORI__.invoke('plugin:notification|is_permission_granted')") == ("ok", True)
        assert page.settle("window.__TAVORI__.invoke('update_status').then((s) => s.canUpdate)") == ("ok", False)
        assert page.settle("window.__TAVORI__.invoke('plugin:notification|register_listener', {})") == \
            ("error", "Command plugin:notification|register_listener not allowed by ACL")
        page.evaluate("new Notification('Constructed', { body: 'here' }), 0")
        calls = notifications.wait_calls(2)
        assert [c[3:5] for c in calls] == [["Local", "page"], ["Constructed", "here"]]
    finally:
        page.close()


# A frame the service serves sandboxed (an opaque origin, as a service may serve what its users
# upload): as it leaves it posts a notification call, then it loads a page of the service, which
# listens for any answer and tells the top document what it saw.
LEAVING_OPAQUE_FRAME = """<!doctype html><script>
addEventListener('pagehide', () => {
  top.postMessage({ 'tavori:bridge': 'call', id: 'leaving', cmd: 'plugin:notification|notify',
                    args: JSON.stringify({ options: { title: 'from the opaque frame' } }) }, '*');
});
setTimeout(() => { location.href = new URLSearchParams(location.search).get('to'); }, 50);
</script>"""
LANDING = """<!doctype html><script>
addEventListener('message', (e) => {
  if (e.data && e.data['tavori:bridge'] === 'reply') parent.postMessage({ landed: e.data }, '*');
});
parent.postMessage({ landed: 'here' }, '*');
</script>"""

LEAVE_FOR = r"""
const seen = { arrived: null, answer: null };
const frame = document.createElement('iframe');
frame.src = '/leaving-opaque?to=' + encodeURIComponent(TO_);
addEventListener('message', (e) => {
  if (e.source !== frame.contentWindow || !e.data || !e.data.landed) return;
  if (e.data.landed === 'here') seen.arrived = frame.contentWindow.location.href;
  else seen.answer = e.data.landed.ok ? 'answered' : e.data.landed.error;
});
document.body.appendChild(frame);
for (let i = 0; i < 200 && !seen.arrived; i++) await new Promise((ok) => setTimeout(ok, 50));
// The frame's call was handed on before this one, which the top document makes after it.
await window.__TAVORI__.invoke('update_status');
for (let i = 0; i < 20 && !seen.answer; i++) await new Promise((ok) => setTimeout(ok, 50));
frame.remove();
return seen;
"""


def test_a_frames_call_is_judged_by_who_sent_it_not_by_what_it_shows_next(desktop, service, launch, notifications):
    service.route("/leaving-opaque", LEAVING_OPAQUE_FRAME, headers={"Content-Security-Policy": "sandbox allow-scripts"})
    service.route("/landing", LANDING)
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load")
    # From now on the service's root is a page without the test's probe, that a frame can land on.
    service.route("/", LANDING)
    for to in (SERVICE_URL, "/landing"):
        seen = service.run_js(LEAVE_FOR.replace("TO_", json.dumps(to)), timeout=30)
        assert seen["arrived"] == (SERVICE_URL if to == SERVICE_URL else ORIGIN + to), seen
        assert seen["answer"] in (None, "Command plugin:notification|notify not allowed by ACL"), (to, seen)
    # The service's own call is the only notification: any from the frame was handed on before it.
    assert service.run_js("return await window.__TAVORI__.invoke('plugin:notification|notify', "
                          "{ options: { title: 'genuine' } });") is None
    notifications.wait_calls(1)
    assert [c[3] for c in notifications.calls()] == ["genuine"]
    assert app.alive()
