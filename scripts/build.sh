#!/usr/bin/env bash
# Configures and builds the project into build/ (or $THERMIVEX_BUILD_DIR).
# Extra arguments go to the CMake configure step.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}

cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
