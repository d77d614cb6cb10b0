#!/usr/bin/env bash
# The program's folder is a small tmpfs that fills up. A take begun when the folder could not
# even take its journal goes to the temporary folder; killed, it is recovered by the next start
# beside 录音.mp3 once there is room. A take whose save failed for want of room is kept when
# the window is closed, and the next start recovers what was on the disk.
# Usage: full_folder.sh <lingyin-recorder> <writable folder>. Where a tmpfs cannot be mounted
# the test is skipped (exit 77).
set -euo pipefail

exe=$1
: "${DISPLAY:?an X display is needed}"
: "${PULSE_SERVER:?a sound server is needed}"
source "$(dirname "$0")/lib.sh"
test_folders "$2" full-folder

mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"  # the program's temporary folder, on another file system
mount_small_folder "$exe" "a full folder"
filler="$bin/filler"
fill() {  # fill <bytes left free>
  rm -f "$filler"
  local avail
  avail=$(df -B1 --output=avail "$bin" | tail -1 | tr -d ' ')
  fallocate -l $((avail - $1)) "$filler"
  echo "disk: $(df -B1 --output=avail "$bin" | tail -1 | tr -d ' ') bytes free"
}
recovered() { find "$bin" -maxdepth 1 -name '录音 *.mp3' | sort; }
journals_in() { find "$1" -maxdepth 1 -name '.*.take' | wc -l; }
# Starts the program again (standard error to $1) and checks that it recovers one take, into
# `files`, and says so in a box, `box`.
start_recovering() {
  start_program "$bin/lingyin-recorder" "$1"
  box=$(find_window '提示:' 10) || box=
  check "the next start says so in a box" [ -n "$box" ]
  files=$(recovered)
  check "one take is recovered beside 录音.mp3" [ "$(echo "$files" | grep -c .)" -eq 1 ]
}

start_tone 60
sleep 0.5

# 1. No room at all: the journal goes to the temporary folder.
fill 0
start_program "$bin/lingyin-recorder"
click_record
t0=$(now)
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 3
check "the take's journal is in the temporary folder" [ "$(journals_in "$TMPDIR")" -eq 1 ]
kill -KILL "$app"
t1=$(now)
wait "$app" 2>/dev/null || true
rm -f "$filler"
start_recovering "$work/stderr-2.txt"
check "no journal is left in the temporary folder" [ "$(journals_in "$TMPDIR")" -eq 0 ]
if [ -n "$files" ]; then
  echo "recovered: $(seconds_of "$files") s; the take ran $(since "$t0" "$t1") s until the kill"
  check "it is a whole WAV file" whole_wav "$files"
  check "it holds the take up to the kill less at most a second" \
    awk -v l="$(seconds_of "$files")" -v c="$(since "$t0" "$t1")" 'BEGIN { exit !(l >= c - 1.0 && l <= c + 0.3) }'
  rm -f "$files"
fi
check "Return closes the box" close_box "$box" '提示:'

# 2. The folder fills up during the take: the save fails, the window is closed, and the next
# start recovers what reached the disk.
room=$((1024 * 1024))  # about 6 s of the take
fill $room
click_record
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 8
click_stop
box=$(find_window '错误' 10) || box=
check "the failed save is shown in the error box" [ -n "$box" ]
check "Return closes the box" close_box "$box" '错误'
close_program
check "closing after the failed save keeps the take's journal" [ "$(journals_in "$bin")" -eq 1 ]
rm -f "$filler"
start_recovering "$work/stderr-3.txt"
if [ -n "$files" ]; then
  echo "recovered: $(seconds_of "$files") s of what reached the disk"
  check "it is a whole WAV file" whole_wav "$files"
  check "it holds what the disk took (5 s at least)" awk -v l="$(seconds_of "$files")" 'BEGIN { exit !(l >= 5) }'
  check "the tone is in it (1000 ± 30 Hz)" near "$(tone_of "$files")" 1000 30
fi
close_box "$box" '提示:' || true
close_program
finish
