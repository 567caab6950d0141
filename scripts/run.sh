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
#                              run.sh --delay 200
#     run.sh --crate [FILE] [OPTION...]
#                              the crate window, connected to the simulator
#                              serving the crate of FILE (by default
#                              examples/full-crate.json), the modules named
#                              by examples/site.json
#     run.sh --lan             the window alone on this machine's network,
#                              to work with the real control units there
#     run.sh --service [OPTION...]
#                              thermivexd, polling the simulated crate of
#                              examples/full-crate.json and serving its
#                              metrics and API on 127.0.0.1:9731 of the
#                              demo's namespace; options go to thermivexd
#
# scripts/in-demo.sh runs another command (thermivex-cli, curl) inside the
# demo's namespace from a second terminal.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}

"$top/scripts/install-deps.sh"
# Only what runs here: the window, the simulator, the client for a second
# terminal and, for a machine without a display, the tool that takes the
# pictures.
THERMIVEX_BUILD_DIR=$build_dir \
    THERMIVEX_BUILD_TARGETS="thermivex thermivex-crate thermivex-sim thermivex-cli thermivexd \
thermivex-screenshots thermivex-crate-screenshots" \
    "$top/scripts/build.sh"

if [ "${1:-}" = "--lan" ]; then
    exec "$build_dir/app/thermivex"
fi

if [ "${1:-}" = "--service" ]; then
    shift
    exec "$top/scripts/netns-run.sh" "$top/scripts/demo.sh" "$build_dir" \
        --crate "$top/examples/full-crate.json" -- \
        "$build_dir/thermivexd/thermivexd" --unit 127.0.0.1 --site "$top/examples/site.json" "$@"
fi

window=("$build_dir/app/thermivex")
screenshots=()
if [ "${1:-}" = "--crate" ]; then
    shift
    crate_file=$top/examples/full-crate.json
    if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
        crate_file=$1
        shift
    fi
    set -- --crate "$crate_file" "$@"
    window=("$build_dir/crate/thermivex-crate" --unit 127.0.0.1)
    screenshots=(--crate)
    export THERMIVEX_SITE=${THERMIVEX_SITE:-$top/examples/site.json}
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$top/scripts/netns-run.sh" "$top/scripts/demo.sh" "$build_dir" "$@" -- "${window[@]}"
fi

echo "No display found: running the window under Xvfb and saving pictures of it."
THERMIVEX_BUILD_DIR=$build_dir exec "$top/scripts/screenshots.sh" "${screenshots[@]}" \
    "$top/screenshots" "$@"
