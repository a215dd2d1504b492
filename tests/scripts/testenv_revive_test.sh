#!/usr/bin/env bash
# A daemon of the test environment that died is found dead, started again in
# the same environment, and then serves as before.
# Usage: testenv_revive_test.sh pulseaudio|xvfb|bus|keyring
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
TESTENV_DIR=$(mktemp -d /tmp/lorva-revive-test.XXXXXX)
export TESTENV_DIR
. "$here/../../scripts/lib/testenv.sh"
trap 'testenv_stop; rm -rf "$TESTENV_DIR"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# Whether the daemon answers as the tests use it.
serves() {  # serves <daemon>
  case $1 in
    pulseaudio) pactl list short sinks 2>/dev/null | grep -q test_out ;;
    xvfb) xdpyinfo >/dev/null 2>&1 ;;
    bus|keyring)
      dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null |
        grep -q /org/freedesktop/secrets/collection/login ;;
  esac
}

case ${1:-} in
  pulseaudio) pid_var=TESTENV_PA_PID ;;
  xvfb) pid_var=TESTENV_XVFB_PID ;;
  bus) pid_var=TESTENV_BUS_PID ;;
  keyring) pid_var=TESTENV_GKD_PID ;;
  *) echo "usage: $0 pulseaudio|xvfb|bus|keyring" >&2; exit 2 ;;
esac
daemon=$1

testenv_start || fail "the test environment did not start"
serves "$daemon" || fail "$daemon does not serve after the start"
testenv_check 2>/dev/null || fail "a daemon is reported dead after the start"

# As a crash would end it.
dead=${!pid_var}
kill -KILL "$dead" || fail "no $daemon to end"
for _ in $(seq 1 100); do testenv_running "$dead" || break; sleep 0.05; done
testenv_check 2>"$TESTENV_DIR/check.err" && fail "the dead $daemon is not reported"
grep -q "died" "$TESTENV_DIR/check.err" || fail "the report names no dead daemon: $(cat "$TESTENV_DIR/check.err")"

testenv_revive || fail "$daemon was not started again"
[ "${!pid_var}" != "$dead" ] || fail "$daemon kept the dead process's id"
serves "$daemon" || fail "$daemon does not serve after it was started again"
testenv_check || fail "a daemon is reported dead after the restart"
# Nothing that still ran was started again.
testenv_revive 2>"$TESTENV_DIR/revive.err" || fail "a second revive failed"
[ ! -s "$TESTENV_DIR/revive.err" ] || fail "a second revive started something: $(cat "$TESTENV_DIR/revive.err")"
echo "passed"
