#!/usr/bin/python3
"""Measures Tavori against the least a program can be that shows the same page.

The references are a GtkWindow with a WebKitWebView on the default web context (bench/reference.cpp):
one with the engine's default settings, one with GPU compositing turned off and nothing else, and
one with GPU compositing off and the page process in the engine's sandbox, as the program runs it
(the fair yardstick, against which the goals are set). All four load the demo planner page from a
loopback home server with caching off, each run under an X server, session bus and process tree of
its own, one program at a time, the order turning each round so that all see the same load on the
machine. Printed for each, with the program's ratios to each reference:

  start    exec to the page's load event (Date.now() in the load handler, same clock)
  memory   PSS of the whole process tree (UI, network and page processes), 10 s after load; and,
           run as root, PSS as if alone: each resident page of the tree once, none shared with
           other programs, which PSS is not on a machine where other WebKit programs run
  idle     CPU time and wakeups of the whole tree over a window of quiet, visible and hidden
  first    start with an empty profile (a new home, the first run ever)
  latency  a page's web notification to the Notify call arriving at a notification server on the
           bus (the program only: the references have no bridge)
  print    the page's window.print() to the toolkit's print dialog on the screen

Every figure is printed with the 1-minute load average at the time: other work on the machine moves
them all.

--soak runs the program alone through a day in little (20 minutes unless given): reloads, hiding
and showing, reminders, page processes that crash and a home server that goes away and comes
back; it compares the tree's memory, descriptors and threads at 5 minutes and at the end, and says
what grew.

--slow-link puts the home server one round trip of 80 ms (or the given milliseconds) away, in a
network namespace of the benchmark's own (root, iproute2, vde-switch and vde-wirefilter), and
measures start to the load event of the program (built for that server's address) and of the
references.

--hidden measures the tree's memory after 10 minutes (or the given minutes; 2 with --quick) with
the window hidden, against a run as long with it visible.

--bridge measures what the bridge's calls cost the UI process: the program on a page that makes no
bridge call and on one that makes some, and the reference without a message handler, with one that
gets no message and with one that gets messages (what a bridge of script messages would cost).

Run through tools/bench.sh, which builds both first.
"""
import argparse
import ctypes
import datetime
import json
import math
import os
import platform
import queue
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from array import array
from http.server import ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Desktop, Service, descendants, pixel, wait_until, web_process  # noqa: E402
from tray_host import TrayHost  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
MEMORY_AFTER_LOAD = 10.0
IDLE_SETTLE = 10.0
# The program checks for an update 60 s after it starts (then every six hours): work, not idling.
# The idle windows of both programs begin after it.
IDLE_NOT_BEFORE = 70.0

LATENCY_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Reminders</title></head>
<body><p>Reminders for the benchmark.</p>
<script>
(() => {
  const report = (event, data = {}) =>
    fetch('/report', { method: 'POST', body: JSON.stringify({ event, at: Date.now(), ...data }) }).catch(() => {});
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  // Batches come from the benchmark, so that it can hide the window between them.
  const loop = async () => {
    for (;;) {
      let job = null;
      try {
        const answer = await fetch('/bench/next', { cache: 'no-store' });
        if (answer.status === 200) job = await answer.json();
      } catch (e) {
        await sleep(200);
        continue;
      }
      if (!job) continue;
      for (let i = 0; i < job.count; i++) {
        await sleep(job.spacing);
        new Notification(`bench ${job.label} ${i} ${Date.now()}`, { body: 'latency' });
      }
      report('batch-done', { label: job.label, visibility: document.visibilityState });
    }
  };
  window.addEventListener('load', () => { report('load'); loop(); });
})();
</script>
</body></html>
"""


# The X side: a close request is what the window's close button sends ------------------------

class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_close_request(display, window):
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x.XFlush(dpy)
    finally:
        x.XCloseDisplay(dpy)


# The process tree --------------------------------------------------------------------------

def _stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        head, tail = f.read().rsplit(")", 1)
    fields = tail.split()
    comm = head.split("(", 1)[1]
    # utime, stime, and the CPU time of children it has already reaped (cutime, cstime): a page
    # or helper process that ends between two samples is not lost as long as its parent is ours.
    ticks = sum(int(v) for v in fields[11:15])
    return comm, int(fields[19]), ticks, fields[0]


def cpu_sample(root):
    sample = {}
    for pid in [root] + descendants(root):
        try:
            comm, started, ticks, _ = _stat(pid)
        except (OSError, IndexError, ValueError):
            continue
        sample[pid] = (comm, started, ticks)
    return sample


def cpu_between(before, after):
    """Seconds of CPU used by the tree between two samples, in total and by process name."""
    total, by_name = 0, {}
    for pid, (comm, started, ticks) in after.items():
        old = before.get(pid)
        used = ticks - old[2] if old and old[1] == started else ticks
        total += used
        by_name[comm] = by_name.get(comm, 0) + used
    return total / TICK, {k: v / TICK for k, v in sorted(by_name.items())}


def wakeup_sample(root):
    """Context switches of every thread of the tree: how often it was woken (or preempted)."""
    sample = {}
    for pid in [root] + descendants(root):
        try:
            comm = "UI process" if pid == root else _stat(pid)[0]
            tids = os.listdir(f"/proc/{pid}/task")
        except (OSError, IndexError, ValueError):
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    text = f.read()
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    thread = f.read().strip()
            except OSError:
                continue
            switches = sum(int(line.split()[1]) for line in text.splitlines()
                           if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            sample[int(tid)] = (f"{comm}: {thread}", switches)
    return sample


def wakeups_between(before, after):
    return sum(n - before.get(tid, (comm, 0))[1] for tid, (comm, n) in after.items())


def wakeups_by_name(before, after):
    by_name = {}
    for tid, (comm, n) in after.items():
        by_name[comm] = by_name.get(comm, 0) + n - before.get(tid, (comm, 0))[1]
    return dict(sorted(by_name.items()))


PFN_MASK = (1 << 55) - 1
PRESENT_FILE_PAGE = (1 << 63) | (1 << 61)


def tree_alone(root):
    """KiB the tree would count as PSS if no other program on the machine shared its pages: its
    anonymous and shared memory (PSS, which only the tree's own processes share), and every page of
    a mapped file that any of its processes has resident, counted once. PSS divides a library's
    pages among all the programs that map them, and on a machine where others run WebKit programs
    it moves with them by tens of MiB. The pages' frame numbers need root (CAP_SYS_ADMIN); without
    them this is None."""
    own, frames = 0, set()
    for pid in [root] + descendants(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                own += sum(int(line.split()[1]) for line in f if line.startswith(("Pss_Anon:", "Pss_Shmem:")))
            ranges = []
            with open(f"/proc/{pid}/maps") as f:
                for line in f:
                    parts = line.split(None, 5)
                    path = parts[5].strip() if len(parts) > 5 else ""
                    if path.startswith("/") and not path.startswith(("/memfd:", "/dev/", "/SYSV")):
                        start, end = parts[0].split("-")
                        ranges.append((int(start, 16), int(end, 16)))
            with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                for start, end in ranges:
                    pagemap.seek(start // PAGE * 8)
                    entries = array("Q")
                    entries.frombytes(pagemap.read((end - start) // PAGE * 8))
                    frames.update(e & PFN_MASK for e in entries if e & PRESENT_FILE_PAGE == PRESENT_FILE_PAGE)
        except (OSError, ValueError):
            continue
    if frames and not any(f for f in frames):
        return None  # frame numbers hidden: not root
    return own + len(frames) * PAGE // 1024


def memory_sample(root):
    """Sums of smaps_rollup (KiB) over the tree, in total and by process name (the root as "UI process")."""
    total = {"Pss": 0, "Rss": 0, "Private": 0, "Anon": 0}
    by_name = {}
    for pid in [root] + descendants(root):
        try:
            comm = "UI process" if pid == root else _stat(pid)[0]
            with open(f"/proc/{pid}/smaps_rollup") as f:
                lines = f.read().splitlines()
        except (OSError, IndexError, ValueError):
            continue
        values = {}
        for line in lines[1:]:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                values[parts[0][:-1]] = int(parts[1])
        entry = {"Pss": values.get("Pss", 0), "Rss": values.get("Rss", 0),
                 "Private": values.get("Private_Clean", 0) + values.get("Private_Dirty", 0),
                 # The part that other programs mapping the same libraries cannot change.
                 "Anon": values.get("Pss_Anon", 0) + values.get("Pss_Shmem", 0)}
        for k in total:
            total[k] += entry[k]
        by_name[comm] = by_name.get(comm, 0) + entry["Pss"]
    return total, by_name


def _alive(pid):
    try:
        return _stat(pid)[3] != "Z"
    except (OSError, IndexError, ValueError):
        return False


# One run of one program --------------------------------------------------------------------

class Subject:
    def __init__(self, name, argv, title):
        self.name = name
        self.argv = argv
        self.title = title
        self.home = None
        # The user's runtime folder lasts as long as the session, across the program's runs: what a
        # program keeps there for the boot (Tavori: its sandbox probe's answer) is found by the next.
        self.runtime = None


class Run:
    """One program under its own X server and session bus; ended with everything it started."""

    def __init__(self, subject, service, notifications=False, fresh_home=False):
        self.subject = subject
        self.service = service
        self.tmp = tempfile.mkdtemp(prefix=f"tavori-bench-{subject.name}-")
        self.desktop = Desktop(self.tmp)
        # The home survives the runs of one program, as a user's does; a first launch has a new one.
        self.home = subject.home
        runtime = subject.runtime
        if fresh_home:
            # The first run ever: nothing kept anywhere, the runtime folder's too.
            self.home = os.path.join(self.tmp, "first-home")
            os.makedirs(self.home)
            runtime = None
        self.env = self.desktop.env(HOME=self.home, **({"XDG_RUNTIME_DIR": runtime} if runtime else {}))
        # A desktop's tray, as a user's session has: the program's item registers with it, and
        # without one closing the window only minimises it (no window manager here to hide it).
        self.tray = TrayHost(self.desktop)
        self.notify_log = None
        if notifications:
            self.notify_log = os.path.join(self.tmp, "notify.txt")
            server = self.desktop.spawn(["/usr/bin/python3", os.path.join(HERE, "notify_server.py")],
                                        env=self.env, stdout=open(self.notify_log, "w"),
                                        stderr=subprocess.DEVNULL)
            wait_until(lambda: "ready" in open(self.notify_log).read() or server.poll() is not None,
                       timeout=20, what="the notification server")
            if server.poll() is not None:
                raise RuntimeError("the notification server did not start")
        self.proc = None
        self.t0 = None

    def launch(self):
        self.stderr = open(os.path.join(self.tmp, "stderr.txt"), "w")
        self.t0 = time.time()
        self.proc = subprocess.Popen(self.subject.argv, env=self.env, cwd=self.home,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)
        return self

    def wait_load(self, timeout=60):
        load = self.service.wait_report(
            lambda r: r.get("event") == "load" and r["_received"] >= self.t0, timeout=timeout)
        self.load_at = load["at"] / 1000.0
        return load

    def window(self):
        return wait_until(lambda: self.desktop.windows(self.subject.title), timeout=30,
                          what=f"the {self.subject.name} window")[0]

    def hide(self):
        """The program hides on a close request; the reference would quit, so it is unmapped."""
        win = self.window()
        if self.subject.name == "program":
            send_close_request(self.desktop.display, win)
        else:
            self.desktop.run(["xdotool", "windowunmap", str(win)])
        wait_until(lambda: not self.desktop.windows(self.subject.title), timeout=20,
                   what=f"the {self.subject.name} window to hide")

    def close(self):
        if self.proc:
            tree = [self.proc.pid] + descendants(self.proc.pid)
            if self.proc.poll() is None:
                self.proc.send_signal(signal.SIGTERM)
                try:
                    self.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            for pid in tree[1:]:
                try:
                    wait_until(lambda: not _alive(pid), timeout=5, what="the helper process")
                except TimeoutError:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            self.stderr.close()
        self.desktop.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


# Figures -----------------------------------------------------------------------------------

def percentile(values, p):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values),
            "all": values}


def pairs(subjects, rounds):
    """Every program in every round, the order turning each round (A B C, B C A, C A B, ...; with two,
    A B, B A), so that each comes first, and last, as often as the others."""
    for i in range(rounds):
        k = i % len(subjects)
        for s in subjects[k:] + subjects[:k]:
            yield i, s


class ServedPage:
    """The page at /, with the times it was asked for: a start is split at the moment the page was
    requested, into the program's own start and the page's load."""

    def __init__(self, body):
        self.body = body
        self.times = []

    def __call__(self, _count):
        self.times.append(time.time())
        return 200, "text/html; charset=utf-8", self.body, {}

    def asked_after(self, t0):
        return next((t - t0 for t in self.times if t >= t0), None)


def measure_start_and_memory(subjects, service, page, warm, rounds, log):
    starts = {s.name: [] for s in subjects}
    asked = {s.name: [] for s in subjects}
    memory = {s.name: [] for s in subjects}
    private = {s.name: [] for s in subjects}
    rss = {s.name: [] for s in subjects}
    anon = {s.name: [] for s in subjects}
    alone = {s.name: [] for s in subjects}
    breakdown = {s.name: None for s in subjects}
    for i, s in pairs(subjects, warm + rounds):
        run = Run(s, service)
        try:
            run.launch()
            load = run.wait_load()
            if load.get("desktop") != (s.name == "program"):
                raise RuntimeError(f"the {s.name} loaded the page {'without' if s.name == 'program' else 'with'} "
                                   "the desktop bridge")
            start = run.load_at - run.t0
            if i < warm:
                log(f"  warm-up {s.name}: start {start:.3f} s; {load_average()}")
                continue
            time.sleep(max(0.0, run.load_at + MEMORY_AFTER_LOAD - time.time()))
            total, by_name = memory_sample(run.proc.pid)
            starts[s.name].append(start)
            asked[s.name].append(page.asked_after(run.t0) or start)
            memory[s.name].append(total["Pss"] / 1024)
            private[s.name].append(total["Private"] / 1024)
            rss[s.name].append(total["Rss"] / 1024)
            anon[s.name].append(total["Anon"] / 1024)
            by_itself = tree_alone(run.proc.pid)
            if by_itself is not None:
                alone[s.name].append(by_itself / 1024)
            breakdown[s.name] = {k: round(v / 1024, 1) for k, v in by_name.items()}
            log(f"  run {i - warm + 1} {s.name}: start {start:.3f} s (page asked for at {asked[s.name][-1]:.3f} s), "
                f"PSS {total['Pss'] / 1024:.1f} MiB, "
                f"anonymous {total['Anon'] / 1024:.1f} MiB, RSS {total['Rss'] / 1024:.1f} MiB"
                + (f", as if alone {alone[s.name][-1]:.1f} MiB" if by_itself is not None else "")
                + f"; {load_average()}")
        finally:
            run.close()
    return {"start": {n: summary(v) for n, v in starts.items()},
            "page_asked": {n: summary(v) for n, v in asked.items()},
            "memory": {n: summary(v) for n, v in memory.items()},
            "private": {n: summary(v) for n, v in private.items()},
            "anonymous": {n: summary(v) for n, v in anon.items()},
            "rss": {n: summary(v) for n, v in rss.items()},
            **({"alone": {n: summary(v) for n, v in alone.items()}} if all(alone.values()) else {}),
            "memory_by_process": breakdown}


def measure_first_launch(subjects, service, page, rounds, log):
    """Start with an empty profile: a new home directory, the first run ever."""
    starts = {s.name: [] for s in subjects}
    asked = {s.name: [] for s in subjects}
    for i, s in pairs(subjects, rounds):
        run = Run(s, service, fresh_home=True)
        try:
            run.launch()
            run.wait_load()
            start = run.load_at - run.t0
            starts[s.name].append(start)
            asked[s.name].append(page.asked_after(run.t0) or start)
            log(f"  run {i + 1} {s.name}: first-launch start {start:.3f} s "
                f"(page asked for at {asked[s.name][-1]:.3f} s); {load_average()}")
        finally:
            run.close()
    return {**{n: summary(v) for n, v in starts.items()}, "page_asked": {n: summary(v) for n, v in asked.items()}}


def measure_idle(subjects, service, window, log):
    out = {}
    for s in subjects:
        run = Run(s, service)
        try:
            run.launch()
            run.wait_load()
            run.window()
            time.sleep(max(0.0, run.load_at + IDLE_SETTLE - time.time(), run.t0 + IDLE_NOT_BEFORE - time.time()))
            before, woken = cpu_sample(run.proc.pid), wakeup_sample(run.proc.pid)
            time.sleep(window)
            visible, visible_by = cpu_between(before, cpu_sample(run.proc.pid))
            woken_after = wakeup_sample(run.proc.pid)
            visible_wakeups = wakeups_between(woken, woken_after)
            visible_woken_by = wakeups_by_name(woken, woken_after)
            # Hiding has work of its own (the engine lets go of what it painted): the window of
            # quiet begins once that is done, as after the load.
            run.hide()
            time.sleep(IDLE_SETTLE)
            before, woken = cpu_sample(run.proc.pid), wakeup_sample(run.proc.pid)
            time.sleep(window)
            hidden, hidden_by = cpu_between(before, cpu_sample(run.proc.pid))
            woken_after = wakeup_sample(run.proc.pid)
            hidden_wakeups = wakeups_between(woken, woken_after)
            out[s.name] = {"visible": visible, "hidden": hidden, "visible_by": visible_by, "hidden_by": hidden_by,
                           "visible_wakeups": visible_wakeups, "hidden_wakeups": hidden_wakeups,
                           "visible_wakeups_by": visible_woken_by,
                           "hidden_wakeups_by": wakeups_by_name(woken, woken_after)}
            log(f"  {s.name}: visible {visible * 1000:.0f} ms {fmt_by(visible_by)}, {visible_wakeups} wakeups; "
                f"hidden {hidden * 1000:.0f} ms {fmt_by(hidden_by)}, {hidden_wakeups} wakeups; {load_average()}")
        finally:
            run.close()
    return out


def fmt_by(by):
    return "(" + ", ".join(f"{k} {v * 1000:.0f}" for k, v in by.items() if v) + ")"


def measure_latency(program, service, count, spacing, log):
    jobs = queue.Queue()

    def next_job(_count):
        try:
            job = jobs.get(timeout=20)
        except queue.Empty:
            return 204, "text/plain", "", {}
        return 200, "application/json", json.dumps(job), {}

    service.route("/", LATENCY_PAGE)
    service.route("/bench/next", next_job)
    run = Run(program, service, notifications=True)
    try:
        run.launch()
        run.wait_load()
        run.window()
        time.sleep(2.0)
        out = {}
        for label in ("visible", "hidden"):
            if label == "hidden":
                run.hide()
                time.sleep(1.0)
            asked = time.time()
            jobs.put({"label": label, "count": count, "spacing": spacing})
            done = service.wait_report(lambda r: r.get("event") == "batch-done" and r.get("label") == label
                                       and r["_received"] >= asked, timeout=count * spacing / 1000 + 60)
            if done.get("visibility") != label:
                raise RuntimeError(f"the page was {done.get('visibility')} during the {label} batch")
        time.sleep(2.0)
        arrivals = {"visible": [], "hidden": []}
        with open(run.notify_log) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 5 and parts[1] == "bench":
                    arrivals[parts[2]].append(float(parts[0]) - int(parts[4]))
        for label, values in arrivals.items():
            if not values:
                raise RuntimeError(f"no Notify call arrived for the {label} batch")
            out[label] = {"median": statistics.median(values), "p95": percentile(values, 95),
                          "max": max(values), "n": len(values), "asked": count}
            log(f"  {label}: {len(values)} of {count} arrived, median {out[label]['median']:.1f} ms, "
                f"p95 {out[label]['p95']:.1f} ms, max {max(values):.1f} ms; {load_average()}")
        return out
    finally:
        run.close()


def tree_counts(root):
    """Open file descriptors and threads of the whole tree."""
    fds = threads = 0
    for pid in [root] + descendants(root):
        try:
            fds += len(os.listdir(f"/proc/{pid}/fd"))
            threads += len(os.listdir(f"/proc/{pid}/task"))
        except OSError:
            continue
    return fds, threads


def _fd_kind(target):
    if target.startswith(("socket:", "pipe:")):
        return target.split(":", 1)[0]
    if target.startswith("/memfd:"):
        return "memfd"
    return target  # anon_inode:[eventfd], /dev/dri/..., a file's path


def tree_detail(root):
    """What the tree holds, by process name: descriptors by kind and threads by name. Page processes
    come and go (a crash, a reload into another process); their names stay."""
    fds, threads = {}, {}
    for pid in [root] + descendants(root):
        try:
            comm = _stat(pid)[0]
            entries = os.listdir(f"/proc/{pid}/fd")
            tids = os.listdir(f"/proc/{pid}/task")
        except (OSError, IndexError, ValueError):
            continue
        for fd in entries:
            try:
                key = f"{comm}: {_fd_kind(os.readlink(f'/proc/{pid}/fd/{fd}'))}"
            except OSError:
                continue
            fds[key] = fds.get(key, 0) + 1
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    key = f"{comm}: {f.read().strip()}"
            except OSError:
                continue
            threads[key] = threads.get(key, 0) + 1
    return fds, threads


def tree_pids(root):
    """The tree's process ids by name."""
    out = {}
    for pid in [root] + descendants(root):
        try:
            out.setdefault(_stat(pid)[0], []).append(pid)
        except (OSError, IndexError, ValueError):
            continue
    return out


def grown(before, after):
    """The entries of after that are more than in before, as "name +n"."""
    return [f"{k} +{n - before.get(k, 0)}" for k, n in sorted(after.items()) if n > before.get(k, 0)]


class Outage:
    """Takes the home server off the network and puts it back with all it has seen: the listening
    socket closes, and so does every connection it had accepted (an open keep-alive connection
    would go on serving)."""

    def __init__(self, service):
        self.service = service
        self.connections = []
        self._track(service.server)

    def _track(self, server):
        accept = server.process_request

        def process_request(request, address):
            self.connections = [c for c in self.connections if c.fileno() != -1] + [request]
            accept(request, address)
        server.process_request = process_request

    def down(self):
        self.service.stop()
        for c in self.connections:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.connections = []

    def up(self):
        old = self.service.server
        server = ThreadingHTTPServer(old.server_address, old.RequestHandlerClass)
        server.daemon_threads = True
        self._track(server)
        self.service.server = server
        self.service.thread = threading.Thread(target=server.serve_forever, daemon=True)
        self.service.thread.start()


# A day in little: how often each thing happens in SOAK_MINUTES; a shorter or longer soak does
# proportionally as many, and at least one of each.
SOAK_MINUTES = 20.0
SOAK_COUNTS = {"reload": 200, "show": 500, "remind": 1000, "crash": 5, "outage": 10}
# The program waits before it brings back a crashed page, longer after each crash, until a load has
# lived 10 s after it finished. With a reload every 6 s no load does, so the soak's crashes are
# answered after 1, 2, 4, 8 and 16 s, however far apart they are.
OUTAGE_SECONDS = 8.0


def soak(program, service, minutes, log):
    """The program through a day in little: the page reloaded, the window hidden and shown, reminders
    raised by the page, the page process killed and the home server gone for a while, spread evenly
    over the run. The tree's PSS, descriptors and threads after the first load, every minute, at 5
    minutes (the baseline) and at the end, each with the window shown and 3 s after the last thing."""
    seconds = minutes * 60.0
    counts = {k: max(1, round(v * minutes / SOAK_MINUTES)) for k, v in SOAK_COUNTS.items()}
    events = []
    for kind, count in counts.items():
        period = seconds / count
        if kind == "show":
            events += [(i * period + 0.25 * period, "hide", i) for i in range(count)]
            events += [(i * period + 0.75 * period, "show", i) for i in range(count)]
        else:
            offset = {"outage": 0.25, "crash": 0.5}.get(kind, 0.5)
            events += [((i + offset) * period, kind, i) for i in range(count)]
    baseline = min(5.0, minutes / 4)
    marks = sorted({baseline * 60, seconds} | {m * 60.0 for m in range(1, int(minutes) + 1)})
    events += [(t, "sample", t) for t in marks]
    events.sort(key=lambda e: (e[0], e[1] == "sample"))
    outage = Outage(service)
    run = Run(program, service, notifications=True)
    done = {k: 0 for k in ("reload", "hide", "show", "remind", "crash", "outage")}
    missed = {"remind": 0, "reload": 0}
    recovery = {"crash": [], "outage": []}
    samples = {}
    state = {"visible": True}

    def page_js(code, attempts=1):
        for _ in range(attempts):
            try:
                service.run_js(code, timeout=5)
                return True
            except TimeoutError:
                # The page that took it went away before it answered, or none took it: nor will a
                # later one.
                while True:
                    try:
                        service._jobs.get_nowait()
                    except queue.Empty:
                        break
        return False

    def show():
        again = subprocess.run(program.argv, env=run.env, cwd=run.home, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30)
        if again.returncode != 0:
            raise RuntimeError(f"a second launch to show the window ended with {again.returncode}")
        run.window()
        state["visible"] = True

    def sample(label, minute):
        if not state["visible"]:
            show()
        time.sleep(3.0)
        total, by_name = memory_sample(run.proc.pid)
        fds, threads = tree_detail(run.proc.pid)
        notified = sum(1 for line in open(run.notify_log) if " soak " in line)
        by_itself = tree_alone(run.proc.pid)
        samples[label] = {"minute": round(minute, 2), "pss": total["Pss"] / 1024, "rss": total["Rss"] / 1024,
                          "anon": total["Anon"] / 1024, "alone": by_itself / 1024 if by_itself is not None else None,
                          "fds": sum(fds.values()), "threads": sum(threads.values()),
                          "pss_by_process": {k: round(v / 1024, 1) for k, v in by_name.items()},
                          "fds_by_kind": fds, "threads_by_name": threads, "notifications": notified,
                          "loads": len(service.events("load")), "processes": tree_pids(run.proc.pid)}
        log(f"  {minute:5.1f} min {label}: PSS {total['Pss'] / 1024:.1f} MiB "
            f"({', '.join(f'{k} {v / 1024:.1f}' for k, v in sorted(by_name.items()))}), "
            f"anonymous {total['Anon'] / 1024:.1f} MiB, RSS {total['Rss'] / 1024:.1f} MiB, "
            + (f"as if alone {by_itself / 1024:.1f} MiB, " if by_itself is not None else "") +
            f"{sum(fds.values())} descriptors, {sum(threads.values())} threads; so far {done}, "
            f"{notified} reminders arrived, {samples[label]['loads']} loads")

    try:
        run.launch()
        run.wait_load()
        run.window()
        time.sleep(2.0)
        sample("start", 0.0)
        began = time.monotonic()
        for at, kind, i in events:
            time.sleep(max(0.0, began + at - time.monotonic()))
            if run.proc.poll() is not None:
                raise RuntimeError(f"the program ended during the soak (status {run.proc.returncode})")
            if kind == "remind":
                if page_js(f"new Notification('soak {i}', {{ body: 'It starts at 09:00.' }}); return 1;", attempts=2):
                    done["remind"] += 1
                else:
                    missed["remind"] += 1
            elif kind == "reload":
                # Later than the answer, which the reload would otherwise cut off; the next thing waits
                # for the new page, so that no job goes to a page on its way out.
                asked = time.time()
                if page_js("setTimeout(() => location.reload(), 300); return 1;"):
                    service.wait_report(lambda r: r.get("event") == "load" and r["_received"] >= asked, timeout=60)
                    done["reload"] += 1
                else:
                    missed["reload"] += 1
            elif kind == "hide":
                if state["visible"]:
                    run.hide()
                    state["visible"] = False
                    done["hide"] += 1
            elif kind == "show":
                show()
                done["show"] += 1
            elif kind == "crash":
                page = wait_until(lambda: web_process(run.proc.pid), timeout=30, what="the page process")
                killed = time.time()
                os.kill(page, signal.SIGKILL)
                service.wait_report(lambda r: r.get("event") == "load" and r["_received"] >= killed, timeout=90)
                recovery["crash"].append(time.time() - killed)
                done["crash"] += 1
            elif kind == "outage":
                # The window shown, so that the note can be seen; the page reloads once the server is gone.
                if not state["visible"]:
                    show()
                page_js("setTimeout(() => location.reload(), 1000); return 1;")
                gone = time.time()
                outage.down()
                win = run.window()
                wait_until(lambda: pixel(run.desktop, win, 620, 15) in ("gray(34)", "srgb(34,34,34)"), timeout=30,
                           interval=0.5, what="the reconnecting note")
                time.sleep(max(0.0, gone + OUTAGE_SECONDS - time.time()))
                back = time.time()
                outage.up()
                service.wait_report(lambda r: r.get("event") == "load" and r["_received"] >= back, timeout=60)
                recovery["outage"].append(time.time() - back)
                done["outage"] += 1
            elif kind == "sample":
                label = "end" if at == seconds else "baseline" if at == baseline * 60 else f"{at / 60:.0f} min"
                sample(label, at / 60)
        time.sleep(3.0)
        notified = sum(1 for line in open(run.notify_log) if " soak " in line)
    finally:
        run.close()
    log(f"  done: {done}; missed (no page to take them): {missed}; {notified} reminders arrived; "
        f"back after a crash in {fmt_seconds(recovery['crash'])}, after the server came back in "
        f"{fmt_seconds(recovery['outage'])}")
    return {"minutes": minutes, "asked": counts, "done": done, "missed": missed, "reminders_arrived": notified,
            "recovery": recovery, "samples": samples}


def fmt_seconds(values):
    return "-" if not values else f"median {statistics.median(values):.1f} s, max {max(values):.1f} s"


def soak_report(result):
    samples = result["samples"]
    first = samples["baseline"]
    last, start = samples["end"], samples["start"]
    growth = last["pss"] / first["pss"]
    later = [v for v in samples.values() if v["minute"] >= first["minute"]]
    highest = max(later, key=lambda v: v["pss"])
    rows = [("PSS", f"{start['pss']:.1f} MiB", f"{first['pss']:.1f} MiB", f"{last['pss']:.1f} MiB", f"{growth:.3f}",
             "<= 1.10 x", "yes" if growth <= 1.10 else "NO"),
            ("  highest after the baseline", "", "", f"{highest['pss']:.1f} MiB at {highest['minute']:g} min",
             f"{highest['pss'] / first['pss']:.3f}", "", "")]
    # PSS shares a library's pages among every process that maps them, other programs' too: on a
    # machine where other WebKit programs come and go it moves with them. RSS does not, and the
    # anonymous part is the tree's own.
    for key, name in (("alone", "  PSS as if alone"), ("anon", "  anonymous"), ("rss", "  RSS")):
        if first.get(key) and last.get(key) and start.get(key):
            rows.append((name, f"{start[key]:.1f} MiB", f"{first[key]:.1f} MiB", f"{last[key]:.1f} MiB",
                         f"{last[key] / first[key]:.3f}", "", ""))
    rows += [("open descriptors", str(start["fds"]), str(first["fds"]), str(last["fds"]), "", "no growth",
              "yes" if last["fds"] <= first["fds"] else "NO"),
             ("threads", str(start["threads"]), str(first["threads"]), str(last["threads"]), "", "no growth",
              "yes" if last["threads"] <= first["threads"] else "NO")]
    head = ("figure", "after load", f"at {first['minute']:g} min", f"at {last['minute']:g} min", "ratio", "goal", "met")
    widths = [max(len(str(x[i])) for x in rows + [head]) for i in range(len(head))]
    lines = ["  ".join(str(x[i]).ljust(widths[i]) for i in range(len(head))).rstrip() for x in [head] + rows]
    what = []
    pss_grew = [f"{k} {first['pss_by_process'].get(k, 0):.1f} -> {v:.1f} MiB" for k, v in last["pss_by_process"].items()
                if v > first["pss_by_process"].get(k, 0) + 0.5]
    if pss_grew:
        what.append("PSS by process: " + ", ".join(pss_grew))
    if grown(first["fds_by_kind"], last["fds_by_kind"]):
        what.append("descriptors: " + ", ".join(grown(first["fds_by_kind"], last["fds_by_kind"])))
    if grown(first["threads_by_name"], last["threads_by_name"]):
        what.append("threads: " + ", ".join(grown(first["threads_by_name"], last["threads_by_name"])))
    replaced = sorted(k for k, v in last.get("processes", {}).items() if set(v) != set(first["processes"].get(k, [])))
    if what and replaced:
        what.append(f"(processes started anew since the baseline, so not the same ones: {', '.join(replaced)})")
    lines += ["", "More at the end than at the baseline (the totals above say whether anything grew):" if what
              else "Nothing is more at the end than at the baseline."]
    lines += [f"  {w}" for w in what]
    done, asked = result["done"], result["asked"]
    lines += ["", f"Done: {done['reload']} of {asked['reload']} reloads, {done['hide']} hides and {done['show']} shows "
              f"of {asked['show']}, {done['remind']} of {asked['remind']} reminders "
              f"({result['reminders_arrived']} arrived), "
              f"{done['crash']} of {asked['crash']} crashes, {done['outage']} of {asked['outage']} outages.",
              "Back after each crash (s): " + ", ".join(f"{x:.1f}" for x in result["recovery"]["crash"]),
              "Back after the server came back (s): " + ", ".join(f"{x:.1f}" for x in result["recovery"]["outage"])]
    return "\n".join(lines)


# The bridge's cost in the UI process ---------------------------------------------------------
#
# A script message arrives as a value of a script context in the receiving process: every UI
# process, the bare reference's too, has the script engine's process-wide reservations from the start
# (70.5 GiB of address space, next to nothing resident) but no VM, and the first message sets one up.
# On 2026-12-14 (2 cores, load average about 1, median of 2 runs each, UI process alone, 10 s after
# load) 20 messages cost the reference's UI process 3.4 MiB PSS (73.7 -> 77.0; RSS 146.1 -> 152.2).
# The program's calls travel as messages of the engine's page-process library interface instead
# (src/extension), plain data: 20 calls cost its UI process nothing (79.5 -> 79.4 MiB PSS, RSS 147.3
# both, 15 threads both). Before, as script messages, they cost it 5.3 MiB PSS and two JIT workers,
# and over a soak the VM's heap added its collector and a helper thread.

BRIDGE_CALLS = 20
# After the load: calls through the program's bridge, or, in the reference, messages to its handler.
BRIDGE_SCRIPT = """<script>
window.addEventListener('load', () => setTimeout(async () => {
  const calls = [];
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench;
  for (let i = 0; i < %d; i++) {
    if (window.__TAVORI__) calls.push(window.__TAVORI__.invoke('update_status').catch(() => {}));
    else if (handler) handler.postMessage('bench ' + i);
  }
  await Promise.all(calls);
  fetch('/report', { method: 'POST', body: JSON.stringify({ event: 'bridge-done', at: Date.now() }) });
}, 500));
</script></body>""" % BRIDGE_CALLS
# Threads that the script engine starts for a VM of its own: its JIT workers, its heap's collector
# ("JSC Heap Collector Thread", of which the kernel keeps the last 15 characters) and helpers.
JSC_THREAD_HINTS = ("JSC", "Heap", "JIT", "ollector", "GC")


def ui_sample(pid):
    """The UI process alone: its smaps_rollup (KiB), its address space and its threads by name."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        values = {p[0][:-1]: int(p[1]) for p in (line.split() for line in f.read().splitlines()[1:]) if len(p) >= 2}
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        threads[name] = threads.get(name, 0) + 1
    return {"pss": values.get("Pss", 0) / 1024, "rss": values.get("Rss", 0) / 1024,
            "anon": values.get("Pss_Anon", 0) / 1024,
            "private_dirty": values.get("Private_Dirty", 0) / 1024,
            "vm_size": int(status["VmSize"].split()[0]) / 1024 / 1024, "threads": threads}


def measure_bridge(program_path, reference_path, url, service, quiet, rounds, log):
    no_call = quiet.replace("if (window.__TAVORI__) {", "if (false) {", 1)
    if no_call == quiet:
        raise SystemExit("bench: the planner page no longer makes the bridge call the bridge measurement leaves out")
    calls = no_call.replace("</body>", BRIDGE_SCRIPT, 1)
    cases = [("program, no bridge call", [program_path], "^Tavori$", no_call, False),
             (f"program, {BRIDGE_CALLS} bridge calls", [program_path], "^Tavori$", calls, True),
             ("reference, no message handler", [reference_path, url], "^Reference$", no_call, False),
             ("reference, handler, no message", [reference_path, "--message-handler", url], "^Reference$", no_call,
              False),
             (f"reference, handler, {BRIDGE_CALLS} messages", [reference_path, "--message-handler", url],
              "^Reference$", calls, True)]
    homes = tempfile.mkdtemp(prefix="tavori-bench-bridge-")
    subjects, pages, waits = [], {}, {}
    for i, (label, argv, title, page, wait) in enumerate(cases):
        s = Subject(f"bridge{i}", argv, title)
        s.label = label
        s.home = os.path.join(homes, s.name)
        os.makedirs(s.home)
        subjects.append(s)
        pages[s.name], waits[s.name] = page, wait
    found = {s.name: [] for s in subjects}
    try:
        for i, s in pairs(subjects, rounds):
            service.route("/", pages[s.name])
            run = Run(s, service)
            try:
                run.launch()
                run.wait_load()
                if waits[s.name]:
                    service.wait_report(lambda r: r.get("event") == "bridge-done" and r["_received"] >= run.t0,
                                        timeout=30)
                time.sleep(max(0.0, run.load_at + MEMORY_AFTER_LOAD - time.time()))
                sample = ui_sample(run.proc.pid)
                found[s.name].append(sample)
                log(f"  run {i + 1} {s.label}: UI process PSS {sample['pss']:.1f} MiB, RSS {sample['rss']:.1f} MiB, "
                    f"anonymous {sample['anon']:.1f} MiB, {sum(sample['threads'].values())} threads")
            finally:
                run.close()
    finally:
        shutil.rmtree(homes, ignore_errors=True)
    out = {}
    for s in subjects:
        runs = found[s.name]
        names = sorted({n for r in runs for n in r["threads"]})
        out[s.label] = {k: statistics.median(r[k] for r in runs) for k in ("pss", "rss", "anon", "private_dirty",
                                                                             "vm_size")}
        out[s.label]["threads"] = statistics.median(sum(r["threads"].values()) for r in runs)
        out[s.label]["thread_names"] = names
        out[s.label]["thread_counts"] = runs[-1]["threads"]
        out[s.label]["engine_heap_threads"] = [n for n in names if any(h in n for h in JSC_THREAD_HINTS)]
        out[s.label]["n"] = len(runs)
    return out


def bridge_report(figures):
    head = ("UI process, median", "PSS", "RSS", "anonymous", "private dirty", "address space", "threads",
            "script heap threads")
    rows = [(label, f"{v['pss']:.1f} MiB", f"{v['rss']:.1f} MiB", f"{v['anon']:.1f} MiB",
             f"{v['private_dirty']:.1f} MiB", f"{v['vm_size']:.1f} GiB", f"{v['threads']:.0f}",
             ", ".join(v["engine_heap_threads"]) or "none") for label, v in figures.items()]
    widths = [max(len(str(x[i])) for x in rows + [head]) for i in range(len(head))]
    lines = ["  ".join(str(x[i]).ljust(widths[i]) for i in range(len(head))).rstrip() for x in [head] + rows]
    # Each case against the first one of the same program, thread by name (last run of each).
    firsts = {}
    for label, v in figures.items():
        base = firsts.setdefault(label.split(",")[0], (label, v["thread_counts"]))
        extra = grown(base[1], v["thread_counts"])
        if base[0] != label and extra:
            lines.append(f"  threads of '{label}' more than of '{base[0]}': {', '.join(extra)}")
    return "\n".join(lines)


# The print dialog ----------------------------------------------------------------------------
#
# The engine holds window.print() back while the document has a load in flight, a fetch included:
# this page reports through beacons, so that nothing of the benchmark's keeps a load open.
PRINT_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Printing</title></head><body><p>printing</p>
<script>
const report = (data) => navigator.sendBeacon('/report', JSON.stringify(data));
addEventListener('load', () => { report({ event: 'load', at: Date.now() }); setTimeout(() => {
  report({ event: 'printing', at: Date.now() });
  window.print();
}, 500); });
</script></body></html>"""


PRINT_LOOK = 0.05  # s: the longest one look for the dialog takes on a loaded machine


def measure_print(subjects, service, rounds, log):
    """window.print() (the page's Date.now() just before the call) to the toolkit's print dialog
    being mapped on the X server, each program in turn; no print service runs."""
    found = {s.name: [] for s in subjects}
    service.route("/", PRINT_PAGE)
    try:
        for i, s in pairs(subjects, rounds):
            run = Run(s, service)
            try:
                run.launch()
                run.wait_load()
                # Looked for from the load on, half a second before the call: the dialog is seen at
                # the end of the first look that finds it (a look takes some 20 ms).
                deadline = time.time() + 120
                while not run.desktop.windows("^Print$"):
                    if time.time() > deadline:
                        raise TimeoutError(f"no print dialog of the {s.name}")
                seen = time.time()
                printing = service.wait_report(lambda r: r.get("event") == "printing" and r["_received"] >= run.t0,
                                               timeout=60)
                shown = seen - printing["at"] / 1000.0
                found[s.name].append(shown)
                log(f"  run {i + 1} {s.name}: the print dialog {shown:.3f} s after window.print(); {load_average()}")
            finally:
                run.close()
    finally:
        service.routes.pop("/", None)
    return {n: summary(v) for n, v in found.items()}


# Hidden for hours ------------------------------------------------------------------------------

def measure_hidden(program, service, minutes, pairs_of_runs, log):
    """The tree's memory after the given minutes with the window hidden, against a run of the same
    length with it visible; the runs alternate, visible first."""
    out = {}
    for label in ("visible", "hidden", "visible again", "hidden again")[:2 * pairs_of_runs]:
        run = Run(program, service)
        try:
            run.launch()
            run.wait_load()
            run.window()
            time.sleep(max(0.0, run.load_at + MEMORY_AFTER_LOAD - time.time()))
            loaded, _ = memory_sample(run.proc.pid)
            if label.startswith("hidden"):
                run.hide()
            time.sleep(minutes * 60.0)
            total, by_name = memory_sample(run.proc.pid)
            alone = tree_alone(run.proc.pid)
            entry = out.setdefault(label.split()[0], [])
            entry.append({"pss": total["Pss"] / 1024, "anon": total["Anon"] / 1024, "rss": total["Rss"] / 1024,
                          "alone": alone / 1024 if alone is not None else None, "loaded_pss": loaded["Pss"] / 1024,
                          "by_process": {k: round(v / 1024, 1) for k, v in by_name.items()}})
            log(f"  {label}: after load PSS {loaded['Pss'] / 1024:.1f} MiB; after {minutes:g} min PSS "
                f"{total['Pss'] / 1024:.1f} MiB "
                f"({', '.join(f'{k} {v / 1024:.1f}' for k, v in sorted(by_name.items()))}), "
                f"anonymous {total['Anon'] / 1024:.1f} MiB, RSS {total['Rss'] / 1024:.1f} MiB"
                + (f", as if alone {alone / 1024:.1f} MiB" if alone is not None else "") + f"; {load_average()}")
        finally:
            run.close()
    return {"minutes": minutes, **out}


def hidden_report(result):
    head = ("figure", "visible", "hidden", "ratio", "goal", "met")
    rows = []
    for key, name in (("pss", "PSS of the tree"), ("alone", "  as if alone"), ("anon", "  anonymous"),
                      ("rss", "  RSS")):
        v = [statistics.median(r[key] for r in result[k] if r[key] is not None) for k in ("visible", "hidden")
             if all(r[key] is not None for r in result[k])]
        if len(v) < 2:
            continue
        goal = key == "pss"
        rows.append((name, f"{v[0]:.1f} MiB", f"{v[1]:.1f} MiB", f"{v[1] / v[0]:.2f}", "<= 0.90" if goal else "",
                     ("yes" if v[1] <= 0.90 * v[0] else "NO") if goal else ""))
    lines = [f"After {result['minutes']:g} minutes, median of {len(result['visible'])} runs each",
             Table().text(rows, head)]
    last = {k: result[k][-1]["by_process"] for k in ("visible", "hidden")}
    by = {k: ", ".join(f"{name} {v}" for name, v in sorted(last[k].items())) for k in last}
    lines.append(f"PSS MiB by process, last runs: visible {by['visible']}; hidden {by['hidden']}")
    pss = [statistics.median(r["pss"] for r in result[k]) for k in ("visible", "hidden")]
    if pss[1] > 0.90 * pss[0]:
        fell = {k: last["visible"][k] - v for k, v in last["hidden"].items() if k in last["visible"]}
        lines += ["", "What holds back the goal:",
                  f"  hidden: {pss[1]:.1f} MiB, {pss[1] - 0.90 * pss[0]:.1f} MiB over 0.90 x visible; hiding let go of "
                  + ", ".join(f"{k} {v:+.1f}" for k, v in sorted(fell.items(), key=lambda kv: -kv[1]) if abs(v) >= 0.1)
                  + " MiB; the rest is mostly the engine's libraries, which stay mapped, and the anonymous memory "
                    "of a page that keeps running"]
    return "\n".join(lines)


# A slow link ---------------------------------------------------------------------------------
#
# A home server is 20 to 150 ms away, not on loopback. The benchmark puts one in a network namespace
# of its own, behind a link that delays every frame by half the round trip each way: this kernel has
# no netem, so the delay is Debian's vde-wirefilter between two tap devices, in a second namespace of
# the benchmark's own through which the link passes. Only the benchmark's namespaces and the one
# veth end it adds here carry the traffic, and all of it goes when the measurement ends.
#
#   this namespace: veth ----- middle namespace: bridge - tap A = vde_switch - wirefilter - tap B - bridge
#                                                                                      ----- veth: server namespace

SLOW_ADDRESSES = ("10.47.93.1", "10.47.93.2")  # this end, the server's: a /30 of the benchmark's own
CLONE_NEWNET = 0x40000000


def slow_link_tools():
    """What the slow link needs that the machine lacks, or nothing."""
    missing = [tool for tool in ("ip", "vde_switch", "wirefilter") if not shutil.which(tool)]
    if missing:
        return (f"{', '.join(missing)} missing (apt-get install iproute2 vde-switch vde-wirefilter)")
    if os.geteuid() != 0:
        return "network namespaces need root"
    return None


class SlowLink:
    """The namespaces, devices and the two vde processes of one slow link; close() removes them all."""

    def __init__(self, one_way_ms, log):
        tag = f"{os.getpid() % 100000}"
        self.middle, self.server = f"tavori-bench-mid-{tag}", f"tavori-bench-srv-{tag}"
        self.here = f"tvb{tag}h"
        self.tmp = tempfile.mkdtemp(prefix="tavori-bench-link-")
        self.procs = []
        self.log = log
        self.made = []
        try:
            self._make(one_way_ms)
        except BaseException:
            self.close()
            raise

    def _ip(self, *args, ns=None):
        argv = ["ip"] + (["-n", ns] if ns else []) + list(args)
        done = subprocess.run(argv, capture_output=True, text=True, timeout=20)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)}: {done.stderr.strip()}")

    def _make(self, one_way_ms):
        m, srv, tag = self.middle, self.server, self.here[:-1]
        for ns in (m, srv):
            self._ip("netns", "add", ns)
            self.made.append(ns)
        self._ip("link", "add", self.here, "type", "veth", "peer", "name", tag + "m", "netns", m)
        self.made.append(self.here)
        self._ip("link", "add", tag + "s", "type", "veth", "peer", "name", tag + "n", "netns", m, ns=srv)
        for tap, bridge, veth in (("A", "b1", "m"), ("B", "b2", "n")):
            self._ip("tuntap", "add", tag + tap, "mode", "tap", ns=m)
            self._ip("link", "add", tag + bridge, "type", "bridge", ns=m)
            for port in (tag + tap, tag + veth):
                self._ip("link", "set", port, "master", tag + bridge, ns=m)
            for dev in (tag + tap, tag + veth, tag + bridge):
                self._ip("link", "set", dev, "up", ns=m)
        self._ip("addr", "add", SLOW_ADDRESSES[0] + "/30", "dev", self.here)
        self._ip("link", "set", self.here, "up")
        self._ip("addr", "add", SLOW_ADDRESSES[1] + "/30", "dev", tag + "s", ns=srv)
        for dev in (tag + "s", "lo"):
            self._ip("link", "set", dev, "up", ns=srv)
        sock = os.path.join(self.tmp, "switch")
        # Both in the foreground of their own sessions, so that their process ids are ours to end;
        # wirefilter reads commands from its standard input and ends when that closes, so it gets a
        # pipe that stays open until then.
        out = open(os.path.join(self.tmp, "vde.log"), "w")
        self.procs.append(subprocess.Popen(["ip", "netns", "exec", m, "vde_switch", "--hub", "--tap", tag + "A",
                                            "--sock", sock], stdin=subprocess.PIPE, stdout=out, stderr=out,
                                           start_new_session=True))
        wait_until(lambda: os.path.exists(os.path.join(sock, "ctl")) or self.procs[0].poll() is not None,
                   timeout=10, what="the vde switch")
        self.procs.append(subprocess.Popen(["ip", "netns", "exec", m, "wirefilter", "-v", f"{sock}:tap://{tag}B",
                                            "-d", str(one_way_ms)], stdin=subprocess.PIPE, stdout=out, stderr=out,
                                           start_new_session=True))
        if any(p.poll() is not None for p in self.procs):
            raise RuntimeError(f"the vde processes ended: {open(os.path.join(self.tmp, 'vde.log')).read()}")

    def in_server_namespace(self, work):
        """work() run on a thread that has entered the server's namespace: sockets it makes live there."""
        out = {}

        def enter():
            libc = ctypes.CDLL(None, use_errno=True)
            with open(f"/run/netns/{self.server}") as ns:
                if libc.setns(ns.fileno(), CLONE_NEWNET) != 0:
                    out["error"] = OSError(ctypes.get_errno(), "setns")
                    return
            try:
                out["value"] = work()
            except BaseException as e:  # handed to the caller
                out["error"] = e
        thread = threading.Thread(target=enter)
        thread.start()
        thread.join()
        if "error" in out:
            raise out["error"]
        return out["value"]

    def round_trip(self, port, count=5):
        """Median TCP connect time to the server, in seconds: the link's round trip as it is now."""
        times = []
        for _ in range(count):
            t = time.monotonic()
            socket.create_connection((SLOW_ADDRESSES[1], port), timeout=10).close()
            times.append(time.monotonic() - t)
        return statistics.median(times)

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for name in reversed(self.made):
            argv = ["ip", "netns", "del", name] if name.startswith("tavori-bench-") else ["ip", "link", "del", name]
            subprocess.run(argv, capture_output=True, timeout=20)
        shutil.rmtree(self.tmp, ignore_errors=True)


def measure_slow_link(program_argv, reference_argv, one_way_ms, port, rounds, log):
    """Start to the load event with the home server one round trip of 2 x one_way_ms away: the
    program (built for the server's address) against the three references, alternating."""
    link = SlowLink(one_way_ms, log)
    try:
        url = f"http://{SLOW_ADDRESSES[1]}:{port}/"
        service = link.in_server_namespace(lambda: Service(port, host=SLOW_ADDRESSES[1], probe=False,
                                                           cache=False))
        quiet = service.planner().replace("params.get('remind') || 5", "params.get('remind') || 0")
        served = ServedPage(quiet)
        service.route("/", served)
        service.start()
        try:
            rtt = link.round_trip(port)
            log(f"  round trip (TCP connect, median of 5): {rtt * 1000:.1f} ms; {load_average()}")
            homes = tempfile.mkdtemp(prefix="tavori-bench-slow-homes-")
            subjects = [Subject("program", program_argv, "^Tavori$"),
                        Subject(REF, reference_argv + [url], "^Reference$"),
                        Subject(OFF, reference_argv + ["--compositing-off", url], "^Reference$"),
                        Subject(SB, reference_argv + ["--compositing-off", "--sandbox", url], "^Reference$")]
            for s in subjects:
                s.home = os.path.join(homes, s.name)
                s.runtime = os.path.join(homes, s.name + "-runtime")
                os.makedirs(s.home)
                os.makedirs(s.runtime, mode=0o700)
            starts = {s.name: [] for s in subjects}
            asked = {s.name: [] for s in subjects}
            try:
                for i, s in pairs(subjects, rounds + 1):
                    run = Run(s, service)
                    try:
                        run.launch()
                        run.wait_load()
                        start = run.load_at - run.t0
                        at = served.asked_after(run.t0) or start
                        if i == 0:
                            log(f"  warm-up {s.name}: start {start:.3f} s; {load_average()}")
                            continue
                        starts[s.name].append(start)
                        asked[s.name].append(at)
                        log(f"  run {i} {s.name}: start {start:.3f} s (page asked for at {at:.3f} s); "
                            f"{load_average()}")
                    finally:
                        run.close()
            finally:
                shutil.rmtree(homes, ignore_errors=True)
            return {"round_trip": rtt, "one_way_ms": one_way_ms, "start": {n: summary(v) for n, v in starts.items()},
                    "page_asked": {n: summary(v) for n, v in asked.items()}}
        finally:
            service.stop()
    finally:
        link.close()


def slow_link_report(result):
    table = Table()
    s = lambda v: f"{v:.3f} s"  # noqa: E731
    med = lambda figure: tuple(figure[k]["median"] for k in ("program", *REFS))  # noqa: E731
    values = med(result["start"])
    met = values[0] <= 0.97 * values[REFS.index(FAIR) + 1]
    table.row(f"start over the slow link, median of {result['start']['program']['n']}", values, s,
              "<= 0.97 x sandbox", met)
    spread = (f"{result['start'][k]['min']:.3f} / {result['start'][k]['max']:.3f}" for k in ("program", *REFS))
    table.rows.append(("  min / max", *spread, "", "", "", "", ""))
    table.row("  of it until the page was asked for", med(result["page_asked"]), s)
    lines = [f"Round trip to the home server {result['round_trip'] * 1000:.1f} ms "
             f"(wirefilter {result['one_way_ms']} ms each way)", table.text()]
    if not met:
        a = med(result["page_asked"])
        fair = REFS.index(FAIR) + 1
        lines += ["", "What holds back the goal:",
                  f"  start over the slow link: {values[0] - values[fair]:+.3f} s against the sandboxed reference, "
                  f"of which {a[0] - a[fair]:+.3f} s before the page was asked for; the rest is the page's load "
                  f"over the link, which both make the same requests for"]
    return "\n".join(lines)


# Report ------------------------------------------------------------------------------------

REF, OFF, SB = "reference", "reference_off", "reference_sandbox"
REFS = (REF, OFF, SB)
# The fair yardstick: the bare window configured as the program runs its engine, GPU compositing off
# and the page process in the engine's sandbox. The goals are against it.
FAIR = SB


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} cores, {model}, {platform.system()} {platform.release()}"


def load_average():
    """The 1-minute load average, for every figure: other work on the machine moves them all."""
    return f"load {os.getloadavg()[0]:.2f}"


def ratio(p, r):
    return (p / r) if r else float("inf") if p else 1.0


class Table:
    """Rows of figures: the program, each reference, the program's ratio to each, a goal and whether it
    is met."""

    HEAD = ("figure", "program", "ref. default", "ref. no GPU", "ref. no GPU + sandbox", "ratio default",
            "ratio no GPU", "ratio sandbox", "goal", "met")

    def __init__(self):
        self.rows = []

    def row(self, figure, values, fmt, goal="", met=None):
        """values: the program's, then one per reference (None where a reference has none)."""
        p, refs = values[0], values[1:]
        self.rows.append((figure, fmt(p), *(fmt(r) if r is not None else "-" for r in refs),
                          *(f"{ratio(p, r):.2f}" if r is not None else "-" for r in refs),
                          goal, "" if met is None else "yes" if met else "NO"))

    def text(self, rows=None, head=None):
        head = head or self.HEAD
        rows = self.rows if rows is None else rows
        widths = [max(len(str(x[i])) for x in rows + [head]) for i in range(len(head))]
        return "\n".join("  ".join(str(x[i]).ljust(widths[i]) for i in range(len(head))).rstrip()
                         for x in [head] + rows)


def report(results, settings):
    """The table of figures and goals, and below it what holds back each goal that is not met."""
    table, held = Table(), []
    row = table.row
    st, mem, idle, lat = (results[k] for k in ("start", "memory", "idle", "latency"))

    s = lambda v: f"{v:.3f} s"  # noqa: E731
    m = lambda v: f"{v:.1f} MiB"  # noqa: E731
    c = lambda v: f"{v * 1000:.0f} ms"  # noqa: E731
    ms = lambda v: f"{v:.1f} ms"  # noqa: E731
    n = lambda v: f"{v:.0f}"  # noqa: E731
    med = lambda figure: tuple(figure[k]["median"] for k in ("program", *REFS))  # noqa: E731
    fair = REFS.index(FAIR) + 1

    first_launch = results["first_launch"]
    for label, figure, asked in (("start", st, results["page_asked"]),
                                 ("first-launch start", first_launch, first_launch["page_asked"])):
        values = med(figure)
        p, o = values[0], values[fair]
        met = p <= 1.03 * o
        row(f"{label}, median of {figure['program']['n']}", values, s, "<= 1.03 x sandbox", met)
        spread = (f"{figure[k]['min']:.3f} / {figure[k]['max']:.3f}" for k in ("program", *REFS))
        table.rows.append(("  min / max", *spread, "", "", "", "", ""))
        asked_values = med(asked)
        ap, ao = asked_values[0], asked_values[fair]
        row("  of it until the page was asked for", asked_values, s)
        if not met:
            held.append(f"{label}: {p - o:+.3f} s against the sandboxed reference, of which "
                        f"{ap - ao:+.3f} s before the page was asked for (the program's own start) and "
                        f"{(p - ap) - (o - ao):+.3f} s from there to the load event")
    values = med(mem)
    p = values[0]
    row(f"memory PSS, median of {mem['program']['n']}", values, m, "<= 1.00 x sandbox", p <= values[fair])
    for key, label in (("anonymous", "  of it anonymous, median"), ("rss", "  RSS, median")):
        row(label, med(results[key]), m)
    if "alone" in results:
        # What PSS would be with no other program sharing the tree's library pages: steady where
        # PSS moves with whatever else runs.
        a = med(results["alone"])
        row("  PSS as if alone, median", a, m, "<= 1.00 x sandbox", a[0] <= a[fair])
    breakdown = results["memory_by_process"]
    if p > mem[FAIR]["median"]:
        by = ", ".join(f"{k} {v:.1f} (reference {breakdown[FAIR].get(k, 0):.1f})"
                       for k, v in sorted(breakdown["program"].items(), key=lambda kv: -kv[1]))
        held.append(f"memory: {p:.1f} MiB is {p - mem[FAIR]['median']:.1f} MiB over the sandboxed reference; "
                    f"PSS MiB by process in the last run: {by}")
    w = settings["idle_window"]
    # The goals are per minute; a shorter window (--quick) is scaled to a minute.
    cpu_goal = 0.100 * w / 60.0
    ip = idle["program"]
    for label in ("visible", "hidden"):
        value = ip[label]
        row(f"idle CPU, {w:.0f} s {label}", (value, *(idle[k][label] for k in REFS)), c,
            f"<= {cpu_goal * 1000:.0f} ms", value <= cpu_goal)
        if value > cpu_goal:
            held.append(f"idle CPU {label}: {value * 1000:.0f} ms; by process (ms) {fmt_by(ip[f'{label}_by'])}")
    wake_goal = 2 * idle[REF]["visible_wakeups"]
    for label in ("visible", "hidden"):
        value = ip[f"{label}_wakeups"]
        row(f"wakeups in {w:.0f} s {label} (refs: visible)", (value, *(idle[k]["visible_wakeups"] for k in REFS)),
            n, "<= 2 x default visible", value <= wake_goal)
        if value > wake_goal:
            by = ", ".join(f"{k} {v}" for k, v in sorted(ip.get(f"{label}_wakeups_by", {}).items(),
                                                            key=lambda kv: -kv[1]) if v)
            held.append(f"wakeups {label}: {value} against {wake_goal} allowed; by thread: {by}")
    table.rows.append(("  references unmapped", "", *(str(idle[k]["hidden_wakeups"]) for k in REFS),
                       "", "", "", "", ""))
    for label in ("visible", "hidden"):
        v = lat[label]
        for figure, key, goal in ((f"reminder latency {label}, median of {v['n']}", "median", 20),
                                  (f"reminder latency {label}, p95", "p95", 50)):
            row(figure, (v[key], None, None, None), ms, f"<= {goal} ms", v[key] <= goal)
            if v[key] > goal:
                held.append(f"reminder latency {label}: {key} {v[key]:.1f} ms, max {v['max']:.1f} ms, "
                            f"{v['n']} of {v['asked']} arrived")
    pr = results["print"]
    values = med(pr)
    # The dialog is seen at the end of the look that finds it, and a look takes some 20 to 40 ms: a
    # ratio of figures this small says little, so the goal is the reference's time and one look more.
    met = values[0] <= values[fair] + PRINT_LOOK
    row(f"print dialog after window.print(), median of {pr['program']['n']}", values, s,
        f"<= sandbox + {PRINT_LOOK:.2f} s", met)
    if not met:
        held.append(f"print dialog: {values[0]:.3f} s against {values[fair]:.3f} s; "
                    f"slowest {pr['program']['max']:.3f} s")
    lines = [table.text()]
    if held:
        lines += ["", "What holds back the goals not met:"] + [f"  {h}" for h in held]
    return "\n".join(lines)


def close_run(log, report, found, began, json_path):
    """The end of a run of one kind: its report, when and under what load it ended, and the figures
    as JSON where asked for."""
    log("")
    log(report)
    log(f"\n{datetime.date.today().isoformat()}, {machine()}; load average now {os.getloadavg()[0]:.2f}; "
        f"total {round(time.monotonic() - began)} s")
    if json_path:
        with open(json_path, "w") as f:
            json.dump(found, f, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--port", type=int, default=47881)
    parser.add_argument("--quick", action="store_true", help="fewer runs and shorter idle windows")
    parser.add_argument("--json", help="also write the figures here")
    parser.add_argument("--soak", type=float, nargs="?", const=SOAK_MINUTES, metavar="MINUTES",
                        help=f"instead: the program alone through a day in little ({SOAK_MINUTES:.0f} minutes "
                             "unless given; a shorter run does proportionally less)")
    parser.add_argument("--bridge", action="store_true",
                        help="instead: what the bridge's calls cost the UI process")
    parser.add_argument("--slow-link", type=float, nargs="?", const=80.0, metavar="MS",
                        help="instead: start over a link of this round trip (80 ms unless given)")
    parser.add_argument("--slow-program", help="the program built for the slow link's server address")
    parser.add_argument("--hidden", type=float, nargs="?", const=0.0, metavar="MINUTES",
                        help="instead: the tree's memory after this long hidden against visible (10 minutes unless "
                             "given, 2 with --quick)")
    args = parser.parse_args()

    settings = {"warm": 1, "rounds": 3, "idle_window": 15.0, "latency_count": 20, "spacing": 200,
                "print_rounds": 3} if args.quick \
        else {"warm": 2, "rounds": 9, "idle_window": 60.0, "latency_count": 50, "spacing": 200, "print_rounds": 5}
    url = f"http://127.0.0.1:{args.port}/"
    # The soak talks to the page through the home server's probe; the other measurements keep the
    # page free of it.
    service = Service(args.port, probe=bool(args.soak), cache=False)
    # The planner page as served, with its own reminders off, so that they cost neither program.
    page = service.planner()
    quiet = page.replace("params.get('remind') || 5", "params.get('remind') || 0")
    if quiet == page:
        raise SystemExit("bench: the planner page no longer has the reminder switch this benchmark turns off")
    served = ServedPage(quiet)
    service.route("/", served)
    service.start()

    homes = tempfile.mkdtemp(prefix="tavori-bench-homes-")
    program = Subject("program", [os.path.abspath(args.program)], "^Tavori$")
    reference = Subject(REF, [os.path.abspath(args.reference), url], "^Reference$")
    reference_off = Subject(OFF, [os.path.abspath(args.reference), "--compositing-off", url], "^Reference$")
    reference_sandbox = Subject(SB, [os.path.abspath(args.reference), "--compositing-off", "--sandbox", url],
                                "^Reference$")
    for s in (program, reference, reference_off, reference_sandbox):
        s.home = os.path.join(homes, s.name)
        s.runtime = os.path.join(homes, s.name + "-runtime")
        os.makedirs(s.home)
        os.makedirs(s.runtime, mode=0o700)

    began = time.monotonic()
    log = lambda text: print(text, flush=True)  # noqa: E731
    if args.hidden is not None:
        minutes = args.hidden or (2.0 if args.quick else 10.0)
        try:
            log(f"Machine: {machine()}; {load_average()} (1 minute)")
            pairs_of_runs = 2 if args.quick else 1
            log(f"Hidden: the program {minutes:g} minutes visible, then {minutes:g} minutes hidden"
                + (", twice over" if pairs_of_runs == 2 else ""))
            found = {"hidden": measure_hidden(program, service, minutes, pairs_of_runs, log)}
        finally:
            service.stop()
            shutil.rmtree(homes, ignore_errors=True)
        close_run(log, hidden_report(found["hidden"]), found, began, args.json)
        return
    if args.slow_link:
        service.stop()
        shutil.rmtree(homes, ignore_errors=True)
        missing = slow_link_tools()
        if missing:
            raise SystemExit(f"bench: no slow link: {missing}")
        rounds = 3 if args.quick else 9
        log(f"Machine: {machine()}; {load_average()} (1 minute)")
        log(f"Slow link: the home server {args.slow_link:g} ms away (round trip); {rounds} measured runs of "
            "each, alternating, after a warm-up run of each")
        found = measure_slow_link([os.path.abspath(args.slow_program or args.program)],
                                  [os.path.abspath(args.reference)], round(args.slow_link / 2), args.port + 1,
                                  rounds, log)
        close_run(log, slow_link_report(found), {"slow_link": found}, began, args.json)
        return
    if args.soak or args.bridge:
        try:
            log(f"Machine: {machine()}; load average {os.getloadavg()[0]:.2f}")
            if args.soak:
                minutes = args.soak
                counts = {k: max(1, round(v * minutes / SOAK_MINUTES)) for k, v in SOAK_COUNTS.items()}
                log(f"Soak: {minutes:g} minutes; {counts['reload']} reloads, {counts['show']} times hidden and shown, "
                    f"{counts['remind']} reminders, {counts['crash']} page process crashes, {counts['outage']} times "
                    f"the home server gone for {OUTAGE_SECONDS:.0f} s")
                found = {"soak": soak(program, service, minutes, log)}
            else:
                rounds = 2 if args.quick else 3
                log(f"Bridge: {rounds} runs of each case, alternating; the UI process alone, "
                    f"{MEMORY_AFTER_LOAD:.0f} s after load")
                found = {"bridge": measure_bridge(os.path.abspath(args.program), os.path.abspath(args.reference), url,
                                                  service, quiet, rounds, log)}
        finally:
            service.stop()
            shutil.rmtree(homes, ignore_errors=True)
        close_run(log, soak_report(found["soak"]) if args.soak else bridge_report(found["bridge"]), found,
                  began, args.json)
        return
    subjects = [program, reference, reference_off, reference_sandbox]
    loads = []
    try:
        log(f"Machine: {machine()}; load average {os.getloadavg()[0]:.2f}")
        log(f"Start and memory: {settings['warm']} warm-up and {settings['rounds']} measured runs of each, "
            f"alternating; memory {MEMORY_AFTER_LOAD:.0f} s after load")
        figures = measure_start_and_memory(subjects, service, served, settings["warm"], settings["rounds"], log)
        loads.append(os.getloadavg()[0])
        log(f"First launch: {settings['rounds']} runs of each with an empty profile (a new home), alternating")
        figures["first_launch"] = measure_first_launch(subjects, service, served, settings["rounds"], log)
        loads.append(os.getloadavg()[0])
        log(f"Idle: one run of each, from {IDLE_NOT_BEFORE:.0f} s after start (after the program's first update "
            f"check), {settings['idle_window']:.0f} s visible, then from {IDLE_SETTLE:.0f} s after hiding, "
            f"{settings['idle_window']:.0f} s hidden (CPU ms by process)")
        idle = measure_idle([reference, reference_off, reference_sandbox, program], service, settings["idle_window"],
                            log)
        loads.append(os.getloadavg()[0])
        log(f"Reminder latency (program only): {settings['latency_count']} notifications "
            f"{settings['spacing']} ms apart, window visible, then hidden")
        latency = measure_latency(program, service, settings["latency_count"], settings["spacing"], log)
        loads.append(os.getloadavg()[0])
        log(f"Print dialog: {settings['print_rounds']} runs of each, alternating; window.print() to the dialog "
            "on the screen")
        printing = measure_print(subjects, service, settings["print_rounds"], log)
        loads.append(os.getloadavg()[0])
    finally:
        service.stop()
        shutil.rmtree(homes, ignore_errors=True)

    results = {"date": datetime.date.today().isoformat(), "machine": machine(), "settings": settings, **figures,
               "idle": idle, "latency": latency, "print": printing, "load_average": loads,
               "seconds": round(time.monotonic() - began)}
    breakdown = figures["memory_by_process"]
    log("")
    log(f"Memory by process (PSS MiB, last run): program {breakdown['program']}; reference {breakdown[REF]}; "
        f"reference without GPU compositing {breakdown[OFF]}; the same with the sandbox {breakdown[SB]}")
    log("")
    log(report(results, settings))
    log(f"\n{results['date']}, {results['machine']}; {settings['rounds']} measured runs of each for start and "
        f"memory; 1-minute load average after each part {', '.join(f'{x:.2f}' for x in loads)}; "
        f"total {results['seconds']} s")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
