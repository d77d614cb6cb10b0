#!/usr/bin/env bash
# The program killed (SIGKILL) while it records: the next start saves the take beside 录音.mp3
# under a name with the time the take began, says so in one box, and the file holds what was
# heard up to the kill less at most about a second, read by sox and by ffprobe. A third start
# recovers nothing more and leaves nothing behind.
# Usage: killed_while_recording.sh <lingyin-recorder> <writable folder>
set -euo pipefail

exe=$1
: "${DISPLAY:?an X display is needed}"
: "${PULSE_SERVER:?a sound server is needed}"
source "$(dirname "$0")/lib.sh"
test_folders "$2" killed
trap 'kill_children; rm -rf "$work"' EXIT

bin="$work/bin"  # the program's own folder, where it saves and keeps its journal
mkdir -p "$bin"
cp "$exe" "$bin/lingyin-recorder"
recovered() { find "$bin" -maxdepth 1 -name '录音 *.mp3' | sort; }
journals() { find "$bin" -maxdepth 1 -name '.*.take' | wc -l; }

start_tone 40
sleep 0.5
start_program "$bin/lingyin-recorder"
check "a first start finds nothing to recover" no_box
click_record
t0=$(now)
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 4
check "the take has a journal beside the program while it records" [ "$(journals)" -eq 1 ]
held=$(stat -c %s "$bin"/.*.take)  # what the program had been given by the device until now
kill_and_start_again "$bin/lingyin-recorder"
shot faults-killed-1-recovered
check "the box is not hidden under the topmost recorder window" stacked_above "${box:-0}" "$wid"
files=$(recovered)
check "one take is recovered beside 录音.mp3" [ "$(echo "$files" | grep -c .)" -eq 1 ]
check "its name carries the date and time" bash -c "[[ \$(basename '$files') =~ ^录音\ [0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}-[0-9]{2}-[0-9]{2}\.mp3\$ ]]"
check "no journal is left" [ "$(journals)" -eq 0 ]
check "录音.mp3 itself is not made" [ ! -e "$bin/录音.mp3" ]
if [ -n "$box" ]; then
  timeout 5 xdotool windowactivate --sync "$box" key --clearmodifiers Return || true
fi
check "Return closes the box" window_goes '提示:'

length=$(seconds_of "$files")
probed=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$files" 2>/dev/null || echo 0)
clicked=$(since "$t0" "$t1")
echo "recovered: $length s (ffprobe $probed s); recording ran $clicked s until the kill"
check "sox reads it as a whole WAV file" whole_wav "$files"
echo "the program had $held bytes of the take just before the kill; the file has $(stat -c %s "$files")"
check "it holds everything the program had been given up to the kill" [ "$(stat -c %s "$files")" -ge "$held" ]
# What the sound server still held at the kill never reached the program: at most about a second.
check "it holds the take up to the kill less at most a second" \
  awk -v l="$length" -v c="$clicked" 'BEGIN { exit !(l >= c - 1.0 && l <= c + 0.3) }'
check "ffprobe reads the same length" near "$probed" "$length" 0.05
check "the tone is in it (1000 ± 30 Hz)" near "$(tone_of "$files")" 1000 30
cp "$files" "$shots/faults-killed-recovered.wav"
close_program

start_program "$bin/lingyin-recorder" "$work/stderr-3.txt"
sleep 1
check "a third start recovers nothing more" no_box
check "still the one recovered take" [ "$(recovered | grep -c .)" -eq 1 ]
close_program
check "closing leaves no journal" [ "$(journals)" -eq 0 ]
finish
