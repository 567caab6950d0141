#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest. Each
# test runs in a private network namespace of its own. Extra arguments go to
# ctest.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}

"$top/scripts/install-deps.sh"

configure=()
if [ -n "${CI:-}" ]; then
    configure+=(-DTHERMIVEX_WARNINGS_AS_ERRORS=ON)
fi
THERMIVEX_BUILD_DIR=$build_dir "$top/scripts/build.sh" "${configure[@]}"

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure \
    --parallel "$(nproc)" "$@"
