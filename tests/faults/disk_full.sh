#!/usr/bin/env bash
# A full disk while the recording is saved: the program runs from a small tmpfs whose free space
# a filler file has taken, beside an earlier 录音.mp3. "停止" shows the file error in a message
# box, the program goes on, the earlier file stays whole and nothing else is left behind; the take
# is paused and "继续" records into it; once there is room a second "停止" writes both parts.
# Usage: disk_full.sh <lingyin-recorder> <writable folder>. Where a tmpfs cannot be mounted the
# test is skipped (exit 77): a save replaces whatever is at the name, so no link can stand in for
# a full disk.
set -euo pipefail

exe=$1
: "${DISPLAY:?an X display is needed}"
: "${PULSE_SERVER:?a sound server is needed}"
source "$(dirname "$0")/lib.sh"
test_folders "$2" disk-full

mount_small_folder "$exe" "a full disk"
recording="$bin/录音.mp3"
filler="$bin/filler"
room_left=$((64 * 1024))  # far less than the seconds recorded below
sox -n -r 8000 -c 1 -b 16 -t wav "$recording" synth 0.5 sine 440
cp "$recording" "$work/previous.wav"
avail=$(df -B1 --output=avail "$bin" | tail -1 | tr -d ' ')
fallocate -l $((avail - room_left)) "$filler"
echo "disk: a tmpfs with $(df -B1 --output=avail "$bin" | tail -1 | tr -d ' ') bytes free"
make_room() { rm -f "$filler"; }

start_tone 30
sleep 0.5
start_program "$bin/lingyin-recorder"

click_record
t0=$(now)
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 2.5
click_stop
t1=$(now)

box=$(find_window '错误' 10) || box=
check "the file error is shown in a message box captioned 错误" [ -n "$box" ]
shot faults-disk-full-1-error
# The recorder's window stays on top of everything; a box beneath it cannot be read.
check "the box is not hidden under the topmost recorder window" stacked_above "${box:-0}" "$wid"
xdotool windowmove "$wid" 0 0 2>/dev/null || true  # so that the screenshot shows the message
sleep 0.3
shot faults-disk-full-1-message
check "the program goes on while the box is open" alive
check "its window is still there" window_there
check "the earlier 录音.mp3 is whole" cmp -s "$work/previous.wav" "$recording"
# The take waits for another try in its hidden journal, as the recording goes there.
check "nothing else is left in the folder but the take's journal" \
  [ "$(ls -A "$bin" | grep -v '^\.录音\.mp3\..*\.take$' | LC_ALL=C sort | tr '\n' ' ')" = "filler lingyin-recorder 录音.mp3 " ]
check "the take's journal is there" [ "$(ls -A "$bin" | grep -c '^\.录音\.mp3\..*\.take$')" -eq 1 ]

check "Return closes the box" dismiss_box "$box" '错误'
check "the program goes on after the box" alive
check "its window is still there after the box" window_there
continue_failed_take

make_room
stop_saves "the second 停止" faults-disk-full-2-saved
t3=$stopped
check_both_parts faults-disk-full

# The stop branch ran to its end: 回放按钮 is enabled again and plays the file.
click_playback
check "play back starts: title 翎音【正在播放】" wait_title "翎音【正在播放】"
close_program
finish
