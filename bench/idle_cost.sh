#!/usr/bin/env bash
# What the program costs at rest, its main window shown and the overlays
# hidden, against the test service in development mode. By default as a new
# user: on the sign-in page, its e-mail field focused. With --signed-in, a
# user signs in and walks the onboarding first (through WebDriver, as
# bench/sign_in.mjs does), and the program is started again to rest on the
# Session screen. After the start has settled it prints the program's CPU
# time over the run as a share of one core (the goal: under 0.2 %), its
# busiest threads, and apart from it that of its WebKit processes, with the
# machine's load beside them.
# Usage: bench/idle_cost.sh [--signed-in] [SECONDS]   (after a release build; default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
signed_in=
if [ "${1:-}" = --signed-in ]; then
  signed_in=1
  shift
fi
seconds=${1:-60}
settle=10
program=$PWD/build/release/apps/desktop/main/lorva
service=$PWD/build/release/tests/service/lorva_test_service
for built in "$program" "$service"; do
  [ -x "$built" ] || { echo "bench: build the release preset first ($built is missing)" >&2; exit 1; }
done
# Inside the test environment: its display, sound server and keyring.
[ -n "${TESTENV_DIR:-}" ] || exec scripts/with-testenv "$0" ${signed_in:+--signed-in} "$@"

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
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
  XDG_STATE_HOME=$home/state LORVA_API=http://127.0.0.1:$port
# How often the program asked the service for the account: a signed-in start does.
account_reads() {
  node -e 'fetch(process.argv[1]).then((r) => (r.ok ? r.text() : Promise.reject(new Error(`http ${r.status}`))))
    .then((t) => console.log((t.match(/"path"/g) || []).length))' "$LORVA_API/__control/requests?path=/me"
}
if [ -n "$signed_in" ]; then
  node bench/sign_in.mjs "$program" "$work/service.log" >"$work/sign_in.log" 2>&1 ||
    { cat "$work/sign_in.log" >&2; echo "bench: signing in failed" >&2; exit 1; }
fi
reads_before=
[ -n "$signed_in" ] && reads_before=$(account_reads)
"$program" >"$work/program.log" 2>&1 &
program_pid=$!
# Polled: a search while windows come and go can fail with BadWindow.
shown=
for _ in $(seq 1 600); do
  xdotool search --onlyvisible --pid "$program_pid" --name '^Lorva$' >/dev/null 2>&1 && { shown=1; break; }
  sleep 0.1
done
[ -n "$shown" ] || { cat "$work/program.log" >&2; echo "bench: the main window did not show" >&2; exit 1; }
sleep "$settle"
if [ -n "$signed_in" ] && [ "$(account_reads)" -le "$reads_before" ]; then
  cat "$work/program.log" >&2
  echo "bench: the program did not start signed in" >&2
  exit 1
fi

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

# One line per thread of a process: its id, its name and its time on a CPU
# in nanoseconds (the first field of schedstat).
thread_times() {
  local task name
  for task in /proc/"$1"/task/*; do
    { name=$(tr ' ' _ <"$task/comm"); } 2>/dev/null || continue
    echo "${task##*/} $name $(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0)"
  done
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start_ns=$(date +%s%N)
program_before=$(ticks "$program_pid")
children_before=$(sum_ticks $children)
thread_times "$program_pid" >"$work/threads.before"
sleep "$seconds"
program_after=$(ticks "$program_pid")
children_after=$(sum_ticks $children)
thread_times "$program_pid" >"$work/threads.after"
elapsed_ns=$(($(date +%s%N) - start_ns))
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; echo "bench: the program ended" >&2; exit 1; }

hz=$(getconf CLK_TCK)
share() { awk -v t="$1" -v hz="$hz" -v ns="$elapsed_ns" 'BEGIN { printf "%.3f", 100 * t / hz / (ns / 1e9) }'; }
where="on the sign-in page, its e-mail field focused"
[ -n "$signed_in" ] && where="signed in, on the Session screen"
echo "idle: $(awk -v ns="$elapsed_ns" 'BEGIN { printf "%.1f", ns / 1e9 }') s at rest $where, main window shown, overlays hidden"
echo "idle: machine load (1, 5, 15 min) $load_before at the start, $load_after at the end"
echo "idle: the program $(share $((program_after - program_before))) % of one core (goal: under 0.2 %)"
echo "idle: its WebKit processes $(share $((children_after - children_before))) % of one core ($(wc -w <<<"$children") processes)"
# The threads that took the most, counted while they lived within the run.
echo "idle: its busiest threads: $(awk -v ns="$elapsed_ns" '
  FNR == NR { before[$1] = $3; next }
  { used = $3 - ($1 in before ? before[$1] : 0); if (used > 0) printf "%.4f %s\n", 100 * used / ns, $2 }
  ' "$work/threads.before" "$work/threads.after" | sort -rn | head -5 | awk '{ printf "%s%s %.3f %%", (NR > 1 ? ", " : ""), $2, $1 }')"
