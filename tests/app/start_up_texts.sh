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

# An address-space limit just too small for the context thread's 8 MiB stack: found by stepping up
# from below, as the libraries' share of the address space differs between builds.
found=''
for mb in $(seq 380 2 560); do
  err=$( (ulimit -v $((mb * 1024)); env -u DISPLAY -u WAYLAND_DISPLAY "$viewer" --port $port 2>&1 >/dev/null </dev/null) 2>/dev/null ); code=$?
  case $err in
    *"unable to create thread"*) found=1; break ;;
    *"GTK could not be initialised"*) break ;;  # the thread fitted: stepped past the window
  esac
done
if [ -n "$found" ]; then
  expect "context thread not created" "unable to create thread with 8MiB stack: Resource temporarily unavailable" \
    "$err" $code
else
  echo "skip context thread: no address-space limit between 380 and 560 MiB stops only the thread"
fi
exit $fails
