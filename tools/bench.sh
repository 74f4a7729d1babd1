#!/usr/bin/env bash
# Builds Tavori (Release, against the benchmark's own loopback home server) and a bare reference
# program (a window with a web view, nothing else), then measures Tavori and the reference three
# times over (the engine's defaults; GPU compositing off; that and the engine's sandbox, the fair
# yardstick), on the same page: start time, memory, idle CPU visible and hidden, reminder latency
# and the print dialog; and the update path alone: signature checking against minisign, and memory
# during a 100 MiB download. Takes about thirty-five minutes; --quick takes about ten, with fewer
# runs and shorter idle windows. --soak runs the program alone through a day in little (twenty
# minutes unless given: reloads, hiding and showing, reminders, page process crashes, the home
# server going away) and reports its growth. --bridge measures what the page bridge's calls cost the
# UI process. --slow-link measures start with the home server 80 ms (or MS) of round trip away, in
# network namespaces of the benchmark's own (root, and Debian's vde-switch and vde-wirefilter).
# --hidden measures the tree's memory after ten minutes (or MINUTES; two with --quick) hidden
# against visible.
#   tools/bench.sh [--quick] [--json FILE]
#   tools/bench.sh --soak [MINUTES] [--json FILE]
#   tools/bench.sh --bridge [--quick] [--json FILE]
#   tools/bench.sh --slow-link [MS] [--quick] [--json FILE]
#   tools/bench.sh --hidden [MINUTES] [--quick] [--json FILE]
# The build directory is build-bench (or $TAVORI_BENCH_BUILD_DIR); the home server listens on
# 127.0.0.1:$TAVORI_BENCH_PORT (47881 unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
build=${TAVORI_BENCH_BUILD_DIR:-$PWD/build-bench}
port=${TAVORI_BENCH_PORT:-47881}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
TAVORI_URL="http://127.0.0.1:$port" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DTAVORI_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavori_config_program update_bench
mkdir -p "$build/bench"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -o "$build/bench/reference" bench/reference.cpp $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
extra=()
if [[ " $* " == *" --slow-link"* ]]; then
  # The service address is compiled in: the slow link's server has one of its own, in the
  # benchmark's network namespace (bench/bench.py, SLOW_ADDRESSES), on the next port.
  TAVORI_URL="http://10.47.93.2:$((port + 1))" cmake -S . -B "$build-slow" -DCMAKE_BUILD_TYPE=Release \
    -DTAVORI_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build-slow" -j"$(nproc)" --target tavori_config_program
  extra=(--slow-program "$build-slow/tavori")
fi
[[ " $* " == *" --soak"* || " $* " == *" --bridge "* || " $* " == *" --slow-link"* || " $* " == *" --hidden"* ]] ||
  /usr/bin/python3 bench/update_bench.py --tool "$build/update_bench"
exec /usr/bin/python3 bench/bench.py --program "$build/tavori" --reference "$build/bench/reference" --port "$port" \
  "${extra[@]}" "$@"
