#!/usr/bin/env bash
# The Windows suites: builds tessorin.dll and the test programs with mingw-w64
# (tools/build-windows.sh --tests), 32-bit and 64-bit, and runs each under Wine in a
# WINEPREFIX of its own (win32, win64), removed at the end. Called by ./test.sh after the Linux
# suites. With TESSORIN_TEST_RESULTS set, the suites' XML reports and the host checks' results
# go there.
#
#   tests/windows/run.sh [--arch i686|x64|all]
set -euo pipefail
cd "$(dirname "$0")/../.."
# The scripts it calls speak for it.
export TESSORIN_STAGE=${TESSORIN_STAGE:-tests/windows/run.sh}
Say() { echo "$TESSORIN_STAGE: $*" >&2; }

source tools/install-packages.sh
# Throwaway PostgreSQL and MariaDB servers for the ODBC suites; its traps stop them.
source tests/servers/servers.sh

ARCHES=(i686 x64)
if [ "${1:-}" = "--arch" ]; then
    case "${2:-}" in
    i686 | x64) ARCHES=("$2") ;;
    all) ;;
    *)
        Say "--arch takes i686, x64 or all"
        exit 2
        ;;
    esac
fi
Wants() { [[ " ${ARCHES[*]} " == *" $1 "* ]]; }

# wine32 is an i386 package; a new architecture needs a fresh apt-get update.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    [ "$(id -u)" -eq 0 ] && dpkg --add-architecture i386 || sudo dpkg --add-architecture i386
    _packages_updated=0
fi
# tmux: the console checks run the CLI in a terminal of their own.
InstallPackages wine wine32 wine64 locales tmux || exit 1
# The amd64 driver manager and drivers of the Linux stages serve the 64-bit programs as they are.
ServersInstall
# Wine's odbc32 hands every call to unixODBC's libodbc.so.2, so a 32-bit program needs the 32-bit
# driver manager and drivers. The libraries are Multi-Arch: same and sit beside the amd64 ones; the
# driver packages are not, and installing them for i386 would remove the Linux suites' drivers, so
# they are downloaded and unpacked into a folder of their own instead.
if Wants i686; then
    InstallPackages libodbc2:i386 libodbcinst2:i386 libpq5:i386 libmariadb3:i386 libsqlite3-0:i386 \
        libltdl7:i386 || exit 1
fi

if [ "${#ARCHES[@]}" -eq 1 ]; then
    tools/build-windows.sh --tests --arch "${ARCHES[0]}"
else
    tools/build-windows.sh --tests
fi

BUILD=$PWD/build-windows
ODBC_DRIVERS=$BUILD/odbc-i386
if Wants i686; then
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
fi
OdbcDriver() {
    local path
    path=$(find "$ODBC_DRIVERS/root" -name "$1" -print -quit)
    [ -n "$path" ] || { Say "$1 not in the unpacked i386 drivers"; exit 1; }
    echo "$path"
}
# In /tmp itself: wineserver's socket path must stay short.
WINE_HOME=$(mktemp -d /tmp/tessorin-wine.XXXXXX)
WINE_SERVER_NAMES=()
# The servers' own exit handler runs last: it stops them and exits with the script's status.
WineOnExit() {
    local status=$? name prefix
    set +e
    tmux -L tessorin-console kill-server >/dev/null 2>&1
    for prefix in "$WINE_HOME"/prefix-*; do
        [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
    done
    # wineserver's folder is in TMPDIR, ours; one made before TMPDIR was set would be in /tmp.
    for name in "${WINE_SERVER_NAMES[@]}"; do rm -rf /tmp/wine-*/"$name"; done
    rm -rf "$WINE_HOME"
    (exit "$status")
    _ServersOnExit
}
trap WineOnExit EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# wineserver makes its folder (wine-XXXXXX) in TMPDIR, tmux its socket in TMUX_TMPDIR: in ours,
# they go with it.
export TMPDIR=$WINE_HOME TMUX_TMPDIR=$WINE_HOME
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

# Wine writes CRLF; the lines go on without the CR so that the closing ones read as usual.
RunUnderWine() {
    local status=0
    env "${WINE_LOCALE[@]}" wine "$@" 2>&1 | tr -d '\r' || status=$?
    return "$status"
}

StartServers
# The servers' configuration names the amd64 drivers: the 64-bit programs' as it stands.
ODBC_AMD64_SYSINI=$ODBCSYSINI

# What the checks below found, one line each, for ./test.sh's count.
CHECKS=${TESSORIN_TEST_RESULTS:+$TESSORIN_TEST_RESULTS/wine-host.checks}
FAILED=0
CHECK_PREFIX=""
Passed() { [ -z "$CHECKS" ] || echo "pass $CHECK_PREFIX$1" >>"$CHECKS"; }
Failed() {
    FAILED=1
    [ -z "$CHECKS" ] || echo "fail $CHECK_PREFIX$1" >>"$CHECKS"
    Say "the host, $CHECK_PREFIX$1: $2"
}

# A prefix of the architecture's own, and the drivers of its bitness. Whatever else the test
# programs need from a prefix (a COM server of the tests registered, say) belongs here too: it is
# made once per architecture, by that architecture's programs (a win64 prefix's regsvr32 is 64-bit).
SetUpWine() { # i686|x64
    export WINEPREFIX=$WINE_HOME/prefix-$1
    if [ "$1" = x64 ]; then
        export WINEARCH=win64 ODBCSYSINI=$ODBC_AMD64_SYSINI ODBCINSTINI=odbcinst.ini
        BITS_BUILD=$BUILD/x64 CHECK_PREFIX="64-bit: " REPORT_NAME=wine64-suite.xml
    else
        export WINEARCH=win32
        BITS_BUILD=$BUILD CHECK_PREFIX="" REPORT_NAME=wine-suite.xml
        # The driver names of the servers' configuration, on the 32-bit libraries; the DSN of its
        # odbc.ini (ODBCINI) names one of these.
        mkdir -m 700 "$WINE_HOME/odbc-i386"
        cat >"$WINE_HOME/odbc-i386/odbcinst.ini" <<EOF
[PostgreSQL Unicode]
Driver = $(OdbcDriver psqlodbcw.so)
Logdir = $WINE_HOME/odbc-i386

[MariaDB Unicode]
Driver = $(OdbcDriver libmaodbc.so)

[SQLite3]
Driver = $(OdbcDriver libsqlite3odbc.so)
EOF
        export ODBCSYSINI=$WINE_HOME/odbc-i386 ODBCINSTINI=odbcinst.ini
    fi
    wineboot -i >"$WINE_HOME/wineboot-$1.log" 2>&1 || { cat "$WINE_HOME/wineboot-$1.log" >&2; exit 1; }
    # Named by the prefix's device and inode.
    local name
    name=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
    WINE_SERVER_NAMES+=("$name")
    [ -d "$TMPDIR"/wine-*/"$name" ] || Say "wineserver's folder is not in $TMPDIR"
}

# A host of its own through the DLL: tessorin-cli.exe loads tessorin.dll with LoadLibraryW.
HostCheck() { # WHAT EXPECTED ARGUMENT...
    local what=$1 expected=$2 out
    shift 2
    if ! out=$(RunUnderWine "$BITS_BUILD/tessorin-cli.exe" "$@"); then
        Failed "$what" "$out"
    elif ! grep -qF -- "$expected" <<<"$out"; then
        Failed "$what" "no \"$expected\" in: $out"
    else
        Passed "$what"
    fi
}

HostChecks() {
    local out status
    HostCheck "built-in SQLite" "Ёлка" "Provider=SQLite;Data Source=:memory:" "select 1, 'Ёлка'"
    HostCheck "PostgreSQL through ODBC" "tessorin_test" --connection-env TESSORIN_TEST_PG "select current_database()"
    # A refused connect shows its reason and no box (only a failed cursor open shows one). An unknown
    # Provider name goes to the system's ADO on Windows: the refusal is the built-in SQLite provider's.
    if out=$(RunUnderWine "$BITS_BUILD/tessorin-cli.exe" 'Provider=SQLite;Data Source=C:\no-such-folder\x.db' "select 1"); then
        Failed "a refused connect" "it succeeded"
    elif ! grep -qF "unable to open database file" <<<"$out"; then
        Failed "a refused connect" "$out"
    else
        Passed "a refused connect"
    fi
    # A driver name too long for unixODBC's buffers is refused by name, and the host lives on to say so.
    status=0
    out=$(RunUnderWine "$BITS_BUILD/tessorin-cli.exe" "Driver={$(printf 'x%.0s' {1..1100})}" "select 1") || status=$?
    if [ "$status" -eq 1 ] && grep -qF "The value of Driver is longer" <<<"$out"; then
        Passed "an over-long driver name"
    else
        Failed "an over-long driver name" "exit status $status: $out"
    fi
    printf '[host]\r\nkey=from the ini file\r\n' >"$WINE_HOME/host.ini"
    HostCheck "ReadIni" "from the ini file" --ini "$(winepath -w "$WINE_HOME/host.ini")" host key
    RunUnderWine reg add 'HKCU\Software\TessorinHostCheck' /v name /d 'from the registry' /f >/dev/null
    HostCheck "ReadHKCUString" "from the registry" --reg 'Software\TessorinHostCheck' name
}

# tessorin-cli.exe in a real console: Wine's conhost on a terminal of tmux's, whose screen is what a
# user would see. Cyrillic, CJK and a character beyond U+FFFF, shown and typed. conhost puts the last
# on its terminal as two U+FFFD, one a half (it converts cell by cell), so what the console itself
# holds is read too, by tessorin_console_probe.exe.
CONSOLE_TEXT='Ёлка 中文 😀'
CONSOLE_BMP_TEXT='Ёлка 中文'
CONSOLE_HEX=D081D0BBD0BAD0B020E4B8ADE6968720F09F9880 # its UTF-8, as SQLite's hex() writes it
Console() { tmux -L tessorin-console -f /dev/null "$@"; }
ConsoleScreen() { Console capture-pane -p -J -t console; }
# Up to 60 s for the terminal to show TEXT (grep -E), or with `dead`, for the program to end.
ConsoleWait() { # dead|TEXT
    local i
    for i in $(seq 600); do
        if [ "$1" = dead ]; then
            [ "$(Console display-message -p -t console '#{pane_dead}')" = 1 ] && return 0
        else
            ConsoleScreen | grep -qE -- "$1" && return 0
        fi
        sleep 0.1
    done
    return 1
}
ConsoleStart() { # PROGRAM ARGUMENT...
    local command
    command=$(printf '%q ' env "${WINE_LOCALE[@]}" wine "$@")
    Console kill-server >/dev/null 2>&1 || true
    Console new-session -d -s console -x 200 -y 30 \; set-option -g remain-on-exit on \; \
        respawn-pane -k -t console "$command"
}
ConsoleChecks() {
    local screen held=$WINE_HOME/console-held.txt
    rm -f "$held"
    ConsoleStart "$BITS_BUILD/tests/tessorin_console_probe.exe" "$(winepath -w "$held")" \
        "$BITS_BUILD/tessorin-cli.exe" "Provider=SQLite;Data Source=:memory:" "select '$CONSOLE_TEXT' as shown"
    if ! ConsoleWait dead; then
        Failed "a console shows every character" "the CLI did not end: $(ConsoleScreen)"
    elif ! screen=$(ConsoleScreen) || ! grep -qF -- "$CONSOLE_BMP_TEXT" <<<"$screen"; then
        Failed "a console shows every character" "the terminal: $screen"
    elif ! grep -qxF -- "$CONSOLE_TEXT" "$held" 2>/dev/null; then
        Failed "a console shows every character" "the console holds: $(cat "$held" 2>/dev/null)"
    else
        Passed "a console shows every character"
    fi
    # Typed at the prompt. conhost drops a typed Ctrl+Z, which ends a Windows console's input, so the
    # answer is waited for and the session ended.
    ConsoleStart "$BITS_BUILD/tessorin-cli.exe" "Provider=SQLite;Data Source=:memory:"
    if ! ConsoleWait "tessorin>"; then
        Failed "a console reads every character" "no prompt: $(ConsoleScreen)"
    else
        # A space after the `;`: tmux reads an argument's last `;` as the end of its command.
        Console send-keys -t console -l "select hex('$CONSOLE_TEXT') as typed, length('$CONSOLE_TEXT') as n; "
        Console send-keys -t console Enter
        if ConsoleWait "$CONSOLE_HEX +\| +9( |\$)"; then
            Passed "a console reads every character"
        else
            Failed "a console reads every character" "no $CONSOLE_HEX | 9 on the terminal: $(ConsoleScreen)"
        fi
    fi
    Console kill-server >/dev/null 2>&1 || true
}

# ---- The ADO provider ------------------------------------------------------------------------
# Wine's own ADO for what it carries (MSDASQL with a DSN of the SQLite ODBC driver), then the
# project's stand-in for ADO (tests/platform/providers/ado/double/) registered over ADO's class ids
# for the provider's cases, and Wine's ADO registered back.
# Wine 8's MSDASQL connects without a name (unixODBC's default data source), so the DSN is that one.
# The planted faults are built and run for the first architecture only: they test the provider's code,
# which is the same on both.
AdoChecks() { # ARCH
    local out
    ADO_ODBC_INI=$WINE_HOME/ado-odbc-$1.ini
    printf '[Default]\nDriver = SQLite3\nDatabase = %s\n' "$WINE_HOME/ado-smoke-$1.db" >"$ADO_ODBC_INI"
    Say "Wine's own ADO: MSDASQL through a DSN of the SQLite ODBC driver"
    ODBCINI=$ADO_ODBC_INI TESSORIN_WINE_ADO_DSN=Default RunUnderWine "$BITS_BUILD/tests/tessorin_tests.exe" \
        --gtest_brief=1 --gtest_filter='AdoWineTest.*' || FAILED=1
    wineserver -w
    ADO_DOUBLE=$(winepath -w "$BITS_BUILD/tests/ado_double.dll")
    if ! RunUnderWine regsvr32 /s "$ADO_DOUBLE"; then
        Failed "the ADO double registered" "regsvr32 $ADO_DOUBLE failed"
    else
        Say "the ADO provider's cases against the ADO double"
        TESSORIN_ADO_DOUBLE=required RunUnderWine "$BITS_BUILD/tests/tessorin_tests.exe" --gtest_brief=1 \
            --gtest_filter='Ado*:-AdoWineTest.*' || FAILED=1
        # A host of its own: an OLE DB provider's string reaches ADO and its rows come back.
        HostCheck "an OLE DB provider through ADO" "1" "Provider=SQLOLEDB;Data Source=db" "select 1"
        if out=$(RunUnderWine "$BITS_BUILD/tessorin-cli.exe" "Provider=SQLOLEDB;Double=refuse" "select 1"); then
            Failed "a refused login through ADO" "it succeeded"
        elif ! grep -qF "Login failed for user 'app'." <<<"$out"; then
            Failed "a refused login through ADO" "$out"
        else
            Passed "a refused login through ADO"
        fi
        wineserver -w
        Say "faults planted in the ADO provider, each caught by its cases"
        if [ "$1" = "${ARCHES[0]}" ]; then
            tests/windows/ado_mutations.sh "$BITS_BUILD" env "${WINE_LOCALE[@]}" wine || FAILED=1
            wineserver -w
        fi
    fi
    RunUnderWine regsvr32 /s 'C:\Program Files\Common Files\System\ado\msado15.dll' ||
        Failed "Wine's ADO registered back" "regsvr32 msado15.dll failed"
}
# ---- end of the ADO provider -------------------------------------------------------------------

for arch in "${ARCHES[@]}"; do
    SetUpWine "$arch"
    # Wine hands the Unix environment, the connection strings with it, to the Windows programs.
    Say "the main suite under Wine ($arch), built-in SQLite provider and the ODBC drivers"
    REPORT=()
    [ -z "${TESSORIN_TEST_RESULTS:-}" ] ||
        REPORT=("--gtest_output=xml:$(winepath -w "$TESSORIN_TEST_RESULTS/$REPORT_NAME")")
    RunUnderWine "$BITS_BUILD/tests/tessorin_tests.exe" --gtest_brief=1 "${REPORT[@]}" \
        ${TESSORIN_WINE_FILTER:+"--gtest_filter=$TESSORIN_WINE_FILTER"} || FAILED=1
    wineserver -w
    Say "tessorin-cli.exe as a host of tessorin.dll under Wine ($arch)"
    HostChecks
    ConsoleChecks
    wineserver -w
    AdoChecks "$arch"
    wineserver -w
    wineserver -k >/dev/null 2>&1 || true
done
StopServers
exit "$FAILED"
