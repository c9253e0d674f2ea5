#!/usr/bin/env bash
# The viewer's desktop cost, variants side by side in time: every run starts all variants at once, each in
# a virtual display of its own against its own sim_gateway, so whatever else loads the machine loads them
# alike and each run pairs them. run.sh runs them one after another, where a shared machine's swings
# between runs are as large as the differences sought. Run by hand, not by CI.
#
# Usage: bench/cost/together.sh [--runs N] [run.sh options...] --variant LABEL=VIEWER[,NAME=VALUE...]...
#   run.sh's options (--rate, --trades, --settle, --window, --port, --build, -- viewer options) go to
#   every variant; the variants take ports from the given one on. Prints each run's figures, then per
#   variant the medians and, against the first variant, the median of the differences run by run and how
#   often it cost less.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

runs=5 port=33401
variants=()
passed=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --variant) variants+=("$2"); shift 2 ;;
    --) passed+=("$@"); break ;;
    *) passed+=("$1" "$2"); shift 2 ;;
  esac
done
[ ${#variants[@]} -ge 2 ] || { echo "together.sh: give two variants or more" >&2; exit 2; }

work=$(mktemp -d)
servers=()
cleanup() {
  for pid in ${servers[@]+"${servers[@]}"}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One X server per variant, on display numbers nobody holds.
displays=()
d=140
for _ in "${variants[@]}"; do
  while [ -e "/tmp/.X$d-lock" ] || [ -e "/tmp/.X11-unix/X$d" ]; do d=$((d + 1)); done
  Xvfb ":$d" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  servers+=($!)
  displays+=("$d")
  d=$((d + 1))
done
for d in "${displays[@]}"; do
  for ((i = 0; i < 50; i++)); do
    [ -e "/tmp/.X11-unix/X$d" ] && break
    sleep 0.1
  done
  [ -e "/tmp/.X11-unix/X$d" ] || { echo "together.sh: Xvfb :$d did not start" >&2; exit 1; }
done

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (before), $(date -u +%Y-%m-%dT%H:%MZ)"
echo "all variants at once: ${variants[*]%%=*}; run.sh options: ${passed[*]-}"
results=$work/results
: >"$results"
for ((r = 1; r <= runs; r++)); do
  # Each run turns the variants one place on, so none always starts first or has the same display and port.
  children=()
  n=${#variants[@]}
  for ((j = 0; j < n; j++)); do
    k=$(((j + r) % n))
    DISPLAY=":${displays[$j]}" "$here/run.sh" --runs 1 --port $((port + j)) --variant "${variants[$k]}" \
      ${passed[@]+"${passed[@]}"} >"$work/out.$k" 2>&1 &
    children+=($!)
  done
  wait "${children[@]}" || true
  for k in "${!variants[@]}"; do
    line=$(grep ' run 1 ' "$work/out.$k" || true)
    if [ -z "$line" ]; then
      echo "together.sh: ${variants[$k]%%=*} gave no figures:" >&2
      cat "$work/out.$k" >&2
      continue
    fi
    echo "${line/run 1/run $r}"
    # label, run, main, web, load
    awk -v r="$r" '{ print $1, r, $5, $7, $11 }' <<<"${line//[()]/}" >>"$results"
  done
done
echo "machine load average $(cut -d' ' -f1-3 /proc/loadavg) (after)"

echo
printf '%-14s %6s %6s %6s  %s\n' variant main web total runs
first=${variants[0]%%=*}
for v in "${variants[@]}"; do
  label=${v%%=*}
  awk -v l="$label" -v first="$first" '
    function med(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    $1 == first { fw[$2] = $4; ft[$2] = $3 + $4 }
    $1 == l { n++; m[n] = $3; w[n] = $4; s[n] = $3 + $4; run[n] = $2 }
    END {
      if (!n) exit
      # pairs first: med() sorts its array
      for (i = 1; i <= n; i++) if (run[i] in fw) { p++; if (w[i] < fw[run[i]]) wl++; if (s[i] < ft[run[i]]) tl++; dw[p] = w[i] - fw[run[i]] }
      line = sprintf("%-14s %6.3f %6.3f %6.3f  %d", l, med(m, n), med(w, n), med(s, n), n)
      if (l != first && p)
        line = line sprintf("  web %+.3f against %s (median of the pairs); cheaper in %d of %d runs (web), %d of %d (total)", med(dw, p), first, wl, p, tl, p)
      print line
    }
  ' "$results"
done
