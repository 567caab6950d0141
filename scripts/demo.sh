#!/usr/bin/env bash
# Inside a private network namespace: starts the simulator in the
# background, then runs the given command (the window, or the screenshot
# tool); the simulator ends with it.
# Usage: demo.sh BUILD_DIR [SIMULATOR_OPTION... --] COMMAND [ARGUMENT...]
#
# While the command runs, the namespace's process id is kept in
# ${XDG_RUNTIME_DIR:-/tmp}/thermivex-demo.pid, so that scripts/in-demo.sh
# can run other programs (thermivex-cli) inside the same namespace.
set -euo pipefail

build_dir=$1
shift

simulator_options=()
if [[ " $* " == *" -- "* ]]; then
    while [ "$1" != "--" ]; do
        simulator_options+=("$1")
        shift
    done
    shift
fi

"$build_dir/simulator/thermivex-sim" --cooldown-seconds "${THERMIVEX_COOLDOWN_SECONDS:-120}" \
    "${simulator_options[@]}" &
simulator=$!

pid_file=${XDG_RUNTIME_DIR:-/tmp}/thermivex-demo.pid
echo $$ >"$pid_file"
trap 'rm -f "$pid_file"; kill "$simulator" 2>/dev/null || true; wait "$simulator" 2>/dev/null || true' EXIT

# The window searches for units as it starts; the simulator must be up.
for _ in $(seq 50); do
    if (echo >/dev/tcp/127.0.0.1/9876) 2>/dev/null; then
        break
    fi
    if ! kill -0 "$simulator" 2>/dev/null; then
        echo "demo.sh: the simulator did not start" >&2
        exit 1
    fi
    sleep 0.1
done

"$@"
