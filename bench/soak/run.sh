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

work=$(mktemp -d)
sim_pid='' xvfb_pid=''
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -f "$work/viewer.pid" ] && kill "$(cat "$work/viewer.pid")" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --port "$port" --rate "$rate" --trades-per-sec "$trades" >"$work/sim.log" 2>&1 &
sim_pid=$!
sleep 1
# Its own data folder, so that a soak neither reads nor leaves the user's.
XDG_DATA_HOME=$work/data NO_COLOR=1 xvfb-run -a -s "-screen 0 1280x800x24" \
  sh -c 'echo $$ >"$0/viewer.pid"; exec "$1" "$2" --port "$3"' "$work" "$viewer" "$symbol" "$port" \
  >"$work/viewer.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/viewer.pid" ] && break; sleep 0.1; done
vpid=$(cat "$work/viewer.pid")

tck=$(getconf CLK_TCK)
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
web_pid() {  # the viewer's child that renders the page
  local p
  for p in $(cat "/proc/$vpid/task/"*/children 2>/dev/null); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && { echo "$p"; return; }
  done
  echo ''
}

echo "soak: $minutes min at $rate rows/s and $trades trades/s, load average $(cut -d' ' -f1-3 /proc/loadavg)" \
  "(before), $(date -u +%Y-%m-%dT%H:%MZ); samples in $out"
echo "t_s main_rss_kb main_cpu_s web_rss_kb web_cpu_s" | tee "$out"
start=$(date +%s)
end=$((start + minutes * 60))
while :; do
  now=$(date +%s)
  kill -0 "$vpid" 2>/dev/null || { echo "soak: the viewer ended early" >&2; tail -5 "$work/viewer.log" >&2; exit 1; }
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
grep -c 'Connected to IBKR' "$work/viewer.log" >/dev/null || echo "soak: the viewer never connected" >&2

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
