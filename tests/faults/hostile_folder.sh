#!/usr/bin/env bash
# The program's folder as another program may leave it: a FIFO and a link at journal names and a
# dead process's temporary at start-up, a FIFO at 录音.mp3 at stop and at play back, another file
# moved over the journal mid-take, the journal cut short by another program, and a thousand
# unsaved takes. Nothing hangs, nothing outside the folder changes, the take is what is saved,
# and every box fits the screen.
# Usage: hostile_folder.sh <lingyin-recorder> <writable folder>
set -euo pipefail

exe=$1
: "${DISPLAY:?an X display is needed}"
: "${PULSE_SERVER:?a sound server is needed}"
source "$(dirname "$0")/lib.sh"
test_folders "$2" hostile
trap 'kill_children; rm -rf "$work"' EXIT

bin="$work/bin"  # the program's own folder, where it saves and keeps its journal
mkdir -p "$bin"
cp "$exe" "$bin/lingyin-recorder"
recording="$bin/录音.mp3"
journal_named() { echo "$bin/.录音.mp3.2026-01-02 03-04-0$1.$1-0.take"; }
journals() { find "$bin" -maxdepth 1 -name '.*.take' | wc -l; }
recovered() { find "$bin" -maxdepth 1 -name '录音 *.mp3' | wc -l; }
# The program answers a click: a hung one never changes its title.
answers() {
  click_record
  wait_title "翎音【正在录音】" || return 1
  click_stop
  wait_title "翎音【停止录音】"
}
# Closes the window; a program that does not end within 5 s is killed, and that is a failure.
end_program() {
  timeout 5 xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4 2>/dev/null || true
  local _
  for _ in $(seq 1 100); do alive || break; sleep 0.05; done
  if alive; then kill -KILL "$app"; fi
  local status=0
  wait "$app" 2>/dev/null || status=$?
  check "closing the window ends the program with status 0" [ "$status" -eq 0 ]
}
# No run of 0.1 s or more of digital silence in the WAV file $1: a tone recorded from the sink
# has none, a hole of zeros has.
no_silent_run() {
  python3 - "$1" <<'EOF'
import sys, wave, array
w = wave.open(sys.argv[1])
samples = array.array('h', w.readframes(w.getnframes()))
run = longest = 0
for s in samples:
    run = run + 1 if s == 0 else 0
    longest = max(longest, run)
print(f"longest run of zero samples: {longest / w.getnchannels() / w.getframerate():.3f} s")
sys.exit(0 if longest < 0.1 * w.getframerate() * w.getnchannels() else 1)
EOF
}

start_tone 60
sleep 0.5

# 1. At start-up: a FIFO and a link at journal names, and a temporary of a process that is gone.
mkfifo "$(journal_named 1)"
sox -n -r 44100 -c 2 -b 16 "$work/elsewhere.wav" synth 1 sine 440
printf 'x' >>"$work/elsewhere.wav"  # torn inside a frame: a recovery would cut it
cp "$work/elsewhere.wav" "$work/elsewhere-before.wav"
ln -s "$work/elsewhere.wav" "$(journal_named 2)"
dead=$(sh -c 'echo $$')
touch "$bin/.录音.mp3.$dead-0.part"
start_program "$bin/lingyin-recorder"
check "with a FIFO at a journal's name the program answers at start-up" answers
check "no box: nothing was recovered" no_box
check "the WAV file a journal's name links to is left byte for byte" cmp -s "$work/elsewhere.wav" "$work/elsewhere-before.wav"
check "no recovered name was made" [ "$(recovered)" -eq 0 ]
check "the dead process's temporary was removed" [ ! -e "$bin/.录音.mp3.$dead-0.part" ]
rm -f "$recording" "$(journal_named 1)" "$(journal_named 2)"

# 2. A FIFO at 录音.mp3 while another file is moved over the journal mid-take.
mkfifo "$recording"
sox -n -r 44100 -c 2 -b 16 "$work/other.wav" synth 3 sine 440
click_record
t0=$(now)
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 2
journal=$(find "$bin" -maxdepth 1 -name '.*.take' | head -1)
check "the take has a journal" [ -n "$journal" ]
cp "$work/other.wav" "$work/other-copy.wav"
mv "$work/other-copy.wav" "${journal:-$work/none}"
sleep 1
click_stop
t1=$(now)
check "the stop at a FIFO 录音.mp3 does not freeze the window" wait_title "翎音【停止录音】"
check "录音.mp3 becomes a whole WAV file" wait_whole_wav "$recording"
check "录音.mp3 is a plain file, not a link" [ -f "$recording" ] && [ ! -L "$recording" ]
length=$(seconds_of "$recording")
echo "saved: $length s, between clicks $(since "$t0" "$t1") s"
check "it is the take (1000 Hz), not the file moved over its journal (440 Hz)" near "$(tone_of "$recording")" 1000 30
check "it holds the whole take (±0.3 s)" near "$length" "$(since "$t0" "$t1")" 0.3
rm -f "$journal"
rm -f "$recording"
mkfifo "$recording"
click_playback
sleep 0.5
check "play back of a FIFO 录音.mp3 does not freeze the window" answers
check "and the take saved there after is whole" wait_whole_wav "$recording"

# 3. Another program cuts the journal short mid-take.
click_record
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 3
journal=$(find "$bin" -maxdepth 1 -name '.*.take' | head -1)
check "the take has a journal" [ -n "$journal" ]
truncate -s $((44 + 44100 * 4)) "$journal"  # the first second is left
sleep 2
click_stop
box=$(find_window '错误' 10) || box=
check "the shortfall is shown in the error box" [ -n "$box" ]
xdotool windowmove "$wid" 0 0 2>/dev/null || true
shot faults-hostile-cut-message
check "the take is saved with what is there" wait_whole_wav "$recording"
echo "saved: $(seconds_of "$recording") s"
check "with no hole of zeros where the cut was" no_silent_run "$recording"
check "about 1 s before the cut and 2 s after (3 ± 0.5 s)" near "$(seconds_of "$recording")" 3 0.5
check "Return closes the box" close_box "$box" '错误'
end_program

# 4. A thousand takes a killed program left: one box that fits the screen, every take recovered.
rm -f "$recording"
start_program "$bin/lingyin-recorder" "$work/stderr-2.txt"
click_record
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 2
kill -KILL "$app"
wait "$app" 2>/dev/null || true
journal=$(find "$bin" -maxdepth 1 -name '.*.take' | head -1)
name=$(basename "$journal")
rest=${name#.录音.mp3.}
stamp=${rest:0:19}
for n in $(seq 1 999); do cp "$journal" "$bin/.录音.mp3.$stamp.$n-9.take"; done
start_program "$bin/lingyin-recorder" "$work/stderr-3.txt"
box=$(find_window '提示:' 60) || box=
check "the start says so in a box" [ -n "$box" ]
shot faults-hostile-thousand-box
height=$(xdotool getwindowgeometry "${box:-0}" 2>/dev/null | awk '/Geometry/ { split($2, g, "x"); print g[2] }')
screen=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[2] }')
echo "the box is ${height:-?} px tall on a $screen px screen"
check "the box fits the screen" [ "${height:-99999}" -le "$screen" ]
check "every one of the thousand takes is recovered" [ "$(recovered)" -eq 1000 ]
check "no journal is left" [ "$(journals)" -eq 0 ]
check "Return closes the box" close_box "$box" '提示:'
end_program
finish
