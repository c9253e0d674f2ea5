# shellcheck shell=bash
# Shared by the desktop benchmarks: start sim_gateway and the real viewer, find the viewer's web
# process, read a process's CPU time. Source it; every function reports through its output or status.
#
# Flow: viewer_in_display "$0" "$@" and viewer_workdir, then viewer_sim_start, viewer_start,
# viewer_web_pid, proc_cpu_ticks at both ends of a window (or proc_sample_rss in the background, screenshots
# compared with shots_differing), viewer_stop and viewer_sim_stop. One viewer and one simulator per shell;
# the simulator may be any gateway program that takes --port and prints "listening".

VIEWER_SIM_PID=""
VIEWER_SIM_LOG=""
VIEWER_PID=""

# viewer_in_display <script> [args...]: with no DISPLAY, runs the script again inside a virtual display
# in place of this shell; with one, returns at once.
viewer_in_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"
}

# viewer_bench_option <option> <value>: the options every desktop benchmark takes, into the variables
# rate, trades, settle, window, port and build; status 1 for any other option.
viewer_bench_option() {
  case "$1" in
    --rate) rate=$2 ;;
    --trades) trades=$2 ;;
    --settle) settle=$2 ;;
    --window) window=$2 ;;
    --port) port=$2 ;;
    --build) build=$2 ;;
    *) return 1 ;;
  esac
}

# viewer_workdir: a fresh VIEWER_LOG_DIR for the logs, and an EXIT trap that stops the viewer and the
# simulator and removes it.
viewer_workdir() {
  VIEWER_LOG_DIR=$(mktemp -d)
  export VIEWER_LOG_DIR
  trap 'viewer_stop; viewer_sim_stop; rm -rf "$VIEWER_LOG_DIR"' EXIT
}

# viewer_sim_start <sim_gateway> <port> [sim options...]: returns once the port listens.
viewer_sim_start() {
  local sim=$1 port=$2
  shift 2
  VIEWER_SIM_LOG=${VIEWER_LOG_DIR:-/tmp}/sim_gateway.$port.log
  "$sim" --port "$port" "$@" >"$VIEWER_SIM_LOG" 2>&1 &
  VIEWER_SIM_PID=$!
  local i
  for ((i = 0; i < 50; i++)); do
    grep -q "listening" "$VIEWER_SIM_LOG" 2>/dev/null && return 0
    kill -0 "$VIEWER_SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "viewer.sh: sim_gateway did not start on port $port" >&2
  return 1
}

# viewer_sim_log: what the running gateway printed so far (stdout and stderr).
viewer_sim_log() {
  cat "$VIEWER_SIM_LOG" 2>/dev/null
}

# viewer_sim_wait_log <text> <timeout s>: until the gateway's log holds the text; status 1 on timeout.
viewer_sim_wait_log() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    viewer_sim_log | grep -q "$1" && return 0
    sleep 0.1
  done
  return 1
}

viewer_sim_stop() {
  [ -n "$VIEWER_SIM_PID" ] || return 0
  kill "$VIEWER_SIM_PID" 2>/dev/null || true
  wait "$VIEWER_SIM_PID" 2>/dev/null || true
  VIEWER_SIM_PID=""
}

# viewer_start <vantrel> <port> [viewer options...]: needs DISPLAY. A fresh data folder per start, so
# no run sees another's profile. NAME=VALUE entries of the array VIEWER_ENV go into the viewer's
# environment only (e.g. WebKit's own probes).
viewer_start() {
  local bin=$1 port=$2
  shift 2
  VIEWER_DATA_HOME=$(mktemp -d)
  env ${VIEWER_ENV[@]+"${VIEWER_ENV[@]}"} XDG_DATA_HOME="$VIEWER_DATA_HOME" NO_COLOR=1 "$bin" --port "$port" "$@" \
    >"${VIEWER_LOG_DIR:-/tmp}/vantrel.$port.log" 2>&1 &
  VIEWER_PID=$!
}

viewer_stop() {
  [ -n "$VIEWER_PID" ] || return 0
  kill "$VIEWER_PID" 2>/dev/null || true
  wait "$VIEWER_PID" 2>/dev/null || true
  VIEWER_PID=""
  # Its web and network processes may still write there for a moment after it exits.
  local i
  for ((i = 0; i < 50; i++)); do
    rm -rf "$VIEWER_DATA_HOME" 2>/dev/null && break
    sleep 0.1
  done
}

# viewer_web_pid [timeout s]: the viewer's WebKitWebProcess, waiting for it to appear (0: look once).
viewer_web_pid() {
  local timeout=${1:-10} i pid
  for ((i = 0; ; i++)); do
    for pid in $(pgrep -P "$VIEWER_PID" 2>/dev/null); do
      if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "WebKitWebProces" ]; then
        echo "$pid"
        return 0
      fi
    done
    [ "$i" -lt $((timeout * 10)) ] || return 1
    sleep 0.1
  done
}

# proc_cpu_ticks <pid>: user + system time of every thread of the process, in clock ticks.
proc_cpu_ticks() {
  # The command name may hold blanks: count fields after its closing parenthesis.
  sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

# viewer_now: the wall clock in seconds, with the fraction.
viewer_now() { date +%s.%N; }

# proc_sample_rss <pid> <file>: "<epoch s> <VmRSS kB>" every 0.2 s while the process lives.
proc_sample_rss() {
  while kill -0 "$1" 2>/dev/null; do
    echo "$(viewer_now) $(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0)"
    sleep 0.2
  done >"$2"
}

# shots_differing <a.png> <b.png> [geometry]: how many pixels differ (within the geometry, e.g.
# 520x300+0+130).
shots_differing() {
  if [ -n "${3:-}" ]; then
    compare -metric AE -extract "$3" "$1" "$2" null: 2>&1 | awk '{ print int($1) }'
  else
    compare -metric AE "$1" "$2" null: 2>&1 | awk '{ print int($1) }'
  fi
}
