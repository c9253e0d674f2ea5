#!/usr/bin/env bash
# A start typed into an idle viewer against hostile_gateway, for answers the viewer reads while a session
# starts (the handshake reply, the contract details). Per run and variant (interleaved: run 1 of each, then
# run 2 of each, ...): the viewer starts without a session and settles, its peak resident size is reset
# (/proc/PID/clear_refs), ABAT is typed into the symbol field with Enter, and the main process's VmRSS is
# sampled every 0.2 s for --watch s. Prints "before" (median of the 2 s before the typing), the sampled peak
# and the kernel's peak (VmHWM) above it, what the gateway sent in its hostile phase, the INFO line with the
# company, the title at the end, and the load. Run by hand, not by CI.
#
# Usage: bench/trials/typed_start.sh --mode M [--bytes N] [--seconds S] [--runs N] [--watch S] [--settle S]
#                                      [--port P] [--build DIR] [--shots DIR] [--variant LABEL=VIEWER]...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=bench/lib/viewer.sh
source "$repo/bench/lib/viewer.sh"

orig_args=("$@")
mode="" runs=2 watch=16 settle=8 port=33702 build=$repo/build shots=""
gateway_args=()
variants=()
while [ $# -gt 0 ]; do
  case "$1" in
    --mode) mode=$2; shift 2 ;;
    --bytes | --seconds) gateway_args+=("$1" "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --watch) watch=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --variant) variants+=("$2"); shift 2 ;;
    *) viewer_bench_option "$1" "${2-}" || { echo "trial: unknown option $1" >&2; exit 2; }; shift 2 ;;
  esac
done
[ -n "$mode" ] || { echo "trial: --mode is required" >&2; exit 2; }
[ ${#variants[@]} -gt 0 ] || variants=("current=$build/src/app/vantrel")
gateway=$build/bench/hostile/hostile_gateway
[ -x "$gateway" ] || { echo "trial: no $gateway (build the target hostile_gateway)" >&2; exit 2; }
command -v xdotool >/dev/null || { echo "trial: needs xdotool (scripts/setup installs it)" >&2; exit 2; }

viewer_in_display "$0" ${orig_args[@]+"${orig_args[@]}"}
viewer_workdir
[ -n "$shots" ] || shots=$VIEWER_LOG_DIR/shots
mkdir -p "$shots"
openbox >/dev/null 2>&1 &
wm=$!
trap 'viewer_stop; viewer_sim_stop; kill $wm 2>/dev/null; rm -rf "$VIEWER_LOG_DIR"' EXIT

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (before), $(date -u +%Y-%m-%dT%H:%MZ)"
echo "mode: $mode ${gateway_args[*]-}"
printf "%-10s %4s %10s %15s %15s %9s %9s  %s\n" variant run "before MiB" "sampled peak +" "kernel peak +" "sent MiB" \
  alive "title / company line"
for ((r = 1; r <= runs; r++)); do
  for v in "${variants[@]}"; do
    label=${v%%=*} bin=${v#*=}
    viewer_sim_start "$gateway" "$port" --mode "$mode" ${gateway_args[@]+"${gateway_args[@]}"}
    viewer_start "$bin" "$port"
    win=""
    for ((i = 0; i < 200; i++)); do
      win=$(xdotool search --all --pid "$VIEWER_PID" --name '^Oriel$' 2>/dev/null | head -1) && [ -n "$win" ] && break
      sleep 0.1
    done
    if [ -z "$win" ]; then
      echo "trial: $label run $r: no window" >&2
      viewer_stop; viewer_sim_stop; continue
    fi
    samples=$VIEWER_LOG_DIR/rss.$label.$r
    proc_sample_rss "$VIEWER_PID" "$samples" &
    sampler=$!
    sleep "$settle"
    echo 5 >"/proc/$VIEWER_PID/clear_refs"
    t_click=$(viewer_now)
    before_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$VIEWER_PID/status")
    xdotool mousemove --window "$win" "${FIELD_X:-40}" "${FIELD_Y:-20}" click 1
    xdotool type --delay 20 ABAT
    xdotool key Return
    sleep "$watch"
    alive=no
    hwm_kb=0
    if kill -0 "$VIEWER_PID" 2>/dev/null; then
      alive=yes
      hwm_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$VIEWER_PID/status")
    fi
    title=$(xdotool getwindowname "$win" 2>/dev/null || echo '?')
    import -window root "$shots/$label.$r.png" 2>/dev/null || true
    viewer_stop
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    company=$(grep -m1 -E '^.{0,40}INFO.*ABAT: ' "$VIEWER_LOG_DIR/vantrel.$port.log" | sed 's/^.*ABAT: /ABAT: /' | cut -c1-60 || true)
    cp "$VIEWER_LOG_DIR/vantrel.$port.log" "$shots/$label.$r.log" 2>/dev/null || true
    sent=$(viewer_sim_log | grep "hostile phase end" | tail -1 | awk '{ print $7 }' || true)
    viewer_sim_stop
    awk -v t0="$t_click" -v hwm="$hwm_kb" -v now="$before_kb" -v label="$label" -v run="$r" -v alive="$alive" -v sent="${sent:--}" \
      -v what="\"$title\" / ${company:-no company line}" '
      function median(a, n,   i, j, t) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      $1 >= t0 - 2 && $1 < t0 { pre[++np] = $2 }
      $1 >= t0 && $2 > peak { peak = $2 }
      END {
        b = np ? median(pre, np) : now
        k = "-"
        if (hwm > 0) k = sprintf("%.1f", (hwm - now) / 1024)
        printf "%-10s %4d %10.1f %15.1f %15s %9s %9s  %s\n", label, run, b / 1024, (peak - b) / 1024, k, sent, alive,
          what
      }' "$samples"
  done
done
echo "machine load average $(cut -d' ' -f1-3 /proc/loadavg) (after)"
echo "screenshots and logs: $shots"
