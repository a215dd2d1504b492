#!/usr/bin/env bash
# What one meeting costs the application: a two-channel session at real time
# against the test service, speech in turns on the default output and a test
# microphone, with voice detection on. Prints the CPU time as a share of one
# core, the peak resident memory and the audio frames sent per second.
# Usage: bench/meeting_cost.sh [SECONDS]   (after a release build; default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
program=build/release/apps/desktop/src/lib/lib_meeting_bench
[ -x "$program" ] || { echo "bench: build the release preset first" >&2; exit 1; }
command -v espeak-ng >/dev/null || { echo "bench: espeak-ng is missing (scripts/setup)" >&2; exit 1; }
exec scripts/with-testenv "$program" --seconds="$seconds"
