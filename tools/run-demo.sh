#!/usr/bin/env bash
# Builds Tavori against the bundled demo home server and starts both. Without a display it runs
# under Xvfb for a few seconds and saves a screenshot to build-demo/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
port=47831
TAVORI_URL="http://127.0.0.1:$port" cmake -S . -B build-demo -DTAVORI_BUILD_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target tavori_config_program

/usr/bin/python3 demo/server.py --port "$port" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
sleep 0.5

if [ -n "${DISPLAY:-}" ]; then
  build-demo/tavori "$@"
else
  exec 3>build-demo/display.txt
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null &
  xvfb=$!
  trap 'kill $server $xvfb 2>/dev/null || true' EXIT
  # Xvfb writes its display number once it accepts clients.
  for _ in $(seq 100); do [ -s build-demo/display.txt ] && break; sleep 0.1; done
  export DISPLAY=":$(cat build-demo/display.txt)"
  echo "No display: running under Xvfb on $DISPLAY"
  dbus-run-session -- bash -c '
    build-demo/tavori "$@" & app=$!
    sleep 8
    import -window root build-demo/screenshot.png
    kill $app; wait $app 2>/dev/null || true' bash "$@"
  echo "Saved build-demo/screenshot.png"
fi
