#!/usr/bin/env bash
# The sound server killed in the middle of a recording and not coming back: after 3 s without a
# device the notice says so, once; the window stays usable, "停止" saves what was captured
# before, and once the server is back on the same socket the next recording works without
# restarting the program.
# Usage: sound_server_killed.sh <lingyin-recorder> <writable folder>
set -euo pipefail

exe=$1
: "${DISPLAY:?an X display is needed}"
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/../../scripts/lib/sound-server.sh"
test_folders "$2" server-killed

start_take_on_own_server "$exe"
sleep 2
kill_sound_server
tk=$(now)
sleep 1
check "the program goes on without its sound server" alive
check "no box within the first second" no_box
box=$(find_window '提示:' 6) || box=
told=$(since "$tk" "$(now)")
echo "the notice came $told s after the kill"
check "the notice says the device has gone, within 5 s of the kill" \
  bash -c "[ -n '$box' ] && awk -v t=$told 'BEGIN { exit !(t <= 5) }'"
check "it is shown above the topmost recorder window" stacked_above "${box:-0}" "$wid"
xdotool windowmove "$wid" 0 0 2>/dev/null || true
shot faults-server-killed-1-gone
check "Return closes it" dismiss_box "$box" '提示:'
check "the captions stay: title 翎音【正在录音】" title_is "翎音【正在录音】"
sleep 1.5
check "told once: no second box" no_box
click_stop
t1=$(now)
check "停止 ends the take" wait_stopped_title
check "停止 saves a whole WAV file" wait_whole_wav "$recording"
shown=$(title_lost_seconds)
echo "the title: $(xdotool getwindowname "$wid")"
check "the title says what is missing since the kill (±0.6 s)" \
  near "${shown:-0}" "$(since "$tk" "$t1")" 0.6
sleep 0.5
check "no message box" no_box
length=$(seconds_of "$recording")
captured=$(since "$t0" "$tk")
echo "first recording: $length s; the server was killed $captured s after the click"
# Up to what the server still held for the program when it went; nothing after it.
check "it holds what was captured before the kill (-0.5 s .. +0.3 s)" \
  near "$length" "$(awk -v c="$captured" 'BEGIN { print c - 0.1 }')" 0.4
check "the tone is in it (1000 ± 30 Hz)" near "$(tone_of "$recording")" 1000 30
cp "$recording" "$shots/faults-server-killed-before.wav"

restart_sound_server
check "the server is back on the same socket" [ "$PULSE_SERVER" = "$socket" ]
start_tone 30
sleep 0.5
click_record
t2=$(now)
check "the next recording starts: title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 2
click_stop
t3=$(now)
check "title 翎音【停止录音】 again" wait_title "翎音【停止录音】"
check "the program did not end" alive
check "the next recording is saved whole" wait_whole_wav "$recording"
check "no message box after it" no_box
shot faults-server-killed-2-again
length=$(seconds_of "$recording")
clicked=$(since "$t2" "$t3")
echo "second recording: $length s, between clicks $clicked s apart"
check "it is as long as the clicks were apart (±0.3 s)" near "$length" "$clicked" 0.3
check "the tone is in it (1000 ± 30 Hz)" near "$(tone_of "$recording")" 1000 30
cp "$recording" "$shots/faults-server-killed-after.wav"

close_program
finish
