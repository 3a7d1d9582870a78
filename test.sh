#!/usr/bin/env bash
# Every test: installs what the build needs, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole suite with ctest, with throwaway PostgreSQL and
# MariaDB servers reachable through ODBC for as long as ctest runs; then the thread tests again in a
# ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")"

source tools/install-packages.sh
# Its traps stop the servers and remove their folders however the script ends.
source tests/servers/servers.sh

PACKAGES=(cmake ninja-build g++ pkg-config binutils libsqlite3-dev unixodbc-dev libpq-dev libmariadb-dev libgtest-dev libgmock-dev python3)

InstallPackages "${PACKAGES[@]}" || exit 1
ServersInstall

BUILD=build-test
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSORIN_SANITIZE=ON -DTESSORIN_WERROR=ON >/dev/null
cmake --build "$BUILD"
# ThreadSanitizer cannot share a build with AddressSanitizer: the thread tests get one of their own.
TSAN_BUILD=build-tsan
cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSORIN_TSAN=ON -DTESSORIN_WERROR=ON >/dev/null
cmake --build "$TSAN_BUILD" --target tessorin_tests

# A sanitizer report ends the test that made it, and so fails the run. GCC 12's leak checker can
# crash at exit on the dynamic TLS of a dlopen'ed library unless __tls_get_addr is left alone.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
StartServers
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 300
StopServers
echo "test.sh: the thread tests under ThreadSanitizer"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    "$TSAN_BUILD/tests/tessorin_tests" --gtest_filter='ThreadsTest.*' --gtest_brief=1
echo "test.sh: the Windows suites under Wine"
tests/windows/run.sh
