"""The page's window.print() opens the desktop's print dialog over the window; Cancel closes it, the
page goes on, and the program answers all the while."""
import accessible
from harness import wait_until


def transient_for(desktop, window):
    out = desktop.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"]).stdout
    return int(out.split("#")[-1].strip(), 16) if "#" in out else None


# The engine holds window.print() back while the document has a load in flight, a fetch included,
# and prints once none is. The harness's script channel keeps a fetch waiting for up to 20 s, which
# held the dialog back by as much (in a bare WebKitGTK window too), so this page goes without it and
# reports through plain requests.
PRINTING_PAGE = """<!doctype html><html><head><title>printing</title></head><body><p>printing</p><script>
const report = (data) => navigator.sendBeacon('/report', JSON.stringify(data));
addEventListener('load', () => setTimeout(() => {
  report({ event: 'printing' });
  window.print();
  report({ event: 'printed', visibility: document.visibilityState });
}, 50));
</script></body></html>"""


def test_window_print_opens_the_print_dialog_and_cancel_closes_it(desktop, service, launch):
    service.probe = False
    service.route("/", PRINTING_PAGE)
    accessible.ready(desktop)
    app = launch(env=desktop.env(NO_AT_BRIDGE=None))
    service.wait_report(lambda r: r.get("event") == "printing", timeout=30)
    ours = app.window()
    dialog = wait_until(lambda: (desktop.windows("^Print$") or [None])[0], timeout=60, interval=0.2,
                        what="the print dialog")
    assert transient_for(desktop, dialog) == ours
    # The program answers while the dialog is open: a second launch hands over to it.
    assert launch().wait(timeout=30) == 0
    assert desktop.windows("^Print$") == [dialog]

    accessible.run(desktop, "press", app.pid, "Cancel")
    wait_until(lambda: not desktop.windows("^Print$"), timeout=20, what="the dialog to close")
    printed = service.wait_report(lambda r: r.get("event") == "printed")
    assert printed["visibility"] == "visible"
    assert desktop.windows() == [ours]
    assert app.alive()
