"""A hidden window's page keeps its schedule: repeating timers stay on time and its reminders arrive
as desktop notifications. Slow by nature (a minute shown, a minute hidden)."""
import time

from harness import wait_until
from x11_client import close_window

TIMERS_PAGE = """<!doctype html><html><head><title>timers</title></head><body><p>timers</p><script>
const t0 = performance.now();
const report = (data) => fetch('/report', { method: 'POST', body: JSON.stringify(data) });
let reminded = false;
const tick = (period, n) => {
  const vis = document.visibilityState;
  report({ event: 'tick', period, n, late: performance.now() - t0 - n * period, vis });
  if (vis === 'hidden' && !reminded) {
    reminded = true;
    new Notification('Hidden reminder', { body: 'from a hidden page' });
  }
};
let n2 = 0, n10 = 0;
setInterval(() => tick(2000, ++n2), 2000);
setInterval(() => tick(10000, ++n10), 10000);
</script></body></html>"""

PHASE = 64  # seconds shown, then as long hidden


def lateness(ticks, period, vis):
    late = [t["late"] / 1000 for t in ticks if t["period"] == period and t["vis"] == vis]
    return late


def test_timers_of_a_hidden_page_stay_on_time_and_its_reminder_arrives(desktop, service, tray_host, launch,
                                                                      notifications):
    service.route("/", TIMERS_PAGE)
    app = launch()
    win = app.window()
    tray_host.item(app.pid)  # closing hides the window only behind a tray
    service.wait_request("/report")
    time.sleep(PHASE)
    close_window(desktop, win)
    wait_until(lambda: not desktop.windows(), timeout=10, what="the window to hide")
    hidden_since = time.monotonic()
    [call] = notifications.wait_calls(1, timeout=30)
    assert call == ["tavori", 0, "tavori", "Hidden reminder", "from a hidden page", [], {}, -1]
    time.sleep(max(0.0, PHASE - (time.monotonic() - hidden_since)))
    assert app.alive()

    ticks = service.events("tick")
    summary = {}
    for vis in ("visible", "hidden"):
        for period in (2000, 10000):
            late = lateness(ticks, period, vis)
            assert late, f"no {period} ms ticks while {vis}"
            summary[(vis, period)] = (len(late), min(late), max(late), late[-1] - late[0])
            # Throttled timers drift by about a second per period; on time means no drift.
            assert max(late) < 2.0, (vis, period, late)
    for (vis, period), (n, lo, hi, drift) in summary.items():
        print(f"{vis:7} {period // 1000:2} s interval: {n:2} ticks, late {lo:.3f}..{hi:.3f} s, drift {drift:+.3f} s")
