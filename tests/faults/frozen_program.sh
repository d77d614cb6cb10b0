#!/usr/bin/env bash
# The program frozen (SIGSTOP) while it records a frame-counter signal played into the null sink:
# three freezes of a second each lose nothing (every source frame between the first and the last
# is in the file, none twice, and nothing is reported lost); a freeze longer than anything holds
# for it loses audio, and standard error says so once, as long as the gap in the file is.
# Usage: frozen_program.sh <lingyin-recorder> <writable folder>
set -euo pipefail

exe=$1
: "${DISPLAY:?an X display is needed}"
: "${PULSE_SERVER:?a sound server is needed}"
source "$(dirname "$0")/lib.sh"
test_folders "$2" frozen
cleanup() {
  kill -CONT "$app" 2>/dev/null || true
  kill_children
  rm -rf "$work"
}
trap cleanup EXIT

counter() { /usr/bin/python3 "$(dirname "$0")/../../scripts/lib/frame_counter.py" "$@"; }
value() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }
loss_lines() { grep -c 'input lost' "$app_log" || true; }
# The length the loss lines report together, in frames at 44.1 kHz.
reported_frames() {
  sed -n 's/.*input lost ([a-z]*), at least \([0-9.]*\) ms long/\1/p' "$app_log" |
    awk '{ s += $1 } END { printf "%d", s * 44.1 }'
}
freeze() { kill -STOP "$app"; sleep "$1"; kill -CONT "$app"; }

cp "$exe" "$work/lingyin-recorder"
recording="$work/录音.mp3"
longest=40  # seconds: longer than the program and the sound server hold together
period=2205  # frames in 50 ms, a period of the capture device

counter make $((longest + 40)) >"$work/counter.raw"
pacat --playback --rate=44100 --channels=2 --format=s16le --latency-msec=200 \
  <"$work/counter.raw" 2>/dev/null &
pids+=($!)
# The sink's monitor delivers its first frames a moment after the sink got its first input.
arecord -q -D default -f S16_LE -r 44100 -c 2 --buffer-time=20000 -s 441 /dev/null || true
start_program "$work/lingyin-recorder"

echo "== three freezes of 1 s"
click_record
t0=$(now)
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
for _ in 1 2 3; do sleep 1; freeze 1; done
sleep 1
click_stop
t1=$(now)
check "the recording is saved" wait_whole_wav "$recording"
r=$(counter check "$recording")
echo "recording: $r; $(seconds_of "$recording") s between clicks $(since "$t0" "$t1") s apart"
check "it holds the signal" [ "$(value "$r" frames)" -gt $((6 * 44100)) ]
check "every frame between its first and last is in it" [ "$(value "$r" missing)" -eq 0 ]
check "no frame twice or out of order" [ "$(value "$r" repeated)" -eq 0 ]
check "it is as long as the clicks were apart (±0.3 s)" \
  near "$(seconds_of "$recording")" "$(since "$t0" "$t1")" 0.3
check "nothing is reported lost" [ "$(loss_lines)" -eq 0 ]
cp "$recording" "$shots/faults-frozen-short.wav"

echo "== one freeze of $longest s"
click_record
check "title 翎音【正在录音】 again" wait_title "翎音【正在录音】"
sleep 1
freeze "$longest"
sleep 4  # what the sound server held comes over, then the loss is told
click_stop
check "the recording is saved again" wait_whole_wav "$recording"
r=$(counter check "$recording")
missing=$(value "$r" missing)
reported=$(reported_frames)
echo "recording: $r; reported lost: $reported frames"
check "audio is missing: the freeze was longer than what held for it" [ "$missing" -gt 0 ]
# The sound server may let a moment through between what it drops: the gaps lie within the
# freeze, however many.
gap_span() { value "$r" gaps | tr ',' '\n' | awk -F: 'NR == 1 { a = $1 } { b = $1 + $2 } END { print b - a }'; }
check "the gaps lie within the freeze" [ "$(gap_span)" -le $((longest * 44100)) ]
check "no frame twice or out of order after it" [ "$(value "$r" repeated)" -eq 0 ]
check "one loss line on standard error" [ "$(loss_lines)" -eq 1 ]
check "it tells the gap's length within a period ($period frames)" \
  near "$reported" "$missing" "$period"
cp "$recording" "$shots/faults-frozen-long.wav"

close_program
finish
