#!/usr/bin/env bash
# Configures and builds the project into build/ (or $THERMIVEX_BUILD_DIR).
# Extra arguments go to the CMake configure step. THERMIVEX_BUILD_TARGETS,
# a list of target names, builds only those (and what they need).
#
# The tree is laid out for /usr, as the Debian package installs it; to
# install elsewhere by hand: cmake --install build --prefix /usr/local
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}

cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr "$@"
targets=()
for target in ${THERMIVEX_BUILD_TARGETS:-}; do
    targets+=(--target "$target")
done
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
