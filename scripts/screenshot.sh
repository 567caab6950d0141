#!/usr/bin/env bash
# Starts the program on the current X display, lets it settle, saves a
# screenshot of the whole screen and closes the program.
# Usage: screenshot.sh OUTPUT_DIR PROGRAM [ARGUMENT...]
set -euo pipefail

out_dir=$1
shift
mkdir -p "$out_dir"

"$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
sleep "${THERMIVEX_SETTLE_SECONDS:-3}"
import -window root "$out_dir/window.png"
echo "Screenshot saved to $out_dir/window.png"
