#!/usr/bin/env bash
# Builds everything and runs every test: unit tests (also under ASan and UBSan), the fuzz targets
# once over their corpora, then the end-to-end tests against the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
build=${TAVORI_BUILD_DIR:-$PWD/build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -L unit)
# Every fuzz target once over its corpus: earlier findings must stay fixed.
tools/fuzz.sh --corpus-only
TAVORI_BUILD_DIR="$build" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e "$@"
