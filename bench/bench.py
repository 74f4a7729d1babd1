#!/usr/bin/python3
"""Measures Tavori against the least a program can be that shows the same page.

The reference is a GtkWindow with a WebKitWebView on the default web context and default settings
(bench/reference.cpp). Both load the demo planner page from a loopback home server with caching
off, each run under an X server, session bus and process tree of its own, one program at a time,
alternating so that both see the same load on the machine. Printed for both, with the ratio:

  start    exec to the page's load event (Date.now() in the load handler, same clock)
  memory   PSS of the whole process tree (UI, network and page processes), 10 s after load
  idle     CPU time and wakeups of the whole tree over a window of quiet, visible and hidden
  first    start with an empty profile (a new home, the first run ever)
  latency  a page's web notification to the Notify call arriving at a notification server on the
           bus (the program only: the reference has no bridge)

--soak runs the program alone for half an hour of reminders, hiding, showing and reloads, and
compares the tree's memory, descriptors and threads at 5 minutes and at the end.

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
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Desktop, Service, descendants, wait_until  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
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
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    text = f.read()
            except OSError:
                continue
            sample[int(tid)] = sum(int(line.split()[1]) for line in text.splitlines()
                                   if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
    return sample


def wakeups_between(before, after):
    return sum(n - before.get(tid, 0) for tid, n in after.items())


def memory_sample(root):
    """Sums of smaps_rollup (KiB) over the tree, in total and by process name."""
    total = {"Pss": 0, "Rss": 0, "Private": 0, "Anon": 0}
    by_name = {}
    for pid in [root] + descendants(root):
        try:
            comm = _stat(pid)[0]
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


class Run:
    """One program under its own X server and session bus; ended with everything it started."""

    def __init__(self, subject, service, notifications=False, fresh_home=False):
        self.subject = subject
        self.service = service
        self.tmp = tempfile.mkdtemp(prefix=f"tavori-bench-{subject.name}-")
        self.desktop = Desktop(self.tmp)
        # The home survives the runs of one program, as a user's does; a first launch has a new one.
        self.home = subject.home
        if fresh_home:
            self.home = os.path.join(self.tmp, "first-home")
            os.makedirs(self.home)
        self.env = self.desktop.env(HOME=self.home)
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
    """Both programs in every round, the order turning each round (A B, B A, ...)."""
    for i in range(rounds):
        for s in (subjects if i % 2 == 0 else list(reversed(subjects))):
            yield i, s


def measure_start_and_memory(subjects, service, warm, rounds, log):
    starts = {s.name: [] for s in subjects}
    memory = {s.name: [] for s in subjects}
    private = {s.name: [] for s in subjects}
    rss = {s.name: [] for s in subjects}
    anon = {s.name: [] for s in subjects}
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
                log(f"  warm-up {s.name}: start {start:.3f} s")
                continue
            time.sleep(max(0.0, run.load_at + MEMORY_AFTER_LOAD - time.time()))
            total, by_name = memory_sample(run.proc.pid)
            starts[s.name].append(start)
            memory[s.name].append(total["Pss"] / 1024)
            private[s.name].append(total["Private"] / 1024)
            rss[s.name].append(total["Rss"] / 1024)
            anon[s.name].append(total["Anon"] / 1024)
            breakdown[s.name] = {k: round(v / 1024, 1) for k, v in by_name.items()}
            log(f"  run {i - warm + 1} {s.name}: start {start:.3f} s, PSS {total['Pss'] / 1024:.1f} MiB, "
                f"anonymous {total['Anon'] / 1024:.1f} MiB, RSS {total['Rss'] / 1024:.1f} MiB")
        finally:
            run.close()
    return {"start": {n: summary(v) for n, v in starts.items()},
            "memory": {n: summary(v) for n, v in memory.items()},
            "private": {n: summary(v) for n, v in private.items()},
            "anonymous": {n: summary(v) for n, v in anon.items()},
            "rss": {n: summary(v) for n, v in rss.items()},
            "memory_by_process": breakdown}


def measure_first_launch(subjects, service, rounds, log):
    """Start with an empty profile: a new home directory, the first run ever."""
    starts = {s.name: [] for s in subjects}
    for i, s in pairs(subjects, rounds):
        run = Run(s, service, fresh_home=True)
        try:
            run.launch()
            run.wait_load()
            start = run.load_at - run.t0
            starts[s.name].append(start)
            log(f"  run {i + 1} {s.name}: first-launch start {start:.3f} s")
        finally:
            run.close()
    return {n: summary(v) for n, v in starts.items()}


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
            visible_wakeups = wakeups_between(woken, wakeup_sample(run.proc.pid))
            # Hiding has work of its own (the engine lets go of what it painted): the window of
            # quiet begins once that is done, as after the load.
            run.hide()
            time.sleep(IDLE_SETTLE)
            before, woken = cpu_sample(run.proc.pid), wakeup_sample(run.proc.pid)
            time.sleep(window)
            hidden, hidden_by = cpu_between(before, cpu_sample(run.proc.pid))
            hidden_wakeups = wakeups_between(woken, wakeup_sample(run.proc.pid))
            out[s.name] = {"visible": visible, "hidden": hidden, "visible_by": visible_by, "hidden_by": hidden_by,
                           "visible_wakeups": visible_wakeups, "hidden_wakeups": hidden_wakeups}
            log(f"  {s.name}: visible {visible * 1000:.0f} ms {fmt_by(visible_by)}, {visible_wakeups} wakeups; "
                f"hidden {hidden * 1000:.0f} ms {fmt_by(hidden_by)}, {hidden_wakeups} wakeups")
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
                f"p95 {out[label]['p95']:.1f} ms, max {max(values):.1f} ms")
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


def soak(program, service, minutes, log):
    """A working day in little: a reminder every 10 s, the window hidden and shown every minute, the
    page reloaded every 5 minutes. The tree's PSS, descriptors and threads at 5 minutes and at the end."""
    page = service.planner()
    busy = page.replace("params.get('remind') || 5", "params.get('remind') || 10").replace("600000", "10000")
    if busy == page or "10000" not in busy:
        raise SystemExit("bench: the planner page no longer has the reminder timing the soak changes")
    busy = busy.replace("</body>", "<script>setTimeout(() => location.reload(), 300000);</script></body>", 1)
    service.route("/", busy)
    run = Run(program, service, notifications=True)
    samples = {}
    try:
        run.launch()
        run.wait_load()
        run.window()
        began = time.monotonic()
        marks = {5: "5 min", minutes: "end"}
        minute = 0
        while minute < minutes:
            minute += 1
            # Hidden for the first half of each minute, shown for the second.
            run.hide()
            time.sleep(max(0.0, began + minute * 60 - 30 - time.monotonic()))
            again = subprocess.run(program.argv, env=run.env, cwd=run.home, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=30)
            if again.returncode != 0:
                raise RuntimeError(f"a second launch to show the window ended with {again.returncode}")
            run.window()
            time.sleep(max(0.0, began + minute * 60 - time.monotonic()))
            if run.proc.poll() is not None:
                raise RuntimeError(f"the program ended during the soak (status {run.proc.returncode})")
            if minute in marks:
                total, _ = memory_sample(run.proc.pid)
                fds, threads = tree_counts(run.proc.pid)
                notified = sum(1 for _ in open(run.notify_log)) - 1
                samples[marks[minute]] = {"minute": minute, "pss": total["Pss"] / 1024, "fds": fds,
                                          "threads": threads, "notifications": notified}
                log(f"  {minute} min: PSS {total['Pss'] / 1024:.1f} MiB, {fds} descriptors, {threads} threads, "
                    f"{notified} notifications so far")
            elif minute % 5 == 0:
                log(f"  {minute} min")
    finally:
        run.close()
    return samples


def soak_report(samples):
    first, last = samples["5 min"], samples["end"]
    growth = last["pss"] / first["pss"]
    rows = [("PSS", f"{first['pss']:.1f} MiB", f"{last['pss']:.1f} MiB", f"{growth:.3f}", "<= 1.10 x",
             "yes" if growth <= 1.10 else "NO"),
            ("open descriptors", str(first["fds"]), str(last["fds"]), "", "no growth",
             "yes" if last["fds"] <= first["fds"] else "NO"),
            ("threads", str(first["threads"]), str(last["threads"]), "", "no growth",
             "yes" if last["threads"] <= first["threads"] else "NO")]
    head = ("figure", "at 5 min", f"at {last['minute']} min", "ratio", "goal", "met")
    widths = [max(len(str(x[i])) for x in rows + [head]) for i in range(len(head))]
    return "\n".join("  ".join(str(x[i]).ljust(widths[i]) for i in range(len(head))).rstrip() for x in [head] + rows)


# Report ------------------------------------------------------------------------------------

def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} cores, {model}, {platform.system()} {platform.release()}"


def report(results, settings):
    rows = []
    st, mem, idle, lat = (results[k] for k in ("start", "memory", "idle", "latency"))

    def row(figure, program, reference, goal, met, unit_fmt):
        ratio = (program / reference) if reference else float("inf") if program else 1.0
        rows.append((figure, unit_fmt(program), unit_fmt(reference) if reference is not None else "-",
                     f"{ratio:.2f}" if reference is not None else "-", goal, "yes" if met else "NO"))

    s = lambda v: f"{v:.3f} s"  # noqa: E731
    m = lambda v: f"{v:.1f} MiB"  # noqa: E731
    c = lambda v: f"{v * 1000:.0f} ms"  # noqa: E731
    ms = lambda v: f"{v:.1f} ms"  # noqa: E731
    p, r = st["program"], st["reference"]
    row(f"start, median of {p['n']}", p["median"], r["median"], "<= 1.05 x ref",
        p["median"] <= 1.05 * r["median"], s)
    rows.append(("  min / max", f"{p['min']:.3f} / {p['max']:.3f}", f"{r['min']:.3f} / {r['max']:.3f}", "", "", ""))
    p, r = results["first_launch"]["program"], results["first_launch"]["reference"]
    row(f"first-launch start, median of {p['n']}", p["median"], r["median"], "<= 1.05 x ref",
        p["median"] <= 1.05 * r["median"], s)
    p, r = mem["program"], mem["reference"]
    row(f"memory PSS, median of {p['n']}", p["median"], r["median"], "<= 0.75 x ref",
        p["median"] <= 0.75 * r["median"], m)
    for key, label in (("anonymous", "  of it anonymous, median"), ("rss", "  RSS, median")):
        pp, pr = results[key]["program"], results[key]["reference"]
        rows.append((label, m(pp["median"]), m(pr["median"]), f"{pp['median'] / pr['median']:.2f}", "", ""))
    w = settings["idle_window"]
    p, r = idle["program"], idle["reference"]
    # The goals are per minute; a shorter window (--quick) is scaled to a minute.
    per_minute = 60.0 / w
    cpu_goal = 0.100 / per_minute
    row(f"idle CPU, {w:.0f} s visible", p["visible"], r["visible"], f"<= {cpu_goal * 1000:.0f} ms",
        p["visible"] <= cpu_goal, c)
    row(f"idle CPU, {w:.0f} s hidden (ref: visible)", p["hidden"], r["visible"], f"<= {cpu_goal * 1000:.0f} ms",
        p["hidden"] <= cpu_goal, c)
    rows.append(("  reference unmapped", "", c(r["hidden"]), "", "", ""))
    wake_goal = 2 * r["visible_wakeups"]
    for label in ("visible", "hidden"):
        n = p[f"{label}_wakeups"]
        rows.append((f"wakeups in {w:.0f} s {label} (ref: visible)", str(n), str(r["visible_wakeups"]),
                     f"{n / max(1, r['visible_wakeups']):.2f}", "<= 2 x ref visible", "yes" if n <= wake_goal else "NO"))
    rows.append(("  reference unmapped", "", str(r["hidden_wakeups"]), "", "", ""))
    for label in ("visible", "hidden"):
        v = lat[label]
        row(f"reminder latency {label}, median of {v['n']}", v["median"], None, "<= 20 ms", v["median"] <= 20, ms)
        row(f"reminder latency {label}, p95", v["p95"], None, "<= 50 ms", v["p95"] <= 50, ms)
    widths = [max(len(str(x[i])) for x in rows + [HEAD]) for i in range(len(HEAD))]
    lines = ["  ".join(str(x[i]).ljust(widths[i]) for i in range(len(HEAD))).rstrip() for x in [HEAD] + rows]
    return "\n".join(lines)


HEAD = ("figure", "program", "reference", "ratio", "goal", "met")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--port", type=int, default=47881)
    parser.add_argument("--quick", action="store_true", help="fewer runs and shorter idle windows")
    parser.add_argument("--json", help="also write the figures here")
    parser.add_argument("--soak", type=float, nargs="?", const=30.0, metavar="MINUTES",
                        help="instead: the program alone for a working day in little (30 minutes unless given)")
    args = parser.parse_args()

    settings = {"warm": 1, "rounds": 3, "idle_window": 15.0, "latency_count": 20, "spacing": 200} if args.quick \
        else {"warm": 2, "rounds": 7, "idle_window": 60.0, "latency_count": 50, "spacing": 200}
    url = f"http://127.0.0.1:{args.port}/"
    service = Service(args.port, probe=False, cache=False)
    # The planner page as served, with its own reminders off, so that they cost neither program.
    page = service.planner()
    quiet = page.replace("params.get('remind') || 5", "params.get('remind') || 0")
    if quiet == page:
        raise SystemExit("bench: the planner page no longer has the reminder switch this benchmark turns off")
    service.route("/", quiet)
    service.start()

    homes = tempfile.mkdtemp(prefix="tavori-bench-homes-")
    program = Subject("program", [os.path.abspath(args.program)], "^Tavori$")
    reference = Subject("reference", [os.path.abspath(args.reference), url], "^Reference$")
    for s in (program, reference):
        s.home = os.path.join(homes, s.name)
        os.makedirs(s.home)

    began = time.monotonic()
    log = lambda text: print(text, flush=True)  # noqa: E731
    if args.soak:
        minutes = max(6, round(args.soak))
        try:
            log(f"Machine: {machine()}; load average {os.getloadavg()[0]:.2f}")
            log(f"Soak: {minutes} minutes, a reminder every 10 s, hidden and shown every minute, "
                "a reload every 5 minutes")
            samples = soak(program, service, minutes, log)
        finally:
            service.stop()
            shutil.rmtree(homes, ignore_errors=True)
        log("")
        log(soak_report(samples))
        log(f"\n{datetime.date.today().isoformat()}, {machine()}; total {round(time.monotonic() - began)} s")
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"soak": samples}, f, indent=1)
        return
    try:
        log(f"Machine: {machine()}; load average {os.getloadavg()[0]:.2f}")
        log(f"Start and memory: {settings['warm']} warm-up and {settings['rounds']} measured runs of each, "
            f"alternating; memory {MEMORY_AFTER_LOAD:.0f} s after load")
        figures = measure_start_and_memory(
            [program, reference], service, settings["warm"], settings["rounds"], log)
        log(f"First launch: {settings['rounds']} runs of each with an empty profile (a new home), alternating")
        figures["first_launch"] = measure_first_launch([program, reference], service, settings["rounds"], log)
        log(f"Idle: one run of each, from {IDLE_NOT_BEFORE:.0f} s after start (after the program's first update "
            f"check), {settings['idle_window']:.0f} s visible, then from {IDLE_SETTLE:.0f} s after hiding, "
            f"{settings['idle_window']:.0f} s hidden (CPU ms by process)")
        idle = measure_idle([reference, program], service, settings["idle_window"], log)
        log(f"Reminder latency (program only): {settings['latency_count']} notifications "
            f"{settings['spacing']} ms apart, window visible, then hidden")
        latency = measure_latency(program, service, settings["latency_count"], settings["spacing"], log)
    finally:
        service.stop()
        shutil.rmtree(homes, ignore_errors=True)

    results = {"date": datetime.date.today().isoformat(), "machine": machine(), "settings": settings, **figures,
               "idle": idle, "latency": latency, "seconds": round(time.monotonic() - began)}
    breakdown = figures["memory_by_process"]
    log("")
    log(f"Memory by process (PSS MiB, last run): program {breakdown['program']}; reference {breakdown['reference']}")
    log("")
    log(report(results, settings))
    log(f"\n{results['date']}, {results['machine']}; {settings['rounds']} measured runs of each for start and "
        f"memory; total {results['seconds']} s")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
