#!/usr/bin/env bash
# Every test, in stages: installs what they need, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole suite with ctest against throwaway PostgreSQL and
# MariaDB servers, runs the thread tests again under ThreadSanitizer, the Windows build's suites
# under Wine, and checks the Debian package. One line per stage; the last line sums them all.
#
#   ./test.sh             quiet: a line per stage, a failing stage's output in full
#   ./test.sh --verbose   everything every stage prints, as it prints it
#
# A stage is a function and one `Stage` line at the bottom. What it counts it leaves in
# $STAGE_RESULTS: ctest's JUnit file or a Google Test XML report (*.xml), or *.checks files of
# "pass NAME", "fail NAME", "skip NAME: REASON" lines (tools/test_summary.py reads them).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

VERBOSE=0
case "${1:-}" in
"") ;;
-v | --verbose) VERBOSE=1 ;;
-h | --help)
    sed -n '2,12s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
*)
    echo "test.sh: unknown argument $1 (see ./test.sh --help)" >&2
    exit 2
    ;;
esac

BUILD=build-test
TSAN_BUILD=build-tsan
RESULTS=$ROOT/build-test-results
rm -rf "$RESULTS"
mkdir -p "$RESULTS/tmp"
# What the tools and tests leave in the temporary folder stays in the tree and goes with it.
export TMPDIR=$RESULTS/tmp

source tools/install-packages.sh

PACKAGES=(cmake ninja-build g++ pkg-config binutils libsqlite3-dev unixodbc-dev libpq-dev libmariadb-dev libgtest-dev libgmock-dev python3
    clang-format-14 git)

# ---- The stages --------------------------------------------------------------------------------

StagePackages() {
    InstallPackages "${PACKAGES[@]}"
    source tests/servers/servers.sh
    ServersInstall
}

StageBuild() {
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSORIN_SANITIZE=ON -DTESSORIN_WERROR=ON
    cmake --build "$BUILD"
}

# ThreadSanitizer cannot share a build with AddressSanitizer: the thread tests get one of their own.
StageTsanBuild() {
    cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSORIN_TSAN=ON -DTESSORIN_WERROR=ON
    cmake --build "$TSAN_BUILD" --target tessorin_tests
}

# The servers' traps stop them and remove their folder however the stage ends.
StageLinux() {
    source tests/servers/servers.sh
    # A sanitizer report ends the test that made it, and so fails the run. GCC 12's leak checker can
    # crash at exit on the dynamic TLS of a dlopen'ed library unless __tls_get_addr is left alone.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    StartServers
    ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 300 \
        --output-junit "$STAGE_RESULTS/ctest.xml"
}

# The threads tests and the lock's, forked processes included (each forks before it starts threads).
# Left out: the lock's full-table tests, whose helper process holds all 4,096 holders' mutexes at
# once, where ThreadSanitizer follows at most 64 mutexes held by one thread.
StageTsan() {
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
        "$TSAN_BUILD/tests/tessorin_tests" \
        --gtest_filter='ThreadsTest.*:*NamedLock*:LockTest.*:LibraryReloadTest.*:-NamedLockFullTableTest.*' \
        --gtest_brief=1 \
        --gtest_output="xml:$STAGE_RESULTS/tsan.xml"
}

StageWine() {
    TESSORIN_TEST_RESULTS=$STAGE_RESULTS tests/windows/run.sh
}

StagePackage() {
    TESSORIN_TEST_RESULTS=$STAGE_RESULTS tools/package-deb.sh --test
}

# ---- Running them ------------------------------------------------------------------------------

TOTAL_PASSED=0 TOTAL_FAILED=0 TOTAL_SKIPPED=0
STAGE_NUMBER=0
declare -A SKIP_REASONS=()

Seconds() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0fs", b - a }'; }

# Stage NAME FUNCTION [required]: runs FUNCTION in a subshell of its own, so that `set -e` holds in
# it and its traps (the servers') end with it. A required stage that fails ends the run.
Stage() {
    local name=$1 function=$2 required=${3:-} started status=0 log summary passed failed skipped line
    STAGE_NUMBER=$((STAGE_NUMBER + 1))
    export STAGE_RESULTS="$RESULTS/$(printf '%02d' "$STAGE_NUMBER")-$name"
    export TESSORIN_STAGE="test.sh: $name"
    mkdir -p "$STAGE_RESULTS"
    log=$STAGE_RESULTS/output.log
    started=$(date +%s.%N)
    set +e
    if [ "$VERBOSE" -eq 1 ]; then
        echo "test.sh: $name ..."
        (set -e; "$function") 2>&1 | tee "$log"
        status=${PIPESTATUS[0]}
    else
        (set -e; "$function") >"$log" 2>&1 </dev/null
        status=$?
    fi
    set -e
    summary=$(python3 tools/test_summary.py "$STAGE_RESULTS" 2>>"$log") || summary="0 1 0"
    read -r passed failed skipped <<<"$(head -n1 <<<"$summary")"
    # A stage that fails without a failing test to show for it counts as one failure itself.
    [ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
    TOTAL_PASSED=$((TOTAL_PASSED + passed)) TOTAL_FAILED=$((TOTAL_FAILED + failed))
    TOTAL_SKIPPED=$((TOTAL_SKIPPED + skipped))
    while IFS=$'\t' read -r count reason; do
        [ -n "$reason" ] || continue
        SKIP_REASONS["$reason"]=$((${SKIP_REASONS["$reason"]:-0} + count))
    done < <(tail -n +2 <<<"$summary")

    line=$(printf 'test.sh: %-10s %5s' "$name" "$(Seconds "$started")")
    if [ $((passed + failed + skipped)) -gt 0 ]; then
        line+="  $passed passed, $failed failed, $skipped skipped"
    elif [ "$failed" -eq 0 ]; then
        line+="  done"
    fi
    if [ "$status" -ne 0 ] || [ "$failed" -gt 0 ]; then
        [ "$VERBOSE" -eq 1 ] || cat "$log"
        line+="  FAILED (exit status $status; output in ${log#"$ROOT"/})"
    fi
    echo "$line"
    if [ "$status" -ne 0 ] && [ "$required" = required ]; then
        Finish
    fi
}

Finish() {
    local reason
    export TESSORIN_STAGE=test.sh
    for reason in "${!SKIP_REASONS[@]}"; do
        printf '%d\t%s\n' "${SKIP_REASONS[$reason]}" "$reason"
    done | sort -t$'\t' -k1,1nr -k2 | while IFS=$'\t' read -r count reason; do
        echo "test.sh: skipped $count: $reason"
    done
    # The servers' user goes once no run on the machine still uses it.
    (source tests/servers/servers.sh && ServersRemoveUser) || true
    rm -rf "$TMPDIR"
    echo "test.sh: $TOTAL_PASSED passed, $TOTAL_FAILED failed, $TOTAL_SKIPPED skipped"
    [ "$TOTAL_FAILED" -eq 0 ] && exit 0 || exit 1
}

Stage packages StagePackages required
Stage build StageBuild required
Stage tsan-build StageTsanBuild required
Stage linux StageLinux
Stage tsan StageTsan
Stage wine StageWine
Stage package StagePackage
Finish
