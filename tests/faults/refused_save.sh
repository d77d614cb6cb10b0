#!/usr/bin/env bash
# A save that the recorder refuses: the file is written, but it cannot be read back (a file
# system that takes files and will not give them back, stood in for by a preloaded library).
# "停止" shows a box saying the save failed, the take is kept and paused, and the window says so;
# "继续" records into the same take, and the next "停止" saves both parts.
# Usage: refused_save.sh <lingyin-recorder> <writable folder> <refuse_read_back.so>
set -euo pipefail

exe=$1
: "${DISPLAY:?an X display is needed}"
: "${PULSE_SERVER:?a sound server is needed}"
source "$(dirname "$0")/lib.sh"
test_folders "$2" refused-save

cleanup() {
  kill_children
  rm -rf "$work"
}
trap cleanup EXIT

cp "$exe" "$work/lingyin-recorder"
refuse="$work/refuse"  # while it exists, 录音.mp3 cannot be opened for reading
cat > "$work/run" <<RUN
#!/bin/sh
LD_PRELOAD='$3' LINGYIN_REFUSE_READ_NAME=录音.mp3 LINGYIN_REFUSE_READ_FLAG='$refuse' \
  exec '$work/lingyin-recorder'
RUN
chmod +x "$work/run"
recording="$work/录音.mp3"

start_tone 30
sleep 0.5
start_program "$work/run"

click_record
t0=$(now)
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 2
touch "$refuse"
click_stop
t1=$(now)
box=$(find_window '提示:' 10) || box=
check "the refused save is shown in the notice's box" [ -n "$box" ]
check "the box is not hidden under the topmost recorder window" stacked_above "${box:-0}" "$wid"
xdotool windowmove "$wid" 0 0 2>/dev/null || true
sleep 0.3
shot faults-refused-save-1-box
check "Return closes the box" dismiss_box "$box" '提示:'
rm -f "$refuse"
continue_failed_take
stop_saves "the second 停止" faults-refused-save-2-saved
t3=$stopped
check_both_parts faults-refused-save

close_program
finish
