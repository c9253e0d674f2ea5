#!/usr/bin/env bash
# The flood benchmark: the back end in-process against sim_gateway at 10k, 50k, 100k and 200k depth rows/s,
# each for FLOOD_SECONDS (default 10), REPS times (default 3); prints the median of every figure per rate. Run by
# hand, not by CI. Environment: BUILD_DIR (default <repo>/build-rel), RATES, FLOOD_SECONDS, REPS.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build-rel}
rates=${RATES:-"10000 50000 100000 200000"}
seconds=${FLOOD_SECONDS:-10}
reps=${REPS:-3}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORIEL_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" --target flood_driver sim_gateway >/dev/null

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (before), $(date -u +%Y-%m-%dT%H:%MZ)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for rate in $rates; do
  for ((i = 1; i <= reps; i++)); do
    line=$("$build/bench/flood/flood_driver" --sim "$build/tools/sim_gateway/sim_gateway" --rate "$rate" \
      --seconds "$seconds" 2>/dev/null | grep '^figures:' || true)
    if [ -z "$line" ]; then
      echo "run.sh: no figures at $rate rows/s (run $i)" >&2
      continue
    fi
    echo "$line" >>"$out"
  done
done
echo "machine load average $(cut -d' ' -f1-3 /proc/loadavg) (after)"

# Median of each figure per rate, then how the costs grow with the rate.
awk -v reps="$reps" '
  function med(key, r,   n, i, j, t, a) {
    n = cnt[r]
    for (i = 1; i <= n; i++) a[i] = v[r, i, key]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  {
    delete f
    for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    r = f["rate"]
    if (!(r in cnt)) order[++nr] = r
    c = ++cnt[r]
    for (k in f) v[r, c, k] = f[k]
    allapplied[r] += (f["applied"] == f["sent"]) ? 1 : 0
  }
  END {
    printf "%9s %5s %11s %11s %9s %8s %8s %8s %7s %9s %9s %10s\n", "rows/s", "runs", "sent", "applied", "all-rows",
      "lag p50", "lag p99", "lag max", "cores", "maxrss MB", "rss 1s MB", "rss end MB"
    for (i = 1; i <= nr; i++) {
      r = order[i]
      printf "%9d %5d %11d %11d %5d/%-3d %6.1fms %6.1fms %6.1fms %7.3f %9.1f %9.1f %10.1f\n", r, cnt[r], med("sent", r),
        med("applied", r), allapplied[r], cnt[r], med("lag_p50_ms", r), med("lag_p99_ms", r), med("lag_max_ms", r),
        med("cores", r), med("maxrss_mb", r), med("rss_1s_mb", r), med("rss_end_mb", r)
    }
    print "growth, relative to the lowest rate:"
    b = order[1]
    for (i = 1; i <= nr; i++) {
      r = order[i]
      printf "  %9d rows/s: rate x%.0f, cores x%.2f, cpu per row %.2f us, maxrss x%.2f\n", r, r / b,
        med("cores", r) / med("cores", b), med("cpu_s", r) / med("applied", r) * 1e6, med("maxrss_mb", r) / med("maxrss_mb", b)
    }
  }' "$out"
