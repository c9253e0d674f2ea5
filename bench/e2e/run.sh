#!/usr/bin/env bash
# End-to-end rate of the real viewer over loopback, side by side with the independent npm client on the same
# recorded MarketDepthL2 stream (see e2e.js). Run by hand, not by CI.
# Environment: FRAMES (default 1000000), REPS (default 5), VIEWER (default <BUILD_DIR>/src/app/vantrel),
# BUILD_DIR (default <repo>/build-rel, configured RelWithDebInfo when new).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build-rel}
viewer=${VIEWER:-$build/src/app/vantrel}
# shellcheck source=bench/lib/stream.sh
source "$repo/bench/lib/stream.sh"

stream_npm_ci
if [ -z "${VIEWER:-}" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORIEL_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target vantrel >/dev/null
fi

stream_record
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (before), $(date -u +%Y-%m-%dT%H:%MZ)"
xvfb-run -a -s "-screen 0 1280x800x24" node "$here/e2e.js" "$viewer" "$tmp" "$reps"
echo "machine load average $(cut -d' ' -f1-3 /proc/loadavg) (after)"
