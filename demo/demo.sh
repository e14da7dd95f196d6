#!/usr/bin/env bash
# The demo (./run demo): a private mosquitto on a free loopback port, zorbridge on the demo project,
# the plant publishing on Zor, the operator changing the SCADA side, and the monitor showing both
# directions live, until Ctrl+C. Everything it started is stopped by its process id at the end.
#
#   demo/demo.sh [--for SECONDS]     (BUILD=dir to use another build tree; default build/)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
. "$ROOT/demo/common/processes.sh"
seconds=0
case "${1:-}" in
  --for) seconds=${2:?--for needs a number of seconds}; [[ $seconds =~ ^[0-9]+$ ]] || { echo "demo.sh: --for SECONDS" >&2; exit 2; } ;;
  "") ;;
  *) echo "usage: demo/demo.sh [--for SECONDS]" >&2; exit 2 ;;
esac

MOSQUITTO=/usr/sbin/mosquitto
for program in "$MOSQUITTO" "$BUILD/bridge/core/zorbridge" "$BUILD/demo/demo_plant" "$BUILD/demo/demo_operator" \
               "$BUILD/demo/demo_monitor"; do
  [ -x "$program" ] || { echo "demo.sh: $program is missing; run ./run demo (or ./run build) first" >&2; exit 2; }
done

RUN=$(mktemp -d /tmp/zorbridge-demo-XXXXXX)
pids=()
stopped=0

stop_all() {
  [ "$stopped" = 1 ] && return
  stopped=1
  # Latest first: the monitor, the operator, the plant, the bridge, the broker.
  stop_pids "${pids[@]}"
}

finish() {
  local status=${1:-0}
  stop_all
  if [ "$status" != 0 ]; then
    echo "demo.sh: logs kept in $RUN" >&2
  else
    rm -rf "$RUN"
  fi
  exit "$status"
}
trap 'echo; echo "stopping the demo..."; finish 0' INT TERM
trap 'stop_all' EXIT

fail() {
  echo "demo.sh: $1" >&2
  [ -n "${2:-}" ] && [ -f "$2" ] && tail -n 20 "$2" >&2
  finish 1
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# 1. The broker, on a free loopback port (another program may take a port between the check and the
#    start; then the broker ends and the next port is tried).
broker_pid=
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  port=$(( 20000 + RANDOM % 40000 ))
  port_free "$port" || continue
  cat > "$RUN/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence false
max_queued_messages 1000000
max_queued_bytes 0
max_inflight_messages 0
set_tcp_nodelay true
log_dest stderr
log_type error
log_type warning
CONF
  chmod 755 "$RUN"; chmod 644 "$RUN/mosquitto.conf"
  "$MOSQUITTO" -c "$RUN/mosquitto.conf" >"$RUN/mosquitto.log" 2>&1 &
  broker_pid=$!
  pids+=("$broker_pid")
  if wait_for "! port_free $port" 50 "$broker_pid"; then break; fi
  kill -TERM "$broker_pid" 2>/dev/null; wait "$broker_pid" 2>/dev/null
  unset 'pids[-1]'; broker_pid=
done
[ -n "$broker_pid" ] || fail "could not start mosquitto on a free port" "$RUN/mosquitto.log"
export ZOR_BROKER="mqtt://127.0.0.1:$port"

# 2. The bridge on a copy of the demo project (its control port file is written beside it).
cp "$ROOT/demo/project/demo.config" "$ROOT/demo/project/demo.dpl" "$RUN/"
"$BUILD/bridge/core/zorbridge" -num 1 -config "$RUN/demo.config" >"$RUN/zorbridge.log" 2>&1 &
bridge_pid=$!
pids+=("$bridge_pid")
wait_for "[ -s '$RUN/control.port' ]" 300 "$bridge_pid" || fail "zorbridge did not start" "$RUN/zorbridge.log"

# 3. The plant, the operator and the monitor.
"$BUILD/demo/demo_plant" >"$RUN/plant.log" 2>&1 &
pids+=("$!")
"$BUILD/demo/demo_operator" -portfile "$RUN/control.port" >"$RUN/operator.log" 2>&1 &
pids+=("$!")
"$BUILD/demo/demo_monitor" -portfile "$RUN/control.port" 2>"$RUN/monitor.log" &
monitor_pid=$!
pids+=("$monitor_pid")

if [ "$seconds" -gt 0 ]; then
  # A run of fixed length (for tests and scripted tries): the monitor's frames go to standard output.
  n=0
  while [ $n -lt $((seconds * 10)) ] && kill -0 "$monitor_pid" 2>/dev/null; do sleep 0.1; n=$((n+1)); done
  kill -0 "$monitor_pid" 2>/dev/null || fail "the monitor ended early" "$RUN/monitor.log"
  finish 0
fi

# Ctrl+C reaches the monitor too, which then ends with 0; the shell may see that before its own trap.
wait "$monitor_pid"
status=$?
[ "$status" = 0 ] && finish 0
fail "the monitor ended with status $status" "$RUN/monitor.log"
