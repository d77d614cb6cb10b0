#!/usr/bin/env bash
# Started where no window can be shown (no display, nothing at the display, a display that
# closes every connection), the program says so in one line and ends with the fatal runtime
# error's exit code, never an abort.
set -u
program=$(realpath "$1")
work=$(mktemp -d)
failed=0

# A display that accepts connections and closes them at once.
n=$(( 200 + RANDOM % 50 ))
mkdir -p /tmp/.X11-unix
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8)
while True: s.accept()[0].close()
' "/tmp/.X11-unix/X$n" &
refuser=$!
trap 'kill $refuser 2>/dev/null; rm -f "/tmp/.X11-unix/X$n"; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done

run() {  # what, DISPLAY value ("" for unset)
  local what=$1 display=$2 status lines setting=(-u DISPLAY)
  [ -n "$display" ] && setting=("DISPLAY=$display")
  (cd "$work" && ulimit -c 0 &&
     env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${setting[@]}" "$program" >"$work/out" 2>"$work/err")
  status=$?
  lines=$(wc -l <"$work/err")
  if [ "$status" -eq 255 ] && [ "$lines" -eq 1 ] && grep -q "cannot show the window" "$work/err"; then
    echo "ok: $what: exit 255, \"$(cat "$work/err")\""
  else
    echo "FAILED: $what: exit $status, $lines lines on standard error:"; cat "$work/err"
    failed=1
  fi
}
run "no display" ""
run "nothing at the display" ":$(( n + 60 ))"
run "a display that refuses" ":$n"
exit $failed
