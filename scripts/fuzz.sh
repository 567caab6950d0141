#!/usr/bin/env bash
# Builds one fuzz target with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-fuzz/, or $THERMIVEX_FUZZ_BUILD_DIR)
# and runs it for SECONDS on its corpus in fuzz/corpus/NAME. New inputs
# that widen the coverage land in build-fuzz/corpus/NAME; a crash or a
# property that does not hold leaves its input in build-fuzz/findings/NAME.
# Copy a reproducer into fuzz/corpus/NAME to keep it as a regression test.
#
# Usage: fuzz.sh NAME SECONDS [LIBFUZZER_OPTION...]
#        fuzz.sh --list
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${THERMIVEX_FUZZ_BUILD_DIR:-$top/build-fuzz}
targets=$(ls "$top/fuzz/corpus")

if [ "${1:-}" = "--list" ]; then
    echo "$targets"
    exit 0
fi
if [ $# -lt 2 ] || ! grep -qx -- "$1" <<<"$targets" || ! [[ $2 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 NAME SECONDS [LIBFUZZER_OPTION...]   (NAME: $(echo $targets))" >&2
    exit 2
fi
name=$1
seconds=$2
shift 2

"$top/scripts/install-deps.sh" --fuzzers

if [ ! -f "$build_dir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$top" -B "$build_dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTHERMIVEX_BUILD_FUZZERS=ON \
        -DTHERMIVEX_SANITIZE=ON -DTHERMIVEX_BUILD_BENCHMARKS=OFF
fi
cmake --build "$build_dir" --target "fuzz_$name" --parallel "$(nproc)"

work_corpus=$build_dir/corpus/$name
findings=$build_dir/findings/$name
mkdir -p "$work_corpus" "$findings"
# Options already in the environment come last, so they win: a long run
# may want a smaller quarantine, for instance.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}
export QT_QPA_PLATFORM=offscreen
# The working corpus comes first: new inputs are written there, and the
# checked-in one stays as it is.
"$build_dir/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$@" "$work_corpus" "$top/fuzz/corpus/$name"
