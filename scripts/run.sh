#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window inside a private
# network namespace, so that its discovery broadcast stays on this machine.
# Without a display the window runs under Xvfb and a screenshot is saved in
# screenshots/ instead.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}

"$top/scripts/install-deps.sh"
THERMIVEX_BUILD_DIR=$build_dir "$top/scripts/build.sh"

program=$build_dir/app/thermivex
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$top/scripts/netns-run.sh" "$program" "$@"
fi

echo "No display found: running the window under Xvfb."
exec "$top/scripts/netns-run.sh" xvfb-run --auto-servernum \
    --server-args="-screen 0 1280x800x24" \
    "$top/scripts/screenshot.sh" "$top/screenshots" "$program" "$@"
