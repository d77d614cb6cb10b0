# Sourced by scripts: a private PipeWire (pipewire, wireplumber, pipewire-pulse) beside the
# private PulseAudio of sound-server.sh, run from Debian's packages unpacked into the build tree
# (build/pipewire/root), never installed: installing them would replace the machine's sound
# server (pipewire-pulse removes pulseaudio, pipewire-alsa takes over ALSA's `default`).
#
# start_pipewire starts it with a null sink "lingyin_null" at 44.1 kHz (a graph at PipeWire's
# 48 kHz would resample every 44.1 kHz stream twice, so no frame would come back exact), its
# monitor "lingyin_null.monitor" the default source. use_pipewire pulse|alsa then points this
# shell's clients at it: `pulse` through pipewire-pulse (ALSA's pulse plugin, pactl, parec),
# `alsa` through PipeWire's own ALSA plugin for ALSA's `default`, the pulse tools still through
# pipewire-pulse; it exports LINGYIN_SOUND_PATH=pipewire-pulse|pipewire-alsa for the tests that
# differ by path. stop_pipewire ends it all.

PIPEWIRE_PACKAGES=(pipewire pipewire-bin pipewire-pulse libpipewire-0.3-0 libpipewire-0.3-modules
  libspa-0.2-modules wireplumber libwireplumber-0.4-0 pipewire-alsa liblua5.3-0)

# Downloads and unpacks the packages once into $1 (debs/ and root/); dpkg -x installs nothing.
unpack_pipewire() {  # unpack_pipewire <folder>
  [ -x "$1/root/usr/bin/pipewire" ] && return 0
  mkdir -p "$1/debs" "$1/root"
  # apt's download user may not write into the build tree; the folder is ours either way.
  (cd "$1/debs" && apt-get download -qq "${PIPEWIRE_PACKAGES[@]}" 2>&1 |
    grep -v 'unsandboxed as root' >&2) || true
  local deb count=0
  for deb in "$1"/debs/*.deb; do
    [ -e "$deb" ] || continue
    dpkg -x "$deb" "$1/root"
    count=$((count + 1))
  done
  [ "$count" -ge ${#PIPEWIRE_PACKAGES[@]} ] && [ -x "$1/root/usr/bin/pipewire" ] || {
    echo "PipeWire's packages could not be downloaded into $1/debs" >&2
    return 1
  }
}

# The configurations: copies of the shipped ones, with drop-ins of ours.
write_pipewire_config() {  # write_pipewire_config <root> <dir>
  local root=$1 dir=$2
  mkdir -p "$dir/pipewire/pipewire.conf.d" "$dir/pipewire/pipewire-pulse.conf.d" "$dir/wireplumber"
  cp "$root"/usr/share/pipewire/*.conf "$dir/pipewire/"
  cat > "$dir/pipewire/pipewire.conf.d/lingyin.conf" <<'CONF'
context.properties = {
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
}
context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = lingyin_null
            node.description = "lingyin null sink"
            media.class      = Audio/Sink
            audio.rate       = 44100
            audio.channels   = 2
            audio.position   = [ FL FR ]
            monitor.channel-volumes = true
            object.linger    = true
        }
    }
]
CONF
  # No module-always-sink: the null sink is the one sink.
  sed -i 's/^\(\s*{ cmd = "load-module" args = "module-always-sink".*\)$/#\1/' \
    "$dir/pipewire/pipewire-pulse.conf"
  cp -r "$root"/usr/share/wireplumber/. "$dir/wireplumber/"
  # No hardware: the machine's cards, cameras and Bluetooth are not the tests'.
  cat > "$dir/wireplumber/main.lua.d/51-lingyin.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
  echo 'bluez_monitor.enabled = false' > "$dir/wireplumber/bluetooth.lua.d/51-lingyin.lua"
}

# ALSA's configuration for the pipewire-alsa path: the system's alsa.conf and conf.d, less the
# pulse plugin's claim on `default`, plus PipeWire's plugin (named by path) as `default`,
# capturing from the null sink's monitor.
write_pipewire_alsa_config() {  # write_pipewire_alsa_config <root> <dir>
  local root=$1 dir=$2 lib f
  lib=$root/usr/lib/x86_64-linux-gnu/alsa-lib
  mkdir -p "$dir/alsa/conf.d"
  for f in /etc/alsa/conf.d/*.conf; do
    [ "$(basename "$f")" = 99-pulse.conf ] || ln -s "$f" "$dir/alsa/conf.d/"
  done
  sed -e "s|\"/etc/alsa/conf.d\"|\"$dir/alsa/conf.d\"|" \
      -e 's|"/var/lib/alsa/conf.d"|"/nonexistent"|' -e 's|"/usr/etc/alsa/conf.d"|"/nonexistent"|' \
      /usr/share/alsa/alsa.conf > "$dir/alsa/alsa.conf"
  cat > "$dir/alsa/conf.d/99-lingyin-pipewire.conf" <<CONF
pcm_type.pipewire { lib "$lib/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$lib/libasound_module_ctl_pipewire.so" }
pcm.!default {
    type pipewire
    playback_node "lingyin_null"
    capture_node "lingyin_null"
}
ctl.!default { type pipewire }
CONF
}

# The environment the PipeWire programs and their clients load it with.
pipewire_env() {
  local lib=$PIPEWIRE_ROOT/usr/lib/x86_64-linux-gnu
  export LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  export PIPEWIRE_MODULE_DIR="$lib/pipewire-0.3" SPA_PLUGIN_DIR="$lib/spa-0.2"
  export PIPEWIRE_CONFIG_DIR="$PIPEWIRE_DIR/config/pipewire"
  export PIPEWIRE_RUNTIME_DIR="$PIPEWIRE_DIR/run"
  export WIREPLUMBER_MODULE_DIR="$lib/wireplumber-0.4"
  export WIREPLUMBER_CONFIG_DIR="$PIPEWIRE_DIR/config/wireplumber"
  export WIREPLUMBER_DATA_DIR="$PIPEWIRE_DIR/config/wireplumber"
}

start_pipewire() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  PIPEWIRE_ROOT=$here/build/pipewire/root
  unpack_pipewire "$here/build/pipewire" || return 1
  PIPEWIRE_DIR=$(mktemp -d /tmp/lingyin-pipewire.XXXXXX)
  mkdir -p "$PIPEWIRE_DIR/run" "$PIPEWIRE_DIR/home"
  chmod 700 "$PIPEWIRE_DIR/run"
  write_pipewire_config "$PIPEWIRE_ROOT" "$PIPEWIRE_DIR/config"
  write_pipewire_alsa_config "$PIPEWIRE_ROOT" "$PIPEWIRE_DIR"
  PIPEWIRE_PULSE_SERVER="unix:$PIPEWIRE_DIR/run/pulse/native"
  PIPEWIRE_PIDS=()
  (
    pipewire_env
    export XDG_RUNTIME_DIR="$PIPEWIRE_DIR/run" HOME="$PIPEWIRE_DIR/home"
    export XDG_CONFIG_HOME="$PIPEWIRE_DIR/home/.config" XDG_STATE_HOME="$PIPEWIRE_DIR/home/.state"
    unset PULSE_SERVER PULSE_RUNTIME_PATH ALSA_CONFIG_PATH
    # WirePlumber 0.4 exits without a session bus.
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$PIPEWIRE_DIR/run/bus" \
      >"$PIPEWIRE_DIR/dbus.log" 2>&1 &
    echo $! > "$PIPEWIRE_DIR/pids"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$PIPEWIRE_DIR/run/bus"
    for _ in $(seq 1 50); do [ -S "$PIPEWIRE_DIR/run/bus" ] && break; sleep 0.1; done
    "$PIPEWIRE_ROOT/usr/bin/pipewire" >"$PIPEWIRE_DIR/pipewire.log" 2>&1 &
    echo $! >> "$PIPEWIRE_DIR/pids"
    for _ in $(seq 1 50); do [ -S "$PIPEWIRE_DIR/run/pipewire-0" ] && break; sleep 0.1; done
    "$PIPEWIRE_ROOT/usr/bin/wireplumber" >"$PIPEWIRE_DIR/wireplumber.log" 2>&1 &
    echo $! >> "$PIPEWIRE_DIR/pids"
    "$PIPEWIRE_ROOT/usr/bin/pipewire-pulse" >"$PIPEWIRE_DIR/pipewire-pulse.log" 2>&1 &
    echo $! >> "$PIPEWIRE_DIR/pids"
  )
  mapfile -t PIPEWIRE_PIDS < "$PIPEWIRE_DIR/pids"
  local up=
  for _ in $(seq 1 100); do
    PULSE_SERVER=$PIPEWIRE_PULSE_SERVER pactl list short sinks 2>/dev/null | grep -q lingyin_null &&
      { up=1; break; }
    sleep 0.1
  done
  [ -n "$up" ] || { echo "PipeWire did not start; see $PIPEWIRE_DIR/*.log" >&2; return 1; }
  PULSE_SERVER=$PIPEWIRE_PULSE_SERVER pactl set-default-sink lingyin_null
  PULSE_SERVER=$PIPEWIRE_PULSE_SERVER pactl set-default-source lingyin_null.monitor
}

# Points this shell's clients at the private PipeWire: use_pipewire pulse|alsa.
use_pipewire() {
  export PULSE_SERVER=$PIPEWIRE_PULSE_SERVER LINGYIN_SOUND_PATH=pipewire-$1
  unset PULSE_RUNTIME_PATH
  if [ "$1" = alsa ]; then
    pipewire_env
    export ALSA_CONFIG_PATH="$PIPEWIRE_DIR/alsa/alsa.conf"
  else
    unset ALSA_CONFIG_PATH
  fi
}

stop_pipewire() {
  [ -n "${PIPEWIRE_DIR:-}" ] || return 0
  local i
  # The pulse server, the session manager, the graph, the bus: the reverse of their start.
  for ((i = ${#PIPEWIRE_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${PIPEWIRE_PIDS[i]}" 2>/dev/null || true
    while kill -0 "${PIPEWIRE_PIDS[i]}" 2>/dev/null; do sleep 0.05; done
  done
  PIPEWIRE_PIDS=()
  rm -rf "$PIPEWIRE_DIR"
  PIPEWIRE_DIR=
}
