"""The network comes back: when GIO's network monitor (here reading python-dbusmock's stand-in
NetworkManager on a system bus of the test's own) reports the network available again while the
reconnecting note shows, the program tries the service at once rather than at its next tick."""
import socket
import threading
import time

import pytest

from harness import HTTP_PORT, Service, pixel, wait_until
from system_bus import SystemBus


class Unreachable:
    """The home server's port while the server is down: every connection is taken and dropped at
    once, which the window takes for an unreachable server, and the time of each is noted."""

    def __init__(self, port):
        self.attempts = []
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return  # stopped
            self.attempts.append(time.monotonic())
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            conn.close()

    def stop(self):
        # Wakes the accepting thread, so that the port is free when this returns.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def note_shows(desktop, win):
    return pixel(desktop, win, 620, 15) in ("gray(34)", "srgb(34,34,34)")


@pytest.fixture
def unreachable():
    down = Unreachable(HTTP_PORT)
    yield down
    down.stop()


def launch_to_the_note(desktop, launch, system):
    """The program, started on the system bus of `system` while the server is down, once its
    reconnecting note shows; and its window."""
    app = launch(env=system.env())
    win = app.window()
    wait_until(lambda: note_shows(desktop, win), timeout=30, interval=0.5, what="the reconnecting note")
    return app, win


def comes_back_at_once(desktop, win, down, back):
    """Right after one of the note's attempts (every 5 seconds) the server comes back and `back()`
    tells the program so: the next attempt is the one `back` caused, well before the tick's, and the
    page replaces the note."""
    attempts = len(down.attempts)
    wait_until(lambda: len(down.attempts) > attempts, timeout=20, what="an attempt")
    last = down.attempts[-1]
    down.stop()
    service = Service(HTTP_PORT)
    answered = []
    service.route("/", lambda _: (answered.append(time.monotonic()),
                                  (200, "text/html; charset=utf-8", service.planner(), {}))[1])
    service.start()
    try:
        back()
        wait_until(lambda: answered, timeout=20, what="the service to be tried")
        assert answered[0] - last < 4, f"tried {answered[0] - last:.1f} s after the last attempt: at the tick"
        service.wait_report(lambda r: r.get("event") == "load", timeout=30)
        wait_until(lambda: not note_shows(desktop, win), timeout=10, interval=0.2, what="the note to go")
    finally:
        service.stop()


def test_the_note_tries_again_as_soon_as_the_network_is_back(desktop, launch, unreachable):
    system = SystemBus(desktop).start_network_manager()
    app, win = launch_to_the_note(desktop, launch, system)
    system.network(False)
    comes_back_at_once(desktop, win, unreachable, lambda: system.network(True))
    assert app.alive()
