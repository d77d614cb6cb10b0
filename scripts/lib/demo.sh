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
source "$here/desktop.sh"

shots="$(dirname "$exe")/demo"
mkdir -p "$shots"
recording="$(dirname "$exe")/录音.mp3"

cleanup() {
  kill_children
  stop_display
  stop_sound_server
}
trap cleanup EXIT

start_sound_server
start_display
start_program "$exe" "$shots/stderr.txt"

echo "screenshots:"
shot 1-started "  started"
start_tone 30
click_record
sleep 1
shot 2-recording "  recording"
sleep 2
click_stop
sleep 0.5
shot 3-stopped "  stopped"
stop_tone
click_playback
sleep 1
shot 4-playing "  playing back"
sleep 2

echo "window title at the end: $(xdotool getwindowname "$wid" 2>/dev/null || echo "(the program has ended)")"
if [ -s "$recording" ]; then
  echo "recording: $recording ($(sox --i -r "$recording") Hz, $(sox --i -c "$recording") channels, $(sox --i -b "$recording")-bit, $(sox --i -D "$recording") s)"
else
  echo "no recording was saved; see the screenshots and $shots/stderr.txt"
fi
