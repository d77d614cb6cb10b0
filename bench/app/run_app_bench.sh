#!/usr/bin/env bash
# Runs app_bench.py on a private display and sound server.
# Usage: run_app_bench.sh [build folder, default build/default]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/default}")
source "$root/scripts/lib/sound-server.sh"
source "$root/scripts/lib/display.sh"
trap 'stop_display; stop_sound_server' EXIT
start_sound_server
start_display
/usr/bin/python3 "$root/bench/app/app_bench.py" "$build/app/lingyin-recorder" \
  "$build/bench/app/minimal-qt-window"
