#!/usr/bin/env bash
# Soaks thermivexd against the simulated control unit for MINUTES minutes
# (default 60): answers dropped and garbled all along, a module silent for a
# while every three minutes, the unit restarted twice with its SSPD module
# and heater swapped, while the script writes, switches relays off for a
# while and runs recycles through the API. It fails when the service dies,
# a module takes a write meant for another kind, a relay is not in the state
# the service reports, or a reading the metrics showed is not journalled.
#
# Everything runs in a private network namespace. Build first
# (scripts/build.sh). Further options go to tools/servicesoak/thermivexd_soak.py
# (--help lists them).
#
# Usage: service-soak.sh [MINUTES [OPTION...]]
# Environment: THERMIVEX_BUILD_DIR (default build/).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}
minutes=${1:-60}
shift || true

exec "$top/scripts/netns-run.sh" /usr/bin/python3 "$top/tools/servicesoak/thermivexd_soak.py" \
    --simulator "$build_dir/simulator/thermivex-sim" --service "$build_dir/thermivexd/thermivexd" \
    --minutes "$minutes" "$@"
