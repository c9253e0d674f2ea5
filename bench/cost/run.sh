#!/usr/bin/env bash
# The viewer's own CPU cost on the desktop: the real viewer in a virtual display against sim_gateway at a
# given load; after a settle time, the CPU of the main process and of its web process over a fixed window.
# Variants run interleaved (run 1 of each, then run 2 of each, ...) so a busy machine shifts them alike.
# Run by hand, not by CI.
#
# Usage: bench/cost/run.sh [--rate ROWS/S] [--trades TRADES/S] [--runs N] [--settle S] [--window S]
#                          [--port P] [--build DIR] [--variant LABEL=VIEWER[,NAME=VALUE...]]... [-- viewer options]
#   default: one variant "current" = DIR/src/app/vantrel; 200 rows/s, 2 trades/s, 3 runs, 12 s settle, 20 s
#   window, port 33401, build folder <repo>/build. NAME=VALUE pairs go into that variant's environment
#   (e.g. WebKit's own WEBKIT_DISABLE_COMPOSITING_MODE=1 as a probe). Viewer options default to the symbol ABAT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

# shellcheck source=bench/lib/viewer.sh
source "$repo/bench/lib/viewer.sh"

orig_args=("$@")
rate=200 trades=2 runs=3 settle=12 window=20 port=33401 build=$repo/build
variants=()
viewer_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --variant) variants+=("$2"); shift 2 ;;
    --) shift; viewer_args=("$@"); break ;;
    *) viewer_bench_option "$1" "${2-}" || { echo "run.sh: unknown option $1" >&2; exit 2; }; shift 2 ;;
  esac
done
[ ${#variants[@]} -gt 0 ] || variants=("current=$build/src/app/vantrel")
[ ${#viewer_args[@]} -gt 0 ] || viewer_args=(ABAT)
sim=$build/tools/sim_gateway/sim_gateway
[ -x "$sim" ] || { echo "run.sh: no $sim (build the target sim_gateway)" >&2; exit 2; }

viewer_in_display "$0" ${orig_args[@]+"${orig_args[@]}"}
viewer_workdir

hz=$(getconf CLK_TCK)
now() { date +%s.%N; }

# measure <viewer> [NAME=VALUE...]: prints "main web" in cores.
measure() {
  local bin=$1
  shift
  viewer_sim_start "$sim" "$port" --rate "$rate" --trades-per-sec "$trades" || return 1
  # shellcheck disable=SC2034  # read by viewer_start
  VIEWER_ENV=("$@")
  viewer_start "$bin" "$port" "${viewer_args[@]}"
  local web
  if ! web=$(viewer_web_pid 15); then
    echo "run.sh: no web process" >&2
    viewer_stop; viewer_sim_stop
    return 1
  fi
  sleep "$settle"
  local m0 w0 t0 m1 w1 t1
  m0=$(proc_cpu_ticks "$VIEWER_PID"); w0=$(proc_cpu_ticks "$web"); t0=$(now)
  sleep "$window"
  m1=$(proc_cpu_ticks "$VIEWER_PID"); w1=$(proc_cpu_ticks "$web"); t1=$(now)
  viewer_stop
  viewer_sim_stop
  awk -v m="$((m1 - m0))" -v w="$((w1 - w0))" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
    'BEGIN { s = t1 - t0; printf "%.3f %.3f\n", m / hz / s, w / hz / s }'
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (before), $(date -u +%Y-%m-%dT%H:%MZ)"
echo "load: $rate depth rows/s, $trades trades/s; viewer options: ${viewer_args[*]}; settle ${settle} s, window ${window} s"
results=$VIEWER_LOG_DIR/results
: >"$results"
for ((r = 1; r <= runs; r++)); do
  for v in "${variants[@]}"; do
    label=${v%%=*}
    IFS=, read -r -a spec <<<"${v#*=}"
    load=$(cut -d' ' -f1 /proc/loadavg)
    if measure "${spec[@]}" >"$VIEWER_LOG_DIR/fig"; then
      read -r main web <"$VIEWER_LOG_DIR/fig"
      printf '%-14s run %d  main %s  web %s  total %s  (load %s)\n' "$label" "$r" "$main" "$web" \
        "$(awk -v a="$main" -v b="$web" 'BEGIN { printf "%.3f", a + b }')" "$load"
      echo "$label $main $web $load" >>"$results"
    fi
  done
done
echo "machine load average $(cut -d' ' -f1-3 /proc/loadavg) (after)"

# Medians per variant, in the order given.
echo
printf '%-14s %6s %6s %6s %6s  %s\n' variant main web total load runs
for v in "${variants[@]}"; do
  label=${v%%=*}
  awk -v l="$label" '
    function med(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    $1 == l { n++; m[n] = $2; w[n] = $3; s[n] = $2 + $3; ld[n] = $4 }
    END { if (n) printf "%-14s %6.3f %6.3f %6.3f %6.2f  %d\n", l, med(m, n), med(w, n), med(s, n), med(ld, n), n }
  ' "$results"
done
