"""The page's window.print() opens the desktop's print dialog over the window; Cancel closes it, the
page goes on, and the program answers all the while."""
import accessible
from harness import wait_until


def transient_for(desktop, window):
    out = desktop.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"]).stdout
    return int(out.split("#")[-1].strip(), 16) if "#" in out else None


def test_window_print_opens_the_print_dialog_and_cancel_closes_it(desktop, service, launch):
    app = launch(env=desktop.env(NO_AT_BRIDGE=None))
    service.wait_report(lambda r: r.get("event") == "load", timeout=30)
    ours = app.window()
    service.run_js("setTimeout(() => { window.print(); tavoriReport('printed'); }, 50); return 1;")
    # Where no print service answers, the toolkit's dialog takes half a minute or more to come up
    # (30 to 50 s on these machines, the same before the glue's threads and bus were reshaped).
    dialog = wait_until(lambda: (desktop.windows("^Print$") or [None])[0], timeout=150, interval=0.2,
                        what="the print dialog")
    assert transient_for(desktop, dialog) == ours
    # The program answers while the dialog is open: a second launch hands over to it.
    assert launch().wait(timeout=30) == 0
    assert desktop.windows("^Print$") == [dialog]

    accessible.run(desktop, "press", app.pid, "Cancel")
    wait_until(lambda: not desktop.windows("^Print$"), timeout=20, what="the dialog to close")
    service.wait_report(lambda r: r.get("event") == "printed")
    assert service.run_js("return document.visibilityState;") == "visible"
    assert desktop.windows() == [ours]
    assert app.alive()
