#!/usr/bin/env bash
# Inside a private network namespace: starts the simulator in the
# background, then runs the given command (the window, or the screenshot
# tool); the simulator ends with it.
# Usage: demo.sh BUILD_DIR COMMAND [ARGUMENT...]
set -euo pipefail

build_dir=$1
shift

"$build_dir/simulator/thermivex-sim" --cooldown-seconds "${THERMIVEX_COOLDOWN_SECONDS:-120}" &
simulator=$!
trap 'kill "$simulator" 2>/dev/null || true; wait "$simulator" 2>/dev/null || true' EXIT

# The window searches for units as it starts; the simulator must be up.
for _ in $(seq 50); do
    if (echo >/dev/tcp/127.0.0.1/9876) 2>/dev/null; then
        break
    fi
    sleep 0.1
done

"$@"
