# Source this file (bash). testenv_start brings up what the tests talk to, all
# private to this run: Xvfb with openbox, a PulseAudio daemon with a null sink
# as default output and a test microphone, and a D-Bus session with an unlocked
# gnome-keyring Secret Service. HOME and the XDG folders point into $TESTENV_DIR.
# testenv_stop ends them. Call both from the same shell.

TESTENV_DIR=${TESTENV_DIR:?set TESTENV_DIR to a private folder}

# Whether <pid>, a child of this shell, still runs (a zombie does not).
testenv_running() {  # testenv_running <pid>
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null)
  [ -n "$state" ] && [ "${state:0:1}" != Z ]
}

# Starts Xvfb with openbox on a display of this run's own. TESTENV_DISPLAY
# names one; otherwise a free one is picked at random in :100-:499, so that
# several runs can go side by side. The display counts as ours only when our
# Xvfb itself reported it ready (-displayfd), which it does once it listens on
# all of the display's sockets: when another server holds one of them, our
# Xvfb gives up and, without TESTENV_DISPLAY, the next free display is tried.
testenv_xvfb_start() {
  local display n attempt attempts=1 ready="$TESTENV_DIR/xvfb.display" i
  [ -n "${TESTENV_DISPLAY:-}" ] || attempts=20
  TESTENV_XVFB_PID=
  for ((attempt = 0; attempt < attempts; attempt++)); do
    display=${TESTENV_DISPLAY:-:$((100 + RANDOM % 400))}
    n=${display#:}
    if [ -z "${TESTENV_DISPLAY:-}" ] && { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; }; then
      continue
    fi
    : >"$ready"
    Xvfb "$display" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$ready" >"$TESTENV_DIR/xvfb.log" 2>&1 &
    TESTENV_XVFB_PID=$!
    # Xvfb writes the display number once it accepts connections.
    for ((i = 0; i < 400; i++)); do
      [ ! -s "$ready" ] && testenv_running "$TESTENV_XVFB_PID" || break
      sleep 0.05
    done
    if [ "$(tr -d '\n' <"$ready")" = "$n" ] && testenv_running "$TESTENV_XVFB_PID"; then
      break
    fi
    kill "$TESTENV_XVFB_PID" 2>/dev/null
    wait "$TESTENV_XVFB_PID" 2>/dev/null
    TESTENV_XVFB_PID=
  done
  if [ -z "$TESTENV_XVFB_PID" ]; then
    echo "testenv: no display of our own (last tried $display)" >&2
    tail -n 5 "$TESTENV_DIR/xvfb.log" 2>/dev/null | sed 's/^/  | /' >&2
    return 1
  fi
  export DISPLAY=$display
  openbox >"$TESTENV_DIR/openbox.log" 2>&1 &
  TESTENV_OPENBOX_PID=$!
}

testenv_pulse_start() {
  local dir="$TESTENV_DIR/pulse" i got
  mkdir -p "$dir/home" "$dir/run" && chmod 700 "$dir/run" || return 1
  cat > "$dir/test.pa" <<PA
.fail
load-module module-native-protocol-unix socket=$dir/run/native auth-anonymous=1
load-module module-null-sink sink_name=test_out rate=48000 channels=2 sink_properties=device.description=Test_Output
# The test microphone: speech played into test_mic_in comes out of test_mic.
load-module module-null-sink sink_name=test_mic_in rate=48000 channels=1 sink_properties=device.description=Test_Mic_Input
load-module module-remap-source source_name=test_mic master=test_mic_in.monitor source_properties=device.description=Test_Microphone
# A permanent low-latency reader of test_out.monitor: without it a new reader
# of the monitor gets no audio for up to 2 s after it connects. The suspend
# around it resets the sink clock so the pin works from the start.
suspend-sink test_out 1
load-module module-null-sink sink_name=test_pin rate=48000 channels=2 sink_properties=device.description=Test_Latency_Pin
load-module module-loopback source=test_out.monitor sink=test_pin latency_msec=60 source_dont_move=true sink_dont_move=true
suspend-sink test_out 0
set-default-sink test_out
set-default-source test_mic
PA
  # --disable-shm: clients send their audio over the socket, so the daemon
  # never imports a block from a client's shared memory. PulseAudio 16 can
  # retire such a block twice, from a sink's thread and from the pool of a
  # client that is going, and then aborts (memblock.c, stat_remove); the
  # tests load and unload sinks and end clients mid-play all the time, and
  # none needs shared memory. TESTENV_PULSE_DISABLE_SHM=no keeps it (to
  # compare).
  # The log is appended to: a daemon started again keeps its forerunner's.
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
    pulseaudio -n -F "$dir/test.pa" --daemonize=no --exit-idle-time=-1 --log-target=stderr \
      --disable-shm="${TESTENV_PULSE_DISABLE_SHM:-yes}" \
      >>"$dir/pulseaudio.log" 2>&1 </dev/null &
  TESTENV_PA_PID=$!
  export PULSE_SERVER="unix:$dir/run/native"
  export PULSE_COOKIE="$dir/home/.config/pulse/cookie"
  for i in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$TESTENV_PA_PID" 2>/dev/null || { echo "testenv: pulseaudio died" >&2; cat "$dir/pulseaudio.log" >&2; return 1; }
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || { echo "testenv: pulseaudio not ready after 10 s" >&2; return 1; }
  got=$(timeout 5 parec -d test_out.monitor --rate=48000 --channels=1 --format=float32le \
          --latency-msec=20 --raw 2>/dev/null | head -c 3840 | wc -c)
  [ "$got" = 3840 ] || { echo "testenv: test_out.monitor delivered $got bytes" >&2; return 1; }
}

testenv_keyring_start() {
  local dir="$TESTENV_DIR/keyring" bus i alias=""
  local password=${TESTENV_KEYRING_PASSWORD:-test-keyring}
  mkdir -p "$dir/home" "$dir/run" && chmod 700 "$dir/run" || return 1
  # No DISPLAY for the bus and the keyring: fail, never prompt.
  bus=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" dbus-daemon --session --fork \
          --address="unix:path=$dir/run/bus" --print-address=1 --print-pid=1 2>/dev/null) || return 1
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  TESTENV_BUS_PID=$(sed -n 2p <<<"$bus")
  printf '%s' "$password" | env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
      gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null || return 1
  for i in $(seq 1 100); do
    alias=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets /org/freedesktop/secrets \
              org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | tr -d ' ')
    [ "$alias" = /org/freedesktop/secrets/collection/login ] && break
    sleep 0.05
  done
  TESTENV_GKD_PID=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}')
  [ "$alias" = /org/freedesktop/secrets/collection/login ] || { echo "testenv: keyring default collection is '$alias'" >&2; return 1; }
}

testenv_start() {
  mkdir -p "$TESTENV_DIR"/{home,data,state,config,cache,runtime}
  chmod 700 "$TESTENV_DIR/runtime"
  export HOME="$TESTENV_DIR/home" XDG_DATA_HOME="$TESTENV_DIR/data" XDG_STATE_HOME="$TESTENV_DIR/state" \
         XDG_CONFIG_HOME="$TESTENV_DIR/config" XDG_CACHE_HOME="$TESTENV_DIR/cache" XDG_RUNTIME_DIR="$TESTENV_DIR/runtime"
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11
  testenv_keyring_start || return 1
  testenv_pulse_start || return 1
  testenv_xvfb_start || return 1
}

# Whether a daemon of the environment still runs; when not, says so with its
# exit status and the end of its log. Our own children linger as zombies until
# reaped, so `kill -0` alone would call a dead one alive.
testenv_alive() {  # testenv_alive <pid> <what> [log]
  local pid=$1 what=$2 log=${3:-} rc
  [ -n "$pid" ] && testenv_running "$pid" && return 0
  rc=
  if [ -n "$pid" ] && [ -n "$(ps -o stat= -p "$pid" 2>/dev/null)" ]; then wait "$pid" 2>/dev/null; rc=$?; fi
  echo "testenv: the $what died${rc:+ (exit status $rc)}" >&2
  [ -n "$log" ] && [ -s "$log" ] && tail -n 20 "$log" | sed 's/^/  | /' >&2
  return 1
}

# False when a daemon died during the run. The tests that talk to it fail on
# their own; this names the cause, so that a crashed sound server or keyring is
# read from its log and not guessed at from the failures.
testenv_check() {
  local ok=0
  testenv_alive "${TESTENV_PA_PID:-}" "sound server (pulseaudio)" "$TESTENV_DIR/pulse/pulseaudio.log" || ok=1
  testenv_alive "${TESTENV_XVFB_PID:-}" "display (Xvfb)" "$TESTENV_DIR/xvfb.log" || ok=1
  testenv_alive "${TESTENV_BUS_PID:-}" "session bus (dbus-daemon)" || ok=1
  testenv_alive "${TESTENV_GKD_PID:-}" "keyring (gnome-keyring-daemon)" || ok=1
  return $ok
}

# Starts again every daemon of the environment that died, so that one death
# costs the tests that ran beside it and not those that come after. Each is
# started as at first, in the same folders (the keyring keeps its contents;
# the display may get another number, exported as DISPLAY). Call it where
# nothing of the environment is in use; false when one did not start.
testenv_revive() {
  local ok=0 pid i
  if ! testenv_running "${TESTENV_PA_PID:-}"; then
    wait "${TESTENV_PA_PID:-}" 2>/dev/null
    echo "testenv: starting the sound server (pulseaudio) again" >&2
    echo "testenv: started again after the daemon above ended" >>"$TESTENV_DIR/pulse/pulseaudio.log"
    testenv_pulse_start || ok=1
  fi
  if ! testenv_running "${TESTENV_XVFB_PID:-}"; then
    wait "${TESTENV_XVFB_PID:-}" 2>/dev/null
    testenv_running "${TESTENV_OPENBOX_PID:-}" && kill "$TESTENV_OPENBOX_PID" 2>/dev/null
    wait "${TESTENV_OPENBOX_PID:-}" 2>/dev/null
    # A killed server leaves its lock and socket behind, which would keep
    # its display from being taken again.
    local n=${DISPLAY#:}
    if [ -n "${TESTENV_XVFB_PID:-}" ] && [ -f "/tmp/.X$n-lock" ] &&
       [ "$(tr -d ' \n' <"/tmp/.X$n-lock")" = "$TESTENV_XVFB_PID" ]; then
      rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
    fi
    echo "testenv: starting the display (Xvfb) again" >&2
    testenv_xvfb_start || ok=1
  fi
  if ! testenv_running "${TESTENV_BUS_PID:-}" || ! testenv_running "${TESTENV_GKD_PID:-}"; then
    # The keyring lives on the bus: both go and come back together.
    for pid in ${TESTENV_GKD_PID:-} ${TESTENV_BUS_PID:-}; do
      testenv_running "$pid" && kill "$pid" 2>/dev/null
      for i in $(seq 1 100); do testenv_running "$pid" || break; sleep 0.05; done
      testenv_running "$pid" && kill -9 "$pid" 2>/dev/null
    done
    rm -f "$TESTENV_DIR/keyring/run/bus"
    echo "testenv: starting the session bus and the keyring again" >&2
    testenv_keyring_start || ok=1
  fi
  return $ok
}

# Copies the daemons' logs into <dir>, beside the test logs, before the
# environment's folder goes.
testenv_keep_logs() {  # testenv_keep_logs <dir>
  mkdir -p "$1" || return 0
  cp -f "$TESTENV_DIR/pulse/pulseaudio.log" "$TESTENV_DIR/xvfb.log" "$TESTENV_DIR/openbox.log" "$1/" 2>/dev/null
  return 0
}

testenv_stop() {
  local pid
  for pid in ${TESTENV_OPENBOX_PID:-} ${TESTENV_XVFB_PID:-} ${TESTENV_PA_PID:-} ${TESTENV_BUS_PID:-} ${TESTENV_GKD_PID:-}; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in ${TESTENV_OPENBOX_PID:-} ${TESTENV_XVFB_PID:-} ${TESTENV_PA_PID:-}; do
    wait "$pid" 2>/dev/null || true
  done
}
