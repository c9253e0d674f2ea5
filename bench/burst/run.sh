#!/usr/bin/env bash
# The trade burst: the real viewer in a virtual display against burst_gateway, which sends tick-by-tick trades
# back to back for a while beside live depth. Per run: the main process's resident memory before the burst
# (median of its samples over the 3 s before) and its peak from the burst's start until 5 s after its end; two
# screenshots 1.5 s apart mid-burst (they must differ: the window repaints); after the burst, whether the viewer
# is alive and still repaints (two more screenshots 1.5 s apart, the depth still moving). Variants run
# interleaved (run 1 of each, then run 2 of each, ...). Run by hand, not by CI.
#
# Usage: bench/burst/run.sh [--runs N] [--before S] [--burst S] [--rate ROWS/S] [--port P] [--build DIR]
#                           [--shots DIR] [--variant LABEL=VIEWER]...
#   default: one variant "current" = DIR/src/app/vantrel; 3 runs, 10 s before, a 15 s burst, 200 depth rows/s,
#   port 33501, build folder <repo>/build. --shots keeps the screenshots there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

# shellcheck source=bench/lib/viewer.sh
source "$repo/bench/lib/viewer.sh"

orig_args=("$@")
runs=3 before=10 burst=15 rate=200 port=33501 build=$repo/build shots=""
variants=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    --burst) burst=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --variant) variants+=("$2"); shift 2 ;;
    *) viewer_bench_option "$1" "${2-}" || { echo "run.sh: unknown option $1" >&2; exit 2; }; shift 2 ;;
  esac
done
[ ${#variants[@]} -gt 0 ] || variants=("current=$build/src/app/vantrel")
gateway=$build/bench/burst/burst_gateway
[ -x "$gateway" ] || { echo "run.sh: no $gateway (build the target burst_gateway)" >&2; exit 2; }
for tool in import compare; do
  command -v "$tool" >/dev/null || { echo "run.sh: needs ImageMagick's $tool (scripts/setup installs it)" >&2; exit 2; }
done

viewer_in_display "$0" ${orig_args[@]+"${orig_args[@]}"}
viewer_workdir  # the RSS sampler ends with the viewer it samples
[ -n "$shots" ] || shots=$VIEWER_LOG_DIR/shots
mkdir -p "$shots"
SAMPLER_PID=""

# Without a window manager the window sits at the screen's top left: its ladder (below the top of book) and
# footer, the part only depth-updates change.
LADDER=520x300+0+150

# measure <label> <viewer> <run>: prints "before_mib peak_mib growth_mib mid_px ladder_px after_px alive trades
# secs".
measure() {
  local label=$1 bin=$2 run=$3
  viewer_sim_start "$gateway" "$port" --rate "$rate" --before "$before" --burst "$burst" || return 1
  viewer_start "$bin" "$port" ABAT
  local samples=$VIEWER_LOG_DIR/rss.$label.$run
  proc_sample_rss "$VIEWER_PID" "$samples" &
  SAMPLER_PID=$!
  if ! viewer_sim_wait_log "burst start" $((before + 30)); then
    echo "run.sh: $label run $run: the burst did not start" >&2
    kill "$SAMPLER_PID" 2>/dev/null || true; SAMPLER_PID=""
    viewer_stop; viewer_sim_stop
    return 1
  fi
  local t_start t_end
  t_start=$(viewer_now)
  local prefix=$shots/$label.$run
  sleep "$(awk -v b="$burst" 'BEGIN { print b / 2 - 0.75 }')"
  import -window root "$prefix.mid1.png"
  sleep 1.5
  import -window root "$prefix.mid2.png"
  viewer_sim_wait_log "burst end" $((burst + 60)) || echo "run.sh: $label run $run: no end of the burst in the log" >&2
  t_end=$(viewer_now)
  sleep 5
  local alive=no
  kill -0 "$VIEWER_PID" 2>/dev/null && alive=yes
  import -window root "$prefix.after1.png"
  sleep 1.5
  import -window root "$prefix.after2.png"
  kill "$SAMPLER_PID" 2>/dev/null || true
  wait "$SAMPLER_PID" 2>/dev/null || true
  SAMPLER_PID=""
  local line trades secs
  line=$(viewer_sim_log | grep "burst end" | tail -1)
  trades=$(echo "$line" | awk '{ print $4 }')
  secs=$(echo "$line" | awk '{ print $7 }')
  viewer_stop
  viewer_sim_stop
  local mid ladder after
  mid=$(shots_differing "$prefix.mid1.png" "$prefix.mid2.png")
  ladder=$(shots_differing "$prefix.mid1.png" "$prefix.mid2.png" "$LADDER")
  after=$(shots_differing "$prefix.after1.png" "$prefix.after2.png")
  awk -v t0="$t_start" -v t1="$t_end" -v mid="$mid" -v ladder="$ladder" -v after="$after" -v alive="$alive" \
    -v trades="${trades:-0}" -v secs="${secs:-0}" '
    $1 >= t0 - 3 && $1 < t0 { pre[++np] = $2 }
    $1 >= t0 && $1 <= t1 + 5 && $2 > peak { peak = $2 }
    END {
      for (i = 1; i <= np; i++) for (j = i + 1; j <= np; j++) if (pre[j] < pre[i]) { t = pre[i]; pre[i] = pre[j]; pre[j] = t }
      b = np % 2 ? pre[(np + 1) / 2] : (pre[np / 2] + pre[np / 2 + 1]) / 2
      printf "%.1f %.1f %.1f %d %d %d %s %d %s\n", b / 1024, peak / 1024, (peak - b) / 1024, mid, ladder, after, alive,
        trades, secs
    }' "$samples"
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (before), $(date -u +%Y-%m-%dT%H:%MZ)"
echo "burst: ${burst} s of back-to-back trades after ${before} s at 2 trades/s, beside $rate depth rows/s; viewer ABAT"
results=$VIEWER_LOG_DIR/results
: >"$results"
printf "%-10s %4s %10s %9s %10s %9s %9s %9s %6s %10s %9s\n" variant run "before MiB" "peak MiB" "growth MiB" \
  "mid px" "ladder px" "after px" alive trades "trades/s"
for ((r = 1; r <= runs; r++)); do
  for v in "${variants[@]}"; do
    label=${v%%=*}
    bin=${v#*=}
    if out=$(measure "$label" "$bin" "$r"); then
      read -r b p g m l a alive trades secs <<<"$out"
      printf "%-10s %4d %10s %9s %10s %9s %9s %9s %6s %10s %9.0f\n" "$label" "$r" "$b" "$p" "$g" "$m" "$l" "$a" "$alive" \
        "$trades" "$(awk -v t="$trades" -v s="$secs" 'BEGIN { print (s > 0 ? t / s : 0) }')"
      echo "$label $out" >>"$results"
    fi
  done
done
echo "machine load average $(cut -d' ' -f1-3 /proc/loadavg) (after)"
echo "medians:"
awk '
  function med(l, k,   n, i, j, t, a) {
    n = cnt[l]
    for (i = 1; i <= n; i++) a[i] = v[l, i, k]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  {
    l = $1
    if (!(l in cnt)) order[++nl] = l
    c = ++cnt[l]
    for (k = 2; k <= 10; k++) v[l, c, k] = $k
    if ($5 > 0) repaint[l]++
    if ($6 > 0) ladder[l]++
    if ($8 == "yes") alive[l]++
  }
  END {
    for (i = 1; i <= nl; i++) {
      l = order[i]
      printf "  %-10s before %.1f MiB, peak %.1f MiB, growth %.1f MiB; repainted mid-burst %d/%d, its ladder %d/%d; alive after %d/%d; %d trades, %.0f/s\n",
        l, med(l, 2), med(l, 3), med(l, 4), repaint[l], cnt[l], ladder[l], cnt[l], alive[l], cnt[l], med(l, 9),
        med(l, 9) / (med(l, 10) > 0 ? med(l, 10) : 1)
    }
  }' "$results"
[ "$shots" = "$VIEWER_LOG_DIR/shots" ] || echo "screenshots: $shots"
