#!/usr/bin/env bash
# Start-up time and memory at rest of the program against Debian's chromium
# showing the same built pages in an --app window from a loopback server.
# Start-up: from just before the process starts to the first pixel of the
# page's background on the X server. Memory: 10 s after the start, the summed
# PSS (/proc/*/smaps_rollup) of the process and all its descendants (WebKit's
# web and network processes; chromium's renderers, GPU and utility processes).
# Each side runs RUNS times (default 5) with a fresh home folder.
# Usage: scripts/with-testenv bench/shell_startup.sh [RUNS]   (after a release build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
program=build/release/apps/desktop/main/lorva
pages=build/release/apps/desktop/web/embed/pages
[ -x "$program" ] && [ -f "$pages/index.html" ] || { echo "bench: build the release preset first" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "bench: run it inside scripts/with-testenv" >&2; exit 1; }
command -v chromium >/dev/null || { echo "bench: chromium is missing (scripts/setup)" >&2; exit 1; }

work=$(mktemp -d /tmp/lorva-bench.XXXXXX)
server_pid=
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/pixel_wait" bench/pixel_wait.c -lX11

background=0c1017  # the pages' --bg
# A point inside both windows' client area that the page leaves as background.
probe_x=400 probe_y=300

port=$((20000 + RANDOM % 20000))
node bench/serve_pages.mjs "$pages" "$port" &
server_pid=$!
sleep 0.5

descendants() {  # the pid and all its descendants
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

pss_kib() {  # summed PSS of a process tree, in KiB
  local total=0 pid kib
  for pid in $(descendants "$1"); do
    kib=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

stop_tree() {  # SIGTERM to the process, then whatever of its tree is left
  local pid=$1 left i
  left=$(descendants "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  for left_pid in $left; do kill -KILL "$left_pid" 2>/dev/null || true; done
  wait "$pid" 2>/dev/null || true
  sleep 1
}

# measure NAME COMMAND...: prints "start_ms pss_kib" for one run
measure() {
  local name=$1 home start pid paint pss
  shift
  home=$(mktemp -d "$work/home-$name.XXXXXX")
  start=$(date +%s%N)
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
      XDG_STATE_HOME="$home/state" LORVA_API=http://127.0.0.1:9 "$@" >"$home/out.log" 2>&1 &
  pid=$!
  paint=$("$work/pixel_wait" "$probe_x" "$probe_y" "$background" "$start" 30000) || paint=NA
  while (( $(date +%s%N) < start + 10000000000 )); do sleep 0.1; done
  pss=$(pss_kib "$pid")
  stop_tree "$pid"
  echo "$paint $pss"
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

declare -A start_ms pss
for side in lorva chromium; do
  : >"$work/$side.txt"
  for run in $(seq 1 "$runs"); do
    if [ "$side" = lorva ]; then
      result=$(measure lorva "$program")
    else
      result=$(measure chromium chromium --no-sandbox --no-first-run --no-default-browser-check \
                 --user-data-dir="$work/chromium-$run" --window-position=160,87 --window-size=960,640 \
                 --app="http://127.0.0.1:$port/index.html")
    fi
    echo "$side run $run: start ${result% *} ms, PSS $(( ${result#* } / 1024 )) MiB"
    echo "$result" >>"$work/$side.txt"
  done
  start_ms[$side]=$(cut -d' ' -f1 "$work/$side.txt" | grep -v NA | median)
  pss[$side]=$(cut -d' ' -f2 "$work/$side.txt" | median)
done

echo
printf '%-10s %18s %18s\n' "" "start (median ms)" "PSS at rest (MiB)"
for side in lorva chromium; do
  printf '%-10s %18s %18s\n' "$side" "${start_ms[$side]}" "$(( ${pss[$side]%.*} / 1024 ))"
done
awk -v a="${start_ms[lorva]}" -v b="${start_ms[chromium]}" -v c="${pss[lorva]}" -v d="${pss[chromium]}" \
  'BEGIN { printf "ratio lorva/chromium: start %.2f (goal <= 0.50), memory %.2f (goal <= 0.25)\n", a/b, c/d }'
