#!/usr/bin/env bash
# Builds the packages as tools/package.sh does (Release, for a loopback home server and a throwaway
# publisher key) and reports their sizes and what starting from the AppImage costs against the same
# program started from the build tree: median of 5 starts of each, the same page.
#   tools/bench-packages.sh [--runs N]
# The build tree is build-release (or $TAVORI_PACKAGE_BUILD_DIR), the packages go to its bench-dist,
# and the home server listens on 127.0.0.1:$TAVORI_BENCH_PORT (47891 unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAVORI_PACKAGE_BUILD_DIR:-$PWD/build-release}
port=${TAVORI_BENCH_PORT:-47891}
keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT
minisign -G -W -p "$keys/publisher.pub" -s "$keys/publisher.key" >/dev/null
mapfile -t packages < <(TAVORI_URL="http://127.0.0.1:$port/" TAVORI_PUBKEY=$(base64 -w0 "$keys/publisher.pub") \
  tools/package.sh --version 1.4.0 --out "$build/bench-dist" --build-dir "$build")
rpm=${packages[-3]}
deb=${packages[-2]}
appimage=${packages[-1]}
runtime=$(stat -c %s "$build/tavori-appimage-runtime")
echo "Sizes:"
echo "  $(basename "$deb"): $(stat -c %s "$deb") bytes; installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "  $(basename "$rpm"): $(stat -c %s "$rpm") bytes"
echo "  $(basename "$appimage"): $(stat -c %s "$appimage") bytes (runtime $runtime, image $(($(stat -c %s "$appimage") - runtime)))"
echo "Start:"
exec /usr/bin/python3 bench/appimage_start.py --program "$build/package/tavori" --appimage "$appimage" \
  --port "$port" "$@"
