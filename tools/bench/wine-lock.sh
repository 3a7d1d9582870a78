#!/usr/bin/env bash
# The lock's cost under Wine: builds tessorin.dll (tools/build-windows.sh) and the small host
# tessorin-wine-lock.exe beside it, then runs that in a WINEPREFIX of its own (removed at the end)
# and prints its Markdown table: ns per cAdoDBGetRowField (which takes the named mutex) against ns
# per cGetCursorErrorNumber (which takes nothing). Nothing here asserts a timing.
#
#   tools/bench/wine-lock.sh [--arch x64|i686] [TESSORIN-WINE-LOCK OPTIONS: --calls N --rounds N]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"
source tools/install-packages.sh

arch=x64
if [ "${1:-}" = "--arch" ]; then
    case "${2:-}" in
    x64 | i686) arch=$2 ;;
    *) echo "$0: --arch takes x64 or i686" >&2; exit 2 ;;
    esac
    shift 2
fi

if [ "$arch" = i686 ]; then
    # wine32 is an i386 package; a new architecture needs a fresh apt-get update.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        [ "$(id -u)" -eq 0 ] && dpkg --add-architecture i386 || sudo dpkg --add-architecture i386
        _packages_updated=0
    fi
    InstallPackages wine wine32 || exit 1
    tree=build-windows compiler=i686-w64-mingw32-g++-posix
else
    InstallPackages wine wine64 || exit 1
    tree=build-windows/x64 compiler=x86_64-w64-mingw32-g++-posix
fi

log="$(mktemp)"
prefix=""
trap 'rm -f "$log"; [ -z "$prefix" ] || { WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }' EXIT
if ! tools/build-windows.sh --arch "$arch" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
# One translation unit and the host binding the CLI uses: too small to be worth a cmake target.
"$compiler" -std=c++17 -O2 -static -Iinclude -Itools -o "$tree/tessorin-wine-lock.exe" \
    tools/bench/wine_lock.cpp tools/host/library.cpp tools/host/system_win32.cpp

prefix="$(mktemp -d "${TMPDIR:-/tmp}/tessorin-wine-lock.XXXXXX")"
export WINEPREFIX="$prefix" WINEDEBUG=-all
[ "$arch" = i686 ] && export WINEARCH=win32 || export WINEARCH=win64
wineboot --init >/dev/null 2>&1 || true
wine "$tree/tessorin-wine-lock.exe" --library "$(winepath -w "$tree/tessorin.dll" 2>/dev/null)" "$@"
