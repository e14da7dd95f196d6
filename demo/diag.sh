#!/usr/bin/env bash
# ./run diag: a Bex name server on a free loopback port, test servers 0 and 1, and bexdiag against
# them. Without a display, bexdiag runs under Xvfb and writes a picture of its window instead.
# Everything started here is stopped by its process id at the end.
#
#   demo/diag.sh [--screenshot FILE]     (BUILD=dir to use another build tree; default build/)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
. "$ROOT/demo/common/processes.sh"
shot=""
case "${1:-}" in
  --screenshot) shot=${2:?--screenshot needs a file name} ;;
  "") ;;
  *) echo "usage: demo/diag.sh [--screenshot FILE]" >&2; exit 2 ;;
esac

NAMESERVER=$BUILD/tools/bex_nameserver/bex_nameserver
TESTSERVER=$BUILD/tools/bex_testserver/bex_testserver
BEXDIAG=$BUILD/diagtool/bexdiag
for program in "$NAMESERVER" "$TESTSERVER" "$BEXDIAG"; do
  [ -x "$program" ] || { echo "diag.sh: $program is missing; run ./run diag (or ./run build) first" >&2; exit 2; }
done

RUN=$(mktemp -d /tmp/bexdiag-demo-XXXXXX)
pids=()
stop_all() {
  stop_pids "${pids[@]}"
  rm -rf "$RUN"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

"$NAMESERVER" --listen 127.0.0.1 --port 0 --port-file "$RUN/port" 2>"$RUN/nameserver.log" &
nameserver_pid=$!
pids+=("$nameserver_pid")
wait_for "[ -s '$RUN/port' ]" 100 "$nameserver_pid" || { echo "diag.sh: the name server did not start:" >&2; cat "$RUN/nameserver.log" >&2; exit 1; }
export BEX_DNS_NODE=127.0.0.1 BEX_DNS_PORT=$(cat "$RUN/port")
echo "name server on 127.0.0.1:$BEX_DNS_PORT"

for n in 0 1; do
  "$TESTSERVER" "$n" 2>"$RUN/testserver$n.log" &
  testserver_pids[n]=$!
  pids+=("$!")
done
for n in 0 1; do
  wait_for "grep -q 'serving on port' '$RUN/testserver$n.log' 2>/dev/null" 100 "${testserver_pids[n]}" || { echo "diag.sh: test server $n did not start" >&2; exit 1; }
done
echo "test servers TESTSERVER_0 and TESTSERVER_1 serving"

# Qt warns on every start without a runtime folder (a plain root shell has none); a private one goes with $RUN.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$RUN/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  shot=${shot:-$BUILD/bexdiag_demo.png}
  command -v xvfb-run >/dev/null || { echo "diag.sh: no display and no xvfb-run (./run deps installs it)" >&2; exit 2; }
  echo "no display: running bexdiag under Xvfb; its picture goes to $shot"
  xvfb-run -a -s "-screen 0 1280x900x24" "$BEXDIAG" --screenshot "$shot"
  status=$?
  [ $status -eq 0 ] && [ -s "$shot" ] && echo "wrote $shot"
  exit $status
fi

if [ -n "$shot" ]; then
  "$BEXDIAG" --screenshot "$shot"
else
  echo "bexdiag running; close its window to end the demo"
  "$BEXDIAG"
fi
