# Sourced by the fault scripts: what scripts/lib/desktop.sh gives the desktop tests, and the
# checks of message boxes and of saved recordings that only the faults need.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/desktop.sh"

window_there() { xdotool getwindowname "$wid" >/dev/null 2>&1; }

# Whether window $1 lies above window $2 in the window manager's stacking order.
stacked_above() {
  local id i=0 ia=0 ib=0
  for id in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,/ /g'); do
    i=$((i + 1))
    [ $((id)) -eq "$1" ] && ia=$i
    [ $((id)) -eq "$2" ] && ib=$i
  done
  [ "$ia" -gt 0 ] && [ "$ib" -gt 0 ] && [ "$ia" -gt "$ib" ]
}
no_window() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# Neither the runtime's error box nor the controller's notice is open.
no_box() { no_window '错误' && no_window '提示:'; }
# Waits up to 5 seconds for the window titled $1 to go.
window_goes() {
  local _
  for _ in $(seq 1 50); do no_window "$1" && return 0; sleep 0.1; done
  return 1
}

# Return in the box $1 (none when empty) closes it: the window titled $2 goes.
close_box() {
  if [ -n "$1" ]; then
    timeout 5 xdotool windowactivate --sync "$1" key --clearmodifiers Return 2>/dev/null || true
  fi
  window_goes "$2"
}

# Closes the window as a user does; the program ends with status 0.
close_program() {
  local status=0 _
  timeout 5 xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4 2>/dev/null || true
  for _ in $(seq 1 100); do alive || break; sleep 0.05; done
  wait "$app" || status=$?
  check "closing the window ends the program with status 0" [ "$status" -eq 0 ]
}

field() { awk -F: -v k="$1" '$1 ~ k { gsub(/ /, "", $2); print $2; exit }'; }
# The rough frequency of the first channel; the tone is the same in both.
tone_of() { sox "$1" -n remix 1 stat 2>&1 | field "Rough   frequency"; }

# The seconds that the title after a stop says are missing ("翎音【停止录音,缺失4.1秒】"), 0 for
# "翎音【停止录音】", nothing for any other title.
title_lost_seconds() {
  local t
  t=$(xdotool getwindowname "$wid" 2>/dev/null) || return 1
  case $t in
    "翎音【停止录音】") echo 0 ;;
    "翎音【停止录音,缺失"*"秒】") t=${t#翎音【停止录音,缺失}; echo "${t%秒】}" ;;
  esac
}
# Waits up to 5 s for the title of a stop, with a loss or without.
wait_stopped_title() {
  local _
  for _ in $(seq 1 100); do [ -n "$(title_lost_seconds)" ] && return 0; sleep 0.05; done
  return 1
}

# Presses Return in the box whose window id is $1, if there is one; true once the window titled
# $2 has gone.
dismiss_box() {
  if [ -n "$1" ]; then timeout 5 xdotool windowactivate --sync "$1" key --clearmodifiers Return || true; fi
  window_goes "$2"
}
# After a save that failed the take is paused, and 继续 records into it again: the checks, and 2 s
# of recording from t2 on.
continue_failed_take() {
  check "the take is kept, paused: title 翎音【暂停录音】" title_is "翎音【暂停录音】"
  sleep 1  # nothing of the paused time may join the take
  click_record
  t2=$(now)
  check "继续 records again: title 翎音【正在录音】" wait_title "翎音【正在录音】"
  sleep 2
}
# The seconds from $1 to $2 and from $3 to $4, together.
two_spans() { awk -v a="$(since "$1" "$2")" -v b="$(since "$3" "$4")" 'BEGIN { printf "%.3f", a + b }'; }
# Clicks 停止 and checks that the stop ends the take and saves a whole WAV file with no box; sets
# stopped to the time of the click.
stop_saves() {  # <which 停止> <shot name>
  click_stop
  stopped=$(now)
  check "$1 ends the take" wait_stopped_title
  check "$1 saves a whole WAV file" wait_whole_wav "$recording"
  sleep 0.5
  check "no box this time" no_box
  shot "$2"
}
# A take whose first save failed holds both its parts, t0 to t1 and t2 to t3, and the tone; it is
# kept among the screenshots as <name>.wav.
check_both_parts() {  # <name>
  local length clicked
  length=$(seconds_of "$recording")
  clicked=$(two_spans "$t0" "$t1" "$t2" "$t3")
  echo "recording: $length s; recorded between clicks $clicked s in all"
  check "it holds both parts, as long as the clicks were apart (±0.3 s)" near "$length" "$clicked" 0.3
  check "the tone is in it (1000 ± 30 Hz)" near "$(tone_of "$recording")" 1000 30
  cp "$recording" "$shots/$1.wav"
}
# Kills the program as a power cut would and starts it again from <program>: nothing is recovered
# while it is down, and the second start says so in a box. Sets t1 (the kill) and box; the
# script's own recovered() lists the recovered takes.
kill_and_start_again() {  # <program>
  kill -KILL "$app"
  t1=$(now)
  wait "$app" 2>/dev/null || true
  check "nothing is recovered while the program is not running" [ -z "$(recovered)" ]
  start_program "$1" "$work/stderr-2.txt"
  box=$(find_window '提示:' 10) || box=
  check "the second start says so in a box captioned 提示:" [ -n "$box" ]
}

# For the tests that kill a sound server: one of the test's own, started like the one of
# scripts/test, so that the tests after it keep theirs. A copy of the program is started in
# $work with a tone playing into that server and its recording begun; sets socket, recording
# and t0.
start_take_on_own_server() {  # <lingyin-recorder>
  trap stop_own_server EXIT
  start_sound_server
  socket=$PULSE_SERVER
  cp "$1" "$work/lingyin-recorder"
  recording="$work/录音.mp3"
  start_tone 30
  sleep 0.5
  start_program "$work/lingyin-recorder"
  click_record
  t0=$(now)
  check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
}

stop_own_server() {
  kill_children
  stop_sound_server
  rm -rf "$work"
}

# The program's own folder, where it saves, as a tmpfs just large enough for a copy of the
# program and 4 MiB more, in $bin; unmounted at the end. Where no tmpfs can be mounted the test
# is skipped (exit 77): a save replaces whatever is at the name, so no link can stand in for it.
mount_small_folder() {  # <lingyin-recorder> <what needs it>
  bin="$work/bin"
  mkdir -p "$bin"
  trap unmount_small_folder EXIT
  if ! mount -t tmpfs -o size=$(($(stat -c %s "$1") + 4 * 1024 * 1024)) tmpfs "$bin" 2>/dev/null; then
    echo "SKIPPED: $2 needs a tmpfs mount, which is refused here"
    exit 77
  fi
  small_folder_mounted=yes
  cp "$1" "$bin/lingyin-recorder"
}

unmount_small_folder() {
  kill_children
  if [ -n "${small_folder_mounted:-}" ]; then
    umount "$bin" 2>/dev/null || umount -l "$bin" 2>/dev/null || true
  fi
  rm -rf "$work"
}
