#!/usr/bin/env bash
# The real lingyin-recorder.exe under Wine, on the X server and sound server that scripts/test
# started: the window's X properties, every title and caption through record, pause, continue
# and stop, a 1 kHz tone played into the null sink recorded into 录音.mp3 beside the .exe and
# read by sox and ffprobe, play back heard on the sink's monitor, the link's help page beside the
# .exe opened through the shell and through the ".htm" association, the title bar kept active, a
# drag by the background and a clean close; then the window at 150 % and 200 % display scale
# (Wine's LogPixels 144 and 192): its client area, places and fonts scaled, its captions whole,
# its buttons and link working at their scaled places.
# Usage: recorder_wine_e2e.sh <lingyin-recorder.exe> <writable folder> <form_probe.exe>
#        <link_catcher.exe>; screenshots go to $LINGYIN_TEST_ARTIFACTS, or to the folder.
# The Wine prefix is kept in <writable folder>/wine-prefix and set up again at each run.
set -euo pipefail

exe=$1
probe_exe=$3
catcher_exe=$4
: "${DISPLAY:?an X display is needed}"
: "${PULSE_SERVER:?a sound server is needed}"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/desktop.sh"
source "$here/../../scripts/lib/wine.sh"
test_folders "$2" wine-e2e

start_wine_desktop_test "$2"

# The program saves next to itself, so it runs from a copy in a folder of ours, named in Chinese
# as a user's might be, with the help page the zip holds beside it; the browser stand-in writes
# what it was given to opened.txt beside itself.
program_dir="$work/翎音"
mkdir -p "$program_dir"
cp "$exe" "$program_dir/lingyin-recorder.exe"
cp "$(dirname "$exe")/index.html" "$program_dir/index.html"
cp "$probe_exe" "$work/form_probe.exe"
mkdir -p "$work/browser"
cp "$catcher_exe" "$work/browser/link_catcher.exe"
opened="$work/browser/opened.txt"
recording="$program_dir/录音.mp3"
cc -o "$work/close_window" "$here/close_window.c" -lX11

# Registry settings of the prefix, as a .reg file in UTF-16 (regedit's own form):
# the window's Chinese texts in a font that has them, since Wine ships no Chinese font (the GUI
# font and the title bar's Tahoma fall back to it, 宋体 and SimSun are replaced by it), and the
# stand-in as the browser that the shell's "open" of an .html document starts.
set_up_prefix() {
  local catcher
  catcher=$(winpath "$work/browser/link_catcher.exe")
  python3 - "$work/prefix.reg" "$catcher" <<'PY'
import sys
path, catcher = sys.argv[1], sys.argv[2]
font = "WenQuanYi Micro Hei"
def s(v): return '"' + v.replace('\\', '\\\\').replace('"', '\\"') + '"'
def multi(*values):
    data = "".join(v + "\0" for v in values) + "\0"
    return "hex(7):" + ",".join("%02x" % b for b in data.encode("utf-16-le"))
lines = ["Windows Registry Editor Version 5.00", ""]
lines += [r"[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]"]
lines += [s(name) + "=" + s(font) for name in ("宋体", "SimSun", "新宋体", "NSimSun")]
lines += ["", r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]"]
lines += [s(name) + "=" + s(font) for name in ("MS Shell Dlg", "MS Shell Dlg 2")]
lines += ["", r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]"]
lines += [s("Tahoma") + "=" + multi("wqy-microhei.ttc," + font)]
lines += ["", r"[HKEY_CURRENT_USER\Control Panel\Desktop]", s("LogPixels") + "=dword:00000060"]
lines += ["", r"[HKEY_LOCAL_MACHINE\Software\Classes\.html]", "@=" + s("LingyinTest.html")]
lines += ["", r"[HKEY_LOCAL_MACHINE\Software\Classes\LingyinTest.html\shell\open\command]"]
lines += ["@=" + s('"%s" shell "%%1"' % catcher), ""]
open(path, "w", encoding="utf-16", newline="\r\n").write("\n".join(lines) + "\n")
PY
  # The server holds the registry: what regedit wrote holds at once for every program.
  wine regedit /S "$(winpath "$work/prefix.reg")"
}
set_up_prefix

tone_heard() { /usr/bin/python3 "$here/tone_heard.py" "$@"; }  # prints "<seconds> <Hz>"

# What the user sees of the window: its controls are drawn by Wine inside the one X window.
probe() { wine "$work/form_probe.exe" 2>/dev/null | tr -d '\r'; }
# control <caption>: the line of the control showing that caption.
control() { probe | awk -F'\t' -v c="$1" '$2 == c { print; exit }'; }
caption_is() { control "$1" | grep -q "	$2	"; }  # caption_is <caption> enabled|disabled
buttons_shown() { probe | awk -F'\t' '$1 == "Button" && $4 == "shown" { print $2 "/" $3 }' | tac | paste -sd' '; }
# The program sets the title before the captions, and a stop saves the file in between, which
# under load takes longer than any fixed pause: wait up to 5 s for them.
captions_are() {  # captions_are <record> <stop> <playback state>
  local shown end=$((SECONDS + 5))
  while :; do
    shown=$(buttons_shown)
    [ "$shown" = "$1/enabled $2/enabled 回放录音/$3" ] && return 0
    ((SECONDS < end)) || break
    sleep 0.1
  done
  echo "  buttons: $shown"
  return 1
}

wine_launcher "$program_dir/lingyin-recorder.exe" "$work/run-recorder"
start_program "$work/run-recorder"
read_client_area "$work/form_probe.exe"
echo "client area ${client_w} x ${client_h} at +$off_x+$off_y in the X window"

# The window: above others, opacity 220 of 255, fixed size, centred.
check "the window is above others" bash -c "xprop -id $wid _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
check "opacity 220/255 (0xdcdcdcdc)" bash -c "xprop -id $wid _NET_WM_WINDOW_OPACITY | grep -q '= 3705461980$'"
check "the client area is 242 x 67" [ "$client_w x $client_h" = "242 x 67" ]
geometry=$(xwininfo -id "$wid")
width=$(awk '/^ *Width:/ { print $2 }' <<<"$geometry") height=$(awk '/^ *Height:/ { print $2 }' <<<"$geometry")
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
check "fixed size (${width} x ${height})" bash -c "grep -q 'minimum size: $width by $height' <<<'$hints' && grep -q 'maximum size: $width by $height' <<<'$hints'"
actions=$(xprop -id "$wid" _NET_WM_ALLOWED_ACTIONS)
check "the window manager lets it be minimised and moved" bash -c "grep -q _NET_WM_ACTION_MINIMIZE <<<'$actions' && grep -q _NET_WM_ACTION_MOVE <<<'$actions'"
check "the window manager lets it be neither resized nor maximised" bash -c "! grep -qE '_NET_WM_ACTION_(RESIZE|MAXIMIZE)' <<<'$actions'"
read -r fl fr ft fb < <(xprop -id "$wid" _NET_FRAME_EXTENTS | awk -F' = ' '{ gsub(/,/, ""); print $2 }')
read -r screen_w screen_h < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
outer_w=$((width + fl + fr)) outer_h=$((height + ft + fb))
check "centred on the screen" bash -c "[ $((win_x - fl)) -eq $(((screen_w - outer_w) / 2)) ] && [ $((win_y - ft)) -eq $(((screen_h - outer_h) / 2)) ]"
check "title 翎音录音工具" title_is "翎音录音工具"
check "buttons 录音, 优化配置 and a greyed 回放录音" captions_are 录音 优化配置 disabled
selectors_hidden() {
  local states
  states=$(probe | awk -F'\t' '$1 == "ComboBox" || $1 == "Static" { print $4 }' | sort | uniq -c | xargs)
  [ "$states" = "6 hidden" ] || { echo "  selectors and labels: $states"; return 1; }
}
check "the three selectors and their labels are hidden" selectors_hidden
shot wine-e2e-1-idle

# The link: its colours as drawn, opened through the shell, then through ".htm".
link_pixels() {  # link_pixels <#rrggbb>: how many pixels of the link's rectangle have that colour
  import -window "$wid" -depth 8 -crop "208x26+$((16 + off_x))+$((41 + off_y))" +repage txt:- 2>/dev/null |
    grep -ci " $1"
}
opened_line() {  # opened_line <n> <text>: the stand-in's nth line, waiting up to 10 s
  local _
  for _ in $(seq 1 100); do [ "$(sed -n "$1p" "$opened" 2>/dev/null)" = "$2" ] && return 0; sleep 0.1; done
  echo "  the browser stand-in was given: $(cat "$opened" 2>/dev/null || echo nothing)"
  return 1
}
# The link's address is the help page's file:// address; the shell hands the browser its path.
help_page=$(winpath "$program_dir/index.html")
help_address="file:///${help_page//\\//}"
check "the help page is beside the .exe" test -s "$program_dir/index.html"
xdotool mousemove --window "$wid" $((120 + off_x)) $((54 + off_y))
sleep 0.1
xdotool mousemove --window "$wid" $((121 + off_x)) $((54 + off_y))
sleep 0.4
shot wine-e2e-5-link-hovered
check "the hovered link is drawn in RGB 51,153,255" [ "$(link_pixels '#3399FF')" -gt 20 ]
click 121 54
check "the shell's open started the browser with the help page beside the .exe" opened_line 1 "shell \"$help_page\""
xdotool mousemove --window "$wid" $((120 + off_x)) $((20 + off_y))
sleep 0.1
xdotool mousemove --window "$wid" $((119 + off_x)) $((20 + off_y))
sleep 0.4
check "the visited link is drawn in RGB 128,0,0" [ "$(link_pixels '#800000')" -gt 20 ]
check "and no longer in its hover colour" [ "$(link_pixels '#3399FF')" -eq 0 ]
# The shell refuses .html documents once their association is gone; ".htm" ones open with the
# stand-in.
catcher=$(winpath "$work/browser/link_catcher.exe")
wine reg delete 'HKLM\Software\Classes\.html' /f >/dev/null 2>&1 || true
wine reg add 'HKLM\Software\Classes\.htm' /ve /d LingyinTest.htm /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Classes\LingyinTest.htm\shell\open\command' /ve /d "\"$catcher\" htm %1" /f >/dev/null 2>&1
click 121 54
check "refused by the shell, the .htm association ran the browser with the page's address" opened_line 2 "htm \"$help_address\""

# Another window takes the focus; the title bar keeps its active look.
caption_colour() { import -window "$wid" -depth 8 -crop "1x1+$((off_x + 150))+$((off_y / 2))" +repage txt:- 2>/dev/null | awk 'NR == 2 { print $3 }'; }
xdotool windowactivate --sync "$wid" 2>/dev/null || true
sleep 0.3
active=$(caption_colour)
xmessage -geometry +10+10 "another window" &
other=$!
pids+=("$other")
other_wid=$(find_window xmessage 10 || true)
[ -n "$other_wid" ] && xdotool windowactivate --sync "$other_wid" 2>/dev/null || true
sleep 0.5
shot wine-e2e-6-other-window-active
check "another window has the focus" [ "$(xdotool getactivewindow 2>/dev/null)" != "$wid" ]
check "the title bar keeps its active colour ($active)" [ "$(caption_colour)" = "$active" ]
kill "$other" 2>/dev/null || true

start_tone 60
sleep 0.3

# Record, pause, continue, stop: each title and caption as the user sees them.
click_record
t0=$(now)
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 0.3
alive || { echo "FAILED: the recording did not start; the program has ended"; shot wine-e2e-2-start-failed; finish; }
check "recording: buttons 暂停 and 停止, 回放录音 greyed" captions_are 暂停 停止 disabled
sleep 1
shot wine-e2e-2-recording
click_record
t1=$(now)
check "title 翎音【暂停录音】" wait_title "翎音【暂停录音】"
check "paused: buttons 继续 and 停止" captions_are 继续 停止 disabled
sleep 1
click_record
t2=$(now)
check "title 翎音【正在录音】 again" wait_title "翎音【正在录音】"
check "recording again: buttons 暂停 and 停止" captions_are 暂停 停止 disabled
sleep 1
click_stop
t3=$(now)
check "title 翎音【停止录音】" wait_title "翎音【停止录音】"
sleep 0.3
check "stopped: buttons 录音 and 优化配置, 回放录音 usable" captions_are 录音 优化配置 enabled
shot wine-e2e-3-stopped
# Silence keeps the sink running, so that its monitor delivers from the first frame played back.
play_tone 60 0
stop_tone

# The saved file beside the .exe, read by the peers.
check "录音.mp3 is next to the .exe" wait_whole_wav "$recording"
check_recording_format "$recording"
length=$(seconds_of "$recording")
recorded=$(awk -v a="$(since "$t0" "$t1")" -v b="$(since "$t2" "$t3")" 'BEGIN { printf "%.3f", a + b }')
echo "recording: $length s for $recorded s between the clicks, less the pause"
check "the length matches the time recorded (±0.3 s)" near "$length" "$recorded" 0.3
read -r tone_s freq <<<"$(tone_heard "$recording" 0.2)"
echo "recording: the tone is heard for $tone_s s at $freq Hz"
check "the tone is in it (1000 ± 30 Hz)" near "$freq" 1000 30
check "the tone fills it (heard for all but 0.3 s)" awk -v h="$tone_s" -v l="$length" 'BEGIN { exit !(h >= l - 0.3) }'
cp "$recording" "$shots/wine-e2e-recording.wav" 2>/dev/null || true

check_playback_heard "$length" wine-e2e-4-playing

check_background_drag $((238 + off_x)) $((36 + off_y))

# What is drawn darker than a control's face inside <x> <y> <w> <h> of the client area, less an
# inset of <i> on each side that leaves the border out: "<w> <h> <x> <y>", within the inset
# rectangle, or nothing when all of it is face.
ink_box() {  # ink_box <x> <y> <w> <h> <i>
  { import -window "$wid" -depth 8 -crop "$(($3 - 2 * $5))x$(($4 - 2 * $5))+$(($1 + $5 + off_x))+$(($2 + $5 + off_y))" \
      +repage png:- | convert png:- -colorspace gray -threshold 60% -format '%@' info: | tr 'x+' '  '; } 2>/dev/null || true
}
# A caption whole: drawn, and touching no side of the inset rectangle it was measured in.
whole() {  # whole <ink box> <w> <h>
  awk -v b="$1" -v w="$2" -v h="$3" 'BEGIN { split(b, a, " "); exit !(a[1] > 0 && a[1] < w && a[2] < h && a[3] > 0 && a[4] > 0 && a[3] + a[1] < w && a[4] + a[2] < h) }'
}
# The ink's height at <dpi> is that at 96 DPI scaled, give or take the rasteriser's rounding.
scaled_ink() {  # scaled_ink <ink box> <height at 96 DPI> <dpi>
  awk -v b="$1" -v h="$2" -v d="$3" 'BEGIN { split(b, a, " "); e = h * d / 96; exit !(h > 0 && a[2] >= 0.85 * e && a[2] <= 1.15 * e) }'
}
record_ink_96=$(ink_box 1 5 75 26 3)
link_ink_96=$(ink_box 16 41 208 26 1)
echo "captions at 96 DPI: 录音 $record_ink_96, the link $link_ink_96 (width height left top)"
record_h96=$(cut -d' ' -f2 <<<"$record_ink_96") link_h96=$(cut -d' ' -f2 <<<"$link_ink_96")
check_close_ends_with_0 "$work/close_window"

# The same window at another display scale: the prefix's DPI holds for the programs started
# after the server has read it again.
check_at_dpi() {  # check_at_dpi <dpi> <writable folder>
  local dpi=$1 line caption left rect ink
  scaled() { echo $((($1 * dpi + 48) / 96)); }  # as MulDiv rounds
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  stop_wine
  LINGYIN_WINEPREFIX="$2/wine-prefix" start_wine
  start_program "$work/run-recorder"
  read_client_area "$work/form_probe.exe"
  check "$dpi DPI: the client area is $(scaled 242) x $(scaled 67)" [ "$client_w x $client_h" = "$(scaled 242) x $(scaled 67)" ]
  for caption in 录音:1 优化配置:83 回放录音:166; do
    left=${caption#*:} caption=${caption%:*}
    rect=$(control "$caption" | cut -f5)
    check "$dpi DPI: $caption at $(scaled "$left"),$(scaled 5), $(scaled 75) x $(scaled 26) (${rect:-none})" \
      [ "$rect" = "$((client_x + $(scaled "$left"))),$((client_y + $(scaled 5))) $(scaled 75)x$(scaled 26)" ]
  done
  rect=$(control "=翎音多媒体工作室=" | cut -f5)
  check "$dpi DPI: the link at $(scaled 16),$(scaled 41), $(scaled 208) x $(scaled 26) (${rect:-none})" \
    [ "$rect" = "$((client_x + $(scaled 16))),$((client_y + $(scaled 41))) $(scaled 208)x$(scaled 26)" ]
  # The captions' glyphs grow with the scale, as their fonts do, and stay whole.
  ink=$(ink_box "$(scaled 1)" "$(scaled 5)" "$(scaled 75)" "$(scaled 26)" "$(scaled 3)")
  check "$dpi DPI: the caption 录音 is whole ($ink)" whole "$ink" $(($(scaled 75) - 2 * $(scaled 3))) $(($(scaled 26) - 2 * $(scaled 3)))
  check "$dpi DPI: its glyphs are $(scaled "$record_h96") px high, scaled from $record_h96 (±15 %)" scaled_ink "$ink" "$record_h96" "$dpi"
  ink=$(ink_box "$(scaled 16)" "$(scaled 41)" "$(scaled 208)" "$(scaled 26)" 1)
  check "$dpi DPI: the link's caption is whole ($ink)" whole "$ink" $(($(scaled 208) - 2)) $(($(scaled 26) - 2))
  check "$dpi DPI: its 宋体 glyphs are $(scaled "$link_h96") px high, scaled from $link_h96 (±15 %)" scaled_ink "$ink" "$link_h96" "$dpi"
  xdotool mousemove --window "$wid" $(($(scaled 200) + off_x)) $(($(scaled 60) + off_y))
  sleep 0.1
  xdotool mousemove --window "$wid" $(($(scaled 201) + off_x)) $(($(scaled 60) + off_y))
  sleep 0.4
  check "$dpi DPI: the link's far corner is in its hit rectangle: hover colour" \
    [ "$(import -window "$wid" -depth 8 -crop "$(scaled 208)x$(scaled 26)+$(($(scaled 16) + off_x))+$(($(scaled 41) + off_y))" +repage txt:- 2>/dev/null | grep -ci ' #3399FF')" -gt 20 ]
  shot "wine-e2e-7-dpi-$dpi"
  click "$(scaled 38)" "$(scaled 18)"
  check "$dpi DPI: 录音 clicked at its scaled place: title 翎音【正在录音】" wait_title "翎音【正在录音】"
  sleep 0.5
  click "$(scaled 120)" "$(scaled 18)"
  check "$dpi DPI: 停止 clicked at its scaled place: title 翎音【停止录音】" wait_title "翎音【停止录音】"
  check_close_ends_with_0 "$work/close_window"
}
check_at_dpi 144 "$2"
check_at_dpi 192 "$2"
finish
