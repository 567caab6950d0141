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
    # Two pseudo-terminals joined as by a cable: the simulator's serial side
    # at one end plays the heater's bootloader, the firmware panel loads at
    # the other.
    line=$(mktemp -d)
    socat pty,raw,echo=0,link="$line/unit" pty,raw,echo=0,link="$line/host" &
    socat_pid=$!
    trap 'kill "$socat_pid" 2>/dev/null || true; rm -rf "$line"' EXIT
    for _ in $(seq 50); do
        [ -e "$line/unit" ] && [ -e "$line/host" ] && break
        sleep 0.1
    done
    if [ $# -eq 0 ]; then
        set -- --crate "$top/examples/full-crate.json"
    fi
    set -- "$@" --serial "$line/unit" --bootloader 4 --firmware-out "$line"
    THERMIVEX_FIRMWARE_PORT="$line/host" \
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
