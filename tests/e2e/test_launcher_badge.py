"""A count on the launcher icon: the page's navigator.setAppBadge and clearAppBadge reach the docks as
com.canonical.Unity.LauncherEntry signals on the session bus, naming the program's desktop entry;
arguments a browser refuses are refused the same way; frames of other origins set nothing; the count
goes when the program quits."""
import subprocess
import threading
import time

import pytest

from harness import wait_until
from test_page_access import forged_from_frame

ENTRY = "application://tavori.desktop"


class Dock:
    """Watches the session bus as a dock does: every LauncherEntry Update, as (count, visible)."""

    def __init__(self, desktop):
        self.lines = []
        self.proc = desktop.spawn(["dbus-monitor", "--address", desktop.bus_address,
                                   "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=lambda: self.lines.extend(self.proc.stdout), daemon=True).start()
        # The bus tells the monitor it lost its own name once it has become a monitor.
        wait_until(lambda: any("member=NameLost" in line for line in self.lines), what="the bus monitor")

    def updates(self):
        """(entry, count, visible) of each Update so far. dbus-monitor prints the signal's header,
        the entry's string, then the dictionary's entries, one value per line after its key."""
        found = []
        lines = list(self.lines)
        for i, line in enumerate(lines):
            if "member=Update" not in line or "interface=com.canonical.Unity.LauncherEntry" not in line:
                continue
            body = []
            for following in lines[i + 1:]:
                if following.startswith(("signal ", "method ")):
                    break
                body.append(following.strip())
            if not any(b.startswith("]") for b in body):
                break  # not all of it printed yet
            entry = body[0].split('"')[1]
            count = visible = None
            for j, b in enumerate(body):
                if b == 'string "count"':
                    count = int(body[j + 1].split()[-1])
                if b == 'string "count-visible"':
                    visible = body[j + 1].split()[-1] == "true"
            found.append((entry, count, visible))
        return found

    def wait(self, n):
        return wait_until(lambda: len(self.updates()) >= n and self.updates(), timeout=20,
                          what=f"{n} LauncherEntry updates")


def badge(service, call):
    """Runs navigator.<call> in the page: None when it resolved, else the error's name and message."""
    return service.run_js(f"try {{ await navigator.{call}; return null; }} "
                          "catch (e) { return [e.name, e.message]; }")


def test_the_page_sets_a_count_a_dot_and_clears_it_and_quitting_clears_it(desktop, service, launch):
    dock = Dock(desktop)
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load")
    assert badge(service, "setAppBadge(3)") is None
    assert dock.wait(1) == [(ENTRY, 3, True)]
    assert badge(service, "setAppBadge()") is None
    assert dock.wait(2)[1] == (ENTRY, 0, True)
    assert badge(service, "clearAppBadge()") is None
    assert dock.wait(3)[2] == (ENTRY, 0, False)
    assert badge(service, "setAppBadge(12)") is None
    assert badge(service, "setAppBadge(0)") is None  # 0 clears, as clearAppBadge does
    assert dock.wait(5)[3:] == [(ENTRY, 12, True), (ENTRY, 0, False)]
    assert badge(service, "setAppBadge(5)") is None
    dock.wait(6)
    app.kill()  # the quit path, as logging out takes it
    assert app.proc.returncode == 0
    assert dock.wait(7)[6] == (ENTRY, 0, False)


@pytest.mark.parametrize("argument", ["-1", "2.5", "NaN", "Infinity", "'3'", "null", "{}", "Symbol()", "10n",
                                      "2 ** 53"])
def test_what_a_browser_refuses_is_refused_and_shows_nothing(desktop, service, launch, argument):
    dock = Dock(desktop)
    launch()
    service.wait_report(lambda r: r.get("event") == "load")
    name, message = badge(service, f"setAppBadge({argument})")
    assert name == "TypeError", message
    assert badge(service, "setAppBadge(1)") is None  # the one the dock sees
    assert dock.wait(1) == [(ENTRY, 1, True)]


def test_a_frame_of_another_origin_sets_nothing(desktop, service, launch):
    dock = Dock(desktop)
    app = launch()
    service.wait_report(lambda r: r.get("event") == "load")
    reply = forged_from_frame(service, "set_badge", {"type": "number", "contents": 9})
    assert (reply["ok"], reply["error"]) == (False, "Command set_badge not allowed by ACL")
    # The frame's own navigator, whatever the engine gives it, reaches no dock either.
    service.run_js("""
        const frame = document.createElement('iframe');
        frame.sandbox = 'allow-scripts';
        frame.srcdoc = `<script>try { navigator.setAppBadge && navigator.setAppBadge(8).catch(() => {}); } catch (e) {}
                        parent.postMessage('tried', '*');<\\/script>`;
        const tried = new Promise((ok) => window.addEventListener('message', (e) => e.data === 'tried' && ok()));
        document.body.appendChild(frame);
        await tried;
        return 1;""")
    time.sleep(1)  # showing that nothing arrives: a signal would have come within moments
    assert dock.updates() == []
    app.kill()
    time.sleep(0.5)  # and a program whose count was never set clears nothing as it quits
    assert dock.updates() == []
