#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, seeded from fuzz/corpus/<target>.
# Usage: fuzz/run_all.sh <build-dir> [seconds-per-target]
set -euo pipefail
build=$1
seconds=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  work="$here/corpus-run/$name"
  rm -rf "$work"; mkdir -p "$work"
  seeds="$here/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  echo "--- $name (${seconds}s)"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$here/ubsan.supp \
      "$exe" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$work/" "$work" 2>"$work.log"; then
    echo "$name: FAILED"; tail -40 "$work.log"; status=1
  else
    echo "$name: $(grep -Eo '#[0-9]+.*(DONE|pulse).*' "$work.log" | tail -1)"
  fi
done
exit $status
