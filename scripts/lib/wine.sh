# Sourced by scripts: a Wine prefix of our own under build/ and the wineserver that serves it.
# start_wine exports WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES and starts a persistent
# wineserver, so that each test executable starts in well under a second; stop_wine ends it.
# The prefix is made once (about 7 s) and kept; a prefix left half-made is made again.
# Sound: Wine's pulse driver reaches whatever PULSE_SERVER names (scripts/lib/sound-server.sh).

wine_prefix_dir() { echo "${LINGYIN_WINEPREFIX:-$PWD/build/wine-prefix}"; }

# Makes the prefix anew. A boot that fails is tried once more from nothing, and what wineboot
# said is shown, so that a failure says why.
boot_wine_prefix() {
  local log attempt
  log=$(mktemp)
  for attempt in 1 2; do
    wineserver --kill 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    if DISPLAY= wineboot --init >"$log" 2>&1; then rm -f "$log"; return 0; fi
    echo "wineboot failed for $WINEPREFIX (attempt $attempt):" >&2
    tail -n 20 "$log" >&2
    sleep 1
  done
  rm -f "$log"
  return 1
}

start_wine() {
  export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
  WINEPREFIX=$(wine_prefix_dir)
  # No Mono or Gecko installer dialogs: nothing here needs .NET or a browser engine.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  # The marker names what the prefix holds; a prefix made before a change here is made again.
  local marker="$WINEPREFIX/.lingyin-ready-2"
  if [ ! -f "$marker" ]; then
    boot_wine_prefix || return 1
    # A crashing test prints its backtrace and ends, instead of waiting for a click on Wine's
    # crash dialog until ctest's time-out.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >/dev/null 2>&1 || { echo "cannot configure $WINEPREFIX" >&2; return 1; }
    wineserver --wait
    touch "$marker"
  fi
  wineserver --persistent=60 2>/dev/null || true
  # The session's own processes (services, the desktop window) start with the first program and
  # keep its standard output open until the server ends: ctest would wait that long for a test
  # that has finished. A first program of ours, writing nowhere, starts them.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  WINE_STARTED=1
}

# For the desktop tests of lingyin-recorder.exe (scripts/lib/desktop.sh).
# start_wine_desktop_test <build folder>: Wine in the build folder's prefix, ended with the test's
# programs and its work folder when the test ends.
start_wine_desktop_test() {
  trap 'kill_children; stop_wine; rm -rf "$work"' EXIT
  LINGYIN_WINEPREFIX="$1/wine-prefix" start_wine
}
winpath() { winepath -w "$1" 2>/dev/null; }
# wine_launcher <program.exe> <script>: a script that starts the program under Wine, which keeps
# it in the process it was started as, so that start_program knows the program's own pid.
wine_launcher() {
  printf '#!/bin/sh\nexec wine "%s"\n' "$1" >"$2"
  chmod +x "$2"
}

# read_client_area <form_probe.exe>: Wine draws the window's controls inside its one X window,
# $wid. Sets client_x, client_y, client_w and client_h (the client area on the screen), win_x and
# win_y (the X window's corner on the screen) and off_x and off_y (where the client area lies in
# the X window); from then on click lands in the client area, wherever Wine or the window manager
# put the frame.
read_client_area() {
  read -r client_x client_y client_w client_h < <(wine "$1" 2>/dev/null | tr -d '\r' |
    awk -F'\t' '$1 == "LingyinForm" { split($5, a, /[ ,x]/); print a[1], a[2], a[3], a[4] }')
  read -r win_x win_y < <(xwininfo -id "$wid" |
    awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')
  off_x=$((client_x - win_x)) off_y=$((client_y - win_y))
  click() { xdotool mousemove --window "$wid" $(($1 + off_x)) $(($2 + off_y)) click 1; }
}

stop_wine() {
  [ -n "${WINE_STARTED:-}" ] || return 0
  wineserver --kill 2>/dev/null || true
  WINE_STARTED=
}
