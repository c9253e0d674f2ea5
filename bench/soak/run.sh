#!/usr/bin/env bash
# The soak: the real viewer under Xvfb against sim_gateway for SOAK_MINUTES at a steady load, sampling the
# resident memory and CPU of the viewer's main process and of its web process. Run by hand, not by CI.
# Environment: BUILD_DIR (default <repo>/build), SOAK_MINUTES (30), WARMUP_MINUTES (3), SAMPLE_SECONDS (30),
# RATE (depth rows/s, 5000), TRADES (trades/s, 50), PORT (32401), SYMBOL (SOAK), OUT (samples file).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build}
minutes=${SOAK_MINUTES:-30}
warmup=${WARMUP_MINUTES:-3}
every=${SAMPLE_SECONDS:-30}
rate=${RATE:-5000}
trades=${TRADES:-50}
port=${PORT:-32401}
symbol=${SYMBOL:-SOAK}
out=${OUT:-$(mktemp)}

viewer=$build/src/app/vantrel
sim=$build/tools/sim_gateway/sim_gateway
for f in "$viewer" "$sim"; do
  [ -x "$f" ] || { echo "soak: $f is missing (build it first)" >&2; exit 1; }
done

# shellcheck source=bench/lib/viewer.sh
source "$repo/bench/lib/viewer.sh"
viewer_in_display "$0"
viewer_workdir

viewer_sim_start "$sim" "$port" --rate "$rate" --trades-per-sec "$trades"
# viewer_start gives the viewer a data folder of its own, so that a soak neither reads nor leaves the user's.
viewer_start "$viewer" "$port" "$symbol"
vpid=$VIEWER_PID
viewer_log=$VIEWER_LOG_DIR/vantrel.$port.log

tck=$(getconf CLK_TCK)
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
cpu_ticks() { proc_cpu_ticks "$1" 2>/dev/null || echo 0; }
web_pid() { viewer_web_pid 0 || true; }  # the viewer's child that renders the page, if there is one yet

echo "soak: $minutes min at $rate rows/s and $trades trades/s, load average $(cut -d' ' -f1-3 /proc/loadavg)" \
  "(before), $(date -u +%Y-%m-%dT%H:%MZ); samples in $out"
echo "t_s main_rss_kb main_cpu_s web_rss_kb web_cpu_s" | tee "$out"
start=$(date +%s)
end=$((start + minutes * 60))
while :; do
  now=$(date +%s)
  kill -0 "$vpid" 2>/dev/null || { echo "soak: the viewer ended early" >&2; tail -5 "$viewer_log" >&2; exit 1; }
  wp=$(web_pid)
  if [ -z "$wp" ] && [ $((now - start)) -ge 20 ]; then
    # WebKit does not bring a crashed web process back: the page is gone and the figures would lie.
    echo "soak: the web process ended at $((now - start)) s" >&2; exit 1
  fi
  awk -v t=$((now - start)) -v mr="$(rss_kb "$vpid")" -v mc="$(cpu_ticks "$vpid")" \
    -v wr="$([ -n "$wp" ] && rss_kb "$wp" || echo 0)" -v wc="$([ -n "$wp" ] && cpu_ticks "$wp" || echo 0)" \
    -v tck="$tck" 'BEGIN { printf "%d %d %.1f %d %.1f\n", t, mr, mc / tck, wr, wc / tck }' | tee -a "$out"
  [ "$now" -ge "$end" ] && break
  sleep "$every"
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) (after)"
grep -c 'Connected to IBKR' "$viewer_log" >/dev/null || echo "soak: the viewer never connected" >&2

# After the warm-up: growth (last minus first sample), least-squares slope per minute and CPU in cores.
awk -v w=$((warmup * 60)) '
  NR == 1 || $1 < w { next }
  { n++; t[n] = $1; m[n] = $2; c[n] = $3; r[n] = $4; d[n] = $5 }
  function slope(y,   i, st, sy, stt, sty) {
    for (i = 1; i <= n; i++) { st += t[i]; sy += y[i]; stt += t[i] * t[i]; sty += t[i] * y[i] }
    return (n * sty - st * sy) / (n * stt - st * st) * 60 / 1024
  }
  END {
    if (n < 2) { print "soak: too few samples after the warm-up"; exit }
    span = (t[n] - t[1]) / 60
    printf "after %d min warm-up, over %.1f min:\n", w / 60, span
    printf "  main: %.1f MB -> %.1f MB, growth %+.2f MB, slope %+.3f MB/min, %.2f cores\n", m[1] / 1024, m[n] / 1024,
      (m[n] - m[1]) / 1024, slope(m), (c[n] - c[1]) / (t[n] - t[1])
    printf "  web:  %.1f MB -> %.1f MB, growth %+.2f MB, slope %+.3f MB/min, %.2f cores\n", r[1] / 1024, r[n] / 1024,
      (r[n] - r[1]) / 1024, slope(r), (d[n] - d[1]) / (t[n] - t[1])
  }' "$out"
