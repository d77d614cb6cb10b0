# Sourced by the fault scripts: the real lingyin-recorder on the X server of scripts/test,
# clicked with xdotool, its recordings read with sox.
#
# The caller sets `work` (a folder of its own) and `shots` (where screenshots go) first.

failures=0
pids=()
app=
wid=

check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
finish() {
  if [ -s "$work/stderr.txt" ]; then
    echo "the program's standard error:"
    sed 's/^/  /' "$work/stderr.txt"
  fi
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
  echo "all checks passed"
}
kill_children() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pids=()
}

shot() { import -window root "$shots/$1.png" 2>/dev/null && echo "screenshot: $shots/$1.png" || true; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# Within `tolerance` of `want`, both decimal.
near() { awk -v g="$1" -v w="$2" -v t="$3" 'BEGIN { d = g - w; if (d < 0) d = -d; exit !(d <= t) }'; }
at_least() { awk -v g="$1" -v w="$2" 'BEGIN { exit !(g >= w) }'; }

# The button positions in the window's client area.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
click_record() { click 38 18; }
click_stop() { click 120 18; }  # 优化配置按钮, captioned 停止 while recording
click_playback() { click 203 18; }

title_is() { [ "$(xdotool getwindowname "$wid" 2>/dev/null)" = "$1" ]; }
wait_title() {
  local _
  for _ in $(seq 1 100); do title_is "$1" && return 0; sleep 0.05; done
  return 1
}
alive() { kill -0 "$app" 2>/dev/null; }
window_there() { xdotool getwindowname "$wid" >/dev/null 2>&1; }

# The visible window titled exactly $1, waiting up to $2 seconds; prints its id.
find_window() {
  local id _
  for _ in $(seq 1 $(($2 * 10))); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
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

# Runs the program copied into $1 (it saves next to itself) and waits for its window.
start_program() {
  "$1/lingyin-recorder" 2>>"$work/stderr.txt" &
  app=$!
  pids+=("$app")
  wid=$(find_window '翎音录音工具' 20) || { echo "FAILED: the window did not appear"; exit 1; }
  sleep 0.5
}

# Closes the window as a user does; the program ends with status 0.
close_program() {
  local status=0 _
  timeout 5 xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4 2>/dev/null || true
  for _ in $(seq 1 100); do alive || break; sleep 0.05; done
  wait "$app" || status=$?
  check "closing the window ends the program with status 0" [ "$status" -eq 0 ]
}

# A 1 kHz tone into the default sink for $1 seconds, in the background; the default source is
# the sink's monitor, which the program records.
play_tone() {
  sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth "$1" sine 1000 vol 0.5 |
    pacat --playback --rate=44100 --channels=2 --format=s16le --latency-msec=50 2>/dev/null &
  pids+=($!)
}

# The first ALSA client of a freshly started sound server waits about 1.5 s before its first
# frames; taken here, so that a recording's length can be held against its clicks.
warm_up_sound_server() { arecord -q -D default -f S16_LE -r 44100 -c 2 -s 441 /dev/null || true; }

# A saved recording is whole when its data size field covers the file exactly.
le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
whole_wav() {
  local size
  size=$(stat -c %s "$1" 2>/dev/null) || return 1
  [ "$size" -gt 44 ] && [ "$(le32 "$1" 40)" -eq $((size - 44)) ] && [ "$(le32 "$1" 4)" -eq $((size - 8)) ]
}
wait_whole_wav() {
  local _
  for _ in $(seq 1 100); do whole_wav "$1" && return 0; sleep 0.05; done
  return 1
}
size_between() {  # size_between <file> <least> <most>
  local size
  size=$(stat -c %s "$1" 2>/dev/null) || return 1
  [ "$size" -ge "$2" ] && [ "$size" -le "$3" ]
}
seconds_of() { sox --i -D "$1" 2>/dev/null || echo 0; }
field() { awk -F: -v k="$1" '$1 ~ k { gsub(/ /, "", $2); print $2; exit }'; }
# The rough frequency of the first channel; the tone is the same in both.
tone_of() { sox "$1" -n remix 1 stat 2>&1 | field "Rough   frequency"; }
