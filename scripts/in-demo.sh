#!/usr/bin/env bash
# Runs a command inside the network namespace of the running demo
# (scripts/run.sh), where the simulator serves on 127.0.0.1, for example
# from another terminal:
#
#     scripts/in-demo.sh build/cli/thermivex-cli ... --unit 127.0.0.1 --bus 1
#
# The command sees only the demo's private network, never the host's.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
    exit 2
fi

pid_file=${XDG_RUNTIME_DIR:-/tmp}/thermivex-demo.pid
pid=$(cat "$pid_file" 2>/dev/null || true)
if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "in-demo.sh: no demo is running (start one with scripts/run.sh)" >&2
    exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
    exec nsenter --net="/proc/$pid/ns/net" -- "$@"
fi
# An ordinary user's demo namespace belongs to a user namespace of its own,
# which must be entered to join it.
exec nsenter --target "$pid" --user --net --preserve-credentials -- "$@"
