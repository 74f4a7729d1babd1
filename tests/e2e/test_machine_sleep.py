"""Sleep and wake: logind's PrepareForSleep on the system bus (python-dbusmock's stand-in on a bus of
the test's own). After each wake the page hears tavori:resume with how long the machine slept, and a
page that waits for the service (the reconnecting note, a dead page process) tries it at once
instead of waiting out its interval or back-off."""
import os
import signal
import time

from harness import wait_until, web_process
from system_bus import SystemBus
from test_network_back import comes_back_at_once, launch_to_the_note, unreachable  # noqa: F401 (a fixture)
from test_reconnect import CF_PAGE, NOTE

LISTEN = """window.__resumes = [];
window.addEventListener('tavori:resume', (e) => window.__resumes.push(e.detail));
return 1;"""


def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def resumes(service):
    return service.run_js("return window.__resumes;")


def until_the_program_hears(system, service):
    """Wakes the machine until the page hears of it: the program subscribes to the signal only once
    it has connected to the bus. A wake without a sleep before it counts no time."""
    def attempt():
        system.prepare_for_sleep(False)
        try:
            return wait_until(lambda: resumes(service), timeout=3, what="tavori:resume")
        except TimeoutError:
            return None
    assert wait_until(attempt, timeout=30, interval=0, what="the program to hear logind") == [0]
    service.run_js("window.__resumes = []; return 1;")


def test_the_page_hears_each_wake_once_with_how_long_the_machine_slept(desktop, service, launch):
    system = SystemBus(desktop).start_logind()
    app = launch(env=system.env())
    service.wait_report(lambda r: r.get("event") == "load")
    service.run_js(LISTEN)
    until_the_program_hears(system, service)

    for _ in range(2):
        system.prepare_for_sleep(True)
        time.sleep(2)  # the length of the sleep, as the wall clock sees it
        assert resumes(service) == []  # going to sleep tells the page nothing
        system.prepare_for_sleep(False)
        slept = wait_until(lambda: resumes(service), timeout=10, what="tavori:resume")
        time.sleep(1)  # showing that one wake is one event
        slept = resumes(service)
        assert len(slept) == 1
        assert 2 <= slept[0] <= 30, slept
        service.run_js("window.__resumes = []; return 1;")
    assert app.alive()
    assert app.stderr() == ""


def test_without_logind_or_a_system_bus_nothing_happens_and_nothing_is_said(desktop, service, launch):
    system = SystemBus(desktop)  # a system bus without logind
    with_bus = launch(env=system.env())
    service.wait_report(lambda r: r.get("event") == "load")
    with_bus.kill()
    assert with_bus.proc.returncode == 0
    assert with_bus.stderr() == ""
    without = launch(env=desktop.env(DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={desktop.tmp}/no-such-bus"))
    service.wait_report(lambda r: r.get("event") == "load" and len(service.events("load")) == 2)
    assert service.run_js("return 1;") == 1
    without.kill()
    assert without.proc.returncode == 0
    assert without.stderr() == ""


def test_a_dead_page_comes_back_at_a_wake_instead_of_after_its_back_off(desktop, service, launch):
    system = SystemBus(desktop).start_logind()
    app = launch(env=system.env())
    service.wait_report(lambda r: r.get("event") == "load")
    service.run_js(LISTEN)
    until_the_program_hears(system, service)
    # Five deaths in a row: the page would be loaded again only after 16 seconds.
    def five_deaths():
        page = None
        for _ in range(5):
            page = wait_until(lambda: (p := web_process(app.pid)) and p != page and p, timeout=20,
                              what="a page process")
            # The engine does not report a page process that dies while it is still starting (it
            # then starts none in its place): each is killed once it is up, with the engine's
            # threads running (a page process starts with one thread and settles at about ten), and
            # a moment later, which nothing outside shows.
            wait_until(lambda: threads(page) >= 8, timeout=20, what="the page process to start")
            time.sleep(1)
            os.kill(page, signal.SIGKILL)
        loads = len(service.events("load"))
        # A page process that lived ten seconds from its first load starts the back-off over (a
        # slow machine takes that long for the deaths); then the page comes back at once by itself,
        # and the deaths are repeated.
        time.sleep(3)
        return len(service.events("load")) == loads
    wait_until(five_deaths, timeout=120, interval=0, what="a long back-off")
    loads = len(service.events("load"))
    woke = time.monotonic()

    def wake_and_see_the_page():
        # A wake that comes before the program has heard of the last death finds nothing waiting:
        # the machine wakes again, as it would after the next sleep.
        system.prepare_for_sleep(True)
        system.prepare_for_sleep(False)
        try:
            service.wait_report(lambda r: r.get("event") == "load" and len(service.events("load")) > loads,
                                timeout=3)
            return True
        except TimeoutError:
            return False
    wait_until(wake_and_see_the_page, timeout=30, interval=0, what="the page to come back")
    assert time.monotonic() - woke < 12, "the page came back only after its back-off"
    assert app.alive()


def test_the_cloudflare_note_checks_at_a_wake(desktop, service, launch):
    system = SystemBus(desktop).start_logind()
    state = {"status": 530, "checks": []}

    def root(_):
        state["checks"].append(time.monotonic())
        if state["status"] == 200:
            return 200, "text/html; charset=utf-8", service.planner(), {}
        return state["status"], "text/html; charset=utf-8", CF_PAGE, {}
    service.route("/", root)
    app = launch(env=system.env())
    assert service.run_js(NOTE, timeout=30) is not None
    service.run_js(LISTEN)
    until_the_program_hears(system, service)
    # The note checks every 5 seconds. Right after one check, the service comes back and the
    # machine wakes: the next check is the wake's, well before the interval's.
    checks = len(state["checks"])
    wait_until(lambda: len(state["checks"]) > checks, timeout=20, what="a check")
    last = state["checks"][-1]
    state["status"] = 200
    system.prepare_for_sleep(True)
    system.prepare_for_sleep(False)
    service.wait_report(lambda r: r.get("event") == "load", timeout=20)
    assert state["checks"][-2] - last < 4, "the check came at the interval, not at the wake"
    assert app.alive()


def test_the_reconnecting_note_tries_again_at_a_wake(desktop, launch, unreachable):
    system = SystemBus(desktop).start_logind()
    app, win = launch_to_the_note(desktop, launch, system)

    def wake():
        system.prepare_for_sleep(True)
        system.prepare_for_sleep(False)

    def a_wake_is_heard():
        # Just after one of the note's attempts (every 5 seconds) the machine wakes: an attempt
        # within 2.5 s is the wake's. The first wakes may come before the program subscribed.
        attempts = len(unreachable.attempts)
        wait_until(lambda: len(unreachable.attempts) > attempts, timeout=20, what="an attempt")
        last = unreachable.attempts[-1]
        wake()
        try:
            wait_until(lambda: unreachable.attempts[-1] - last < 2.5 and unreachable.attempts[-1] > last,
                       timeout=2.5)
            return True
        except TimeoutError:
            return False
    wait_until(a_wake_is_heard, timeout=60, interval=0, what="the program to hear logind")
    comes_back_at_once(desktop, win, unreachable, wake)
    assert app.alive()
