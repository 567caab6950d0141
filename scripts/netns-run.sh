#!/usr/bin/env bash
# Runs a command inside a private network namespace, so that nothing it
# sends (the discovery broadcast above all) can reach the host's network.
#
# The namespace has loopback and one veth pair whose first end carries the
# test address 192.0.2.1/24; a broadcast to 192.0.2.255 is looped back to
# listeners on this host, as it would be on a LAN.
#
# Works as root (unshare -n) and, where the kernel allows user namespaces,
# as an ordinary user (unshare -rn). Namespaces nest: a command run this way
# may itself use this script.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
    exit 2
fi

if [ "$1" != "--inside-namespace" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        flags=-n
    else
        flags=-rn
    fi
    exec unshare "$flags" bash "${BASH_SOURCE[0]}" --inside-namespace "$@"
fi
shift

ip link set lo up
ip link add tvx0 type veth peer name tvx1
ip address add 192.0.2.1/24 broadcast + dev tvx0
ip link set tvx1 up
ip link set tvx0 up

exec "$@"
