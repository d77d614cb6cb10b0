# Sourced by scripts: a private PulseAudio whose default sink is a null sink, so that ALSA's
# `default` PCM reaches it. start_sound_server exports PULSE_SERVER and PULSE_RUNTIME_PATH;
# stop_sound_server ends it. The sink is "lingyin_null"; its monitor is "lingyin_null.monitor".

start_sound_server() {
  SOUND_DIR=$(mktemp -d /tmp/lingyin-pulse.XXXXXX)
  export PULSE_RUNTIME_PATH="$SOUND_DIR/run" PULSE_STATE_PATH="$SOUND_DIR/state"
  export PULSE_SERVER="unix:$SOUND_DIR/run/native"
  mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
  cat > "$SOUND_DIR/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$SOUND_DIR/run/native
load-module module-null-sink sink_name=lingyin_null rate=44100 channels=2
set-default-sink lingyin_null
set-default-source lingyin_null.monitor
PA
  run_sound_server pulse.log || return 1
  sleep 2.2
}

# The server and the reader that keeps its sink running, logging to $SOUND_DIR/<log>.
run_sound_server() {
  # No CPU limit: under a sanitizer-loaded machine the server would kill itself.
  HOME="$SOUND_DIR" pulseaudio -n -F "$SOUND_DIR/default.pa" --daemonize=no --exit-idle-time=-1 \
    --no-cpu-limit --disable-shm \
    --disallow-exit --use-pid-file=no --log-target=file:"$SOUND_DIR/$1" \
    >/dev/null 2>&1 &
  SOUND_PID=$!
  local up=
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && { up=1; break; }
    sleep 0.1
  done
  [ -n "$up" ] || { echo "sound server did not start; see $SOUND_DIR/$1" >&2; return 1; }
  # A null sink renders in blocks of up to two seconds until a client asks for less, so a new
  # capture stream would wait that long for its first frames. A reader asking for 10 ms keeps it
  # running the way a sound card does.
  parec --latency-msec=10 -d lingyin_null.monitor >/dev/null 2>&1 &
  SOUND_KEEPER_PID=$!
}

# The server of start_sound_server ended as a crash ends it; its clients lose it at once.
kill_sound_server() {
  kill -KILL "$SOUND_PID" 2>/dev/null || true
  wait "$SOUND_PID" 2>/dev/null || true
  if [ -n "${SOUND_KEEPER_PID:-}" ]; then
    kill "$SOUND_KEEPER_PID" 2>/dev/null || true
    wait "$SOUND_KEEPER_PID" 2>/dev/null || true
  fi
  SOUND_KEEPER_PID=
}

# The same server again, from the same folder and on the same socket, as a restarted server
# comes back to its clients; returns once it answers.
restart_sound_server() {
  run_sound_server pulse-again.log
}

stop_sound_server() {
  [ -n "${SOUND_PID:-}" ] || return 0
  if [ -n "${SOUND_KEEPER_PID:-}" ]; then
    kill "$SOUND_KEEPER_PID" 2>/dev/null || true
    wait "$SOUND_KEEPER_PID" 2>/dev/null || true
  fi
  SOUND_KEEPER_PID=
  kill "$SOUND_PID" 2>/dev/null || true
  wait "$SOUND_PID" 2>/dev/null || true
  SOUND_PID=
  rm -rf "$SOUND_DIR"
}
