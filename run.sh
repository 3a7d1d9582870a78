#!/usr/bin/env bash
# Builds Tessorin and shows it at work: makes the demo database once, then queries it through
# tessorin-cli. With arguments, runs tessorin-cli with them instead (see ./run.sh --help).
set -euo pipefail

PACKAGES=(cmake ninja-build g++ pkg-config libsqlite3-dev unixodbc-dev libpq-dev libmariadb-dev)

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="$ROOT/build"
CLI="$BUILD_DIR/tessorin-cli"
DEMO_SQL="$ROOT/tools/demo.sql"
DEMO_DB="$ROOT/data/demo.db"

source "$ROOT/tools/install-packages.sh"

DEMO_QUERY="SELECT c.name, c.city, c.joined, COUNT(DISTINCT o.id), SUM(i.quantity), \
ROUND(SUM(i.quantity * i.unit_price * (1 - COALESCE(i.discount, 0))), 2) \
FROM customers c LEFT JOIN orders o ON o.customer_id = c.id LEFT JOIN order_items i ON i.order_id = o.id \
GROUP BY c.id ORDER BY 6 DESC"

Fail() {
    echo "run.sh: $*" >&2
    exit 1
}

# Shows a command's output only when it fails.
Quietly() {
    local log
    log="$(mktemp)"
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

Build() {
    if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
        Quietly cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DTESSORIN_SANITIZE=OFF -DBUILD_TESTING=OFF
    fi
    Quietly cmake --build "$BUILD_DIR" --target tessorin-cli
}

# Built aside and renamed into place, so an interrupted run leaves no half database behind.
MakeDemoDatabase() {
    [[ -f "$DEMO_DB" ]] && return
    mkdir -p "$(dirname "$DEMO_DB")"
    local partial="${DEMO_DB%.db}.partial.db"
    rm -f "$partial" "$partial-journal"
    trap "rm -f $(printf '%q ' "$partial" "$partial-journal")" EXIT
    "$CLI" "Provider=SQLite;Data Source=\"$partial\"" <"$DEMO_SQL" >/dev/null ||
        Fail "could not create $DEMO_DB from $DEMO_SQL"
    mv -f "$partial" "$DEMO_DB"
    trap - EXIT
    echo "Created ${DEMO_DB#"$ROOT"/} from ${DEMO_SQL#"$ROOT"/}."
}

InstallPackages "${PACKAGES[@]}" || exit 1
Build
if [[ $# -gt 0 ]]; then
    exec "$CLI" "$@"
fi
MakeDemoDatabase
echo
echo "Revenue per customer (0 name, 1 city, 2 joined, 3 orders, 4 items, 5 revenue):"
"$CLI" "Provider=SQLite;Data Source=\"$DEMO_DB\";Mode=ReadOnly" "$DEMO_QUERY"
