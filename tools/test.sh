#!/usr/bin/env bash
# Builds everything and runs every test: unit tests (also under ASan and UBSan), the fuzz targets
# once over their corpora, then the end-to-end tests against the real program under Xvfb, and a quick
# subset of them once more against the program built with ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
build=${TAVORI_BUILD_DIR:-$PWD/build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -L unit)
# Every fuzz target once over its corpus: earlier findings must stay fixed.
tools/fuzz.sh --corpus-only
TAVORI_BUILD_DIR="$build" /usr/bin/python3 -m pytest -q -rs -p no:cacheprovider tests/e2e "$@"
# The whole program once more under AddressSanitizer and UndefinedBehaviorSanitizer, through a quick
# subset of the end-to-end tests: start-up and hand-off, the tray, notifications and the page bridge
# (tests/e2e/harness.py: TAVORI_SANITIZED). Each program is ended by the quit path and a test fails on
# any report of the sanitizers, leaks found at exit included. Skipped when the run was narrowed by
# arguments.
if [ $# -eq 0 ]; then
  cmake --build "$build" --target sanitized_programs -j"$(nproc)"
  TAVORI_SANITIZED=1 TAVORI_BUILD_DIR="$build" /usr/bin/python3 -m pytest -q -rs -p no:cacheprovider \
    tests/e2e/test_single_instance.py tests/e2e/test_tray.py tests/e2e/test_page_commands.py \
    tests/e2e/test_bridge_answers.py
fi
