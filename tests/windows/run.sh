#!/usr/bin/env bash
# The Windows suites: builds tessorin.dll and the test programs with mingw-w64
# (tools/build-windows.sh --tests) and runs them under Wine in a WINEPREFIX of
# their own, removed at the end. Called by ./test.sh after the Linux suites.
set -euo pipefail
cd "$(dirname "$0")/../.."

source tools/install-packages.sh

# wine32 is an i386 package; a new architecture needs a fresh apt-get update.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    [ "$(id -u)" -eq 0 ] && dpkg --add-architecture i386 || sudo dpkg --add-architecture i386
    _packages_updated=0
fi
InstallPackages wine wine32 locales || exit 1

tools/build-windows.sh --tests

BUILD=$PWD/build-windows
WINE_HOME=$(mktemp -d "${TMPDIR:-/tmp}/tessorin-wine.XXXXXX")
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINE_HOME"' EXIT
export WINEPREFIX=$WINE_HOME/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# unixODBC's conversion for narrow drivers under Wine reads the locale's character set.
export LANG=C.UTF-8
# Wine takes its ANSI code page from LC_CTYPE: 1251, as on the Russian Windows the narrow round
# trip of provider descriptions is written for; its messages stay English. The two locales are
# made in the temporary folder (LOCPATH), leaving the machine's own alone.
mkdir -p "$WINE_HOME/locale"
localedef -i ru_RU -f UTF-8 "$WINE_HOME/locale/ru_RU.UTF-8" >/dev/null 2>&1 &&
    localedef -i en_US -f UTF-8 "$WINE_HOME/locale/en_US.UTF-8" >/dev/null 2>&1 ||
    { echo "run.sh: localedef failed" >&2; exit 1; }
WINE_LOCALE=(LOCPATH="$WINE_HOME/locale" LC_CTYPE=ru_RU.UTF-8 LC_MESSAGES=en_US.UTF-8)
# No test shows a real window.
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >"$WINE_HOME/wineboot.log" 2>&1 || { cat "$WINE_HOME/wineboot.log" >&2; exit 1; }

# Wine writes CRLF; the lines go on without the CR so that the closing ones read as usual.
RunUnderWine() {
    local status=0
    env "${WINE_LOCALE[@]}" wine "$@" 2>&1 | tr -d '\r' || status=$?
    return "$status"
}

echo "test.sh: the main suite under Wine, built-in SQLite provider"
RunUnderWine "$BUILD/tests/tessorin_tests.exe" --gtest_brief=1 ${TESSORIN_WINE_FILTER:+"--gtest_filter=$TESSORIN_WINE_FILTER"}
wineserver -w
