#!/usr/bin/env bash
# The real lingyin-recorder on the X server and sound server that scripts/test started: the
# window's X properties, a recording of a 1 kHz tone played into the null sink, the saved file
# read by sox and ffprobe, play back heard on the sink's monitor, and a clean close.
# Usage: recorder_e2e.sh <lingyin-recorder> <writable folder> <close_window>; screenshots go to
# $LINGYIN_TEST_ARTIFACTS, or to the folder when that is unset.
set -euo pipefail

exe=$1
close_window=$3
: "${DISPLAY:?an X display is needed}"
: "${PULSE_SERVER:?a sound server is needed}"
source "$(dirname "$0")/../../scripts/lib/desktop.sh"
test_folders "$2" e2e
cleanup() {
  kill_children
  rm -rf "$work"
}
trap cleanup EXIT

# The program saves next to itself, so it runs from a copy in a folder of ours.
cp "$exe" "$work/lingyin-recorder"
recording="$work/录音.mp3"
# sox measures the rough frequency of one channel only; the tone is the same in both.
tone_heard() { /usr/bin/python3 "$(dirname "$0")/tone_heard.py" "$@"; }  # prints "<seconds> <Hz>"

start_program "$work/lingyin-recorder"

# The window: above others, opacity 220 of 255, fixed size.
check "the window is above others" bash -c "xprop -id $wid _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
check "opacity 220/255 (0xdcdcdcdc)" bash -c "xprop -id $wid _NET_WM_WINDOW_OPACITY | grep -q '= 3705461980$'"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
check "fixed size 242 x 67" bash -c "grep -q 'minimum size: 242 by 67' <<<'$hints' && grep -q 'maximum size: 242 by 67' <<<'$hints'"
actions=$(xprop -id "$wid" _NET_WM_ALLOWED_ACTIONS)
check "the window manager lets it be minimised and moved" bash -c "grep -q _NET_WM_ACTION_MINIMIZE <<<'$actions' && grep -q _NET_WM_ACTION_MOVE <<<'$actions'"
check "the window manager lets it be neither resized nor maximised" bash -c "! grep -qE '_NET_WM_ACTION_(RESIZE|MAXIMIZE)' <<<'$actions'"
check "title 翎音录音工具" title_is "翎音录音工具"

shot e2e-1-idle

start_tone 60
sleep 0.3

click_record
t0=$(now)
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 1
shot e2e-2-recording
sleep 2
click_stop
t1=$(now)
check "title 翎音【停止录音】" wait_title "翎音【停止录音】"
sleep 0.3
shot e2e-3-stopped
# Silence keeps the sink running, so that its monitor delivers from the first frame played back.
play_tone 60 0
stop_tone

# The saved file, read by the peers.
check "录音.mp3 is next to the binary" wait_whole_wav "$recording"
check_recording_format "$recording"
length=$(seconds_of "$recording")
clicked=$(since "$t0" "$t1")
echo "recording: $length s between clicks $clicked s apart"
# Through pipewire-alsa the plugin's stream starts inside the program, its first frames up to
# 0.2 s after the click (a recording 0.156 s short seen).
slack=0.15
[ "${LINGYIN_SOUND_PATH:-}" = pipewire-alsa ] && slack=0.25
check "the length matches the time between the clicks (±$slack s)" near "$length" "$clicked" "$slack"
read -r tone_s freq <<<"$(tone_heard "$recording" 0.2)"
echo "recording: the tone is heard for $tone_s s at $freq Hz"
check "the tone is in it (1000 ± 30 Hz)" near "$freq" 1000 30
check "the tone fills it (heard for all but 0.2 s)" awk -v h="$tone_s" -v l="$length" 'BEGIN { exit !(h >= l - 0.2) }'
cp "$recording" "$shots/e2e-recording.wav"

check_playback_heard "$length" e2e-4-playing

check_background_drag 238 36
check_close_ends_with_0 "$close_window"
finish
