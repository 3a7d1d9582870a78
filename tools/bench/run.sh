#!/usr/bin/env bash
# The side-by-side benchmark: installs what it needs, builds a Release tree in build-bench, runs
# tessorin-bench and prints its Markdown table (also kept in build-bench/bench-results.md).
#
#   tools/bench/run.sh [--with-pg] [--with-mariadb] [TESSORIN-BENCH OPTIONS...]
#
#   --with-pg       also start a throwaway PostgreSQL on loopback (tests/servers/servers.sh) and
#                   measure the library's ODBC provider against libpq and pyodbc on it
#   --with-mariadb  the same servers' MariaDB: the native and ODBC providers against libmariadb
#
# Every other argument goes to tessorin-bench: --rows, --rounds, --callgrind, --only ... (--help).
# Nothing here asserts a timing; run it by hand, on a machine as idle as you can get.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="$ROOT/build-bench"
PACKAGES=(cmake ninja-build g++ pkg-config libsqlite3-dev unixodbc-dev libpq-dev libmariadb-dev valgrind python3-pyodbc)

source "$ROOT/tools/install-packages.sh"

with_pg=0
with_mariadb=0
args=()
for arg in "$@"; do
    case "$arg" in
        --with-pg) with_pg=1 ;;
        --with-mariadb) with_mariadb=1 ;;
        *) args+=("$arg") ;;
    esac
done

InstallPackages "${PACKAGES[@]}" || exit 1

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSORIN_SANITIZE=OFF \
        -DTESSORIN_TSAN=OFF -DBUILD_TESTING=OFF && cmake --build "$BUILD_DIR" --target tessorin-bench; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
rm -f "$log"
trap - EXIT

if [[ $with_pg -eq 1 || $with_mariadb -eq 1 ]]; then
    # Its traps stop the servers and remove their folders however this script ends.
    source "$ROOT/tests/servers/servers.sh"
    ServersInstall
    StartServers
    [[ $with_pg -eq 0 ]] || args+=(--pg-from-env TESSORIN_TEST_PG)
    [[ $with_mariadb -eq 0 ]] || args+=(--mariadb-from-env TESSORIN_TEST_MARIADB)
fi

# Not exec: the servers' traps must run when the benchmark ends.
"$BUILD_DIR/tessorin-bench" "${args[@]}" | tee "$BUILD_DIR/bench-results.md"
