#!/usr/bin/env bash
# The Debian package as a user gets it: made by cpack from the build tree, its desktop entry,
# AppStream metainfo, icons and dependencies checked, unpacked with dpkg-deb into a scratch root
# and run from there by a user other than root (nobody, when the test runs as root). The
# program's folder is not the user's to write, so the recording lands in the user's music folder.
# Usage: installed_package.sh <build tree> <writable folder>
set -euo pipefail

build=$1
: "${DISPLAY:?an X display is needed}"
: "${PULSE_SERVER:?a sound server is needed}"
source "$(dirname "$0")/../../scripts/lib/desktop.sh"
test_folders "$2" package
# The user's side lives where any user can reach it, whatever the build tree's permissions.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lingyin-package.XXXXXX")
chmod 755 "$scratch"
root=$scratch/root
home=$scratch/home
module=
cleanup() {
  kill_children
  [ -n "$module" ] && pactl unload-module "$module" 2>/dev/null || true
  chmod -R u+w "$scratch" 2>/dev/null || true
  rm -rf "$work" "$scratch"
}
trap cleanup EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1; then
  echo "FAILED: cpack"; cat "$work/cpack.log"; exit 1
fi
deb=$(ls "$work"/deb/lingyin-recorder_*_"$(dpkg --print-architecture)".deb)
echo "package: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
check "it depends on a General MIDI SoundFont" grep -q 'timgm6mb-soundfont | fluid-soundfont-gm' <<<"$depends"
check "it depends on FluidSynth, which it opens at the first MIDI stream" \
  grep -q 'libfluidsynth3' <<<"$depends"
check "it depends on the CJK font" grep -q 'fonts-wqy-microhei' <<<"$depends"
check "it depends on the shared libraries dpkg-shlibdeps found" grep -q 'libqt6widgets6' <<<"$depends"

# Debian's own checker: every error or warning it gives fails, but for those the package's
# override file explains.
lintian_clean() {
  local report status=0
  report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
  [ "$status" -eq 0 ] && ! grep -qE '^[EW]: ' <<<"$report" && return 0
  sed 's/^/  /' <<<"$report"
  return 1
}
check "lintian finds no error or warning" lintian_clean

dpkg-deb -x "$deb" "$root"
id=org.example.lingyin.recorder
share=$root/usr/share
check "the program is in /usr/bin" test -x "$root/usr/bin/lingyin-recorder"
check "desktop-file-validate passes" desktop-file-validate "$share/applications/$id.desktop"
check "appstreamcli validate passes" appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml"
check "the metainfo launches the desktop entry" \
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$share/metainfo/$id.metainfo.xml"
icon=$(sed -n 's/^Icon=//p' "$share/applications/$id.desktop")
for size in 16 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/$icon.png
  check "the $size px icon is $size x $size" [ "$(identify -format %wx%h "$png" 2>/dev/null)" = "${size}x${size}" ]
done
check "the scalable icon is there" test -s "$share/icons/hicolor/scalable/apps/$icon.svg"
doc=$share/doc/lingyin-recorder
check "the copyright is in Debian's machine-readable format" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
check "the copyright names the metainfo's project licence" grep -qx "License: $(
  sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' "$share/metainfo/$id.metainfo.xml")" "$doc/copyright"
man_warnings() {
  local warnings
  warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$share/man/man1/lingyin-recorder.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { sed 's/^/  /' <<<"$warnings"; return 1; }
}
check "man reads the manual page without a warning" man_warnings

# The user: nobody when we are root, else ourselves; either way the program's folder is read-only.
user=$(id -un)
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=nobody
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
music=$home/音乐
mkdir -p "$home/.config" "$home/run" "$music"
echo "XDG_MUSIC_DIR=\"\$HOME/音乐\"" >"$home/.config/user-dirs.dirs"
chmod 700 "$home/run"
chown -R "$user" "$home"
chmod -R a-w "$root"

# The sound server's own socket lies in a folder only its owner may enter; a second one in ours
# lets the user in.
socket=$scratch/pulse
module=$(pactl load-module module-native-protocol-unix auth-anonymous=1 socket="$socket")
# The desktop's opener, standing in for the browser: it writes down the address it was given.
opened=$home/opened.txt
mkdir -p "$scratch/opener"
cat >"$scratch/opener/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$*" >>"$opened"
OPENER
chmod 755 "$scratch/opener" "$scratch/opener/xdg-open"
cat >"$scratch/launch" <<LAUNCH
#!/bin/sh
exec ${as_user[*]} env -i HOME="$home" XDG_RUNTIME_DIR="$home/run" PATH="$scratch/opener:/usr/bin:/bin" \
  LANG=C.UTF-8 DISPLAY="$DISPLAY" PULSE_SERVER="unix:$socket" "$root/usr/bin/lingyin-recorder"
LAUNCH
chmod 755 "$scratch/launch"

start_tone 30
start_program "$scratch/launch"
check "the program runs as $user" [ "$(ps -o user= -p "$app" | tr -d ' ')" = "$user" ]
# The link leads to the help page the package installed.
help_page=$root/usr/share/doc/lingyin-recorder/index.html
opened_help_page() {
  local _
  for _ in $(seq 1 50); do [ -s "$opened" ] && break; sleep 0.1; done
  [ "$(cat "$opened" 2>/dev/null)" = "file://$help_page" ] ||
    { echo "  the opener was given: $(cat "$opened" 2>/dev/null || echo nothing)"; return 1; }
}
click 120 54
check "the link opens the installed help page, file://$help_page" opened_help_page
check "the help page is there and names the version" grep -q "版本 $(dpkg-deb -f "$deb" Version | cut -d- -f1)" "$help_page"
click_record
t0=$(now)
check "title 翎音【正在录音】" wait_title "翎音【正在录音】"
sleep 2
click_stop
t1=$(now)
check "title 翎音【停止录音】" wait_title "翎音【停止录音】"
recording=$music/录音.mp3
check "录音.mp3 is in the user's music folder" wait_whole_wav "$recording"
shot package-stopped
check "no error box is shown" bash -c "! xdotool search --onlyvisible --name '^错误\$' >/dev/null 2>&1"
stop_tone

check "sox reads it as 44100 Hz, stereo, 16-bit" \
  [ "$(sox --i -r "$recording" 2>/dev/null)/$(sox --i -c "$recording" 2>/dev/null)/$(sox --i -b "$recording" 2>/dev/null)" = 44100/2/16 ]
length=$(seconds_of "$recording")
clicked=$(since "$t0" "$t1")
echo "recording: $length s between clicks $clicked s apart"
check "the length matches the time between the clicks (±0.3 s)" near "$length" "$clicked" 0.3
check "it belongs to the user" [ "$(stat -c %U "$recording" 2>/dev/null)" = "$user" ]
# Play back finds the take only where it was saved: the title changes once it has read the file.
click_playback
check "play back reads it from there: title 翎音【正在播放】" wait_title "翎音【正在播放】"
finish
