#!/usr/bin/env bash
# Soaks the window against the simulated control unit, which plays faults
# all along: a fifth of its answers dropped, every answer sent one byte at a
# time, garbage before some answers, the connection closed every so often.
# The window polls every 10 ms instead of every second, its driver waiting
# 100 ms for an answer instead of 500, until its journal holds HOURS hours of
# readings at the usual one a second. It fails when polling stops, the
# program crashes, the resident memory grows after the warm-up, or the
# journal lacks a reading the window took.
#
# Everything runs in a private network namespace; the journal and settings
# go to a temporary home. Build first (scripts/build.sh).
#
# Usage: soak.sh HOURS        e.g. soak.sh 0.5
# Environment: THERMIVEX_BUILD_DIR (default build/), THERMIVEX_SOAK_POLL_MS,
# THERMIVEX_SOAK_ANSWER_TIMEOUT_MS, THERMIVEX_SOAK_SEED.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}

if [ "${1:-}" != "--inside-namespace" ]; then
    if [ $# -ne 1 ] || ! [[ $1 =~ ^[0-9]*\.?[0-9]+$ ]]; then
        echo "usage: $0 HOURS" >&2
        exit 2
    fi
    readings=$(awk -v hours="$1" 'BEGIN { printf "%d", hours * 3600 }')
    if [ "$readings" -lt 10 ]; then
        echo "soak.sh: $1 hours is less than ten readings" >&2
        exit 2
    fi
    for program in "$build_dir/tools/soak/thermivex-soak" "$build_dir/simulator/thermivex-sim"; do
        if [ ! -x "$program" ]; then
            echo "soak.sh: $program is missing; build first" >&2
            exit 2
        fi
    done
    exec "$top/scripts/netns-run.sh" "${BASH_SOURCE[0]}" --inside-namespace "$readings"
fi
readings=$2

home=$(mktemp -d)
seed=${THERMIVEX_SOAK_SEED:-$RANDOM}
simulator=
cleanup() {
    if [ -n "$simulator" ]; then
        kill "$simulator" 2>/dev/null || true
        wait "$simulator" 2>/dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=offscreen \
    QT_LOGGING_RULES="qt.qpa.*=false"

echo "soak: $readings readings, faults seeded with $seed"
# Its log of connections goes aside; the end of it is shown on failure.
"$build_dir/simulator/thermivex-sim" --seed "$seed" --drop 0.2 --split-bytes \
    --garbage 0.05 --disconnect-every 50 2>"$home/simulator.log" &
simulator=$!

# The window searches for units as it starts; the simulator must be up.
for _ in $(seq 50); do
    if (echo >/dev/tcp/127.0.0.1/9876) 2>/dev/null; then
        break
    fi
    sleep 0.1
done

status=0
"$build_dir/tools/soak/thermivex-soak" "$readings" "${THERMIVEX_SOAK_POLL_MS:-10}" \
    "${THERMIVEX_SOAK_ANSWER_TIMEOUT_MS:-100}" || status=$?
if ! kill -0 "$simulator" 2>/dev/null; then
    echo "soak FAILED: the simulator ended early"
    status=1
fi
if [ "$status" -ne 0 ]; then
    tail -n 20 "$home/simulator.log"
fi
exit "$status"
