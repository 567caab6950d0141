#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest. Each
# test runs in a private network namespace of its own. Extra arguments go to
# ctest.
#
# The suite then runs a second time in a build with AddressSanitizer,
# UndefinedBehaviorSanitizer and leak detection (build-sanitize/, or
# $THERMIVEX_SANITIZE_BUILD_DIR); a report there fails its test.
# THERMIVEX_SKIP_SANITIZE=1 leaves that run out.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}
sanitize_dir=${THERMIVEX_SANITIZE_BUILD_DIR:-$top/build-sanitize}

"$top/scripts/install-deps.sh"

configure=()
if [ -n "${CI:-}" ]; then
    configure+=(-DTHERMIVEX_WARNINGS_AS_ERRORS=ON)
fi
THERMIVEX_BUILD_DIR=$build_dir "$top/scripts/build.sh" "${configure[@]}"

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure \
    --parallel "$(nproc)" "$@"

if [ -n "${THERMIVEX_SKIP_SANITIZE:-}" ]; then
    exit 0
fi

# Debug: the sanitizers find the same faults without the optimiser, and the
# build takes the least time. The benchmarks are left out: they measure
# speed, which a sanitized build does not have.
THERMIVEX_BUILD_DIR=$sanitize_dir "$top/scripts/build.sh" "${configure[@]}" \
    -DCMAKE_BUILD_TYPE=Debug -DTHERMIVEX_SANITIZE=ON -DTHERMIVEX_BUILD_BENCHMARKS=OFF
ctest --test-dir "$sanitize_dir" --output-on-failure \
    --parallel "$(nproc)" "$@"
