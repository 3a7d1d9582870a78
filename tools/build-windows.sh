#!/usr/bin/env bash
# Builds the Windows library with Debian's mingw-w64, installing what it needs: the 32-bit
# build-windows/tessorin.dll and build-windows/tessorin-cli.exe, and the 64-bit ones in
# build-windows/x64/.
#
#   tools/build-windows.sh [--tests] [--arch i686|x64|all] [cmake build args...]
#
# --tests also builds the test programs that ./test.sh runs under Wine; --arch builds one of the
# two (all, the default: both). SQLite is compiled in, for each architecture, from
# Debian's own source package of the version the Linux build links (libsqlite3-dev), fetched with
# `apt-get source` through a private sources list (the machine's own Debian mirror; /etc/apt is left
# alone), with Debian's patches applied and the compile-time options of its debian/rules. Its tree
# stays in build-windows/sqlite-src, which is never committed.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/install-packages.sh

BUILD=${TESSORIN_WINDOWS_BUILD:-build-windows}
TESTS=OFF
ARCHES=(i686 x64)
while [ $# -gt 0 ]; do
    case "$1" in
    --tests) TESTS=ON ;;
    --arch)
        case "${2:-}" in
        i686 | x64) ARCHES=("$2") ;;
        all) ARCHES=(i686 x64) ;;
        *) echo "$0: --arch takes i686, x64 or all" >&2; exit 2 ;;
        esac
        shift
        ;;
    *) break ;;
    esac
    shift
done
PACKAGES=(cmake ninja-build make dpkg-dev tcl libsqlite3-dev)
for arch in "${ARCHES[@]}"; do
    case $arch in
    i686) PACKAGES+=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686) ;;
    x64) PACKAGES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
        binutils-mingw-w64-x86-64) ;;
    esac
done
[ "$TESTS" = OFF ] || PACKAGES+=(googletest)
InstallPackages "${PACKAGES[@]}" || exit 1

Say() { echo "${TESSORIN_STAGE:-$0}: $*" >&2; }

mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
SQLITE_SRC=$BUILD/sqlite-src
SQLITE_OUT=$BUILD/sqlite

# The version the Linux build compiles against.
SQLITE_VERSION=$(dpkg-query -W -f='${Version}' libsqlite3-dev)

# deb-src lines for every Debian suite the machine's own sources name.
PrivateSourcesList() {
    local file
    {
        for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [ -f "$file" ] || continue
            awk '$1 == "deb" { $1 = "deb-src"; print }' "$file"
        done
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -f "$file" ] || continue
            awk 'function flush() { if (types ~ /deb/ && uris != "") { n = split(uris, u, " "); m = split(suites, s, " ");
                     for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
                         print "deb-src" (key != "" ? " [signed-by=" key "]" : "") " " u[i] " " s[j] " " comps } 
                     types = uris = suites = comps = key = "" }
                 /^[ \t]*$/ { flush(); next }
                 /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
                 /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
                 /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
                 /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
                 /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); key = $0 }
                 END { flush() }' "$file"
        done
    } | grep -E '/(debian|debian-security)/? ' | sort -u
}

FetchSqliteSource() {
    local apt=$BUILD/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$SQLITE_SRC"
    PrivateSourcesList >"$apt/sources.list"
    [ -s "$apt/sources.list" ] || { Say "no Debian mirror in the machine's apt sources"; return 1; }
    local options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts"
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root -q)
    apt-get "${options[@]}" update >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; return 1; }
    (cd "$SQLITE_SRC" && apt-get "${options[@]}" source "sqlite3=$SQLITE_VERSION" >"$apt/source.log" 2>&1) ||
        { cat "$apt/source.log" >&2; return 1; }
}

# sqlite3.c and sqlite3.h made by the source's own configure and make, and sqlite3.options: the
# -D flags of debian/rules' CFLAGS and those its configure options turn into (OPT_FEATURE_FLAGS).
MakeAmalgamation() {
    local tree=$SQLITE_SRC/sqlite3-${SQLITE_VERSION%-*}
    tree=${tree%%+*}
    [ -d "$tree" ] || tree=$(find "$SQLITE_SRC" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -1)
    [ -f "$tree/debian/rules" ] || { Say "no debian/rules under $SQLITE_SRC"; return 1; }
    local printer=$SQLITE_SRC/print-cflags.mk rules_flags configure_flags
    printf 'include debian/rules\nprint-cflags:\n\t@echo $(CFLAGS)\n' >"$printer"
    rules_flags=$(cd "$tree" && make -s -f "$printer" print-cflags | tr ' ' '\n' | grep '^-DSQLITE_')
    # Debian's own configure options, but the one that only its debug builds take.
    mapfile -t configure_flags < <(grep -o -- '--enable-[a-z0-9-]*' "$tree/debian/rules" | grep -vx -- '--enable-debug' | sort -u)
    local work=$SQLITE_SRC/build
    rm -rf "$work" && mkdir -p "$work"
    (cd "$work" && "$tree/configure" "${configure_flags[@]}" --disable-amalgamation >configure.log 2>&1 &&
        make -j"$(nproc)" sqlite3.c >make.log 2>&1) ||
        { Say "SQLite's configure or make failed: see $work"; return 1; }
    local feature_flags
    feature_flags=$(sed -n 's/^OPT_FEATURE_FLAGS *= *//p' "$work/Makefile" | tr ' ' '\n' | grep '^-DSQLITE_' || true)
    mkdir -p "$SQLITE_OUT"
    cp "$work/sqlite3.c" "$work/sqlite3.h" "$SQLITE_OUT/"
    printf '%s\n' "# SQLite $SQLITE_VERSION: debian/rules CFLAGS, then its configure options" $rules_flags $feature_flags |
        awk '!seen[$0]++' >"$SQLITE_OUT/sqlite3.options"
    echo "$SQLITE_VERSION" >"$SQLITE_OUT/version"
}

if [ "$(cat "$SQLITE_OUT/version" 2>/dev/null)" != "$SQLITE_VERSION" ] || [ ! -f "$SQLITE_OUT/sqlite3.c" ]; then
    Say "making SQLite $SQLITE_VERSION from Debian's source package"
    rm -rf "$SQLITE_SRC"
    FetchSqliteSource
    MakeAmalgamation
fi

# One amalgamation, compiled by each architecture's build. The 64-bit build is a folder of its own
# inside the 32-bit one, which the 32-bit build never reads.
for arch in "${ARCHES[@]}"; do
    case $arch in
    i686) tree=$BUILD toolchain=mingw-i686.cmake ;;
    x64) tree=$BUILD/x64 toolchain=mingw-x86_64.cmake ;;
    esac
    cmake -S . -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE=${TESSORIN_WINDOWS_BUILD_TYPE:-Release} -DTESSORIN_WERROR=ON \
        -DTESSORIN_SQLITE_DIR="$SQLITE_OUT" -DBUILD_TESTING="$TESTS" >/dev/null
    cmake --build "$tree" "$@"
done
