"""Runs the real program the way a person would meet it, and watches it from outside.

Every test gets its own X server (Xvfb), its own session bus, a temporary HOME with its XDG
directories, and a stand-in xdg-open first on PATH that records what it was asked to open. The
window is seen through the X server (xdotool, xwininfo), the page through the demo service it
talks to, the desktop through the bus, and the process through its exit status and stderr.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "demo"))

from server import PageError, Service  # noqa: E402,F401


def build_dir():
    return os.environ.get("TAVORI_BUILD_DIR", os.path.join(ROOT, "build"))


def _ports():
    try:
        with open(os.path.join(build_dir(), "e2e", "ports.json")) as f:
            return json.load(f)
    except OSError:
        return {"http": 28431, "https": 28432}


# The e2e programs were built with these service addresses (tests/e2e/CMakeLists.txt).
HTTP_PORT = _ports()["http"]
HTTPS_PORT = _ports()["https"]
SERVICE_URL = f"http://127.0.0.1:{HTTP_PORT}/"


# TAVORI_SANITIZED=1: the programs built with AddressSanitizer and UndefinedBehaviorSanitizer (the
# target sanitized_programs) stand in for the plain ones.
SANITIZED = os.environ.get("TAVORI_SANITIZED") == "1"
# The sanitizers' settings for the sanitized programs. Every finding ends the program with its
# report on standard error and the exit status 86, leaks included (checked as the program exits);
# lsan.supp and ubsan.supp list what the libraries do that is no fault of ours. Stacks are unwound
# in full, not by frame pointers, which the libraries do not keep: a suppression then sees every
# frame of a report, and one that names a library's own function cannot miss our frames below it. A
# test's own preloaded library (LD_PRELOAD) comes before the sanitizer's runtime, which is harmless
# for one that replaces no allocation function.
SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:verify_asan_link_order=0:exitcode=86:fast_unwind_on_malloc=0",
    "LSAN_OPTIONS": f"suppressions={os.path.join(HERE, 'lsan.supp')}:print_suppressions=0:exitcode=86",
    "UBSAN_OPTIONS": f"suppressions={os.path.join(HERE, 'ubsan.supp')}:print_stacktrace=1:halt_on_error=1:exitcode=86",
}


# The first line of any report of the sanitizers: AddressSanitizer's and LeakSanitizer's headline,
# UndefinedBehaviorSanitizer's "file:line:column: runtime error:", any summary.
SANITIZER_REPORT = re.compile(r"^(==\d+==(ERROR|WARNING): \w+Sanitizer|.*: runtime error: |SUMMARY: \w+Sanitizer)",
                              re.M)


def e2e_dir():
    """Where the programs configured for the end-to-end tests are, each as <name>/tavori."""
    return os.path.join(build_dir(), "e2e-san" if SANITIZED else "e2e")


def program(variant=None):
    """The built program: the default one, or an e2e variant (http, https, noservice, ...)."""
    if variant:
        path = os.path.join(e2e_dir(), variant, "tavori")
    else:
        path = os.path.join(build_dir(), "san" if SANITIZED else "", "tavori")
    if not os.path.exists(path):
        raise RuntimeError(f"{path} is not built; run tools/test.sh or build {build_dir()} first")
    return path


def free_port():
    """A loopback port that nothing listens on at the moment."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# What a skip that only a missing capability of the machine causes says first (see conftest.py).
MACHINE_SKIP = "the machine lacks it: "


def skip_for_machine(reason):
    import pytest
    pytest.skip(MACHINE_SKIP + reason)


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)



def quit_through_the_page(service, app, timeout=30):
    """Quits as a person does from the page (Ctrl+Q there), and expects the program to exit with 0.
    Waits only for the page to take the script: quitting ends the page, often before its answer
    could come back."""
    service.start_js("window.__TAVORI__.invoke('quit')")
    assert app.wait(timeout=timeout) == 0

OPENER = """#!/bin/sh
# Stand-in for xdg-open: records its arguments and environment, opens nothing.
/usr/bin/python3 - "$@" <<'PY'
import json, os, sys
with open(os.environ["TAVORI_TEST_OPENER_LOG"], "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "env": dict(os.environ)}) + "\\n")
PY
"""


class Desktop:
    """An X server, a session bus and a home directory of the test's own."""

    def __init__(self, tmp, window_manager=False, bare_bus=False):
        self.tmp = tmp
        self.bare_bus = bare_bus
        self.home = os.path.join(tmp, "home")
        os.makedirs(self.home)
        self.bin = os.path.join(tmp, "bin")
        os.makedirs(self.bin)
        self.opener_log = os.path.join(tmp, "opener.jsonl")
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(OPENER)
        os.chmod(opener, 0o755)
        self.procs = []
        self._start_x()
        self._start_bus()
        if window_manager:
            self.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # A window mapped before the window manager manages the screen would never be managed.
            wait_until(self._window_manager_runs, timeout=60, interval=0.1, what="openbox to manage the screen")

    def _window_manager_runs(self):
        """Whether a window manager has announced itself on the root window (EWMH's check window)."""
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout
        return "window id #" in out

    def _start_x(self):
        # The program is started only on a display that answers a client; a server that never does
        # is replaced. No reset: a server that resets when its last client leaves (the probe, a
        # test's own X client) turns away whoever connects meanwhile. Its log stays with the
        # test's files.
        for attempt in range(3):
            r, w = os.pipe()
            log = open(os.path.join(self.tmp, f"xvfb-{attempt}.log"), "w")
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=log)
            log.close()
            os.close(w)
            with os.fdopen(r) as f:
                number = f.readline().strip()
            self.display = f":{number}"
            try:
                if number:
                    wait_until(self._display_answers, timeout=10, interval=0.1, what=f"X display {self.display}")
                    self.procs.append(xvfb)
                    return
            except TimeoutError:
                pass
            xvfb.kill()
            xvfb.wait()
        raise RuntimeError(f"no X server would start; see {self.tmp}/xvfb-*.log")

    def _display_answers(self):
        return subprocess.run(["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    # A session bus that starts no service on demand: the desktop's keyring (and everything else
    # the machine has installed) is not there unless the test runs it.
    BARE_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><keep_umask/><listen>unix:dir={tmp}</listen><auth>EXTERNAL</auth>
<servicedir>{services}</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
</policy></busconfig>
"""

    def _start_bus(self):
        config = ["--session"]
        if self.bare_bus:
            path = os.path.join(self.tmp, "bare-bus.conf")
            with open(path, "w") as f:
                f.write(self.BARE_BUS.format(tmp=self._dir("bus"), services=self._dir("bus-services")))
            config = [f"--config-file={path}"]
        # What the bus starts on demand (the accessibility bus among them) runs in the test's home,
        # runtime folder and display, as a session's services do: with the test run's own it would
        # share ~/.cache/at-spi/bus with every other test's, and one ending takes the next one's socket.
        self.bus_address = ""
        env = self.env()
        del env["DBUS_SESSION_BUS_ADDRESS"]
        bus = subprocess.Popen(
            ["dbus-daemon", *config, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        self.bus_address = bus.stdout.readline().strip()
        self.procs.append(bus)

    def env(self, **extra):
        # The tests read English: the locale is C.UTF-8, and a LANGUAGE of the machine's would still
        # translate in it. A test of another language sets its own.
        env = {
            k: v for k, v in os.environ.items()
            if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "TAVORI_", "APPIMAGE", "APPDIR", "LANGUAGE"))
        }
        env.update({
            "HOME": self.home,
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "XDG_RUNTIME_DIR": self._dir("runtime", 0o700),
            "PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "TAVORI_TEST_OPENER_LOG": self.opener_log,
            "NO_AT_BRIDGE": "1",
            "GTK_IM_MODULE": "",
            "LC_ALL": "C.UTF-8",
        })
        if SANITIZED:
            for k, v in SANITIZER_ENV.items():
                env.setdefault(k, v)  # settings given to the test run win
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def _dir(self, name, mode=0o755):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, mode=mode, exist_ok=True)
        return path

    def spawn(self, argv, **kw):
        kw.setdefault("env", self.env())
        p = subprocess.Popen(argv, **kw)
        self.procs.append(p)
        return p

    def run(self, argv, **kw):
        kw.setdefault("env", self.env())
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        kw.setdefault("timeout", 30)
        return subprocess.run(argv, **kw)

    # What the opener was asked to do -----------------------------------------------------------

    def opened(self):
        if not os.path.exists(self.opener_log):
            return []
        with open(self.opener_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    # Windows -----------------------------------------------------------------------------------

    def windows(self, name="^Tavori$", visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        r = self.run(argv)
        return [int(w) for w in r.stdout.split()]

    def geometry(self, window):
        """(x, y, width, height) of a window, from the X server."""
        r = self.run(["xwininfo", "-id", str(window)])
        values = {}
        for line in r.stdout.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])

    def key(self, *keys, window=None):
        argv = ["xdotool", "key"]
        if window:
            argv += ["--window", str(window)]
        self.run(argv + list(keys))

    def screenshot(self, path):
        self.run(["import", "-window", "root", path])

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()


class App:
    """One run of the program."""

    def __init__(self, desktop, path, args=(), env=None, cwd=None):
        self.desktop = desktop
        self.stderr_path = os.path.join(desktop.tmp, f"stderr-{time.monotonic_ns()}.txt")
        self._stderr = open(self.stderr_path, "w")
        self.ended_by_force = False
        # When the program was started (time.monotonic()): timings the program keeps from its own
        # start are measured from here, not from when a test had finished waiting for it.
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [path, *args], env=env or desktop.env(), cwd=cwd or desktop.home,
            stdout=subprocess.DEVNULL, stderr=self._stderr)

    @property
    def pid(self):
        return self.proc.pid

    def wait(self, timeout=20):
        code = self.proc.wait(timeout=timeout)
        self._stderr.close()
        return code

    def alive(self):
        return self.proc.poll() is None

    def stderr(self):
        if not self._stderr.closed:
            self._stderr.flush()
        with open(self.stderr_path, errors="replace") as f:
            # Lines from the session bus daemon and the accessibility services are not ours; nor is
            # the page process's complaint (and the empty line before it) when the accessibility
            # bus it was told about is not up yet; nor the engine's own two-line report of an
            # internally failed load, which the page process prints when a load in flight loses
            # its network process as the program quits; nor what the sandboxed page process and the
            # bus proxies the engine starts for it say (each the second process of its own
            # namespace, so "process:2"), which under load includes GDBus's complaints when a proxy
            # goes away with the program, or its upstream bus is not there, before they end.
            return "".join(l for l in f if not l.startswith(("dbus-daemon[", "SpiRegistry",
                                                             "ERROR: WebKit encountered an internal error",
                                                             "Source/WebKit/"))
                           and "Can't connect to a11y bus" not in l and l != "\n"
                           and "(process:2): " not in l)

    def window(self, timeout=20):
        """The main window's X id, once it is mapped."""
        return wait_until(lambda: self.desktop.windows(), timeout, what="the main window")[0]

    def kill(self, sig=signal.SIGTERM):
        """Ends the program (by default as logging out does, the quit path) unless it has ended."""
        if self.alive():
            self.proc.send_signal(sig)
            try:
                # The sanitized program looks for leaks as it exits, which takes a while.
                self.proc.wait(timeout=60 if SANITIZED else 10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                self.ended_by_force = True
        if not self._stderr.closed:
            self._stderr.close()

    def sanitizer_findings(self):
        """Once the program has ended: what says that the sanitized program found a fault of its own
        (its exit status, its reports on standard error) or that it did not end by the quit path.
        Empty when there is nothing, and always for the plain program."""
        if not SANITIZED:
            return []
        found = []
        if self.proc.returncode == 86:
            found.append("exit status 86")
        if self.ended_by_force:
            found.append("it did not end within 60 s of SIGTERM and was killed")
        with open(self.stderr_path, errors="replace") as f:
            text = f.read()
        report = SANITIZER_REPORT.search(text)
        if report:
            found.append("a report on standard error:\n" + text[report.start():][:20000])
        return found


def pixel(desktop, window, x, y):
    """The colour of one pixel of a window, as ImageMagick names it."""
    path = os.path.join(desktop.tmp, f"shot-{time.monotonic_ns()}.png")
    desktop.run(["import", "-window", str(window), path])
    out = desktop.run(["convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"]).stdout.strip()
    os.unlink(path)
    return out


def descendants(pid):
    """PIDs of every process below pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def web_process(pid):
    """The page process (WebKitWebProcess) of the program with this PID."""
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    return p
        except OSError:
            pass
    return None
