#!/usr/bin/env bash
# How much of the window the viewer repaints per frame, with accelerated compositing off: WebKit hands
# every frame to the main process in a fresh shared-memory buffer the size of the frame's damaged
# bounds, so the sizes of those buffers (traced in the web process) are the repainted areas.
# Run by hand, not by CI; needs strace and permission to trace one's own processes.
#
# Usage: bench/cost/frames.sh [--rate ROWS/S] [--trades TRADES/S] [--settle S] [--window S] [--port P]
#                             [--build DIR] [--viewer VANTREL]
#   default: 200 rows/s, 2 trades/s, 12 s settle, 5 s window, port 33401, DIR/src/app/vantrel on ABAT.
#   Prints the most frequent buffer sizes as width-independent pixel counts (bytes / 4), frames per
#   second and the mean area per frame.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

# shellcheck source=bench/lib/viewer.sh
source "$repo/bench/lib/viewer.sh"

orig_args=("$@")
rate=200 trades=2 settle=12 window=5 port=33401 build=$repo/build viewer=""
while [ $# -gt 0 ]; do
  case "$1" in
    --viewer) viewer=$2; shift 2 ;;
    *) viewer_bench_option "$1" "${2-}" || { echo "frames.sh: unknown option $1" >&2; exit 2; }; shift 2 ;;
  esac
done
[ -n "$viewer" ] || viewer=$build/src/app/vantrel
sim=$build/tools/sim_gateway/sim_gateway
[ -x "$sim" ] || { echo "frames.sh: no $sim (build the target sim_gateway)" >&2; exit 2; }
command -v strace >/dev/null || { echo "frames.sh: needs strace" >&2; exit 2; }

viewer_in_display "$0" ${orig_args[@]+"${orig_args[@]}"}
viewer_workdir

viewer_sim_start "$sim" "$port" --rate "$rate" --trades-per-sec "$trades"
viewer_start "$viewer" "$port" ABAT
web=$(viewer_web_pid 15) || { echo "frames.sh: no web process" >&2; exit 1; }
sleep "$settle"
timeout "$window" strace -f -qq -e trace=ftruncate -p "$web" -o "$VIEWER_LOG_DIR/trace" 2>/dev/null || true

echo "load: $rate depth rows/s, $trades trades/s; settle ${settle} s, window ${window} s; window 760 x 450 = 342000 px"
grep ftruncate "$VIEWER_LOG_DIR/trace" | sed 's/.*, \([0-9]*\)).*/\1/' | sort -n | uniq -c | sort -rn |
  awk -v secs="$window" '
    { n += $1; s += $1 * $2; if (NR <= 6) printf "  %5d x %8d px\n", $1, $2 / 4 }
    END { if (n) printf "%.1f frames/s, mean %.0f px per frame, %.2f Mpx/s\n", n / secs, s / n / 4, s / 4 / secs / 1e6 }'
