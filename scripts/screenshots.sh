#!/usr/bin/env bash
# Makes the pictures of the three pages: the window against the simulator,
# under Xvfb, inside a private network namespace. With --crate, the
# pictures of the crate window against the whole example crate, the modules
# named by the example site file.
# Usage: screenshots.sh [--crate] [OUTPUT_DIR [SIMULATOR_OPTION...]]
#        (default: screenshots/, the simulator's own module or, with
#        --crate, examples/full-crate.json)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}
crate=
if [ "${1:-}" = "--crate" ]; then
    crate=1
    shift
fi
out_dir=$(realpath -m "${1:-$top/screenshots}")
shift || true

if [ -n "$crate" ]; then
    if [ $# -eq 0 ]; then
        set -- --crate "$top/examples/full-crate.json"
    fi
    THERMIVEX_SITE=${THERMIVEX_SITE:-$top/examples/site.json} \
    "$top/scripts/netns-run.sh" xvfb-run --auto-servernum \
        --server-args="-screen 0 1280x860x24" \
        "$top/scripts/demo.sh" "$build_dir" "$@" -- \
        "$build_dir/tools/screenshots/thermivex-crate-screenshots" "$out_dir" \
        "${THERMIVEX_TREND_SECONDS:-25}"
    exit
fi

THERMIVEX_COOLDOWN_SECONDS=${THERMIVEX_COOLDOWN_SECONDS:-40} \
"$top/scripts/netns-run.sh" xvfb-run --auto-servernum \
    --server-args="-screen 0 1280x800x24" \
    "$top/scripts/demo.sh" "$build_dir" "$@" -- \
    "$build_dir/tools/screenshots/thermivex-screenshots" "$out_dir" "${THERMIVEX_GRAPH_SECONDS:-25}"
