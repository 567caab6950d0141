#!/usr/bin/env bash
# Builds the Debian package from a finished build tree and checks it as a
# user would meet it: its file list, the programs run from the unpacked
# package, its desktop and AppStream files, the service's systemd unit,
# configuration, maintainer scripts and Prometheus files, and another
# project that finds the installed library with find_package(thermivex) and
# identifies a module of the simulator unpacked with it.
#
#     check-package.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail

build_dir=$1
source_dir=$2
version=$3

work=$(mktemp -d)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
deb=$work/out/thermivex_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work/out")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case "$depends" in
    *libqt6core6*) ;;
    *) fail "the dependencies name no Qt runtime: $depends" ;;
esac
# The postinst makes the service's user with adduser.
case ", $depends," in
    *", adduser,"* | *", adduser "*) ;;
    *) fail "the dependencies name no adduser: $depends" ;;
esac

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/files"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expected=(
    /usr/bin/thermivex
    /usr/bin/thermivex-sim
    /usr/bin/thermivex-cli
    /usr/bin/thermivex-crate
    /usr/bin/thermivexd
    "/usr/lib/$multiarch/libcutransport.so.0"
    "/usr/lib/$multiarch/libcuplugins.so.0"
    "/usr/lib/$multiarch/libcuservices.so.0"
    "/usr/lib/$multiarch/libcucatalogue.so.0"
    "/usr/lib/$multiarch/libZandleProtocol.so.1"
    "/usr/lib/$multiarch/libcuplugins.so"
    /usr/include/thermivex/commondriver.h
    /usr/include/thermivex/cutcpsocketiointerface.h
    /usr/include/thermivex/temperaturerecycleinterface.h
    /usr/include/thermivex/modulekind.h
    /usr/include/thermivex/czandleprotocolpc.h
    "/usr/lib/$multiarch/cmake/thermivex/thermivexConfig.cmake"
    "/usr/lib/$multiarch/cmake/thermivex/thermivexConfigVersion.cmake"
    "/usr/lib/$multiarch/cmake/thermivex/thermivexTargets.cmake"
    /usr/share/applications/org.thermivex.thermivex.desktop
    /usr/share/applications/org.thermivex.crate.desktop
    /usr/share/icons/hicolor/48x48/apps/thermivex-crate.png
    /usr/share/metainfo/org.thermivex.thermivex.metainfo.xml
    /usr/share/icons/hicolor/48x48/apps/thermivex.png
    /usr/share/icons/hicolor/256x256/apps/thermivex.png
    /usr/share/doc/thermivex/copyright
    /usr/share/doc/thermivex/examples/full-crate.json
    /usr/share/man/man1/thermivex.1.gz
    /usr/share/man/man1/thermivex-cli.1.gz
    /usr/share/man/man1/thermivex-sim.1.gz
    /usr/share/man/man1/thermivex-crate.1.gz
    /usr/lib/systemd/system/thermivexd.service
    /etc/thermivex/thermivexd.json
    /usr/share/thermivex/prometheus/thermivex.yml
    /usr/share/thermivex/prometheus/thermivex-rules.yml
    /usr/share/thermivex/grafana/thermivex-dashboard.json
)
for file in "${expected[@]}"; do
    grep -qxF "$file" "$work/files" || fail "the package holds no $file"
done
# Headers that no installed header includes stay in the source tree.
for private in rs485transmission.h bootloaderanswer.h longtimer.h; do
    if grep -qxF "/usr/include/thermivex/$private" "$work/files"; then
        fail "the package installs the private header $private"
    fi
done

# The example configuration is a conffile, so that dpkg keeps a site's
# changes across upgrades.
dpkg-deb -I "$deb" conffiles >"$work/conffiles" 2>/dev/null ||
    fail "the package marks no conffiles"
grep -qxF /etc/thermivex/thermivexd.json "$work/conffiles" ||
    fail "/etc/thermivex/thermivexd.json is not a conffile: $(cat "$work/conffiles")"

# The maintainer scripts make the service's user and its state directory,
# take over ldconfig from the scripts CPack would write, and leave the
# service off until its configuration names a unit.
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "the package has no executable $script"
    sh -n "$work/control/$script" || fail "the $script does not parse"
done
postinst=$work/control/postinst
grep -q "adduser --system.* thermivex$" "$postinst" || fail "the postinst makes no system user thermivex"
grep -q "adduser .*thermivex dialout" "$postinst" || fail "the postinst does not put thermivex in dialout"
grep -q "/var/lib/thermivex" "$postinst" || fail "the postinst makes no /var/lib/thermivex"
grep -qw ldconfig "$postinst" || fail "the postinst does not run ldconfig for the libraries"
grep -qw ldconfig "$work/control/postrm" || fail "the postrm does not run ldconfig for the libraries"
if grep -v '^[[:space:]]*#' "$postinst" | grep -qE "systemctl.* (enable|start|restart)|deb-systemd-invoke"; then
    fail "the postinst enables or starts the service"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
export LD_LIBRARY_PATH=$root/usr/lib/$multiarch
"$root/usr/bin/thermivex" --version | grep -qxF "thermivex $version" ||
    fail "thermivex --version from the package does not say $version"
"$root/usr/bin/thermivex-sim" --help >/dev/null || fail "thermivex-sim --help from the package"
"$root/usr/bin/thermivex-cli" --help >/dev/null || fail "thermivex-cli --help from the package"
"$root/usr/bin/thermivex-crate" --version | grep -qxF "thermivex-crate $version" ||
    fail "thermivex-crate --version from the package does not say $version"
"$root/usr/bin/thermivexd" --help >/dev/null || fail "thermivexd --help from the package"
# The Python module from where Debian's Python finds it.
PYTHONPATH=$root/usr/lib/python3/dist-packages python3 -c \
    'import thermivex, sys; sys.exit(thermivex.__version__ != sys.argv[1])' "$version" ||
    fail "import thermivex from the package does not give version $version"

# The unit as systemd reads it, for the program unpacked here; without
# systemd-analyze (no systemd installed) this is left out. It reports an
# unknown setting but still ends with 0, so any output is a failure.
if command -v systemd-analyze >/dev/null; then
    sed "s|^ExecStart=/usr/bin/thermivexd|ExecStart=$root/usr/bin/thermivexd|" \
        "$root/usr/lib/systemd/system/thermivexd.service" >"$work/thermivexd.service"
    verify=$(systemd-analyze verify "$work/thermivexd.service" 2>&1) ||
        fail "systemd-analyze refuses the unit: $verify"
    [ -z "$verify" ] || fail "systemd-analyze warns about the unit: $verify"
else
    echo "systemd-analyze not found: the unit is not verified"
fi
# The Prometheus configuration finds its rules beside it where the package
# puts them.
if command -v promtool >/dev/null; then
    promtool check config "$root/usr/share/thermivex/prometheus/thermivex.yml" >"$work/promtool.log" 2>&1 ||
        { cat "$work/promtool.log" >&2; fail "promtool refuses the packaged Prometheus configuration"; }
else
    echo "promtool not found: the Prometheus configuration is not checked"
fi

# The copyright file is Debian's machine-readable form of the LICENSE.
copyright=$root/usr/share/doc/thermivex/copyright
head -n1 "$copyright" |
    grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "the copyright file is not in Debian's machine-readable format"
grep -q "^License: Expat$" "$copyright" || fail "the copyright file names no Expat (MIT) licence"
grep -qF "MIT License" "$source_dir/LICENSE" || fail "no MIT LICENSE at the top of the tree"
# Its licence text is the LICENSE's, but for the indentation and the
# paragraph dots of the format.
diff <(sed -n '/^Permission/,$p' "$source_dir/LICENSE" | sed '/^$/d') \
    <(sed -n '/^ Permission/,$p' "$copyright" | sed 's/^ //; /^\.$/d') >/dev/null ||
    fail "the copyright file's licence text differs from the LICENSE"

# Each manual page is the program's own help, and reads without a warning.
for program in thermivex thermivex-cli thermivex-sim thermivex-crate; do
    page=$root/usr/share/man/man1/$program.1.gz
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/$program.man") ||
        fail "man could not show the page of $program"
    [ -z "$warnings" ] || fail "the page of $program has warnings: $warnings"
    grep -q "$version" "$work/$program.man" || fail "the page of $program names no version $version"
    grep -q -- "--help" "$work/$program.man" || fail "the page of $program shows no options"
done

desktop-file-validate "$root/usr/share/applications/org.thermivex.thermivex.desktop"
desktop-file-validate "$root/usr/share/applications/org.thermivex.crate.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.thermivex.thermivex.metainfo.xml"

cmake -S "$source_dir/tests/package/consumer" -B "$work/consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$root/usr" >"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log" >&2; fail "find_package(thermivex) in the unpacked package"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log" >&2; fail "a program against the unpacked library did not build"; }
grep -q -- "-I$root/usr/include/thermivex\|-isystem $root/usr/include/thermivex" \
    "$work/consumer/build.ninja" || fail "the program did not take the headers of the package"

port=19876
"$root/usr/bin/thermivex-sim" --listen 127.0.0.1 --port "$port" --no-discovery \
    --module 3 --seed 1 >"$work/sim.log" 2>&1 &
sim_pid=$!
identity=
for _ in $(seq 50); do
    if identity=$("$work/consumer/identify-module" 127.0.0.1 "$port" 3 2>/dev/null); then
        break
    fi
    sleep 0.1
done
echo "identified: $identity"
case "$identity" in
    "KM6TDM0V1 M0 "*" tempm0") ;;
    *) cat "$work/sim.log" >&2; fail "the program did not identify the simulated module" ;;
esac
echo "PASS"
