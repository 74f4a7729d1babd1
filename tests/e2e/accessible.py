#!/usr/bin/python3
"""What a screen reader sees of a program, through AT-SPI on the test's own session bus.

    accessible.py menu PID          prints, as JSON, the names of the items of the popup menu that
                                    the program shows (waits up to 20 s for one)
    accessible.py nomenu PID        waits up to 20 s until the program shows no popup menu
    accessible.py press PID NAME    presses the program's push button of that name (waits up to
                                    20 s for it)

The program must run without NO_AT_BRIDGE for its tree to be there."""
import json
import sys
import time


def _tree(node, depth=0):
    """The program's own widgets, depth first. The page's content is left out: the page process
    answers for it, and while that process is busy (laying out a page to print) it would not."""
    from gi.repository import Atspi, GLib
    try:
        if node is None or depth > 40 or node.get_role() in (Atspi.Role.DOCUMENT_WEB, Atspi.Role.EMBEDDED):
            return
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:  # a part that does not answer in time
        return
    yield node
    for child in children:
        yield from _tree(child, depth + 1)


def _find(Atspi, pid, found):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                result = found(app)
                if result:
                    return result
        time.sleep(0.2)
    return None


def main():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    Atspi.set_timeout(2000, 15000)  # milliseconds for a call, and for an application to start answering

    what, pid = sys.argv[1], int(sys.argv[2])

    def shown_items(app):
        """The items of a popup menu on screen (a window's menu that is showing)."""
        names = []
        for node in _tree(app):
            parent = node.get_parent() if node.get_role() == Atspi.Role.MENU_ITEM else None
            window = parent.get_parent() if parent is not None else None
            if (window is not None and window.get_role() == Atspi.Role.WINDOW
                    and parent.get_state_set().contains(Atspi.StateType.SHOWING)):
                names.append(node.get_name())
        return names

    if what == "menu":
        names = _find(Atspi, pid, lambda app: shown_items(app) or None)
        if names is None:
            sys.exit("no popup menu")
        print(json.dumps(names))
    elif what == "nomenu":
        if not _find(Atspi, pid, lambda app: not shown_items(app)):
            sys.exit("the popup menu stays")
    elif what == "press":
        name = sys.argv[3]
        button = _find(Atspi, pid, lambda app: next(
            (n for n in _tree(app) if n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name() == name), None))
        if button is None:
            sys.exit(f"no button {name}")
        button.do_action(0)


def ready(desktop):
    """Waits until the desktop's accessibility bus and its registry answer. Both start when first
    asked for, and on a busy machine their start outlasts the wait of a client that connects at
    once (the client dies: "Couldn't connect to accessibility bus"), so a test waits for them before
    the program it reads starts, once a desktop."""
    if getattr(desktop, "accessibility_ready", False):
        return
    def call(*where, method):
        r = desktop.run(["gdbus", "call", *where, "--timeout", "120", "--method", method], timeout=150)
        assert r.returncode == 0, r.stderr
        return r.stdout
    address = call("--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                   method="org.a11y.Bus.GetAddress")
    address = address.strip().removeprefix("('").removesuffix("',)")
    call("--address", address, "--dest", "org.a11y.atspi.Registry", "--object-path", "/org/a11y/atspi/registry",
         method="org.a11y.atspi.Registry.GetRegisteredEvents")
    desktop.accessibility_ready = True


def run(desktop, *args):
    """Runs this script on the desktop's bus; its standard output."""
    import os
    ready(desktop)
    r = desktop.run(["/usr/bin/python3", os.path.abspath(__file__), *map(str, args)], timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout


if __name__ == "__main__":
    main()
