# Process handling shared by demo.sh and diag.sh; sourced, not run.

# Stops the given process ids newest first (the last argument first), each gone before the next:
# TERM, up to 5 s to end, then KILL.
stop_pids() {
  local i pid n
  for (( i=$#; i>=1; i-- )); do
    pid=${!i} n=0
    kill -TERM "$pid" 2>/dev/null
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n+1)); done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}

# Waits up to $2 tenths of a second for the command $1 to succeed while process $3 still runs.
wait_for() {
  local check=$1 tenths=$2 pid=$3 n=0
  until eval "$check"; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ $n -ge "$tenths" ] && return 1
    sleep 0.1; n=$((n+1))
  done
}
