#!/usr/bin/env bash
# The Windows suites: builds tessorin.dll and the test programs with mingw-w64
# (tools/build-windows.sh --tests) and runs them under Wine in a WINEPREFIX of
# their own, removed at the end. Called by ./test.sh after the Linux suites. With
# TESSORIN_TEST_RESULTS set, the suite's XML report and the host checks' results go there.
set -euo pipefail
cd "$(dirname "$0")/../.."
# The scripts it calls speak for it.
export TESSORIN_STAGE=${TESSORIN_STAGE:-tests/windows/run.sh}
Say() { echo "$TESSORIN_STAGE: $*" >&2; }

source tools/install-packages.sh
# Throwaway PostgreSQL and MariaDB servers for the ODBC suites; its traps stop them.
source tests/servers/servers.sh

# wine32 is an i386 package; a new architecture needs a fresh apt-get update.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    [ "$(id -u)" -eq 0 ] && dpkg --add-architecture i386 || sudo dpkg --add-architecture i386
    _packages_updated=0
fi
InstallPackages wine wine32 locales || exit 1
ServersInstall
# Wine's odbc32 hands every call to unixODBC's libodbc.so.2, so a 32-bit program needs the 32-bit
# driver manager and drivers. The libraries are Multi-Arch: same and sit beside the amd64 ones; the
# driver packages are not, and installing them for i386 would remove the Linux suites' drivers, so
# they are downloaded and unpacked into a folder of their own instead.
InstallPackages libodbc2:i386 libodbcinst2:i386 libpq5:i386 libmariadb3:i386 libsqlite3-0:i386 \
    libltdl7:i386 || exit 1

tools/build-windows.sh --tests

BUILD=$PWD/build-windows
ODBC_DRIVERS=$BUILD/odbc-i386
mkdir -p "$ODBC_DRIVERS/debs"
rm -rf "$ODBC_DRIVERS/root"
for package in odbc-postgresql libsqliteodbc odbc-mariadb; do
    # The candidate's file name: it is fetched again only when the candidate changes.
    deb=$(apt-get download --print-uris "$package:i386" | awk '{ print $2 }')
    [ -n "$deb" ] || { Say "no i386 candidate for $package"; exit 1; }
    [ -f "$ODBC_DRIVERS/debs/$deb" ] ||
        (cd "$ODBC_DRIVERS/debs" && rm -f "$package"_*_i386.deb && apt-get download -q "$package:i386" >/dev/null 2>&1) ||
        { Say "apt-get download $package:i386 failed"; exit 1; }
    dpkg-deb -x "$ODBC_DRIVERS/debs/$deb" "$ODBC_DRIVERS/root"
done
OdbcDriver() {
    local path
    path=$(find "$ODBC_DRIVERS/root" -name "$1" -print -quit)
    [ -n "$path" ] || { Say "$1 not in the unpacked i386 drivers"; exit 1; }
    echo "$path"
}
ODBC_PG=$(OdbcDriver psqlodbcw.so)
ODBC_MARIADB=$(OdbcDriver libmaodbc.so)
ODBC_SQLITE=$(OdbcDriver libsqlite3odbc.so)
# In /tmp itself: wineserver's socket path must stay short.
WINE_HOME=$(mktemp -d /tmp/tessorin-wine.XXXXXX)
# The servers' own exit handler runs last: it stops them and exits with the script's status.
WineOnExit() {
    local status=$?
    set +e
    wineserver -k >/dev/null 2>&1
    # wineserver's folder is in TMPDIR, ours; one made before TMPDIR was set would be in /tmp.
    [ -z "${WINE_SERVER_NAME:-}" ] || rm -rf /tmp/wine-*/"$WINE_SERVER_NAME"
    rm -rf "$WINE_HOME"
    (exit "$status")
    _ServersOnExit
}
trap WineOnExit EXIT
export WINEPREFIX=$WINE_HOME/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# wineserver makes its folder (wine-XXXXXX) in TMPDIR: in ours, it goes with it.
export TMPDIR=$WINE_HOME
# unixODBC's conversion for narrow drivers under Wine reads the locale's character set.
export LANG=C.UTF-8
# Wine takes its ANSI code page from LC_CTYPE: 1251, as on the Russian Windows the narrow round
# trip of provider descriptions is written for; its messages stay English. The two locales are
# made in the temporary folder (LOCPATH), leaving the machine's own alone.
mkdir -p "$WINE_HOME/locale"
localedef -i ru_RU -f UTF-8 "$WINE_HOME/locale/ru_RU.UTF-8" >/dev/null 2>&1 &&
    localedef -i en_US -f UTF-8 "$WINE_HOME/locale/en_US.UTF-8" >/dev/null 2>&1 ||
    { Say "localedef failed"; exit 1; }
WINE_LOCALE=(LOCPATH="$WINE_HOME/locale" LC_CTYPE=ru_RU.UTF-8 LC_MESSAGES=en_US.UTF-8)
# No test shows a real window.
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >"$WINE_HOME/wineboot.log" 2>&1 || { cat "$WINE_HOME/wineboot.log" >&2; exit 1; }
# Named by the prefix's device and inode.
WINE_SERVER_NAME=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
[ -d "$TMPDIR"/wine-*/"$WINE_SERVER_NAME" ] || Say "wineserver's folder is not in $TMPDIR"

# Wine writes CRLF; the lines go on without the CR so that the closing ones read as usual.
RunUnderWine() {
    local status=0
    env "${WINE_LOCALE[@]}" wine "$@" 2>&1 | tr -d '\r' || status=$?
    return "$status"
}

StartServers
# The driver names of the servers' configuration, on the 32-bit libraries; the DSN of its
# odbc.ini (ODBCINI) names one of these.
mkdir -m 700 "$WINE_HOME/odbc"
cat >"$WINE_HOME/odbc/odbcinst.ini" <<EOF
[PostgreSQL Unicode]
Driver = $ODBC_PG
Logdir = $WINE_HOME/odbc

[MariaDB Unicode]
Driver = $ODBC_MARIADB

[SQLite3]
Driver = $ODBC_SQLITE
EOF
export ODBCSYSINI=$WINE_HOME/odbc ODBCINSTINI=odbcinst.ini

# What the checks below found, one line each, for ./test.sh's count.
CHECKS=${TESSORIN_TEST_RESULTS:+$TESSORIN_TEST_RESULTS/wine-host.checks}
FAILED=0
Passed() { [ -z "$CHECKS" ] || echo "pass $1" >>"$CHECKS"; }
Failed() {
    FAILED=1
    [ -z "$CHECKS" ] || echo "fail $1" >>"$CHECKS"
    Say "the host, $1: $2"
}

# Wine hands the Unix environment, the connection strings with it, to the Windows programs.
Say "the main suite under Wine, built-in SQLite provider and the ODBC drivers"
REPORT=()
[ -z "${TESSORIN_TEST_RESULTS:-}" ] || REPORT=("--gtest_output=xml:$(winepath -w "$TESSORIN_TEST_RESULTS/wine-suite.xml")")
RunUnderWine "$BUILD/tests/tessorin_tests.exe" --gtest_brief=1 "${REPORT[@]}" \
    ${TESSORIN_WINE_FILTER:+"--gtest_filter=$TESSORIN_WINE_FILTER"} || FAILED=1
wineserver -w

# A 32-bit host of its own through the DLL: tessorin-cli.exe loads tessorin.dll with LoadLibraryW.
HostCheck() {  # WHAT EXPECTED ARGUMENT...
    local what=$1 expected=$2 out
    shift 2
    if ! out=$(RunUnderWine "$BUILD/tessorin-cli.exe" "$@"); then
        Failed "$what" "$out"
    elif ! grep -qF -- "$expected" <<<"$out"; then
        Failed "$what" "no \"$expected\" in: $out"
    else
        Passed "$what"
    fi
}
Say "tessorin-cli.exe as a host of tessorin.dll under Wine"
HostCheck "built-in SQLite" "Ёлка" "Provider=SQLite;Data Source=:memory:" "select 1, 'Ёлка'"
HostCheck "PostgreSQL through ODBC" "tessorin_test" --connection-env TESSORIN_TEST_PG "select current_database()"
# A refused connect shows its reason and no box (only a failed cursor open shows one). An unknown
# Provider name goes to the system's ADO on Windows: the refusal is the built-in SQLite provider's.
if out=$(RunUnderWine "$BUILD/tessorin-cli.exe" 'Provider=SQLite;Data Source=C:\no-such-folder\x.db' "select 1"); then
    Failed "a refused connect" "it succeeded"
elif ! grep -qF "unable to open database file" <<<"$out"; then
    Failed "a refused connect" "$out"
else
    Passed "a refused connect"
fi
# A driver name too long for unixODBC's buffers is refused by name, and the host lives on to say so.
status=0
out=$(RunUnderWine "$BUILD/tessorin-cli.exe" "Driver={$(printf 'x%.0s' {1..1100})}" "select 1") || status=$?
if [ "$status" -eq 1 ] && grep -qF "The value of Driver is longer" <<<"$out"; then
    Passed "an over-long driver name"
else
    Failed "an over-long driver name" "exit status $status: $out"
fi
printf '[host]\r\nkey=from the ini file\r\n' >"$WINE_HOME/host.ini"
HostCheck "ReadIni" "from the ini file" --ini "$(winepath -w "$WINE_HOME/host.ini")" host key
RunUnderWine reg add 'HKCU\Software\TessorinHostCheck' /v name /d 'from the registry' /f >/dev/null
HostCheck "ReadHKCUString" "from the registry" --reg 'Software\TessorinHostCheck' name
wineserver -w

# ---- The ADO provider ------------------------------------------------------------------------
# Wine's own ADO for what it carries (MSDASQL with a DSN of the SQLite ODBC driver), then the
# project's stand-in for ADO (tests/platform/providers/ado/double/) registered over ADO's class ids
# for the provider's cases, and Wine's ADO registered back.
# Wine 8's MSDASQL connects without a name (unixODBC's default data source), so the DSN is that one.
ADO_ODBC_INI=$WINE_HOME/odbc/ado-odbc.ini
printf '[Default]\nDriver = SQLite3\nDatabase = %s\n' "$WINE_HOME/ado-smoke.db" >"$ADO_ODBC_INI"
Say "Wine's own ADO: MSDASQL through a DSN of the SQLite ODBC driver"
ODBCINI=$ADO_ODBC_INI TESSORIN_WINE_ADO_DSN=Default RunUnderWine "$BUILD/tests/tessorin_tests.exe" \
    --gtest_brief=1 --gtest_filter='AdoWineTest.*' || FAILED=1
wineserver -w
ADO_DOUBLE=$(winepath -w "$BUILD/tests/ado_double.dll")
if ! RunUnderWine regsvr32 /s "$ADO_DOUBLE"; then
    Failed "the ADO double registered" "regsvr32 $ADO_DOUBLE failed"
else
    Say "the ADO provider's cases against the ADO double"
    TESSORIN_ADO_DOUBLE=required RunUnderWine "$BUILD/tests/tessorin_tests.exe" --gtest_brief=1 \
        --gtest_filter='Ado*:-AdoWineTest.*' || FAILED=1
    # A host of its own: an OLE DB provider's string reaches ADO and its rows come back.
    HostCheck "an OLE DB provider through ADO" "1" "Provider=SQLOLEDB;Data Source=db" "select 1"
    if out=$(RunUnderWine "$BUILD/tessorin-cli.exe" "Provider=SQLOLEDB;Double=refuse" "select 1"); then
        Failed "a refused login through ADO" "it succeeded"
    elif ! grep -qF "Login failed for user 'app'." <<<"$out"; then
        Failed "a refused login through ADO" "$out"
    else
        Passed "a refused login through ADO"
    fi
    wineserver -w
    Say "faults planted in the ADO provider, each caught by its cases"
    tests/windows/ado_mutations.sh "$BUILD" env "${WINE_LOCALE[@]}" wine || FAILED=1
    wineserver -w
fi
RunUnderWine regsvr32 /s 'C:\Program Files\Common Files\System\ado\msado15.dll' ||
    Failed "Wine's ADO registered back" "regsvr32 msado15.dll failed"
# ---- end of the ADO provider -------------------------------------------------------------------

StopServers
exit "$FAILED"
