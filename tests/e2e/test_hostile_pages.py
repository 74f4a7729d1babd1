"""Pages that attack the bridge: floods, huge and deeply nested calls, callers that should never be
answered, and pages that redefine what the bridge relies on. The program keeps answering, grants stay
exact, the queue of desktop notifications stays bounded and memory comes back after a flood. Each
test starts the program once and runs a table of cases in it."""
import json
import os
import re
import subprocess

from harness import HTTP_PORT, descendants, wait_until
from test_page_commands import NO_MANAGER, open_service
from x11_client import close_window

FLOOD = 10000
MAX_TEXT = 1048576
# The most desktop notifications that wait for the notification server at once (kMaxPendingNotifications).
MAX_PENDING_NOTIFICATIONS = 64
DROPPED = ("Couldn't show a notification: 64 are already waiting for the desktop's notification server; "
           "newer ones are dropped until one is answered")
FOREIGN = f"http://localhost:{HTTP_PORT}"  # the same server under another host name: another origin

# A same-origin frame, served by the service, that posts FLOOD calls to the top window as fast as it
# can and tells its parent how many answers came back.
FLOOD_FRAME = """<!doctype html><title>flood</title><script>
let ok = 0, refused = 0;
window.addEventListener('message', (e) => {
  const d = e.data;
  if (!d || d['tavori:bridge'] !== 'reply') return;
  if (d.ok && d.value && d.value.app === 'Tavori for Linux') ok++; else refused++;
  if (ok + refused === COUNT) parent.postMessage({ frameFlood: { ok, refused } }, '*');
});
for (let i = 0; i < COUNT; i++)
  top.postMessage({ 'tavori:bridge': 'call', id: 'f' + i, cmd: 'update_status', args: '' }, '*');
</script>""".replace("COUNT", str(FLOOD))

TOP_FLOOD = r"""
const f = window.__flood = { stop: false, rounds: 0, ok: 0, wrong: 0, done: false };
(async () => {
  while (!f.stop) {
    const calls = [];
    for (let i = 0; i < COUNT; i++)
      calls.push(window.__TAVORI__.invoke('update_status').then(
        (v) => { if (v && v.app === 'Tavori for Linux') f.ok++; else f.wrong++; }, () => f.wrong++));
    await Promise.all(calls);
    f.rounds++;
  }
  f.done = true;
})();
return true;
""".replace("COUNT", str(FLOOD))

FRAME_FLOOD = r"""
const frame = document.createElement('iframe');
frame.src = '/flood-frame';
const answer = new Promise((ok) => window.addEventListener('message', (e) => {
  if (e.data && e.data.frameFlood && e.source === frame.contentWindow) ok(e.data.frameFlood);
}));
document.body.appendChild(frame);
window.__frameFlood = null;
answer.then((result) => { window.__frameFlood = result; frame.remove(); });
return true;
"""


def memory_by_process(pid, field):
    """A smaps_rollup figure ("Pss", "Private_Dirty", ...) of the program and of every process below
    it, in KiB, by name."""
    out = {}
    for p in [pid] + descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{p}/smaps_rollup") as f:
                out[f"{name}[{p}]"] = int(re.search(rf"^{field}:\s+(\d+) kB", f.read(), re.M).group(1))
        except (OSError, AttributeError):
            pass
    return out


def pss_kib(pid):
    return sum(memory_by_process(pid, "Pss").values())


def private_kib(pid):
    """The memory of the program's tree that no other process shares. Its proportional share of
    shared pages (PSS) moves by tens of MiB whenever another program that maps the same libraries
    starts or ends (other tests' copies of the program), so the check is made on this part, which is
    where anything a flood leaves behind would be."""
    return sum(memory_by_process(pid, "Private_Clean").values()) + \
        sum(memory_by_process(pid, "Private_Dirty").values())


def pixel(desktop, window, x, y):
    r = desktop.run(["import", "-window", str(window), "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"])
    found = re.search(r"#([0-9A-Fa-f]{6})", r.stdout)
    return found.group(1).upper() if found else None


def start_silent_notification_server(desktop):
    out_path = os.path.join(desktop.tmp, "silent.txt")
    with open(out_path, "w") as out:
        desktop.spawn(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "silent_notification_server.py"),
                       desktop.bus_address], stdin=subprocess.PIPE, stdout=out, text=True)

    def notify_calls():
        with open(out_path) as f:
            return [line.strip() for line in f].count("Notify")

    wait_until(lambda: os.path.getsize(out_path) > 0, timeout=20, what="the silent notification server")
    return notify_calls


def test_a_flood_leaves_the_program_answering_bounded_and_back_to_its_memory(desktop, service, launch, tray_host):
    """10,000 calls at a time from the top document and from a same-origin frame, and 10,000 page
    notifications while the desktop's notification server never answers."""
    notify_calls = start_silent_notification_server(desktop)
    service.route("/flood-frame", FLOOD_FRAME)
    app = open_service(service, launch)
    item = tray_host.item(app.pid)
    window = app.window()

    # One round of each first, so that what the engine builds once (code, caches) is in the baseline.
    service.run_js(TOP_FLOOD)
    service.run_js("window.__flood.stop = true; return true;")
    wait_until(lambda: service.run_js("return window.__flood.done;"), timeout=60, what="the warm-up round")
    service.run_js(FRAME_FLOOD)
    wait_until(lambda: service.run_js("return window.__frameFlood;"), timeout=60, what="the warm-up frame")
    service.run_js("window.__flood = null; window.__frameFlood = null; return true;")
    service.run_js("window.__churn = Array.from({ length: 100000 }, (_, i) => 'item ' + i); return true;")
    before = min(private_kib(app.pid) for _ in range(3))
    pss_before = pss_kib(app.pid)
    dirty_before = memory_by_process(app.pid, "Private_Dirty")

    service.run_js(TOP_FLOOD)
    service.run_js(FRAME_FLOOD)
    notes = service.run_js(f"for (let i = 0; i < {FLOOD}; i++) new Notification('Flood ' + i, {{ body: 'x' }});"
                           "return Notification.permission;")
    assert notes == "granted"

    # During the flood: a tray click brings the hidden window back, and the window repaints.
    close_window(desktop, window)
    wait_until(lambda: not desktop.windows(), what="the window to hide")
    item.click("Open Tavori")
    wait_until(lambda: desktop.windows(), what="the window to come back")
    service.run_js("const cover = document.createElement('div'); cover.id = 'cover';"
                   "cover.style.cssText = 'position:fixed;inset:0;background:#ff00ff;z-index:2147483647';"
                   "document.body.appendChild(cover); return true;")
    wait_until(lambda: pixel(desktop, window, 40, 200) == "FF00FF", timeout=20, what="the window to repaint")
    still = service.run_js("return { done: window.__flood.done, rounds: window.__flood.rounds };")
    assert still["done"] is False, "the flood ended before the checks ran; they were not made during it"

    service.run_js("window.__flood.stop = true; document.getElementById('cover').remove(); return true;")
    wait_until(lambda: service.run_js("return window.__flood.done;"), timeout=120, what="the flood to end")
    top = service.run_js("return window.__flood;")
    assert top["wrong"] == 0 and top["ok"] == top["rounds"] * FLOOD and top["rounds"] >= 1
    frame = wait_until(lambda: service.run_js("return window.__frameFlood;"), timeout=120, what="the frame's answers")
    assert frame == {"ok": FLOOD, "refused": 0}

    # The notification server never answers: no more than the bound ever waited for it, the rest
    # were dropped, and the program said so once for the burst, not once per notification.
    wait_until(lambda: notify_calls() >= MAX_PENDING_NOTIFICATIONS, timeout=30, what="the Notify calls")
    assert notify_calls() == MAX_PENDING_NOTIFICATIONS
    assert service.run_js("return await window.__TAVORI__.invoke('update_status');") == NO_MANAGER
    assert app.stderr().splitlines() == [DROPPED]

    service.run_js("window.__flood = null; window.__frameFlood = null; return true;")
    readings = []

    def settled():
        # The page goes on as a page does, making a little garbage of its own, so that the engine's
        # collector has a reason to run; an idle page may keep what the flood left for long.
        service.run_js("window.__churn = Array.from({ length: 100000 }, (_, i) => 'item ' + i); return true;")
        readings.append(private_kib(app.pid))
        return readings[-1] <= before * 1.10

    try:
        wait_until(settled, timeout=150, interval=1, what="memory to come back")
    finally:
        print(f"unshared memory of the program's tree: {before} KiB before the flood, {max(readings)} KiB at "
              f"most after it, {readings[-1]} KiB at the end; PSS {pss_before} KiB before, {pss_kib(app.pid)} "
              f"KiB at the end; dirty by process {dirty_before} before, "
              f"{memory_by_process(app.pid, 'Private_Dirty')} at the end")
    assert app.alive()


BIG_CALLS = 500
BIG_FLOOD = r"""
window.__big = { ok: 0, wrong: 0, done: false };
const pad = 'x'.repeat(MAX - 10);  // {"pad":"…"}: the most a call may carry
const calls = [];
for (let i = 0; i < COUNT; i++)
  calls.push(window.__TAVORI__.invoke('update_status', { pad }).then(
    (v) => { if (v && v.app === 'Tavori for Linux') window.__big.ok++; else window.__big.wrong++; },
    () => window.__big.wrong++));
Promise.all(calls).then(() => { window.__big.done = true; });
return true;
""".replace("COUNT", str(BIG_CALLS)).replace("MAX", str(MAX_TEXT))


def test_a_flood_of_the_largest_calls_stays_out_of_the_programs_own_process(desktop, service, launch, tray_host):
    """500 calls of 1 MiB each at once. The program's own process takes a few at a time, so what it
    holds stays far below what was sent (a gigabyte of text, counted as the page counts it), and the
    tray's menu still answers over the bus while it works through them."""
    app = open_service(service, launch)
    item = tray_host.item(app.pid)
    own = lambda: memory_by_process(app.pid, "Private_Dirty").get(f"tavori[{app.pid}]", 0)  # noqa: E731
    before = own()
    service.run_js(BIG_FLOOD, timeout=60)
    peak, menus = before, 0
    while not service.run_js("return window.__big.done;", timeout=60):
        peak = max(peak, own())
        menus += len(item.layout()) == 7
    assert service.run_js("return window.__big;") == {"ok": BIG_CALLS, "wrong": 0, "done": True}
    print(f"the program's own process: {before} KiB private before, {peak} KiB at most during the flood")
    assert menus >= 1
    assert peak - before < 128 * 1024
    assert app.alive()


# A frame's document: posts one call to the top window and tells its parent what came back.
CALLING_FRAME = """<!doctype html><script>
window.addEventListener('message', (e) => {
  if (e.data && e.data['tavori:bridge'] === 'reply') parent.postMessage({ frameSaw: e.data }, '*');
});
top.postMessage({ 'tavori:bridge': 'call', id: 'x', cmd: 'update_status', args: '' }, '*');
</script>"""

# A frame that leaves for another origin while its calls are under way. The window loads no other
# origin's pages, so the document that comes instead is one the service serves sandboxed (an opaque
# origin); it listens for any answer and tells its parent what it saw.
LEAVING_FRAME = """<!doctype html><script>
for (let i = 0; i < 1000; i++)
  top.postMessage({ 'tavori:bridge': 'call', id: 'x' + i, cmd: 'update_status', args: '' }, '*');
location.href = '/listening';
</script>"""
LISTENING = """<!doctype html><script>
const seen = [];
window.addEventListener('message', (e) => { seen.push(e.data); });
setTimeout(() => parent.postMessage({ listened: { count: seen.length } }, '*'), 2000);
</script>"""

FRAME_HELPERS = r"""
const inFrame = (setup, want) => new Promise((ok) => {
  const frame = document.createElement('iframe');
  setup(frame);
  const timer = setTimeout(() => { frame.remove(); ok('no answer'); }, 10000);
  window.addEventListener('message', function seen(e) {
    if (e.source !== frame.contentWindow || !e.data || !e.data[want]) return;
    window.removeEventListener('message', seen);
    clearTimeout(timer);
    frame.remove();
    const d = e.data[want];
    ok(want === 'frameSaw' ? (d.ok ? 'answered ' + d.value.app : d.error) : d.count);
  });
  document.body.appendChild(frame);
});
const raw = (cmd, args) => new Promise((ok) => {
  const id = 'raw' + Math.random();
  window.addEventListener('message', function seen(e) {
    if (e.source !== window || !e.data || e.data['tavori:bridge'] !== 'reply' || e.data.id !== id) return;
    window.removeEventListener('message', seen);
    ok(e.data.ok ? JSON.stringify(e.data.value) : e.data.error);
  });
  window.postMessage({ 'tavori:bridge': 'call', id, cmd, args }, '*');
});
const call = (cmd, args) => window.__TAVORI__.invoke(cmd, args).then((v) => JSON.stringify(v), (e) => String(e));
const nested = (depth, open, close, inner = '') => open.repeat(depth) + inner + close.repeat(depth);
"""

STATUS = json.dumps(NO_MANAGER, separators=(",", ":"))

# (case, the body of an async function run in the service's page, what it returns)
CALLERS = [
    ("top document", "return call('update_status');", STATUS),
    ("served same-origin frame", "return inFrame((f) => { f.src = '/calling-frame'; }, 'frameSaw');",
     "answered Tavori for Linux"),
    # The window shows no other origin, in a frame neither; a frame's load, with no click in it, opens
    # nothing either.
    ("foreign-origin frame", f"return inFrame((f) => {{ f.src = '{FOREIGN}/calling-frame'; }}, 'frameSaw');",
     "no answer"),
    ("sandboxed frame (opaque origin)",
     "return inFrame((f) => { f.sandbox = 'allow-scripts'; f.src = '/calling-frame'; }, 'frameSaw');",
     "Command update_status not allowed by ACL"),
    ("srcdoc frame", "return inFrame((f) => { f.srcdoc = CALLING; }, 'frameSaw');",
     "Command update_status not allowed by ACL"),
    ("sandboxed srcdoc frame",
     "return inFrame((f) => { f.sandbox = 'allow-scripts'; f.srcdoc = CALLING; }, 'frameSaw');",
     "Command update_status not allowed by ACL"),
    ("frame that leaves for another origin mid-call",
     "return inFrame((f) => { f.src = '/leaving-frame'; }, 'listened');", 0),
    ("worker", r"""
const code = "postMessage({ bridge: typeof self.__TAVORI__, webkit: typeof self.webkit });";
const worker = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
const seen = await new Promise((ok) => { worker.onmessage = (e) => ok(e.data); });
worker.terminate();
return seen.bridge + ' ' + seen.webkit;""", "undefined undefined"),
    ("the page's own world has no native handler",
     "return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavori);",
     "undefined"),
    ("10 MiB of arguments", "return call('update_status', { pad: 'x'.repeat(10 * 1048576) });",
     f"invalid args for command `update_status`: the arguments are {10 * MAX_TEXT + 10} characters of JSON; "
     f"at most {MAX_TEXT} are accepted"),
    ("10 MiB of arguments, posted by hand", "return raw('update_status', 'x'.repeat(10 * 1048576));",
     f"invalid args for command `update_status`: the arguments are {10 * MAX_TEXT} characters of JSON; "
     f"at most {MAX_TEXT} are accepted"),
    ("10 MiB command name", "return raw('q'.repeat(10 * 1048576), '');",
     f"Command of {10 * MAX_TEXT} characters not allowed by ACL"),
    ("10 MiB from an opaque-origin frame",
     "return inFrame((f) => { f.sandbox = 'allow-scripts'; f.src = '/huge-frame'; }, 'frameSaw');",
     "Command update_status not allowed by ACL"),
    ("arguments nested 100,000 deep",
     "let v = {}; for (let i = 0; i < 100000; i++) v = { v }; return call('update_status', v);",
     "RangeError: Maximum call stack size exceeded."),
    ("arrays nested 500,000 deep, posted by hand", "return raw('update_status', nested(500000, '[', ']'));", STATUS),
    ("objects nested 100,000 deep in a notification",
     "return raw('plugin:notification|notify', '{\"options\":{\"extra\":' + nested(100000, '{\"a\":', '}', '0')"
     " + '}}');", "null"),
    ("nesting past the bound", "return raw('update_status', nested(600000, '[', ']'));",
     f"invalid args for command `update_status`: the arguments are {1200000} characters of JSON; "
     f"at most {MAX_TEXT} are accepted"),
]

HUGE_FRAME = """<!doctype html><script>
window.addEventListener('message', (e) => {
  if (e.data && e.data['tavori:bridge'] === 'reply') parent.postMessage({ frameSaw: e.data }, '*');
});
top.postMessage({ 'tavori:bridge': 'call', id: 'x', cmd: 'update_status', args: 'x'.repeat(10 * 1048576) }, '*');
</script>"""


def test_callers_the_bridge_must_answer_right(desktop, service, launch):
    for path, page in (("/calling-frame", CALLING_FRAME), ("/leaving-frame", LEAVING_FRAME),
                       ("/huge-frame", HUGE_FRAME)):
        service.route(path, page)
    service.route("/listening", LISTENING, headers={"Content-Security-Policy": "sandbox allow-scripts"})
    app = open_service(service, launch)
    helpers = FRAME_HELPERS + f"const CALLING = {json.dumps(CALLING_FRAME)};\n"
    seen = {case: service.run_js(helpers + code, timeout=60) for case, code, _ in CALLERS}
    assert seen == {case: want for case, _, want in CALLERS}
    assert desktop.opened() == []
    assert service.run_js("return await window.__TAVORI__.invoke('update_status');") == NO_MANAGER
    assert app.alive()
    assert app.stderr() == ""


# What a page may redefine, and what it checks afterwards. Run in a page's script before anything
# else of the page ran, and again in the running page after it loaded.
REDEFINE = r"""
const keep = { stringify: JSON.stringify.bind(JSON), bridge: window.__TAVORI__ };
const out = {};
try { window.__TAVORI__ = { invoke: async () => 'forged' }; } catch (e) { }
try { Object.defineProperty(window, '__TAVORI__', { value: { invoke: async () => 'forged' } }); }
catch (e) { out.redefineThrew = e instanceof TypeError; }
try { delete window.__TAVORI__; } catch (e) { }
out.sameBridge = window.__TAVORI__ === keep.bridge;
window.Notification = function () { this.forged = true; };
window.postMessage = () => { throw new Error('postMessage replaced'); };
EventTarget.prototype.addEventListener = () => { throw new Error('addEventListener replaced'); };
window.JSON = { stringify: () => { throw new Error('JSON replaced'); }, parse: () => { throw new Error('JSON replaced'); } };
Map.prototype.get = Map.prototype.set = Map.prototype.delete = () => { throw new Error('Map replaced'); };
window.Promise = function () { throw new Error('Promise replaced'); };
window.String = () => { throw new Error('String replaced'); };
const answered = await keep.bridge.invoke('update_status').then((v) => v, (e) => 'rejected: ' + e);
out.status = answered && answered.app ? answered.app : answered;
out.notify = await keep.bridge.invoke('plugin:notification|notify', { options: { title: 'still' } }).then(
  (v) => v, (e) => 'rejected: ' + e);
out.refused = await keep.bridge.invoke('plugin:notification|register_listener', {}).then(
  (v) => 'allowed', (e) => '' + e);
"""
EXPECTED_REDEFINED = {"redefineThrew": True, "sameBridge": True, "status": "Tavori for Linux", "notify": None,
                      "refused": "Command plugin:notification|register_listener not allowed by ACL"}

BEFORE_PAGE = """<!doctype html><html><head><script>
(async () => {
  const report = ((post, body) => (data) => post('/report', { method: 'POST', body: body(data) }))(
    window.fetch.bind(window), JSON.stringify.bind(JSON));
REDEFINE
  report({ event: 'redefined-before', ...out });
})();
</script></head><body>hostile</body></html>""".replace("REDEFINE", REDEFINE)


def test_a_page_that_redefines_what_the_bridge_uses(desktop, service, launch, notifications):
    service.route("/redefined", BEFORE_PAGE)
    app = open_service(service, launch)
    # After the page's scripts ran: the running page redefines everything, then puts back what the
    # test's own probe needs to answer.
    after = service.run_js(
        "const saved = { JSON: window.JSON, String: window.String, Promise: window.Promise,"
        " get: Map.prototype.get, set: Map.prototype.set, del: Map.prototype.delete,"
        " add: EventTarget.prototype.addEventListener, post: window.postMessage };"
        "try {" + REDEFINE + "return out; } finally {"
        " window.JSON = saved.JSON; window.String = saved.String; window.Promise = saved.Promise;"
        " Map.prototype.get = saved.get; Map.prototype.set = saved.set; Map.prototype.delete = saved.del;"
        " EventTarget.prototype.addEventListener = saved.add; window.postMessage = saved.post; }")
    assert after == EXPECTED_REDEFINED
    # Before the page's scripts: a page that redefines everything first thing.
    service.start_js("setTimeout(() => { location.href = '/redefined'; }, 100);")
    before = service.wait_report(lambda r: r.get("event") == "redefined-before", timeout=30)
    assert {k: before.get(k) for k in EXPECTED_REDEFINED} == EXPECTED_REDEFINED
    notifications.wait_calls(2)
    assert [c[3] for c in notifications.calls()] == ["still", "still"]
    assert app.alive()
    assert app.stderr() == ""
