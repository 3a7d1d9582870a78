#!/usr/bin/env bash
# The installed library as its users meet it: installed into a temporary prefix, then the examples
# built against that prefix through pkg-config and through find_package(Tessorin), and run.
#
#   install_check.sh STEP
#
# Steps: install (the fixture: builds when asked, installs), layout, cli, header, pkgconfig,
# cmake, python, cleanup; readme needs no install. tests/CMakeLists.txt sets the environment:
#   SOURCE_DIR   the source tree
#   WORK         this check's folder; the prefix is WORK/prefix
#   INSTALL_FROM the build tree to install, or empty to build a plain one in WORK/build
#   GENERATOR, C_COMPILER, CXX_COMPILER   as the outer build uses them
#   CONSUMER_FLAGS   compiler and linker flags for the example programs (the sanitizers, say)
#   VERSION, MAJOR   the project's version and its major number (the SONAME's)
set -euo pipefail

STEP=${1:?a step}
: "${SOURCE_DIR:?}" "${WORK:?}" "${GENERATOR:?}" "${C_COMPILER:?}" "${CXX_COMPILER:?}" "${VERSION:?}" "${MAJOR:?}"
PREFIX="$WORK/prefix"
EXAMPLES="$SOURCE_DIR/examples"
read -r -a FLAGS <<<"${CONSUMER_FLAGS:-}"

Fail() {
    echo "install_check $STEP: $*" >&2
    exit 1
}

# Runs a command, its output kept in a log shown only when it fails.
Quietly() {
    local log="$WORK/$STEP.log"
    "$@" >"$log" 2>&1 || { cat "$log" >&2; Fail "failed: $*"; }
}

# The installed library's folder, wherever GNUInstallDirs put it: the .pc lives below it.
Libdir() {
    local pc
    pc="$(find "$PREFIX" -name tessorin.pc -path '*/pkgconfig/*' -print -quit)"
    [ -n "$pc" ] || Fail "no tessorin.pc under $PREFIX"
    dirname "$(dirname "$pc")"
}

# Runs a program and compares what it prints with the expected file, byte for byte.
Expect() {
    local expected=$1 out="$WORK/$STEP.out" status=0
    shift
    "$@" >"$out" 2>"$WORK/$STEP.err" || status=$?
    [ "$status" -eq 0 ] || { cat "$WORK/$STEP.err" >&2; Fail "$* exited with $status"; }
    [ ! -s "$WORK/$STEP.err" ] || { cat "$WORK/$STEP.err" >&2; Fail "$* wrote to standard error"; }
    diff -u "$expected" "$out" >&2 || Fail "$* printed other than ${expected#"$SOURCE_DIR"/}"
}

# Debian's interpreter, installed when missing (a bare machine has none).
PYTHON=/usr/bin/python3
NeedPython() {
    [ -x "$PYTHON" ] && return 0
    # shellcheck source-path=SCRIPTDIR source=../../tools/install-packages.sh
    source "$SOURCE_DIR/tools/install-packages.sh"
    InstallPackages python3 || Fail "cannot install python3"
}

case "$STEP" in
install)
    rm -rf "$PREFIX"
    mkdir -p "$WORK"
    from=$INSTALL_FROM
    if [ -z "$from" ]; then
        from="$WORK/build"
        if [ ! -f "$from/CMakeCache.txt" ]; then
            Quietly cmake -S "$SOURCE_DIR" -B "$from" -G "$GENERATOR" -DCMAKE_BUILD_TYPE=Release \
                -DCMAKE_C_COMPILER="$C_COMPILER" -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DBUILD_TESTING=OFF
        fi
        Quietly cmake --build "$from"
    fi
    Quietly cmake --install "$from" --prefix "$PREFIX"
    ;;

layout)
    libdir="$(Libdir)"
    real="$libdir/libtessorin.so.$VERSION"
    if [ ! -f "$real" ] || [ -L "$real" ]; then Fail "no library file $real"; fi
    soname="$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    [ "$soname" = "libtessorin.so.$MAJOR" ] || Fail "SONAME is '$soname', not libtessorin.so.$MAJOR"
    # The SONAME file is what the loader and dlopen hosts find; the bare name is what -ltessorin finds.
    for name in "libtessorin.so.$MAJOR" libtessorin.so; do
        [ -L "$libdir/$name" ] || Fail "$name is not a symlink"
        [ "$(readlink -f "$libdir/$name")" = "$(readlink -f "$real")" ] || Fail "$name leads elsewhere"
    done
    ! readelf -d "$real" | grep -E '\((RPATH|RUNPATH)\)' || Fail "the library carries a search path"
    cmp "$SOURCE_DIR/include/tessorin.h" "$PREFIX/include/tessorin.h" || Fail "tessorin.h differs"
    for file in TessorinConfig.cmake TessorinConfigVersion.cmake TessorinTargets.cmake; do
        [ -f "$libdir/cmake/Tessorin/$file" ] || Fail "no $libdir/cmake/Tessorin/$file"
    done
    grep -qx "prefix=$PREFIX" "$libdir/pkgconfig/tessorin.pc" || Fail "tessorin.pc names another prefix"
    # The pages the README links, and the CLI's manual page, packed as man reads it.
    for file in README.md docs/installing.md docs/cli.md; do
        cmp "$SOURCE_DIR/$file" "$PREFIX/share/doc/tessorin/$file" || Fail "$file not installed"
    done
    gzip -cd "$PREFIX/share/man/man1/tessorin-cli.1.gz" | cmp - "$SOURCE_DIR/docs/tessorin-cli.1" ||
        Fail "share/man/man1/tessorin-cli.1.gz is not docs/tessorin-cli.1"
    for file in first.c host.c host.cpp host.py CMakeLists.txt; do
        cmp "$EXAMPLES/$file" "$PREFIX/share/doc/tessorin/examples/$file" || Fail "examples/$file not installed"
    done
    ;;

cli)
    # A copy at another path shows the links are relative and the CLI loads the copy's library.
    copy="$WORK/prefix-moved"
    rm -rf "$copy"
    cp -a "$PREFIX" "$copy"
    [ -L "$copy/bin/tessorin-cli" ] || [ -x "$copy/bin/tessorin-cli" ] || Fail "no bin/tessorin-cli"
    version="$("$copy/bin/tessorin-cli" --version)" || Fail "tessorin-cli --version failed"
    [[ $version == "Tessorin v$VERSION "* ]] || Fail "tessorin-cli --version says '$version'"
    LD_DEBUG=files "$copy/bin/tessorin-cli" --version >/dev/null 2>"$WORK/cli.debug"
    loaded="$(sed -n 's/.*file=\(.*libtessorin[^ ]*\) .*dynamically loaded.*/\1/p' "$WORK/cli.debug" | head -1)"
    [ -n "$loaded" ] || { cat "$WORK/cli.debug" >&2; Fail "no libtessorin loaded"; }
    [[ "$(readlink -f "$loaded")" == "$copy/"* ]] || Fail "the CLI loaded $loaded, not the copy's library"
    csv="$("$copy/bin/tessorin-cli" --csv "Provider=SQLite;Data Source=:memory:" "SELECT 'installed', 1.5")"
    [ "$csv" = $'0,1\r\ninstalled,"1,500000"\r' ] || Fail "the installed CLI printed: $csv"
    rm -rf "$copy"
    ;;

header)
    # The header needs nothing before it, and twice is no harm.
    source=$'#include <tessorin.h>\n#include <tessorin.h>\n'
    source+=$'int main(void) { const TsrChar *(*f)(void) = cAdoDBVersion; return f()[0] != 0x54; }\n'
    Quietly "$C_COMPILER" -std=c99 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only \
        -I"$PREFIX/include" -x c - <<<"$source"
    Quietly "$CXX_COMPILER" -std=c++11 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only \
        -I"$PREFIX/include" -x c++ - <<<"$source"
    ;;

pkgconfig)
    libdir="$(Libdir)"
    export PKG_CONFIG_PATH="$libdir/pkgconfig"
    [ "$(pkg-config --modversion tessorin)" = "$VERSION" ] || Fail "pkg-config gives another version"
    read -r -a cflags <<<"$(pkg-config --cflags tessorin)"
    read -r -a libs <<<"$(pkg-config --libs tessorin)"
    out="$WORK/pkgconfig"
    mkdir -p "$out"
    # A dlopen host takes only the header's folder.
    Quietly "$C_COMPILER" -std=c11 -Wall -Wextra -pedantic -Werror "${FLAGS[@]}" "${cflags[@]}" \
        "$EXAMPLES/host.c" -ldl -o "$out/host-c"
    Expect "$EXAMPLES/host.c.out" "$out/host-c" "$libdir/libtessorin.so.$MAJOR"
    # Its default is the SONAME, found by the loader's search.
    Expect "$EXAMPLES/host.c.out" env LD_LIBRARY_PATH="$libdir" "$out/host-c"
    Quietly "$CXX_COMPILER" -std=c++17 -Wall -Wextra -pedantic -Werror "${FLAGS[@]}" "${cflags[@]}" \
        "$EXAMPLES/host.cpp" "${libs[@]}" -Wl,-rpath,"$(pkg-config --variable=libdir tessorin)" -o "$out/host-cpp"
    readelf -d "$out/host-cpp" | grep -q "NEEDED.*\[libtessorin.so.$MAJOR\]" ||
        Fail "host-cpp does not record libtessorin.so.$MAJOR"
    Expect "$EXAMPLES/host.cpp.out" "$out/host-cpp"
    Quietly "$C_COMPILER" -std=c11 -Wall -Wextra -pedantic -Werror "${FLAGS[@]}" "${cflags[@]}" \
        "$EXAMPLES/first.c" "${libs[@]}" -Wl,-rpath,"$(pkg-config --variable=libdir tessorin)" -o "$out/first"
    Expect "$EXAMPLES/first.c.out" "$out/first"
    ;;

cmake)
    libdir="$(Libdir)"
    out="$WORK/cmake"
    rm -rf "$out"
    Quietly cmake -S "$EXAMPLES" -B "$out" -G "$GENERATOR" -DCMAKE_PREFIX_PATH="$PREFIX" \
        -DCMAKE_C_COMPILER="$C_COMPILER" -DCMAKE_CXX_COMPILER="$CXX_COMPILER" \
        -DCMAKE_C_FLAGS="-Wall -Wextra -pedantic -Werror ${CONSUMER_FLAGS:-}" \
        -DCMAKE_CXX_FLAGS="-Wall -Wextra -pedantic -Werror ${CONSUMER_FLAGS:-}" \
        -DCMAKE_EXE_LINKER_FLAGS="${CONSUMER_FLAGS:-}"
    Quietly cmake --build "$out"
    Expect "$EXAMPLES/host.cpp.out" "$out/host-cpp"
    Expect "$EXAMPLES/first.c.out" "$out/first"
    Expect "$EXAMPLES/host.c.out" "$out/host-c" "$libdir/libtessorin.so.$MAJOR"
    ;;

python)
    libdir="$(Libdir)"
    NeedPython
    Expect "$EXAMPLES/host.py.out" "$PYTHON" "$EXAMPLES/host.py" "$libdir/libtessorin.so.$MAJOR"
    ;;

readme)
    mkdir -p "$WORK"
    NeedPython
    "$PYTHON" "$SOURCE_DIR/tests/install/readme_examples.py" "$EXAMPLES" "$SOURCE_DIR/README.md" \
        "$SOURCE_DIR"/docs/*.md || Fail "the pages and examples/ differ"
    ;;

cleanup)
    rm -rf "$PREFIX" "$WORK/prefix-moved" "$WORK/pkgconfig" "$WORK/cmake"
    ;;

*)
    Fail "unknown step"
    ;;
esac
