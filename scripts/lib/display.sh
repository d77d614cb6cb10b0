# Sourced by scripts: a private Xvfb with openbox. start_display exports DISPLAY;
# stop_display ends both.

start_display() {
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  DISPLAY_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; return 1; }
  openbox >/dev/null 2>&1 &
  WM_PID=$!
  sleep 0.5
}

stop_display() {
  [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null; wait "${WM_PID:-}" 2>/dev/null || true
  [ -n "${DISPLAY_PID:-}" ] && kill "$DISPLAY_PID" 2>/dev/null; wait "${DISPLAY_PID:-}" 2>/dev/null || true
  WM_PID= DISPLAY_PID=
}
