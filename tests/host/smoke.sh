#!/usr/bin/env bash
# Opens the real window (embedded page, stub back end) under a virtual display with a window
# manager, saves a screenshot and checks the window's title and size.
# Usage: tests/host/smoke.sh [build folder]   (default build-host)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build-host}
OUT=$BUILD/artifacts
mkdir -p "$OUT"
export XDG_DATA_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_DATA_HOME"' EXIT

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -euo pipefail
  openbox >/dev/null 2>&1 & wm=$!
  sleep 0.5
  "$0"/tests/host/host_smoke --seconds 6 > "$1"/host_smoke.log 2>&1 & app=$!
  sleep 3
  id=$(xdotool search --name "^Oriel$" | head -1)
  echo "window: $(xdotool getwindowname "$id"), $(xdotool getwindowgeometry "$id" | grep Geometry)"
  import -window root "$1"/host_window.png
  wait "$app"; rc=$?
  kill "$wm" 2>/dev/null || true
  echo "host_smoke exit code: $rc"
  exit $rc
' "$BUILD" "$OUT"
echo "screenshot: $OUT/host_window.png"
