#!/usr/bin/env bash
# What the program costs at rest: started as a new user against the test
# service in development mode, its main window shown, no session and the
# overlays hidden. After the start has settled it prints the program's CPU
# time over the run as a share of one core (the goal: under 0.2 %), and
# apart from it that of its WebKit processes.
# Usage: bench/idle_cost.sh [SECONDS]   (after a release build; default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
settle=10
program=build/release/apps/desktop/main/lorva
service=build/release/tests/service/lorva_test_service
for built in "$program" "$service"; do
  [ -x "$built" ] || { echo "bench: build the release preset first ($built is missing)" >&2; exit 1; }
done
# Inside the test environment: its display, sound server and keyring.
[ -n "${TESTENV_DIR:-}" ] || exec scripts/with-testenv "$0" "$@"

work=$(mktemp -d /tmp/lorva-idle.XXXXXX)
program_pid=
service_pid=
finish() {
  for pid in $program_pid $service_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap finish EXIT

mkdir -p "$work/service" "$work/home"
"$service" --dev --state-dir "$work/service" >"$work/service.log" 2>&1 &
service_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^lorva-test-service http=\([0-9]*\) .*/\1/p' "$work/service.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/service.log" >&2; echo "bench: the test service did not start" >&2; exit 1; }

home=$work/home
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
  XDG_STATE_HOME=$home/state LORVA_API=http://127.0.0.1:$port "$program" >"$work/program.log" 2>&1 &
program_pid=$!
# Polled: a search while windows come and go can fail with BadWindow.
shown=
for _ in $(seq 1 600); do
  xdotool search --onlyvisible --pid "$program_pid" --name '^Lorva$' >/dev/null 2>&1 && { shown=1; break; }
  sleep 0.1
done
[ -n "$shown" ] || { cat "$work/program.log" >&2; echo "bench: the main window did not show" >&2; exit 1; }
sleep "$settle"

# utime + stime in clock ticks of one process (0 once it has gone).
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# The program's descendants: its WebKit processes (and their sandbox helpers).
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      for (pid in parent) {
        for (p = parent[pid]; p > 1 && p != root; p = parent[p]) {}
        if (p == root) printf "%s ", pid
      }
    }'
}
children=$(descendants "$program_pid")
sum_ticks() { local total=0; for pid in "$@"; do total=$((total + $(ticks "$pid"))); done; echo "$total"; }

start_ns=$(date +%s%N)
program_before=$(ticks "$program_pid")
children_before=$(sum_ticks $children)
sleep "$seconds"
program_after=$(ticks "$program_pid")
children_after=$(sum_ticks $children)
elapsed_ns=$(($(date +%s%N) - start_ns))
kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; echo "bench: the program ended" >&2; exit 1; }

hz=$(getconf CLK_TCK)
share() { awk -v t="$1" -v hz="$hz" -v ns="$elapsed_ns" 'BEGIN { printf "%.3f", 100 * t / hz / (ns / 1e9) }'; }
echo "idle: $(awk -v ns="$elapsed_ns" 'BEGIN { printf "%.1f", ns / 1e9 }') s at rest, main window shown, overlays hidden"
echo "idle: the program $(share $((program_after - program_before))) % of one core (goal: under 0.2 %)"
echo "idle: its WebKit processes $(share $((children_after - children_before))) % of one core ($(wc -w <<<"$children") processes)"
