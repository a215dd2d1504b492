#!/usr/bin/env bash
# The test environment's display: each run takes a free one of its own and
# accepts it only when the server answering there is the Xvfb it started.
# Usage: testenv_display_test.sh <case>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/lorva-testenv-test.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# start_xvfb <name>: testenv_xvfb_start in a folder of its own, in this shell
# (so that RANDOM is shared); sets DISPLAY, XVFB_PID and the exit status.
start_xvfb() {
  local rc
  TESTENV_DIR="$work/$1"
  mkdir -p "$TESTENV_DIR"
  . "$here/../../scripts/lib/testenv.sh"
  unset DISPLAY
  testenv_xvfb_start
  rc=$?
  XVFB_PID=${TESTENV_XVFB_PID:-}
  [ -n "$XVFB_PID" ] && pids+=("$XVFB_PID" "$TESTENV_OPENBOX_PID")
  return $rc
}

# ours <display> <pid>: the display answers, and no longer once <pid> ended.
ours() {
  DISPLAY=$1 xdpyinfo >/dev/null 2>&1 || return 1
  kill "$2" && wait "$2" 2>/dev/null
  ! DISPLAY=$1 xdpyinfo >/dev/null 2>&1
}

# A free display number that a given RANDOM seed makes the first pick.
free_pick() {
  local seed n
  for seed in $(seq 1 200); do
    RANDOM=$seed
    n=$((100 + RANDOM % 400))
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then echo "$seed $n"; return; fi
  done
}

case ${1:-} in
  two_runs)
    # Two runs side by side: each has a display and an Xvfb of its own.
    unset TESTENV_DISPLAY
    start_xvfb first || fail "the first run did not start its display"
    first=$DISPLAY first_pid=$XVFB_PID
    start_xvfb second || fail "the second run did not start its display"
    [ "$DISPLAY" != "$first" ] || fail "both runs took $first"
    ours "$first" "$first_pid" || fail "$first is not answered by the first run's Xvfb"
    ours "$DISPLAY" "$XVFB_PID" || fail "$DISPLAY is not answered by the second run's Xvfb"
    ;;
  taken_display)
    # Another server (no lock file, only the abstract socket, which clients
    # try first) sits on the display this run would pick first.
    read -r seed n < <(free_pick)
    [ -n "${n:-}" ] || fail "no free display to test with"
    Xvfb ":$n" -nolock -nolisten tcp -nolisten unix >"$work/foreign.log" 2>&1 &
    pids+=($!)
    for i in $(seq 1 100); do DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
    DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 || fail "the foreign server on :$n did not start"
    unset TESTENV_DISPLAY
    RANDOM=$seed
    start_xvfb run || fail "the run did not start a display"
    [ "$DISPLAY" != ":$n" ] || fail "the run took :$n, answered by another server"
    ours "$DISPLAY" "$XVFB_PID" || fail "$DISPLAY is not answered by the run's Xvfb"
    # Named explicitly, a display another server holds is refused.
    TESTENV_DISPLAY=":$n"
    if start_xvfb named 2>/dev/null; then fail "the run accepted :$n, held by another server"; fi
    ;;
  *) echo "usage: $0 two_runs|taken_display" >&2; exit 2 ;;
esac
echo "passed"
