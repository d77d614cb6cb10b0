#!/usr/bin/env bash
# Runs 翎音录音工具 without a display of its own: a private Xvfb with openbox and a private
# PulseAudio null sink, a 1 kHz test tone played into the sink, then record, three seconds,
# stop and play back, clicked like a user would. Prints where the recording and the
# screenshots of each state are.
# Usage: demo.sh <path to lingyin-recorder>
set -euo pipefail
exe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/sound-server.sh"
source "$here/display.sh"

shots="$(dirname "$exe")/demo"
mkdir -p "$shots"
recording="$(dirname "$exe")/录音.mp3"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  stop_display
  stop_sound_server
}
trap cleanup EXIT

start_sound_server
start_display

shot() { import -window root "$shots/$1.png"; echo "  $2: $shots/$1.png"; }

"$exe" 2>"$shots/stderr.txt" &
app=$!
pids+=("$app")
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^翎音录音工具$' | head -1)
[ -n "$wid" ] || { echo "the window did not appear; see $shots/stderr.txt" >&2; exit 1; }
sleep 0.5
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }

echo "screenshots:"
shot 1-started "started"
sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 30 sine 1000 vol 0.5 |
  pacat --playback --rate=44100 --channels=2 --format=s16le --latency-msec=50 &
tone=$!
pids+=("$tone")
# The null sink's monitor starts delivering about 1.5 s after the sink's first input.
arecord -q -D default -f S16_LE -r 44100 -c 2 --buffer-time=20000 -s 441 /dev/null || true
click 38 18  # 录音
sleep 1
shot 2-recording "recording"
sleep 2
click 120 18  # 停止
sleep 0.5
shot 3-stopped "stopped"
kill "$tone" 2>/dev/null || true
click 203 18  # 回放录音
sleep 1
shot 4-playing "playing back"
sleep 2

echo "window title at the end: $(xdotool getwindowname "$wid" 2>/dev/null || echo "(the program has ended)")"
if [ -s "$recording" ]; then
  echo "recording: $recording ($(sox --i -r "$recording") Hz, $(sox --i -c "$recording") channels, $(sox --i -b "$recording")-bit, $(sox --i -D "$recording") s)"
else
  echo "no recording was saved; see the screenshots and $shots/stderr.txt"
fi
