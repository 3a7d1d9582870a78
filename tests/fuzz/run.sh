#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer and the sanitizers and runs each for
# a while. Not part of the CMake build or of ctest: run by hand.
#
#   tests/fuzz/run.sh [seconds per target] [target ...]
#
# Targets: connection_string ini_file reg_file utf odbc_decimal sqlite_date
# variant_time text_writer (default: all). FUZZ_OUT (default /tmp/tessorin-fuzz)
# holds the binaries, the grown corpora, worker logs and any crashing inputs;
# the seeds in tests/fuzz/corpus/ are only read. FUZZ_JOBS runs that many
# workers a target; FUZZ_FLAGS adds libFuzzer options.
set -eu

seconds=${1:-180}
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${FUZZ_OUT:-/tmp/tessorin-fuzz}
jobs=${FUZZ_JOBS:-1}
flags=${FUZZ_FLAGS:-}
cxx=${CXX:-clang++-14}
# libFuzzer comes with Debian's clang; a compiler of the caller's own is the caller's to provide.
if [ -z "${CXX:-}" ]; then
    # shellcheck source=../../tools/install-packages.sh
    . "$root/tools/install-packages.sh"
    InstallPackages clang-14 libclang-rt-14-dev libsqlite3-dev || exit 1
fi
targets=${*:-connection_string ini_file reg_file utf odbc_decimal sqlite_date variant_time text_writer}

# The sources each target needs, and the longest input worth trying.
sources() {
    case $1 in
        connection_string) echo platform/ado/connection_string.cpp ;;
        ini_file) echo platform/os/posix/files/ini_file.cpp platform/os/posix/files/text_file.cpp platform/os/posix/files/names.cpp platform/os/posix/files/config_dir.cpp platform/os/posix/files/regular_file.cpp \
                       platform/text/utf.cpp ;;
        reg_file) echo platform/os/posix/files/reg_file.cpp platform/os/posix/files/text_file.cpp platform/os/posix/files/names.cpp platform/os/posix/files/config_dir.cpp platform/os/posix/files/regular_file.cpp \
                       platform/text/utf.cpp ;;
        utf) echo platform/text/utf.cpp platform/os/posix/files/text_file.cpp platform/os/posix/files/regular_file.cpp ;;
        odbc_decimal) echo platform/providers/odbc/values.cpp platform/com/variant.cpp platform/com/bstr.cpp ;;
        sqlite_date) echo platform/providers/sqlite/values.cpp platform/providers/snapshot.cpp platform/com/variant.cpp \
                          platform/com/bstr.cpp platform/com/error_info.cpp core/text_writer.cpp platform/text/text_writer.cpp \
                          platform/text/digits.cpp core/state.cpp \
                          platform/os/posix/ansi_code_page.cpp ;;
        variant_time) echo platform/com/variant.cpp platform/com/bstr.cpp ;;
        text_writer) echo core/text_writer.cpp platform/text/text_writer.cpp platform/text/digits.cpp core/state.cpp \
                          platform/os/posix/ansi_code_page.cpp ;;
        *) echo "unknown target: $1" >&2; exit 2 ;;
    esac
}
max_len() {
    case $1 in
        connection_string|ini_file|reg_file) echo 4096 ;;
        utf|text_writer) echo 1024 ;;
        *) echo 128 ;;
    esac
}
libraries() {
    case $1 in
        sqlite_date) echo -lsqlite3 ;;
    esac
}

mkdir -p "$out"
for target in $targets; do
    files=""
    for source in $(sources "$target"); do files="$files $root/src/$source"; done
    echo "== building $target"
    # shellcheck disable=SC2086
    "$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
        -fno-sanitize-recover=all -ffunction-sections -Wl,--gc-sections \
        -I"$root/src" -I"$root/include" "$here/${target}_fuzz.cpp" $files $(libraries "$target") \
        -o "$out/${target}_fuzz"
done
failed=""
for target in $targets; do
    corpus="$out/corpus/$target"
    mkdir -p "$corpus" "$out/artifacts"
    parallel=""
    [ "$jobs" -gt 1 ] && parallel="-jobs=$jobs -workers=$jobs"
    echo "== running $target for ${seconds}s"
    # Workers write their fuzz-N.log into the current folder.
    mkdir -p "$out/logs/$target"
    cd "$out/logs/$target"
    # shellcheck disable=SC2086
    "$out/${target}_fuzz" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" $parallel $flags \
        "$corpus" "$here/corpus/$target" || failed="$failed $target"
    cd "$root"
done
if [ -n "$failed" ]; then
    echo "== failed:$failed (inputs in $out/artifacts)" >&2
    exit 1
fi
