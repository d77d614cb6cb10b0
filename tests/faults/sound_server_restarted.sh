#!/usr/bin/env bash
# The sound server killed in the middle of a recording and back on the same socket 2 s later, as
# a restarted or crashed and respawned server comes back: the take goes on in the same file, its
# gap is reported on standard error with its length, no box interrupts it, and the title of the
# stop says how much is missing.
# Usage: sound_server_restarted.sh <lingyin-recorder> <writable folder>
set -euo pipefail

exe=$1
: "${DISPLAY:?an X display is needed}"
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/../../scripts/lib/sound-server.sh"
test_folders "$2" server-restarted

start_take_on_own_server "$exe"
sleep 3
kill_sound_server
tk=$(now)
sleep 2
restart_sound_server
tr=$(now)
check "the server is back on the same socket" [ "$PULSE_SERVER" = "$socket" ]
start_tone 30
sleep 3
check "no box while the server was away" no_box
check "the title still reads 翎音【正在录音】" title_is "翎音【正在录音】"
shot faults-server-restarted-1-back
stop_saves "停止" faults-server-restarted-2-saved
t1=$stopped
cp "$recording" "$shots/faults-server-restarted.wav"

length=$(seconds_of "$recording")
clicked=$(since "$t0" "$t1")
missing=$(awk -v c="$clicked" -v l="$length" 'BEGIN { printf "%.3f", c - l }')
away=$(since "$tk" "$tr")
gaps=$(grep -c 'input lost (device gone)' "$app_log" || true)
gap=$(sed -n 's/.*input lost (device gone), \([0-9.]*\) ms long.*/\1/p' "$app_log" | head -1)
gap=$(awk -v g="${gap:-0}" 'BEGIN { printf "%.3f", g / 1000 }')
echo "recording: $length s of $clicked s between the clicks, lacking $missing s; the server was" \
  "away $away s; the gap reported: $gap s"
check "one file holds both parts: more than the 3 s before the kill and the 3 s after" \
  awk -v l="$length" 'BEGIN { exit !(l >= 5.5) }'
check "one loss line for the gap" [ "$gaps" -eq 1 ]
check "the gap reported is what the file lacks (±0.1 s)" near "$gap" "$missing" 0.1
shown=$(title_lost_seconds)
echo "the title: $(xdotool getwindowname "$wid")"
check "the title says once how much is missing, to a tenth of a second" \
  bash -c "[ -n '$shown' ] && awk -v s='$shown' -v m='$missing' 'BEGIN { d = s - m; if (d < 0) d = -d; exit !(s > 0 && d <= 0.15) }'"
check "the gap is at least as long as the server was away" \
  awk -v g="$gap" -v a="$away" 'BEGIN { exit !(g >= a - 0.1) }'
check "the tone is in the first part (1000 ± 30 Hz)" \
  near "$(sox "$recording" -n trim 0 2 remix 1 stat 2>&1 | field "Rough   frequency")" 1000 30
check "the tone is in the last part (1000 ± 30 Hz)" \
  near "$(sox "$recording" -n trim -2 remix 1 stat 2>&1 | field "Rough   frequency")" 1000 30

close_program
finish
