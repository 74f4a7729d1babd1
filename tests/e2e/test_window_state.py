"""The main window comes back where the user left it: the state file written at exit and read at
the next start, seen through the X server and the file itself."""
import json
import os
import time
import shutil
import signal

import pytest

from harness import HTTP_PORT, Service, quit_through_the_page, wait_until

IDENTIFIER = "org.tavori.planner.desktopapp"
FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]


def config_dir(desktop):
    return os.path.join(desktop.home, ".config", IDENTIFIER)


def state_file(desktop):
    return os.path.join(config_dir(desktop), ".window-state.json")


class Run:
    """One start of the program with its own home server (a server outlives a page only badly: a
    request the dead page left waiting would take the next script)."""

    def __init__(self, desktop, launch, tray_host=None):
        self.desktop = desktop
        self.service = Service(HTTP_PORT).start()
        self.app = launch()
        self.service.wait_report(lambda r: r.get("event") == "load", timeout=30)
        self.win = self.app.window(timeout=30)
        if tray_host:
            tray_host.item(self.app.pid)  # closing hides the window only behind a tray

    def geometry(self):
        return self.desktop.geometry(self.win)

    def wm(self, *args):
        self.desktop.run(["wmctrl", "-i", "-r", str(self.win), *args])

    def wait_geometry(self, want, what):
        return wait_until(lambda: self.geometry() == want, timeout=15, what=f"{what}: {want}, have {self.geometry()}")

    def wait_placed(self, size):
        """The window's geometry once the window manager has given it this size, away from the corner."""
        def placed():
            g = self.geometry()
            return g if g[2:] == size and g[:2] != (0, 0) else None
        geometry = wait_until(placed, timeout=15, what=f"the window at size {size}")
        # The X server has the new place; the program learns of it from its own event queue, which
        # on a busy machine can lag behind. Nothing outside shows when it has caught up.
        time.sleep(1)
        return geometry

    def has_state(self, *names):
        r = self.desktop.run(["xprop", "-id", str(self.win), "_NET_WM_STATE"])
        return all(f"_NET_WM_STATE_{name}" in r.stdout for name in names)

    def maximized(self):
        return self.has_state("MAXIMIZED_VERT", "MAXIMIZED_HORZ")

    def quit(self):
        try:
            quit_through_the_page(self.service, self.app)
        finally:
            self.service.stop()
        assert self.app.stderr() == ""


def read_state(desktop):
    with open(state_file(desktop), "rb") as f:
        raw = f.read().decode()
    state = json.loads(raw)
    # Two-space indentation, the fields in their order, no line break at the end.
    assert raw == json.dumps(state, indent=2)
    for record in state.values():
        assert list(record) == FIELDS
    return state


@pytest.mark.window_manager
def test_size_and_place_are_remembered_across_a_restart(desktop, launch):
    assert not os.path.exists(config_dir(desktop))
    first = Run(desktop, launch)
    assert first.geometry()[2:] == (1240, 820)
    first.wm("-e", "0,200,100,900,700")
    placed = first.wait_placed((900, 700))
    first.quit()

    state = read_state(desktop)
    assert list(state) == ["main"]
    main = state["main"]
    assert (main["width"], main["height"], main["x"], main["y"]) == (900, 700, 200, 100)
    assert (main["maximized"], main["visible"], main["decorated"], main["fullscreen"]) == (False, True, True, False)

    second = Run(desktop, launch)
    second.wait_geometry(placed, "the same size and place")
    second.quit()
    assert read_state(desktop)["main"]["width"] == 900


@pytest.mark.window_manager
def test_a_maximised_window_comes_back_maximised_and_unmaximises_to_its_own_place(desktop, launch):
    first = Run(desktop, launch)
    first.wm("-e", "0,300,150,1000,600")
    placed = first.wait_placed((1000, 600))
    first.wm("-b", "add,maximized_vert,maximized_horz")
    wait_until(first.maximized, timeout=15, what="maximised")
    first.quit()
    main = read_state(desktop)["main"]
    assert main["maximized"] is True
    assert (main["width"], main["height"], main["prev_x"], main["prev_y"]) == (1000, 600, 300, 150)

    # Started maximised, and quit again without ever leaving that state: the own place survives.
    second = Run(desktop, launch)
    wait_until(second.maximized, timeout=15, what="maximised at start")
    assert second.geometry()[2] > 1000
    second.quit()

    third = Run(desktop, launch)
    wait_until(third.maximized, timeout=15, what="maximised at start")
    third.wm("-b", "remove,maximized_vert,maximized_horz")
    third.wait_geometry(placed, "the size and place before maximising")
    third.quit()
    main = read_state(desktop)["main"]
    assert (main["maximized"], main["width"], main["height"], main["x"], main["y"]) == (False, 1000, 600, 300, 150)


@pytest.mark.window_manager
def test_a_full_screen_window_comes_back_full_screen_and_leaves_it_for_its_own_size(desktop, launch):
    first = Run(desktop, launch)
    first.wm("-e", "0,260,140,960,620")
    placed = first.wait_placed((960, 620))
    first.wm("-b", "add,fullscreen")
    wait_until(lambda: first.has_state("FULLSCREEN"), timeout=15, what="full screen")
    first.quit()
    main = read_state(desktop)["main"]
    assert (main["fullscreen"], main["width"], main["height"], main["prev_x"], main["prev_y"]) == (True, 960, 620, 260, 140)

    second = Run(desktop, launch)
    wait_until(lambda: second.has_state("FULLSCREEN"), timeout=15, what="full screen at start")
    second.wm("-b", "remove,fullscreen")
    second.wait_geometry(placed, "the size and place before full screen")
    second.quit()
    assert read_state(desktop)["main"]["fullscreen"] is False


@pytest.mark.window_manager
def test_quitting_while_hidden_records_it_and_the_next_start_still_shows_the_window(desktop, tray_host, launch):
    first = Run(desktop, launch, tray_host)
    first.wm("-e", "0,250,120,800,640")
    placed = first.wait_placed((800, 640))
    desktop.run(["wmctrl", "-i", "-c", str(first.win)])
    wait_until(lambda: not desktop.windows(), timeout=15, what="the window hidden")
    first.quit()
    main = read_state(desktop)["main"]
    # Hidden, but where the user closed it.
    assert (main["visible"], main["x"], main["y"], main["width"], main["height"]) == (False, 250, 120, 800, 640)

    # What the close request saw is kept: closed while maximised, it is remembered maximised.
    second = Run(desktop, launch, tray_host)  # waits for a visible window
    second.wait_geometry(placed, "the place it was closed at")
    second.wm("-b", "add,maximized_vert,maximized_horz")
    wait_until(second.maximized, timeout=15, what="maximised")
    desktop.run(["wmctrl", "-i", "-c", str(second.win)])
    wait_until(lambda: not desktop.windows(), timeout=15, what="the window hidden")
    second.quit()
    main = read_state(desktop)["main"]
    assert (main["visible"], main["maximized"], main["prev_x"], main["prev_y"]) == (False, True, 250, 120)

    third = Run(desktop, launch)
    wait_until(third.maximized, timeout=15, what="maximised at start")
    third.quit()
    assert read_state(desktop)["main"]["visible"] is True


@pytest.mark.parametrize("content", [
    # A record that lacks one field spoils the whole file, the good record beside it included.
    '{"other": {"width": 500, "height": 500, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false,'
    ' "visible": true, "decorated": true, "fullscreen": false},'
    ' "main": {"width": 600, "height": 600, "x": 10, "y": 10, "prev_x": 0, "prev_y": 0, "maximized": false,'
    ' "visible": true, "decorated": true}}',
    "null",
    "[]",
    '{"main": {"width": 600, "height": 600',
], ids=["no-fullscreen", "null", "array", "cut-short"])
def test_an_unusable_file_is_ignored_and_replaced(desktop, launch, content):
    os.makedirs(config_dir(desktop))
    with open(state_file(desktop), "w") as f:
        f.write(content)
    run = Run(desktop, launch)
    assert run.geometry()[2:] == (1240, 820)
    run.quit()
    state = read_state(desktop)
    assert list(state) == ["main"]
    assert (state["main"]["width"], state["main"]["height"]) == (1240, 820)


def test_a_saved_size_is_applied_and_a_place_off_every_monitor_is_not(desktop, launch):
    os.makedirs(config_dir(desktop))
    record = dict(width=700, height=540, x=5000, y=5000, prev_x=0, prev_y=0, maximized=False, visible=True,
                  decorated=True, fullscreen=False)
    with open(state_file(desktop), "w") as f:
        json.dump({"main": record}, f)
    run = Run(desktop, launch)
    x, y, w, h = run.geometry()
    assert (w, h) == (700, 540)
    assert 0 <= x < 1920 and 0 <= y < 1080  # left to the window system, not put out of reach
    run.quit()


def test_the_configuration_directory_is_made_again_at_exit(desktop, launch):
    run = Run(desktop, launch)
    shutil.rmtree(os.path.join(desktop.home, ".config"), ignore_errors=True)
    run.quit()
    assert read_state(desktop)["main"]["width"] == 1240


def test_a_configuration_directory_that_cannot_be_made_loses_the_state_quietly(desktop, launch):
    run = Run(desktop, launch)
    shutil.rmtree(os.path.join(desktop.home, ".config"), ignore_errors=True)
    with open(os.path.join(desktop.home, ".config"), "w") as f:
        f.write("not a directory")
    run.quit()  # exit status 0, nothing on standard error
    assert not os.path.exists(state_file(desktop))


def test_xdg_config_home_moves_the_file_only_when_absolute(desktop, launch):
    elsewhere = os.path.join(desktop.tmp, "config")
    for value, where in ((elsewhere, os.path.join(elsewhere, IDENTIFIER)), ("relative", config_dir(desktop))):
        service = Service(HTTP_PORT).start()
        app = launch(env=desktop.env(XDG_CONFIG_HOME=value))
        try:
            service.wait_report(lambda r: r.get("event") == "load", timeout=30)
            app.window(timeout=30)
            quit_through_the_page(service, app)
        finally:
            service.stop()
        assert os.path.exists(os.path.join(where, ".window-state.json")), value
    assert not os.path.exists(os.path.join(desktop.home, "relative"))


def saved_geometry(desktop):
    """(width, height, x, y) of the "main" record on disk now, or None."""
    try:
        main = read_state(desktop)["main"]
    except (OSError, ValueError, KeyError):
        return None
    return (main["width"], main["height"], main["x"], main["y"])


@pytest.mark.window_manager
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP, signal.SIGINT], ids=["TERM", "HUP", "INT"])
def test_a_signal_ends_the_program_as_quit_does(desktop, launch, sig):
    run = Run(desktop, launch)
    try:
        run.wm("-e", "0,220,110,880,660")
        run.wait_placed((880, 660))
        # The change reaches the disk by itself; the file is then taken away, so only the exit can
        # bring it back.
        wait_until(lambda: saved_geometry(desktop) == (880, 660, 220, 110), timeout=15, what="the state on disk")
        os.remove(state_file(desktop))
        run.app.proc.send_signal(sig)
        assert run.app.wait(timeout=30) == 0
    finally:
        run.service.stop()
    assert run.app.stderr() == ""
    assert saved_geometry(desktop) == (880, 660, 220, 110)


@pytest.mark.window_manager
def test_a_change_reaches_the_disk_while_the_program_runs(desktop, launch):
    run = Run(desktop, launch)
    try:
        run.wm("-e", "0,240,130,860,640")
        run.wait_placed((860, 640))
        wait_until(lambda: saved_geometry(desktop) == (860, 640, 240, 130), timeout=15, what="the state on disk")
        assert run.app.alive()
        # Nothing of it is lost with the process; nothing but the file is left in the directory.
        run.app.kill(signal.SIGKILL)
    finally:
        run.service.stop()
    assert saved_geometry(desktop) == (860, 640, 240, 130)
    assert os.listdir(config_dir(desktop)) == [".window-state.json"]


@pytest.mark.parametrize("kind", ["pipe", "endless-device"])
def test_a_state_file_that_is_not_a_file_is_neither_waited_for_nor_read(desktop, launch, kind):
    os.makedirs(config_dir(desktop))
    if kind == "pipe":
        os.mkfifo(state_file(desktop))  # opened plainly, it would wait for a writer for good
    else:
        os.symlink("/dev/zero", state_file(desktop))  # read plainly, it would never end
    service = Service(HTTP_PORT).start()
    try:
        # Opened plainly, the file would hold the program before its window ever showed.
        app = launch()
        service.wait_report(lambda r: r.get("event") == "load", timeout=30)
        app.window(timeout=30)
        assert desktop.geometry(app.window())[2:] == (1240, 820)
        quit_through_the_page(service, app)
    finally:
        service.stop()
    assert app.stderr() == ""
    assert os.path.isfile(state_file(desktop)) and not os.path.islink(state_file(desktop))
    state = read_state(desktop)
    assert (state["main"]["width"], state["main"]["height"]) == (1240, 820)
