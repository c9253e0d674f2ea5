#!/usr/bin/env bash
# Side-by-side decode rate of one recorded MarketDepthL2 stream: our wire code against an independent client
# from npm. Run by hand, not by CI.
# Environment: FRAMES (default 1000000), REPS (default 5), BUILD_DIR (default <repo>/build-compare),
# BUILD_TYPE (default Release, used when the build folder is first configured).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build-compare}
# shellcheck source=bench/lib/stream.sh
source "$repo/bench/lib/stream.sh"

theirs_ok=1
if ! stream_npm_ci; then
  echo "run.sh: npm ci failed; only our side is measured" >&2
  theirs_ok=0
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
    -DORIEL_BUILD_GUI=OFF -DORIEL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target decode_ours >/dev/null

stream_record
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (before), node $(node --version)"

"$build/bench/decode_compare/decode_ours" "$tmp" "$reps" | tee "$tmp/ours.txt"
ours=$(awk '/^ours median:/ {print $3}' "$tmp/ours.txt")

theirs=""
if [ "$theirs_ok" = 1 ]; then
  if node "$here/decode_theirs.js" "$tmp" "$reps" | tee "$tmp/theirs.txt"; then
    theirs=$(awk '/^theirs median:/ {print $3}' "$tmp/theirs.txt")
  else
    echo "run.sh: the independent client's run failed; only our side is measured" >&2
  fi
fi

echo "load average $(cut -d' ' -f1-3 /proc/loadavg) (after)"
echo "ours:   $ours messages/s (in-memory bytes, 64 KiB reads)"
if [ -n "$theirs" ]; then
  echo "theirs: $theirs messages/s (over 127.0.0.1 from the fake gateway)"
  awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "ratio ours/theirs: %.2f\n", o / t }'
else
  echo "theirs: not measured"
  exit 1
fi
