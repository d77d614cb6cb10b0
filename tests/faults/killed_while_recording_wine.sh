#!/usr/bin/env bash
# lingyin-recorder.exe under Wine, copied into a folder named in Chinese and killed (SIGKILL of
# its process) while it records: the journal beside the .exe is named ".录音.mp3.…take" and
# hidden by its attribute, the next start saves the take beside 录音.mp3 under a name with the
# time the take began, not hidden, says so in one box, and the file holds the take up to the kill
# less at most about a second, read by sox. A third start recovers nothing more.
# Usage: killed_while_recording_wine.sh <lingyin-recorder.exe> <writable folder> <form_probe.exe>
#        <close_window.c>
set -euo pipefail

exe=$1
probe_exe=$3
: "${DISPLAY:?an X display is needed}"
: "${PULSE_SERVER:?a sound server is needed}"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/../../scripts/lib/wine.sh"
test_folders "$2" killed-wine

start_wine_desktop_test "$2"
# Windows hides a file by its attribute alone; Wine also hides every name that begins with a dot
# unless it is told not to, which would hide a journal whether or not the program asked for it.
wine reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null 2>&1

bin="$work/翎音 录音"  # the program's own folder, where it saves and keeps its journal
mkdir -p "$bin"
cp "$exe" "$bin/lingyin-recorder.exe"
cp "$probe_exe" "$work/form_probe.exe"
cc -o "$work/close_window" "$4" -lX11
wine_launcher "$bin/lingyin-recorder.exe" "$work/run-recorder"

recovered() { find "$bin" -maxdepth 1 -name '录音 *.mp3' | sort; }
journals() { find "$bin" -maxdepth 1 -name '.录音.mp3.*.take'; }
# Anything the program left beside itself but itself and what it recovered.
strays() { find "$bin" -mindepth 1 -maxdepth 1 ! -name lingyin-recorder.exe ! -name '录音 *.mp3' -printf '%f\n'; }
# The attributes Windows gives the file, as attrib prints them before the name.
attributes_of() { wine cmd /c attrib "$(winpath "$1")" 2>/dev/null | tr -d '\r' | head -1 | cut -c1-12; }
hidden() { attributes_of "$1" | grep -q H; }
not_hidden() { ! hidden "$1"; }

start_tone 40
sleep 0.5
start_program "$work/run-recorder"
read_client_area "$work/form_probe.exe"
check "a first start finds nothing to recover" no_box
click_record
t0=$(now)
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 5
journal=$(journals)
echo "beside the program while it records: $(strays | paste -sd' ')"
check "the take has one journal named .录音.mp3.…take beside the program" [ "$(echo "$journal" | grep -c .)" -eq 1 ]
if [ -n "$journal" ]; then
  echo "the journal's attributes: $(attributes_of "$journal")"
  check "the journal is hidden by its attribute" hidden "$journal"
  held=$(stat -c %s "$journal")
else
  held=0
fi
kill_and_start_again "$work/run-recorder"
shot faults-killed-wine-1-recovered
files=$(recovered)
check "one take is recovered beside 录音.mp3" [ "$(echo "$files" | grep -c .)" -eq 1 ]
check "its name carries the date and time" bash -c "[[ \$(basename '$files') =~ ^录音\ [0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}-[0-9]{2}-[0-9]{2}\.mp3\$ ]]"
check "no journal is left" [ -z "$(journals)" ]
check "nothing else is left beside the program ($(strays | paste -sd' '))" [ -z "$(strays)" ]
if [ -n "$files" ]; then
  echo "the recovered file's attributes: $(attributes_of "$files")"
  check "the recovered file is not hidden" not_hidden "$files"
fi
if [ -n "$box" ]; then
  timeout 5 xdotool windowactivate --sync "$box" key --clearmodifiers Return || true
fi
check "Return closes the box" window_goes '提示:'

length=$(seconds_of "$files")
clicked=$(since "$t0" "$t1")
echo "recovered: $length s; recording ran $clicked s until the kill"
check "sox reads it as a whole WAV file" whole_wav "$files"
echo "the program had $held bytes of the take just before the kill; the file has $(stat -c %s "$files" 2>/dev/null || echo 0)"
check "it holds everything the program had been given up to the kill" [ "$(stat -c %s "$files" 2>/dev/null || echo 0)" -ge "$held" ]
check "it holds at least 4 s" awk -v l="$length" 'BEGIN { exit !(l >= 4.0) }'
check "it holds the take up to the kill less at most a second" \
  awk -v l="$length" -v c="$clicked" 'BEGIN { exit !(l >= c - 1.0 && l <= c + 0.3) }'
check "the tone is in it (1000 ± 30 Hz)" near "$(tone_of "$files")" 1000 30
cp "$files" "$shots/faults-killed-wine-recovered.wav" 2>/dev/null || true
check_close_ends_with_0 "$work/close_window"

start_program "$work/run-recorder" "$work/stderr-3.txt"
sleep 1
check "a third start recovers nothing more" no_box
check "still the one recovered take" [ "$(recovered | grep -c .)" -eq 1 ]
check_close_ends_with_0 "$work/close_window"
check "closing leaves nothing behind ($(strays | paste -sd' '))" [ -z "$(strays)" ]
finish
