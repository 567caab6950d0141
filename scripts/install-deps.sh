#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need
# (the sanitizers come with g++). With --fuzzers, also clang and its
# libFuzzer runtime, which only scripts/fuzz.sh needs.
# Packages already present are left alone; the package lists are refreshed
# only when something is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-charts-dev qt6-serialport-dev libqt6opengl6-dev libgl-dev libxkbcommon-dev
    qt6-qpa-plugins libqt6svg6 fonts-dejavu-core
    iproute2 util-linux tzdata socat
    dpkg-dev file desktop-file-utils appstream help2man man-db groff-base
    xvfb xauth x11-apps imagemagick
    # Qt's HttpServer finds its package only with WebSockets', which its
    # Debian package does not pull in. The Prometheus and InfluxDB servers
    # are the real ones the service's tests feed.
    qt6-httpserver-dev qt6-websockets-dev prometheus-cpp-dev prometheus influxdb
    # The Python module and its tests.
    python3-dev pybind11-dev python3-numpy python3-pytest
    # Where physicists run it: IPython and a Jupyter kernel.
    ipython3 python3-ipykernel python3-jupyter-client
)
if [ "${1:-}" = "--fuzzers" ]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
