#!/usr/bin/env bash
# Makes the pictures of the three pages: the window against the simulator,
# under Xvfb, inside a private network namespace.
# Usage: screenshots.sh [OUTPUT_DIR [SIMULATOR_OPTION...]]
#        (default: screenshots/, the simulator's own module)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}
out_dir=$(realpath -m "${1:-$top/screenshots}")
shift || true

THERMIVEX_COOLDOWN_SECONDS=${THERMIVEX_COOLDOWN_SECONDS:-40} \
"$top/scripts/netns-run.sh" xvfb-run --auto-servernum \
    --server-args="-screen 0 1280x800x24" \
    "$top/scripts/demo.sh" "$build_dir" "$@" -- \
    "$build_dir/tools/screenshots/thermivex-screenshots" "$out_dir" "${THERMIVEX_GRAPH_SECONDS:-25}"
