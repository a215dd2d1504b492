#!/usr/bin/env bash
# Stresses the test environment's sound server as the test run does, only
# harder: short playback clients killed mid-play into null sinks that are
# unloaded and loaded again all the while, beside the capture and system-audio
# suites of a build, with busy loops loading the processors. Passes when the
# daemon is alive at the end.
#
# Usage: tests/scripts/pulse_stress.sh [seconds]   (default 300)
#   LORVA_STRESS_BUILD   the build whose suites run beside it (build/release)
#   LORVA_STRESS_LOAD    busy loops to start (default: the processors it may use)
#   LORVA_STRESS_SINKS   null sinks churned at once (4), each with
#   LORVA_STRESS_CLIENTS playback clients at a time (6)
#   TESTENV_PULSE_DISABLE_SHM=no  runs the daemon with shared memory, as it
#                        comes, to see whether it still aborts
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-300}
build=${LORVA_STRESS_BUILD:-$root/build/release}
load=${LORVA_STRESS_LOAD:-$(nproc)}
sinks=${LORVA_STRESS_SINKS:-4}
clients=${LORVA_STRESS_CLIENTS:-6}
suites='^(CaptureModule|CaptureSessionStop|SystemAudio|SystemAudioWatchdog|PulseLayer|MicSourceLive|AudioDevices)\.'

[ -d "$build" ] && [ -f "$build/CTestTestfile.cmake" ] ||
  { echo "pulse_stress: no build at $build (LORVA_STRESS_BUILD)" >&2; exit 2; }
listed=$(ctest --test-dir "$build" -N -R "$suites" | sed -n 's/^Total Tests: //p')
((${listed:-0} > 0)) || { echo "pulse_stress: $build has none of the sound suites" \
  "(targets capture_test pulse_test audio_system_test audio_live_test)" >&2; exit 2; }

TESTENV_DIR=$(mktemp -d /tmp/lorva-stress.XXXXXX)
export TESTENV_DIR
. "$root/scripts/lib/testenv.sh"
pids=()
finish() {
  local pid
  : >"$TESTENV_DIR/stop"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  testenv_stop
  rm -rf "$TESTENV_DIR"
}
trap finish EXIT
testenv_start || { echo "pulse_stress: the test environment did not start" >&2; exit 1; }
shm=off
[ "${TESTENV_PULSE_DISABLE_SHM:-yes}" = no ] && shm=on
logs="$root/build/test-logs/pulse-stress-shm-$shm"  # the daemon's log, the failed runs' logs
echo "pulse_stress: ${seconds}s, shared memory $shm," \
  "$sinks sinks x $clients clients, $load busy loops, $listed tests of the sound suites from $build"
stop="$TESTENV_DIR/stop"  # there once the time is up or the daemon died
running() { [ ! -e "$stop" ]; }
pause() { sleep "$(printf '0.%03d' $((RANDOM % 200)))"; }  # 0-199 ms

# Churns one null sink: loads it, starts short clips playing into it, kills
# half of them mid-play, unloads the sink under the rest, and starts over.
# Counts its rounds and killed clients into <counts>.
churn() {  # churn <index> <counts>
  local sink="stress_$1" module round=0 killed=0 players latency pid i
  while running; do
    module=$(pactl load-module module-null-sink sink_name="$sink" rate=48000 channels=2 2>/dev/null) ||
      { sleep 0.1; continue; }
    players=()
    for ((i = 0; i < clients; i++)); do
      # 20-400 ms of noise, at a latency as low as the tests use or, for
      # every other one, at pacat's own (more blocks queued in the sink)
      latency=()
      ((i % 2)) || latency=(--latency-msec=10)
      head -c $((192 * (20 + RANDOM % 380))) /dev/urandom |
        pacat --playback -d "$sink" --rate=48000 --channels=2 --format=s16le --raw "${latency[@]}" \
          >/dev/null 2>&1 &
      players+=($!)
    done
    pause
    # Half of them die mid-play, as a test's client killed at its end does.
    for ((i = 0; i < clients; i += 2)); do kill -KILL "${players[i]}" 2>/dev/null && killed=$((killed + 1)); done
    pause
    # The sink goes while the others may still play into it.
    pactl unload-module "$module" 2>/dev/null
    for pid in "${players[@]}"; do kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    round=$((round + 1))
    echo "$round $killed" >"$2"
  done
}

# Runs the sound suites of the build over and over; counts runs and failed
# runs into <counts>, the logs of failed runs beside it.
suites() {  # suites <counts>
  local runs=0 failed=0
  while running; do
    ctest --test-dir "$build" -R "$suites" --timeout 300 --output-on-failure >"$1.log" 2>&1 || {
      failed=$((failed + 1)); cp "$1.log" "$1.failed-$failed.log"; }
    runs=$((runs + 1))
    echo "$runs $failed" >"$1"
  done
}

for ((i = 0; i < load; i++)); do
  (while running; do :; done) &
  pids+=($!)
done
for ((i = 0; i < sinks; i++)); do
  churn "$i" "$TESTENV_DIR/churn-$i" 2>/dev/null &  # no notes of killed jobs
  pids+=($!)
done
suites "$TESTENV_DIR/suites" &
pids+=($!)

# Ends early when the daemon dies; then every loop ends its round.
end=$((SECONDS + seconds))
while ((SECONDS < end)) && testenv_running "$TESTENV_PA_PID"; do sleep 1; done
: >"$stop"
echo "pulse_stress: stopping (the sound suites finish their run)"
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
pids=()

rounds=0 killed=0
for ((i = 0; i < sinks; i++)); do
  read -r r k <"$TESTENV_DIR/churn-$i" 2>/dev/null || continue
  rounds=$((rounds + r)) killed=$((killed + k))
done
read -r runs failed <"$TESTENV_DIR/suites" 2>/dev/null || { runs=0 failed=0; }
echo "pulse_stress: $rounds sinks loaded and unloaded, $killed clients killed mid-play," \
  "$runs runs of the sound suites ($failed with a failure)"
rm -rf "$logs"
testenv_keep_logs "$logs"
((failed > 0)) && cp "$TESTENV_DIR"/suites.failed-*.log "$logs/"
echo "pulse_stress: logs in ${logs#"$root"/}"
if testenv_alive "$TESTENV_PA_PID" "sound server (pulseaudio)" "$TESTENV_DIR/pulse/pulseaudio.log" &&
   pactl info >/dev/null 2>&1; then
  echo "pulse_stress: the daemon is alive"
  exit 0
fi
grep -h "Assertion" "$TESTENV_DIR/pulse/pulseaudio.log" >&2
echo "pulse_stress: the daemon died"
exit 1
