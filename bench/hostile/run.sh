#!/usr/bin/env bash
# The real viewer in a virtual display against hostile_gateway. Per run, the main process's resident memory
# (VmRSS every 0.2 s): "before" the median of the 3 s before the hostile phase, "peak" the highest from its
# start until 5 s after its end, "after" the median from 10 s to 13 s after its end; two screenshots 1.5 s apart
# mid-phase and how many pixels differ (only updates change the window, so a difference means it still
# paints); whether the viewer is alive at the end. A viewer above --cap-mib is killed and its run recorded as
# killed, so a run that grows without bound leaves the machine usable. Variants run interleaved (run 1 of
# each, then run 2 of each, ...). Run by hand, not by CI; one trial at a time.
#
# Usage: bench/hostile/run.sh [--mode M] [--runs N] [--seconds S] [--new-positions] [--cap-mib MIB] [--port P]
#                             [--build DIR] [--shots DIR] [--variant LABEL=VIEWER]...
#   default: mode big-trades, one variant "current" = DIR/src/app/vantrel, 2 runs, the gateway's own phase
#   length, cap 4096 MiB, port 33601, build folder <repo>/build. --new-positions goes to the gateway (big-makers
#   at ever new positions). --shots keeps the screenshots there, and each run's viewer log (LABEL.RUN.log).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

# shellcheck source=bench/lib/viewer.sh
source "$repo/bench/lib/viewer.sh"

orig_args=("$@")
mode=big-trades runs=2 seconds="" cap_mib=4096 port=33601 build=$repo/build shots=""
gateway_args=()
variants=()
while [ $# -gt 0 ]; do
  case "$1" in
    --mode) mode=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --new-positions) gateway_args+=(--new-positions); shift ;;
    --cap-mib) cap_mib=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --variant) variants+=("$2"); shift 2 ;;
    *) viewer_bench_option "$1" "${2-}" || { echo "run.sh: unknown option $1" >&2; exit 2; }; shift 2 ;;
  esac
done
case "$mode" in
  big-trades) phase=${seconds:-30} ;;
  big-makers) phase=${seconds:-20} ;;
  new-positions) phase=${seconds:-4} ;;  # no set length: the shots are taken early in it
  held-makers) phase=${seconds:-4} ;;    # no set length either
  *) echo "run.sh: mode $mode has no hostile phase to measure; run hostile_gateway by hand" >&2; exit 2 ;;
esac
[ -z "$seconds" ] || gateway_args+=(--seconds "$seconds")
[ ${#variants[@]} -gt 0 ] || variants=("current=$build/src/app/vantrel")
gateway=$build/bench/hostile/hostile_gateway
[ -x "$gateway" ] || { echo "run.sh: no $gateway (build the target hostile_gateway)" >&2; exit 2; }
for tool in import compare; do
  command -v "$tool" >/dev/null || { echo "run.sh: needs ImageMagick's $tool (scripts/setup installs it)" >&2; exit 2; }
done

viewer_in_display "$0" ${orig_args[@]+"${orig_args[@]}"}
viewer_workdir  # the RSS sampler and the cap end with the viewer they watch
[ -n "$shots" ] || shots=$VIEWER_LOG_DIR/shots
mkdir -p "$shots"

# cap_rss <pid> <flag file>: kills the process, and writes the flag file, once its VmRSS passes the cap.
cap_rss() {
  local kb
  while kill -0 "$1" 2>/dev/null; do
    kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0)
    if [ "${kb:-0}" -gt $((cap_mib * 1024)) ]; then
      echo "$(viewer_now) $kb" >"$2"
      kill -9 "$1" 2>/dev/null || true
      return 0
    fi
    sleep 0.2
  done
}

# measure <label> <viewer> <run>: prints "before peak growth after after-before mid_px alive messages mib secs",
# memory in MiB; peak "killed" when the cap was hit (after and after-before then "-").
measure() {
  local label=$1 bin=$2 run=$3
  viewer_sim_start "$gateway" "$port" --mode "$mode" ${gateway_args[@]+"${gateway_args[@]}"} || return 1
  viewer_start "$bin" "$port" ABAT
  local samples=$VIEWER_LOG_DIR/rss.$label.$run killed=$VIEWER_LOG_DIR/killed.$label.$run
  proc_sample_rss "$VIEWER_PID" "$samples" &
  local sampler=$!
  cap_rss "$VIEWER_PID" "$killed" &
  local capper=$!
  if ! viewer_sim_wait_log "hostile phase start" 60; then
    echo "run.sh: $label run $run: the hostile phase did not start" >&2
    viewer_stop; viewer_sim_stop
    wait "$sampler" "$capper" 2>/dev/null || true
    return 1
  fi
  local t_start t_end prefix=$shots/$label.$run
  t_start=$(viewer_now)
  sleep "$(awk -v p="$phase" 'BEGIN { print p / 2 - 0.75 }')"
  import -window root "$prefix.mid1.png"
  sleep 1.5
  import -window root "$prefix.mid2.png"
  viewer_sim_wait_log "hostile phase end" $((${phase%.*} + 600)) ||
    echo "run.sh: $label run $run: no end of the hostile phase in the log" >&2
  t_end=$(viewer_now)
  local i
  for ((i = 0; i < 130; i++)); do
    [ ! -e "$killed" ] || break
    sleep 0.1
  done
  local alive=no
  kill -0 "$VIEWER_PID" 2>/dev/null && alive=yes
  [ -e "$killed" ] && alive=killed
  local line messages mib secs
  line=$(viewer_sim_log | grep "hostile phase end" | tail -1)
  messages=$(echo "$line" | awk '{ print $5 }')
  mib=$(echo "$line" | awk '{ print $7 }')
  secs=$(echo "$line" | awk '{ print $10 }')
  viewer_stop
  viewer_sim_stop
  wait "$sampler" "$capper" 2>/dev/null || true
  cp "$VIEWER_LOG_DIR/vantrel.$port.log" "$prefix.log" 2>/dev/null || true
  local mid
  mid=$(shots_differing "$prefix.mid1.png" "$prefix.mid2.png")
  awk -v t0="$t_start" -v t1="$t_end" -v mid="$mid" -v alive="$alive" -v messages="${messages:-0}" \
    -v mib="${mib:-0}" -v secs="${secs:-0}" '
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    $1 >= t0 - 3 && $1 < t0 { pre[++np] = $2 }
    $1 >= t0 && $1 <= t1 + 5 && $2 > peak { peak = $2 }
    $1 >= t1 + 10 && $1 <= t1 + 13 { post[++nq] = $2 }
    END {
      b = median(pre, np) / 1024
      if (alive == "killed") {
        printf "%.1f killed killed - - %d %s %d %.1f %.1f\n", b, mid, alive, messages, mib, secs
      } else {
        a = nq ? median(post, nq) / 1024 : 0
        printf "%.1f %.1f %.1f %.1f %.1f %d %s %d %.1f %.1f\n", b, peak / 1024, peak / 1024 - b, a, a - b, mid,
          alive, messages, mib, secs
      }
    }' "$samples"
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (before), $(date -u +%Y-%m-%dT%H:%MZ)"
echo "mode: $mode ${gateway_args[*]-}; viewer ABAT; cap $cap_mib MiB"
results=$VIEWER_LOG_DIR/results
: >"$results"
printf "%-10s %4s %10s %9s %10s %9s %10s %9s %6s %10s %9s %7s\n" variant run "before MiB" "peak MiB" \
  "growth MiB" "after MiB" "after-bef." "mid px" alive messages "sent MiB" "phase s"
for ((r = 1; r <= runs; r++)); do
  for v in "${variants[@]}"; do
    label=${v%%=*}
    bin=${v#*=}
    if out=$(measure "$label" "$bin" "$r"); then
      read -r b p g a d m alive n s t <<<"$out"
      [ "$p" != killed ] || p="> $cap_mib" g="killed"
      printf "%-10s %4d %10s %9s %10s %9s %10s %9s %6s %10s %9s %7s\n" "$label" "$r" "$b" "$p" "$g" "$a" "$d" "$m" \
        "$alive" "$n" "$s" "$t"
      echo "$label $out" >>"$results"
    fi
  done
done
echo "machine load average $(cut -d' ' -f1-3 /proc/loadavg) (after)"
echo "medians:"
awk -v cap="$cap_mib" '
  function med(l, k,   n, i, j, t, a) {
    n = 0
    for (i = 1; i <= cnt[l]; i++) if (v[l, i, k] != "-" && v[l, i, k] != "killed") a[++n] = v[l, i, k]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n == 0 ? "-" : sprintf("%.1f", n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2)
  }
  {
    l = $1
    if (!(l in cnt)) order[++nl] = l
    c = ++cnt[l]
    for (k = 2; k <= 11; k++) v[l, c, k] = $k
    if ($3 == "killed") killed[l]++
    if ($7 > 0) painted[l]++
    if ($8 == "yes") alive[l]++
  }
  END {
    for (i = 1; i <= nl; i++) {
      l = order[i]
      # A killed run sits above every other: it is the median once half the runs were killed.
      if (2 * killed[l] >= cnt[l]) grow = sprintf("> %d MiB, killed %d/%d", cap, killed[l], cnt[l])
      else grow = sprintf("peak %s MiB, growth %s MiB, after-before %s MiB (killed %d/%d)", med(l, 3), med(l, 4),
        med(l, 6), killed[l], cnt[l])
      printf "  %-10s before %s MiB, %s; painted mid-phase %d/%d; alive at the end %d/%d; %d messages, %s MiB sent\n",
        l, med(l, 2), grow, painted[l], cnt[l], alive[l], cnt[l], med(l, 9), med(l, 10)
    }
  }' "$results"
[ "$shots" = "$VIEWER_LOG_DIR/shots" ] || echo "screenshots: $shots"
