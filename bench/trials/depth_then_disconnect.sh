#!/usr/bin/env bash
# A user's quick hands, tried on the real window: with a session running, + pressed N times and Disconnect
# clicked at once. Per try: the depth requests the gateway got after the click, the connections still open
# 2 s after it, and the window title then. A try passes when none came, none is open and the title is
# "Oriel". Run by hand, not by CI.
#
# Usage: bench/trials/depth_then_disconnect.sh [--tries N] [--presses N] [--port P] [--build DIR] [--viewer BIN]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=bench/lib/viewer.sh
source "$repo/bench/lib/viewer.sh"

orig_args=("$@")
tries=3 presses=6 port=33701 build=$repo/build viewer=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tries) tries=$2; shift 2 ;;
    --presses) presses=$2; shift 2 ;;
    --viewer) viewer=$2; shift 2 ;;
    *) viewer_bench_option "$1" "${2-}" || { echo "trial: unknown option $1" >&2; exit 2; }; shift 2 ;;
  esac
done
[ -n "$viewer" ] || viewer=$build/src/app/vantrel
gateway=$build/bench/hostile/hostile_gateway
command -v xdotool >/dev/null || { echo "trial: needs xdotool (scripts/setup installs it)" >&2; exit 2; }

viewer_in_display "$0" ${orig_args[@]+"${orig_args[@]}"}
viewer_workdir
# A gateway that answers at once and logs every connection and request.
viewer_sim_start "$gateway" "$port" --mode slow-details --delay 0

open_connections() {  # established connections from the viewer to the gateway's port
  ss -Htn state established "( dport = :$port )" 2>/dev/null | wc -l
}

passed=0
for ((t = 1; t <= tries; t++)); do
  viewer_start "$viewer" "$port" ABAT
  win=""
  for ((i = 0; i < 100; i++)); do
    win=$(xdotool search --name 'ABAT Oriel' 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "try $t: the session never showed in the title" >&2; viewer_stop; continue; }
  sleep 1
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  # Away from the symbol field, whose keys are its own.
  xdotool mousemove --window "$win" 400 300 click 1
  for ((k = 0; k < presses; k++)); do xdotool key plus; done
  # The Connect/Disconnect button: the second control of the toolbar, near its left end.
  xdotool mousemove --window "$win" "${BUTTON_X:-135}" "${BUTTON_Y:-20}" click 1
  click_line=$(viewer_sim_log | wc -l)
  sleep 3
  depth_after=$(viewer_sim_log | tail -n +"$((click_line + 1))" | grep -c ': depth id ' || true)
  open=$(open_connections)
  title=$(xdotool getwindowname "$win" 2>/dev/null || echo '?')
  verdict=FAIL
  if [ "$depth_after" -eq 0 ] && [ "$open" -eq 0 ] && [ "$title" = "Oriel" ]; then verdict=ok; passed=$((passed + 1)); fi
  echo "try $t: depth requests after the click $depth_after, open connections $open, title \"$title\": $verdict"
  import -window root "${SHOTS:-/tmp}/depth_then_disconnect.$t.png" 2>/dev/null || true
  viewer_stop
  sleep 0.5
done
echo "passed $passed of $tries (load $(cut -d' ' -f1-3 /proc/loadavg))"
[ "$passed" -eq "$tries" ]
