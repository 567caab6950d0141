#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window together with the
# control-unit simulator, inside a private network namespace so that the
# window's discovery broadcast stays on this machine. Pick "127.0.0.1" and
# press Initialize.
#
# Without a display the window runs under Xvfb instead, against the same
# simulator with the same options, and a picture of each page is saved in
# screenshots/.
#
#     run.sh                   the window and the simulator
#     run.sh OPTION...         the same, with simulator options, e.g.
#                              run.sh --crate examples/full-crate.json
#     run.sh --lan             the window alone on this machine's network,
#                              to work with the real control units there
#
# scripts/in-demo.sh runs another command (thermivex-cli) inside the demo's
# namespace from a second terminal.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}

"$top/scripts/install-deps.sh"
# Only what runs here: the window, the simulator, the client for a second
# terminal and, for a machine without a display, the tool that takes the
# pictures.
THERMIVEX_BUILD_DIR=$build_dir \
    THERMIVEX_BUILD_TARGETS="thermivex thermivex-sim thermivex-cli thermivex-screenshots" \
    "$top/scripts/build.sh"

if [ "${1:-}" = "--lan" ]; then
    exec "$build_dir/app/thermivex"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$top/scripts/netns-run.sh" "$top/scripts/demo.sh" "$build_dir" "$@" -- \
        "$build_dir/app/thermivex"
fi

echo "No display found: running the window under Xvfb and saving a picture of each page."
THERMIVEX_BUILD_DIR=$build_dir exec "$top/scripts/screenshots.sh" "$top/screenshots" "$@"
