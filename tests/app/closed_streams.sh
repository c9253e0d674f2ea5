#!/usr/bin/env bash
# The viewer started with standard streams closed, as a launcher or a service manager may start it: each
# closed one is /dev/null by the time its window is up, never the display connection or another file.
# Usage: closed_streams.sh <viewer>   (needs a display; exits 77, skipped, without one)
set -uo pipefail
viewer=$1
port=32498  # nothing is connected to: no symbol is given, so no session starts
[ -n "${DISPLAY:-}" ] || { echo "skip: no display"; exit 77; }
command -v xdotool >/dev/null || { echo "skip: no xdotool"; exit 77; }
export XDG_DATA_HOME=$(mktemp -d) XDG_CACHE_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_DATA_HOME" "$XDG_CACHE_HOME"' EXIT
fails=0

# run_closed <name> <fds...>: starts the viewer with those fds closed, waits for its window, checks fds 0-2.
run_closed() {
  local name=$1; shift
  local closing=() fd
  for fd in "$@"; do closing+=("$fd<&-"); done
  # eval: a redirection's fd cannot come from a variable otherwise
  eval "\"\$viewer\" --port $port ${closing[*]} &"
  local pid=$! window=''
  # The window is up once the display connection is open and used; generous, for a loaded machine.
  for ((i = 0; i < 600; i++)); do
    window=$(xdotool search --all --pid "$pid" --name '^Oriel$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  local problems=''
  if [ -z "$window" ]; then
    problems="no window within 60 s"
  else
    for fd in "$@"; do
      local target
      target=$(readlink "/proc/$pid/fd/$fd" 2>/dev/null || echo closed)
      [ "$target" = /dev/null ] || problems+=" fd $fd is $target;"
    done
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ -n "$problems" ]; then
    echo "FAIL $name:$problems"; fails=1
  else
    echo "ok   $name"
  fi
}

run_closed "standard output closed" 1
run_closed "standard output and error closed" 1 2
run_closed "all three closed" 0 1 2
exit $fails
