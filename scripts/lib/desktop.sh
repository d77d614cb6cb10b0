# Sourced by the demo and the desktop tests: the real lingyin-recorder on an X display, clicked
# with xdotool as a user would, a 1 kHz test tone played into the null sink of sound-server.sh,
# and the bookkeeping of the tests' checks. Screenshots go to `shots`, which the caller sets
# (test_folders does it for a test).

failures=0
pids=()  # ours, ended by kill_children
app=     # the program's process, its window and the file its standard error goes to
wid=
app_log=
tone=

# The folders of a test run with <writable folder> <name>: `shots` is $LINGYIN_TEST_ARTIFACTS,
# or that folder when it is unset; `work` is a new folder of the test's own inside it.
test_folders() {
  shots=${LINGYIN_TEST_ARTIFACTS:-$1}
  mkdir -p "$1" "$shots"
  work=$(mktemp -d "$1/$2.XXXXXX")
}

check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
show_program_log() {
  if [ -s "$app_log" ]; then
    echo "the program's standard error:"
    sed 's/^/  /' "$app_log"
  fi
}
finish() {
  show_program_log
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
  echo "all checks passed"
}
kill_children() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pids=()
}

shot() {  # shot <name> [<label>, default "screenshot"]
  import -window root "$shots/$1.png" 2>/dev/null && echo "${2:-screenshot}: $shots/$1.png" || true
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# Within `tolerance` of `want`, both decimal.
near() { awk -v g="$1" -v w="$2" -v t="$3" 'BEGIN { d = g - w; if (d < 0) d = -d; exit !(d <= t) }'; }
seconds_of() { sox --i -D "$1" 2>/dev/null || echo 0; }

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

# start_program <program> [<file for its standard error>, default $work/stderr.txt]: runs it
# and waits for its window. The program saves next to itself.
start_program() {
  app_log=${2:-$work/stderr.txt}
  "$1" 2>"$app_log" &
  app=$!
  pids+=("$app")
  wid=$(find_window '翎音录音工具' 20) || {
    echo "FAILED: the window did not appear"
    show_program_log
    exit 1
  }
  sleep 0.5
}

# play_tone <seconds> [<volume>, default 0.5]: a 1 kHz tone into the default sink, in the
# background; the default source is the sink's monitor, which the program records. The latency
# leaves pacat room for a loaded machine.
play_tone() {
  sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth "$1" sine 1000 vol "${2:-0.5}" |
    pacat --playback --rate=44100 --channels=2 --format=s16le --latency-msec=200 2>/dev/null &
  pids+=($!)
}
# start_tone <seconds>: the tone, returning once the sink's monitor delivers it. The null sink's
# monitor delivers its first frames about 1.5 s after the sink got its first input; a short
# capture waits for them, so that a recording starts on a running sink.
start_tone() {
  play_tone "$1"
  tone=${pids[-1]}
  arecord -q -D default -f S16_LE -r 44100 -c 2 --buffer-time=20000 -s 441 /dev/null || true
}
stop_tone() { kill "$tone" 2>/dev/null || true; }

# A saved recording is whole when its data size field covers the file exactly.
le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
whole_wav() {
  local size
  size=$(stat -c %s "$1" 2>/dev/null) || return 1
  [ "$size" -gt 44 ] && [ "$(le32 "$1" 40)" -eq $((size - 44)) ] && [ "$(le32 "$1" 4)" -eq $((size - 8)) ]
}
# Up to 15 s for the save behind a stop click: the title changes before the file is written,
# and the save waits until the file is on the disk, which a busy disk makes slow.
wait_whole_wav() {
  local _
  for _ in $(seq 1 300); do whole_wav "$1" && return 0; sleep 0.05; done
  return 1
}

# The saved recording as sox and ffprobe read it: RIFF/WAVE PCM, 44100 Hz, stereo, 16-bit.
check_recording_format() {  # check_recording_format <file>
  local probed
  check "sox: 44100 Hz" [ "$(sox --i -r "$1")" = 44100 ]
  check "sox: stereo" [ "$(sox --i -c "$1")" = 2 ]
  check "sox: 16-bit" [ "$(sox --i -b "$1")" = 16 ]
  probed=$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -show_entries format=format_name -of default=noprint_wrappers=1 "$1" || true)
  check "ffprobe: RIFF/WAVE PCM s16le, 44100 Hz, 2 channels" bash -c "grep -qx 'codec_name=pcm_s16le' <<<'$probed' && grep -qx 'sample_rate=44100' <<<'$probed' && grep -qx 'channels=2' <<<'$probed' && grep -qx 'format_name=wav' <<<'$probed'"
}

# Dragging the window's background from <x> <y> of its X window moves it, as its title bar would.
check_background_drag() {  # check_background_drag <x> <y>
  local before after
  before=$(window_position)
  xdotool mousemove --window "$wid" "$1" "$2" mousedown 1
  sleep 0.2
  xdotool mousemove_relative --sync 60 40
  sleep 0.2
  xdotool mousemove_relative --sync 10 10
  sleep 0.2
  xdotool mouseup 1
  sleep 0.3
  after=$(window_position)
  echo "dragged from $before to $after"
  check "dragging the background moves the window by the drag" \
    awk -v a="$before" -v b="$after" 'BEGIN { split(a, p, ","); split(b, q, ","); exit !(q[1] - p[1] == 70 && q[2] - p[2] == 50) }'
}
window_position() { xdotool getwindowgeometry "$wid" | awk '/Position/ { print $2 }'; }

# Closing the window as a taskbar does ends the program with status 0.
check_close_ends_with_0() {  # check_close_ends_with_0 <close_window>
  local status=timeout _
  "$1" "$wid"
  for _ in $(seq 1 200); do
    if ! kill -0 "$app" 2>/dev/null; then
      status=0
      wait "$app" || status=$?
      break
    fi
    sleep 0.05
  done
  check "closing the window ends the program with status 0 (got $status)" [ "$status" = 0 ]
}

# Play back, heard on the sink's monitor over the silence: the click, the title, and the tone for
# the whole recording of <seconds>; what the monitor heard is kept as <shot name>-monitor.wav.
# The caller defines tone_heard (tests/e2e/tone_heard.py).
check_playback_heard() {  # check_playback_heard <seconds> <shot name>
  local mon heard_s hfreq
  # A reader without a latency of its own gets seconds-long blocks, and pipewire-pulse never
  # writes out the last of them when the reader is killed.
  parec --device=lingyin_null.monitor --rate=44100 --channels=2 --format=s16le --latency-msec=20 \
    >"$work/monitor.raw" &
  mon=$!
  pids+=("$mon")
  sleep 0.3
  click_playback
  check "title 翎音【正在播放】" wait_title "翎音【正在播放】"
  sleep 1
  shot "$2"
  sleep "$1"
  kill "$mon"; wait "$mon" 2>/dev/null || true
  sox -t raw -r 44100 -c 2 -b 16 -e signed "$work/monitor.raw" "$shots/$2-monitor.wav" 2>/dev/null || true
  read -r heard_s hfreq <<<"$(tone_heard "$work/monitor.raw" 0.2)"
  echo "monitor during play back: the tone is heard for $heard_s s at $hfreq Hz"
  check "play back is heard on the monitor (1000 ± 30 Hz)" near "$hfreq" 1000 30
  check "the whole recording is heard (all but 0.3 s)" awk -v h="$heard_s" -v l="$1" 'BEGIN { exit !(h >= l - 0.3) }'
}
