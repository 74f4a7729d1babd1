#!/usr/bin/python3
"""What starting from the AppImage costs: the AppImage against the same program from the build tree.

Start is measured as in bench.py: exec to the page's load event (the page's Date.now() in its load
handler, same clock), each run under its own X server and session bus, one program at a time, the
two alternating (A B, B A, ...), a home directory of each kept across its runs as a user's is. The
AppImage mounts its image with FUSE on every start, as it does for users. Run through
tools/bench-packages.sh, which builds both first.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bench import Run, Service, Subject, pairs  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the program in the build tree")
    parser.add_argument("--appimage", required=True)
    parser.add_argument("--port", type=int, required=True, help="the port both were built for")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warm", type=int, default=1)
    args = parser.parse_args()

    service = Service(args.port, probe=False, cache=False)
    service.start()
    homes = tempfile.mkdtemp(prefix="tavori-bench-appimage-")
    subjects = [Subject("program", [os.path.abspath(args.program)], "^Tavori$"),
                Subject("appimage", [os.path.abspath(args.appimage)], "^Tavori$")]
    starts = {s.name: [] for s in subjects}
    try:
        for s in subjects:
            s.home = os.path.join(homes, s.name)
            os.makedirs(s.home)
        for i, s in pairs(subjects, args.warm + args.runs):
            run = Run(s, service)
            try:
                run.launch()
                load = run.wait_load()
                if not load.get("desktop"):
                    raise SystemExit(f"bench: the {s.name} loaded the page without the desktop bridge")
                start = run.load_at - run.t0
                label = "warm-up" if i < args.warm else f"run {i - args.warm + 1}"
                print(f"  {label} {s.name}: start {start:.3f} s", flush=True)
                if i >= args.warm:
                    starts[s.name].append(start)
            finally:
                run.close()
    finally:
        service.stop()
        shutil.rmtree(homes, ignore_errors=True)

    program, appimage = (statistics.median(starts[n]) for n in ("program", "appimage"))
    print(f"start, median of {args.runs}: program from the build tree {program:.3f} s "
          f"({min(starts['program']):.3f}-{max(starts['program']):.3f}), AppImage {appimage:.3f} s "
          f"({min(starts['appimage']):.3f}-{max(starts['appimage']):.3f}); the AppImage costs "
          f"{(appimage - program) * 1000:+.0f} ms")


if __name__ == "__main__":
    main()
