#!/usr/bin/env bash
# Throwaway PostgreSQL and MariaDB servers on 127.0.0.1, plus a private unixODBC configuration,
# for the tests that need real servers through ODBC.
#
#   source tests/servers/servers.sh   # sets traps on EXIT, INT and TERM that stop what it started
#   ServersInstall                    # Debian packages, when missing
#   StartServers                      # exports TESSORIN_TEST_* and ODBCSYSINI, ODBCINSTINI, ODBCINI
#   StopServers                       # also run by the traps
#   ServersRemoveUser                 # removes the servers' user once no run on the machine uses it
#
# Run directly, it wraps one command: tests/servers/servers.sh ctest --test-dir build-test -R Odbc

source "$(dirname "${BASH_SOURCE[0]}")/../../tools/install-packages.sh"

SERVER_PACKAGES=(unixodbc-dev unixodbc odbcinst odbc-postgresql postgresql mariadb-server
                 odbc-mariadb libsqliteodbc iproute2)

# PostgreSQL refuses to run as root; the system user keeps both servers' files away from root and
# from every other account (nobody is shared by unrelated daemons, so it would not).
SERVERS_USER=tessorin-test
SERVERS_PG_FIRST_PORT=55432
SERVERS_MARIADB_FIRST_PORT=53306
# Not $TMPDIR: the servers' user must reach the folder, and socket paths must stay short.
SERVERS_TMP=/tmp
# Every run that may start servers as the user holds this shared; removing the user takes it alone.
SERVERS_USER_LOCK=/run/lock/tessorin-test-user.lock

_servers_dir=""
_servers_pg_data=""
_servers_pg_bin=""
_servers_pg_port=""
_servers_mariadb_pid=""
_servers_mariadb_port=""
_servers_policy_backup=""
_servers_policy_ours=0
# Prefix that runs a command as the servers' user (empty when not root); an array, not a
# function, so that a server started with & is the very pid that $! gives.
_servers_as_user=()

_ServersSay() { echo "${TESSORIN_STAGE:+$TESSORIN_STAGE: }servers: $*" >&2; }

_ServersFail() {
    _ServersSay "$*"
    exit 1
}

_ServersSudo() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        _ServersFail "need root or sudo for: $*"
    fi
}

_ServersNow() { date +%s.%N; }
_ServersSince() { awk -v a="$1" -v b="$(_ServersNow)" 'BEGIN { printf "%.1fs", b - a }'; }

_ServersRandom() { od -An -tx1 -N20 /dev/urandom | tr -d ' \n'; }

_ServersPortFree() { [ -z "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]; }

_ServersFreePort() {
    local port=$1
    while ! _ServersPortFree "$port"; do
        port=$((port + 1))
        [ "$port" -lt $(($1 + 200)) ] || _ServersFail "no free port from $1 to $port"
    done
    echo "$port"
}

# A process is ours only while its command line still names our folder: pids get reused.
_ServersOwns() {
    local pid=$1 dir=$2
    [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF "$dir"
}

_ServersKill() {
    local pid=$1 dir=$2 wait_seconds=$3 signal=$4 i
    _ServersOwns "$pid" "$dir" || return 0
    kill "-$signal" "$pid" 2>/dev/null
    for ((i = 0; i < wait_seconds * 10; i++)); do
        _ServersOwns "$pid" "$dir" || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    sleep 0.2
    ! _ServersOwns "$pid" "$dir"
}

_ServersHoldServices() {
    [ -e /usr/sbin/policy-rc.d ] && _servers_policy_backup="$(mktemp)" &&
        _ServersSudo cp -p /usr/sbin/policy-rc.d "$_servers_policy_backup"
    printf '#!/bin/sh\nexit 101\n' | _ServersSudo tee /usr/sbin/policy-rc.d >/dev/null
    _ServersSudo chmod 755 /usr/sbin/policy-rc.d
    _servers_policy_ours=1
}

_ServersReleaseServices() {
    [ "$_servers_policy_ours" -eq 1 ] || return 0
    if [ -n "$_servers_policy_backup" ]; then
        _ServersSudo mv "$_servers_policy_backup" /usr/sbin/policy-rc.d
    else
        _ServersSudo rm -f /usr/sbin/policy-rc.d
    fi
    _servers_policy_backup=""
    _servers_policy_ours=0
}

ServersInstall() {
    local missing=() package
    mapfile -t missing < <(PackagesMissing "${SERVER_PACKAGES[@]}")
    [ ${#missing[@]} -eq 0 ] && return 0
    # The packages' own servers must not start: ours run on their own ports and folders.
    _ServersHoldServices
    InstallPackages "${missing[@]}" || exit 1
    _ServersReleaseServices
    # On a machine run by systemd the units were still enabled for the next boot.
    if [ -d /run/systemd/system ]; then
        for package in "${missing[@]}"; do
            case "$package" in
                postgresql) _ServersSudo systemctl disable --now postgresql >/dev/null 2>&1 ;;
                mariadb-server) _ServersSudo systemctl disable --now mariadb >/dev/null 2>&1 ;;
            esac
        done
    fi
    return 0
}

_ServersEnsureUser() {
    [ "$(id -u)" -eq 0 ] || return 0
    # Held until this shell ends, so that no other run removes the user under our servers.
    if [ -z "${_servers_user_lock_fd:-}" ] && exec {_servers_user_lock_fd}>>"$SERVERS_USER_LOCK"; then
        flock -s "$_servers_user_lock_fd"
    fi
    id -u "$SERVERS_USER" >/dev/null 2>&1 && return 0
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin --comment "Tessorin test servers" "$SERVERS_USER" 2>/dev/null ||
        id -u "$SERVERS_USER" >/dev/null 2>&1 || _ServersFail "could not create user $SERVERS_USER"
}

# A run killed without its traps leaves its folder and perhaps its servers behind.
_ServersReapStale() {
    local dir owner pid
    for dir in "$SERVERS_TMP"/tessorin-servers.*; do
        [ -f "$dir/owner" ] || continue
        owner="$(cat "$dir/owner" 2>/dev/null)"
        # A zombie owner counts as gone: it only waits for its parent to reap it.
        [ -n "$owner" ] && grep -qs '^State:[[:space:]]*[^Z]' "/proc/$owner/status" && continue
        pid="$(head -n1 "$dir/pg/data/postmaster.pid" 2>/dev/null)"
        _ServersKill "$pid" "$dir" 10 QUIT
        pid="$(cat "$dir/mariadb/mariadbd.pid" 2>/dev/null)"
        _ServersKill "$pid" "$dir" 10 TERM
        rm -rf "$dir" 2>/dev/null && _ServersSay "removed what an earlier run left in $dir"
    done
    return 0
}

_ServersLogTail() {
    _ServersSay "last lines of $1:"
    tail -n 30 "$1" >&2 2>/dev/null || true
}

_ServersStartPostgres() {
    local started version dir="$_servers_dir/pg" password_admin="$1" password_user="$2" attempt
    started="$(_ServersNow)"
    version="$(ls -1 /usr/lib/postgresql 2>/dev/null | sort -V | tail -n1)"
    _servers_pg_bin="/usr/lib/postgresql/$version/bin"
    [ -x "$_servers_pg_bin/pg_ctl" ] || _ServersFail "PostgreSQL's pg_ctl not found under /usr/lib/postgresql"
    _servers_pg_data="$dir/data"

    mkdir -m 700 "$dir"
    ( umask 077; echo "$password_admin" >"$dir/pwfile" )
    [ "$(id -u)" -ne 0 ] || chown -R "$SERVERS_USER:$SERVERS_USER" "$dir"
    # The socket folder is ours alone (0700), which is what makes trust over it safe.
    "${_servers_as_user[@]}" "$_servers_pg_bin/initdb" -D "$_servers_pg_data" -U tessorin_admin \
        --pwfile="$dir/pwfile" --auth-local=trust --auth-host=scram-sha-256 \
        -E UTF8 --locale=C.UTF-8 --no-sync --no-instructions >"$dir/initdb.log" 2>&1 ||
        { _ServersLogTail "$dir/initdb.log"; _ServersFail "PostgreSQL initdb failed"; }
    rm -f "$dir/pwfile"
    # Durability is worth nothing here; statements are never logged, as they may hold passwords.
    cat >>"$_servers_pg_data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
unix_socket_permissions = 0700
password_encryption = 'scram-sha-256'
fsync = off
synchronous_commit = off
full_page_writes = off
log_min_error_statement = panic
EOF

    # Another program may take the port between the check and the bind: try the next one.
    for attempt in 1 2 3 4 5; do
        _servers_pg_port="$(_ServersFreePort "${_servers_pg_port:-$SERVERS_PG_FIRST_PORT}")" || exit 1
        if "${_servers_as_user[@]}" "$_servers_pg_bin/pg_ctl" -D "$_servers_pg_data" -l "$dir/server.log" \
            -o "-p $_servers_pg_port" -w -t 60 start >"$dir/pg_ctl.log" 2>&1; then
            break
        fi
        if grep -qE 'could not bind|Address already in use' "$dir/server.log" 2>/dev/null && [ "$attempt" -lt 5 ]; then
            _servers_pg_port=$((_servers_pg_port + 1))
            continue
        fi
        cat "$dir/pg_ctl.log" >&2
        _ServersLogTail "$dir/server.log"
        _ServersFail "PostgreSQL did not start on 127.0.0.1:$_servers_pg_port"
    done
    "$_servers_pg_bin/pg_isready" -q -h 127.0.0.1 -p "$_servers_pg_port" -t 30 ||
        { _ServersLogTail "$dir/server.log"; _ServersFail "PostgreSQL does not accept connections on 127.0.0.1:$_servers_pg_port"; }

    "$_servers_pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$_servers_pg_port" -U tessorin_admin \
        -d postgres >"$dir/setup.log" 2>&1 <<EOF ||
CREATE ROLE tessorin LOGIN PASSWORD '$password_user';
CREATE DATABASE tessorin_test OWNER tessorin;
EOF
        { cat "$dir/setup.log" >&2; _ServersFail "could not create PostgreSQL's test user and database"; }
    _ServersSay "PostgreSQL $version on 127.0.0.1:$_servers_pg_port, up in $(_ServersSince "$started")"
}

_ServersStartMariadb() {
    local started version dir="$_servers_dir/mariadb" password="$1" attempt pid i admin runner
    started="$(_ServersNow)"
    command -v mariadbd >/dev/null || PATH="$PATH:/usr/sbin"
    command -v mariadbd >/dev/null || _ServersFail "mariadbd not found"
    version="$(mariadbd --version 2>/dev/null | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -n1)"

    mkdir -m 700 "$dir" "$dir/data" "$dir/tmp"
    [ "$(id -u)" -ne 0 ] || chown -R "$SERVERS_USER:$SERVERS_USER" "$dir"
    runner="$(id -un)"
    [ "$(id -u)" -ne 0 ] || runner="$SERVERS_USER"
    "${_servers_as_user[@]}" mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --user="$runner" --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
        >"$dir/install-db.log" 2>&1 ||
        { _ServersLogTail "$dir/install-db.log"; _ServersFail "mariadb-install-db failed"; }

    for attempt in 1 2 3 4 5; do
        _servers_mariadb_port="$(_ServersFreePort "${_servers_mariadb_port:-$SERVERS_MARIADB_FIRST_PORT}")" || exit 1
        rm -f "$dir/error.log"
        "${_servers_as_user[@]}" mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" \
            --socket="$dir/mariadbd.sock" --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" \
            --bind-address=127.0.0.1 --port="$_servers_mariadb_port" --skip-networking=0 \
            --skip-name-resolve --skip-log-bin --character-set-server=utf8mb4 \
            --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
            </dev/null >"$dir/stderr.log" 2>&1 &
        pid=$!
        _servers_mariadb_pid=$pid
        for ((i = 0; i < 600; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            mariadb-admin --no-defaults --socket="$dir/mariadbd.sock" -u root --connect-timeout=2 \
                ping >/dev/null 2>&1 && break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null && [ "$i" -lt 600 ]; then
            break
        fi
        _ServersKill "$pid" "$dir" 5 TERM
        _servers_mariadb_pid=""
        if cat "$dir/error.log" "$dir/stderr.log" 2>/dev/null | grep -qE 'Address already in use|Bind on TCP/IP port' && [ "$attempt" -lt 5 ]; then
            _servers_mariadb_port=$((_servers_mariadb_port + 1))
            continue
        fi
        cat "$dir/stderr.log" >&2
        _ServersLogTail "$dir/error.log"
        _ServersFail "MariaDB did not start on 127.0.0.1:$_servers_mariadb_port"
    done

    # mariadb-install-db let in root, and the account that ran it, through the socket.
    admin=root
    [ "$(id -u)" -eq 0 ] || admin="$runner"
    mariadb --no-defaults --socket="$dir/mariadbd.sock" -u "$admin" >"$dir/setup.log" 2>&1 <<EOF ||
CREATE DATABASE tessorin_test CHARACTER SET utf8mb4;
CREATE USER 'tessorin'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON tessorin_test.* TO 'tessorin'@'127.0.0.1';
EOF
        { cat "$dir/setup.log" >&2; _ServersFail "could not create MariaDB's test user and database"; }
    # The password goes through the environment, which other users cannot read.
    MYSQL_PWD="$password" mariadb --no-defaults --protocol=tcp -h 127.0.0.1 -P "$_servers_mariadb_port" \
        -u tessorin -D tessorin_test --connect-timeout=5 -e "SELECT 1" >/dev/null 2>&1 ||
        { _ServersLogTail "$dir/error.log"; _ServersFail "MariaDB's test user cannot log in on 127.0.0.1:$_servers_mariadb_port"; }
    _ServersSay "MariaDB $version on 127.0.0.1:$_servers_mariadb_port, up in $(_ServersSince "$started")"
}

_ServersDriver() {
    local package=$1 file=$2 path
    path="$(dpkg -L "$package" 2>/dev/null | grep -m1 "/$file\$")"
    [ -f "$path" ] || _ServersFail "$file not found in package $package"
    echo "$path"
}

_ServersWriteOdbc() {
    local dir="$_servers_dir/odbc" password="$1" pg maria sqlite
    pg="$(_ServersDriver odbc-postgresql psqlodbcw.so)" || exit 1
    maria="$(_ServersDriver odbc-mariadb libmaodbc.so)" || exit 1
    sqlite="$(_ServersDriver libsqliteodbc libsqlite3odbc.so)" || exit 1
    mkdir -m 700 "$dir"
    cat >"$dir/odbcinst.ini" <<EOF
[PostgreSQL Unicode]
Description = PostgreSQL ODBC driver (Unicode)
Driver = $pg
Logdir = $dir

[MariaDB Unicode]
Description = MariaDB Connector/ODBC
Driver = $maria

[SQLite3]
Description = SQLite 3 ODBC driver
Driver = $sqlite
EOF
    ( umask 077; cat >"$dir/odbc.ini" <<EOF
[tessorin_pg]
Description = Tessorin test PostgreSQL server
Driver = PostgreSQL Unicode
Servername = 127.0.0.1
Port = $_servers_pg_port
Database = tessorin_test
EOF
    )
    export ODBCSYSINI="$dir" ODBCINSTINI=odbcinst.ini ODBCINI="$dir/odbc.ini"
}

# Each string must work before any test may rely on it: a broken one fails the run here.
_ServersCheckOdbc() {
    local name output
    command -v isql >/dev/null || _ServersFail "isql (package unixodbc) is missing"
    for name in TESSORIN_TEST_PG TESSORIN_TEST_PG_DSN TESSORIN_TEST_PG_ADMIN TESSORIN_TEST_MARIADB \
                TESSORIN_TEST_SQLITEODBC; do
        # isql exits 0 even when the query fails, so the row count is what tells.
        if ! output="$(echo "SELECT 1" | isql -b -k "${!name}" 2>&1)" || ! grep -q '^1 rows fetched' <<<"$output"; then
            echo "$output" >&2
            _ServersFail "$name does not connect through unixODBC"
        fi
    done
}

StartServers() {
    local started password_pg_admin password_pg password_mariadb
    started="$(_ServersNow)"
    [ -z "$_servers_dir" ] || _ServersFail "servers already started in $_servers_dir"
    ServersInstall
    _ServersEnsureUser
    _ServersReapStale
    _servers_dir="$(mktemp -d "$SERVERS_TMP/tessorin-servers.XXXXXX")" || _ServersFail "mktemp failed"
    # Only traversal for the servers' user; what lies inside is each owner's alone.
    chmod 711 "$_servers_dir"
    echo "$$" >"$_servers_dir/owner"
    _servers_as_user=()
    [ "$(id -u)" -ne 0 ] || _servers_as_user=(setpriv --reuid="$SERVERS_USER" --regid="$SERVERS_USER"
        --clear-groups -- env HOME=/nonexistent)

    password_pg_admin="$(_ServersRandom)"
    password_pg="$(_ServersRandom)"
    password_mariadb="$(_ServersRandom)"
    _ServersStartPostgres "$password_pg_admin" "$password_pg"
    _ServersStartMariadb "$password_mariadb"
    _ServersWriteOdbc "$password_pg"

    export TESSORIN_TEST_PG="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$_servers_pg_port;Database=tessorin_test;UID=tessorin;PWD=$password_pg"
    export TESSORIN_TEST_PG_DSN="DSN=tessorin_pg;UID=tessorin;PWD=$password_pg"
    export TESSORIN_TEST_PG_ADMIN="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$_servers_pg_port;Database=tessorin_test;UID=tessorin_admin;PWD=$password_pg_admin"
    # The same server through the library's own PostgreSQL provider, over libpq.
    export TESSORIN_TEST_PG_NATIVE="Provider=PostgreSQL;Server=127.0.0.1;Port=$_servers_pg_port;Database=tessorin_test;User ID=tessorin;Password=$password_pg"
    export TESSORIN_TEST_MARIADB="Driver={MariaDB Unicode};Server=127.0.0.1;Port=$_servers_mariadb_port;Database=tessorin_test;UID=tessorin;PWD=$password_mariadb"
    # The same server through the library's own MariaDB provider, over Connector/C.
    export TESSORIN_TEST_MARIADB_NATIVE="Provider=MariaDB;Server=127.0.0.1;Port=$_servers_mariadb_port;Database=tessorin_test;User ID=tessorin;Password=$password_mariadb"
    export TESSORIN_TEST_SQLITEODBC="Driver={SQLite3};Database=$_servers_dir/odbc.db"
    _ServersCheckOdbc
    _ServersSay "ready in $(_ServersSince "$started") (ODBC configuration in $ODBCSYSINI)"
}

StopServers() {
    local failed=0 port
    [ -n "$_servers_dir" ] || return 0
    if [ -n "$_servers_pg_data" ] && [ -f "$_servers_pg_data/postmaster.pid" ]; then
        local pid
        pid="$(head -n1 "$_servers_pg_data/postmaster.pid")"
        "${_servers_as_user[@]}" "$_servers_pg_bin/pg_ctl" -D "$_servers_pg_data" -m fast -w -t 30 stop >/dev/null 2>&1 ||
            _ServersKill "$pid" "$_servers_dir" 10 QUIT || { failed=1; _ServersSay "PostgreSQL (pid $pid) would not stop"; }
    fi
    if [ -n "$_servers_mariadb_pid" ]; then
        _ServersKill "$_servers_mariadb_pid" "$_servers_dir" 30 TERM ||
            { failed=1; _ServersSay "MariaDB (pid $_servers_mariadb_pid) would not stop"; }
        wait "$_servers_mariadb_pid" 2>/dev/null
    fi
    for port in $_servers_pg_port $_servers_mariadb_port; do
        _ServersPortFree "$port" || { failed=1; _ServersSay "something still listens on port $port"; }
    done
    if [ "$failed" -eq 0 ]; then
        rm -rf "$_servers_dir"
        _ServersSay "stopped, $_servers_dir removed"
    else
        _ServersSay "left $_servers_dir in place for a look"
    fi
    _servers_dir="" _servers_pg_data="" _servers_mariadb_pid="" _servers_pg_port="" _servers_mariadb_port=""
    unset TESSORIN_TEST_PG TESSORIN_TEST_PG_DSN TESSORIN_TEST_PG_ADMIN TESSORIN_TEST_PG_NATIVE TESSORIN_TEST_MARIADB \
          TESSORIN_TEST_MARIADB_NATIVE TESSORIN_TEST_SQLITEODBC ODBCSYSINI ODBCINSTINI ODBCINI
    return "$failed"
}

# The user goes when no other run holds the lock (each holds it from before it makes the user until
# it ends) and no process runs as it; another run makes it again when it needs it.
ServersRemoveUser() {
    local fd
    [ "$(id -u)" -eq 0 ] && id -u "$SERVERS_USER" >/dev/null 2>&1 || return 0
    exec {fd}>>"$SERVERS_USER_LOCK" || return 0
    if flock -n -x "$fd"; then
        if userdel "$SERVERS_USER" 2>/dev/null; then
            _ServersSay "removed the system user $SERVERS_USER"
        else
            _ServersSay "kept the system user $SERVERS_USER: a process still runs as it"
        fi
    else
        _ServersSay "kept the system user $SERVERS_USER: another run on this machine uses it"
    fi
    exec {fd}>&-
}

_ServersOnExit() {
    local status=$?
    set +e
    _ServersReleaseServices
    StopServers || { [ "$status" -ne 0 ] || status=1; }
    exit "$status"
}

trap _ServersOnExit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -uo pipefail
    [ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
    StartServers
    "$@"
fi
