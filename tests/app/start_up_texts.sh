#!/usr/bin/env bash
# The viewer's fatal start-up texts, each standing alone on standard error with exit code 101.
# Usage: start_up_texts.sh <viewer>
set -uo pipefail
viewer=$1
port=32499  # nothing is connected to: the viewer stops before any session
fails=0
expect() {  # expect <name> <expected stderr> <actual stderr> <actual code>
  if [ "$3" != "$2" ] || [ "$4" != 101 ]; then
    echo "FAIL $1: code $4, stderr: $3"; echo "     expected: $2"; fails=1
  else
    echo "ok   $1"
  fi
}

err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$viewer" --port $port 2>&1 >/dev/null </dev/null); code=$?
expect "no display" "error while running the application: GTK could not be initialised (no display?)" "$err" $code

# An address-space limit just too small for the context thread's 8 MiB stack. The libraries' share of the
# address space differs between builds, so the window is searched for: a larger limit only lets the
# viewer get further, so the smallest limit at which it reaches GTK's start is found by halving, and the
# thread's window lies a few MiB below it (other allocations of the context come between the two). A
# sanitizer's reservations fit in no limit here.
run_limited() {  # run_limited <MiB>: sets err and code
  err=$( (ulimit -v $(($1 * 1024)); env -u DISPLAY -u WAYLAND_DISPLAY "$viewer" --port $port 2>&1 >/dev/null </dev/null) 2>/dev/null )
  code=$?
}
reaches_gtk() { run_limited "$1"; case $err in *"GTK could not be initialised"*) return 0 ;; esac; return 1; }
lo=380 hi=560  # MiB, even
found=''
if ! reaches_gtk $hi; then
  echo "skip context thread: the viewer does not start within $hi MiB of address space"
elif reaches_gtk $lo; then
  echo "skip context thread: the viewer gets past its thread within $lo MiB of address space"
else
  while [ $((hi - lo)) -gt 2 ]; do
    mid=$(( (lo + hi) / 4 * 2 ))
    if reaches_gtk $mid; then hi=$mid; else lo=$mid; fi
  done
  for ((mb = hi - 2; mb >= hi - 32 && mb >= 380; mb -= 2)); do
    run_limited $mb
    case $err in *"unable to create thread"*) found=1; break ;; esac
  done
  if [ -n "$found" ]; then
    expect "context thread not created" "unable to create thread with 8MiB stack: Resource temporarily unavailable" \
      "$err" $code
  else
    echo "skip context thread: no limit within 32 MiB below $hi MiB stops only the thread"
  fi
fi
exit $fails
