#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package of this
# machine's architecture, thermivex_<version>_<arch>.deb, in packages/.
# Its dependencies come from the binaries (dpkg-shlibdeps). Install it with
#     apt install ./packages/thermivex_*.deb
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_BUILD_DIR:-$top/build}

"$top/scripts/install-deps.sh"
THERMIVEX_BUILD_DIR=$build_dir "$top/scripts/build.sh"
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$top/packages"
rm -rf "$top/packages/_CPack_Packages"
ls "$top"/packages/thermivex_*.deb
