"""The page bridge's answers and costs: an answer reaches only the document that asked, a refused caller
is turned away before anything it sent is read, what a call may carry is bounded, and a blob:
document is judged alike as the top document and in a frame."""
import json
import os
import threading

import pytest

from harness import SERVICE_URL, wait_until
from publisher import MANIFEST_PATH, packaged_copy
from test_page_commands import NO_MANAGER, invoke, open_service, rejection
from test_updates import home  # noqa: F401 (a fixture)

MAX_TEXT = 1048576  # characters of a call's arguments (JSON text), and of its command name
FRAME_PATH = "/frame"
FRAME = """<!doctype html><title>frame</title><script>
window.addEventListener('message', (e) => {
  if (e.data && e.data['tavori:bridge'] === 'reply') parent.postMessage({ frameSaw: e.data }, '*');
});
top.postMessage({ 'tavori:bridge': 'call', id: 'f1', cmd: 'update_status', args: '' }, '*');
</script>"""

CALL_FROM_FRAME = r"""
const frame = document.createElement('iframe');
const src = SRC_;
frame.src = src === 'blob' ? URL.createObjectURL(new Blob([FRAME_], { type: 'text/html' })) : src;
const answer = new Promise((ok) => window.addEventListener('message', (e) => {
  if (e.data && e.data.frameSaw && e.source === frame.contentWindow) ok(e.data.frameSaw);
}));
document.body.appendChild(frame);
const reply = await answer;
frame.remove();
return { ok: reply.ok, error: reply.error, value: reply.value, id: reply.id };
"""


def call_from_frame(service, src):
    code = CALL_FROM_FRAME.replace("SRC_", json.dumps(src)).replace("FRAME_", json.dumps(FRAME))
    return service.run_js(code)


def test_a_blob_frame_is_refused_like_a_blob_top_document_and_a_served_frame_is_not(desktop, service, launch):
    service.route(FRAME_PATH, FRAME)
    open_service(service, launch)
    # The blob: document's origin is the service's, but it is a script's text, not a served page.
    blob = call_from_frame(service, "blob")
    assert (blob["ok"], blob["error"], blob["id"]) == (False, "Command update_status not allowed by ACL", "f1")
    served = call_from_frame(service, FRAME_PATH)
    assert (served["ok"], served["value"]) == (True, NO_MANAGER)
    blob_top = service.run_js(
        "const page = '<!doctype html><script>window.__TAVORI__.invoke(\"update_status\").then("
        "(v) => fetch(\"" + SERVICE_URL + "report\", { method: \"POST\", body: JSON.stringify({ event: \"blob-top\", "
        "value: v }) }), (e) => fetch(\"" + SERVICE_URL + "report\", { method: \"POST\", body: JSON.stringify({ event: "
        "\"blob-top\", error: String(e) }) }));<\\/script>';"
        "setTimeout(() => { location.href = URL.createObjectURL(new Blob([page], { type: 'text/html' })); }, 100);"
        "return 1;")
    assert blob_top == 1
    report = service.wait_report(lambda r: r.get("event") == "blob-top")
    assert report.get("error") == "Command update_status not allowed by ACL"


def test_what_a_call_may_carry_is_bounded(desktop, service, launch):
    open_service(service, launch)
    # {"pad":"…"} is 10 characters of JSON around the padding.
    assert invoke(service, "update_status", {"pad": "x" * (MAX_TEXT - 10)}) == NO_MANAGER
    assert rejection(service, "update_status", {"pad": "x" * (MAX_TEXT - 9)}) == (
        f"invalid args for command `update_status`: the arguments are {MAX_TEXT + 1} characters of JSON; "
        f"at most {MAX_TEXT} are accepted")
    assert rejection(service, "q" * (MAX_TEXT + 1)) == f"Command of {MAX_TEXT + 1} characters not allowed by ACL"


def test_a_refused_caller_hears_the_acl_text_whatever_it_sends(desktop, service, launch):
    """Nothing of a refused call's arguments is looked at: not their size, not their JSON."""
    open_service(service, launch)
    huge = "x" * (8 * MAX_TEXT)
    code = r"""
const frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts';  // an opaque origin: refused whatever it sends
frame.srcdoc = `<script>
  const answers = [];
  window.addEventListener('message', (e) => {
    if (!e.data || e.data['tavori:bridge'] !== 'reply') return;
    answers.push(e.data.error);
    if (answers.length === 2) parent.postMessage({ refused: answers }, '*');
  });
  top.postMessage({ 'tavori:bridge': 'call', id: 1, cmd: 'update_status', args: 'x'.repeat(HUGE) }, '*');
  top.postMessage({ 'tavori:bridge': 'call', id: 2, cmd: 'update_status', args: '{not json' }, '*');
<\/script>`;
const answer = new Promise((ok) => window.addEventListener('message', (e) => { if (e.data && e.data.refused) ok(e.data.refused); }));
document.body.appendChild(frame);
return await answer;
""".replace("HUGE", str(len(huge)))
    assert service.run_js(code, timeout=60) == ["Command update_status not allowed by ACL"] * 2


@pytest.fixture
def slow_manifest(home):  # noqa: F811
    """The home server answers the first manifest request only once released, and then with an error;
    later requests at once, with a manifest that offers nothing new."""
    service, release = home
    gate = threading.Event()

    def manifest(count):
        if count == 1:
            gate.wait(60)
            return 500, "text/plain", "busy", {}
        return 200, "application/json", json.dumps(
            {"version": "1.4.0", "notes": "", "pub_date": "2026-12-14T08:00:00Z", "platforms": {}}), {}
    service.route(MANIFEST_PATH, manifest)
    yield service, gate
    gate.set()


# The document that replaces the first one: like the planner, it asks update_status first, so that
# its check_for_updates has the number of the first document's pending check. It says it waits only
# once a later call has been answered: the program takes a document's calls in the order they were
# made, so by then its check has joined the running one. (A report sent straight after the call can
# reach the server first, and the test would then release the first check before the second joined.)
SECOND = """<!doctype html><title>second</title><script>
const report = (data) => fetch('/report', { method: 'POST', body: JSON.stringify(data) });
(async () => {
  await window.__TAVORI__.invoke('update_status');
  window.__TAVORI__.invoke('check_for_updates').then(
    (value) => report({ event: 'second-call', value }), (error) => report({ event: 'second-call', error: String(error) }));
  await window.__TAVORI__.invoke('update_status');
  report({ event: 'second-waiting' });
})();
</script>"""


def test_a_check_that_outlives_its_document_answers_the_next_documents_call_once(desktop, slow_manifest, launch):
    service, gate = slow_manifest
    service.route("/second", SECOND)
    path = packaged_copy("1.4.0", "appimage", os.path.join(desktop.home, "Applications", "Tavori.AppImage"))
    # APPDIR as the runtime sets it: the directory that holds the running program (the stand-in
    # AppImage is the program itself), so that this copy has an update manager.
    launch(path=path, env=desktop.env(APPIMAGE=path, APPDIR=os.path.dirname(path)))
    service.wait_report(lambda r: r.get("event") == "load")
    # The first document's second call (its page asked update_status first) waits at the server; then
    # the window shows another document of the same origin, whose second call has the same number.
    # An unload handler keeps the first document out of the back/forward cache: it is torn down, not
    # kept asleep, when the second one comes.
    service.run_js("window.__TAVORI__.invoke('check_for_updates').catch(() => {});"
                   "addEventListener('unload', () => {});"
                   "setTimeout(() => { location.href = '/second'; }, 1000); return 1;")
    service.wait_request(MANIFEST_PATH)
    service.wait_report(lambda r: r.get("event") == "second-waiting", timeout=30)
    gate.set()  # the first document's check now fails, and its answer comes back
    # A check asked for while one runs shares that check's answer: the second document hears the
    # failure through its own call, once, and the server was asked once for both.
    settled = service.wait_report(lambda r: r.get("event") == "second-call", timeout=60)
    assert settled.get("error") == "Could not fetch a valid release JSON from the remote", settled
    assert [r.get("event") for r in service.reports].count("second-call") == 1
    assert service.requests.count(MANIFEST_PATH) == 1
