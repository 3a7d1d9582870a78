#!/usr/bin/env bash
# Builds the Debian package from this tree: build-deb/tessorin_<version>_<arch>.deb.
#
#   tools/package-deb.sh           build it (a fresh build-deb each time)
#   tools/package-deb.sh --check   then install it with apt-get, build and run the packaged examples
#                                  against it, and remove it again (purged, even if it was installed
#                                  before)
#
# Installs what it needs with apt-get when missing (as root, or through sudo). Depends is computed by
# dpkg-shlibdeps from what the ELF files need, never written here.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-deb"
# dpkg-dev: dpkg-buildflags and dpkg-shlibdeps; file and binutils (readelf, strip): CPack's DEB generator.
PACKAGES=(cmake ninja-build g++ pkg-config libsqlite3-dev unixodbc-dev libpq-dev libmariadb-dev dpkg-dev file binutils)

CHECK=0
case "${1:-}" in
"") ;;
--check) CHECK=1 ;;
-h | --help)
    sed -n '2,10s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
*)
    echo "package-deb.sh: unknown argument $1 (see --help)" >&2
    exit 2
    ;;
esac

Fail() {
    echo "package-deb.sh: $*" >&2
    exit 1
}

# Shows a command's output only when it fails.
Quietly() {
    local log
    log="$(mktemp)"
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        Fail "failed: $*"
    fi
    rm -f "$log"
}

AsRoot() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

AptGet() {
    AsRoot env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=300 "$@"
}

Build() {
    cd "$ROOT"
    rm -rf "$BUILD"
    # Debian's own flags (optimisation, debug information, hardening), as a Debian build gets them;
    # the build type "None" adds nothing of its own. CMake does not read CPPFLAGS.
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
    Quietly cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
        -DBUILD_TESTING=OFF -DTESSORIN_SANITIZE=OFF -DTESSORIN_TSAN=OFF
    Quietly cmake --build "$BUILD"
    # CPack strips the binaries and asks dpkg-shlibdeps for Depends.
    (cd "$BUILD" && Quietly cpack -G DEB)
}

# The package as a user meets it: installed by apt-get, which must find every dependency.
Check() {
    local deb=$1 cache
    work="$(mktemp -d)"
    trap 'AptGet purge tessorin >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
    echo "Installing $deb with apt-get"
    Quietly AptGet install "$deb"
    [ "$(dpkg-query -W -f='${Status}' tessorin)" = "install ok installed" ] || Fail "tessorin is not installed"

    local version
    version="$(tessorin-cli --version)" || Fail "the installed tessorin-cli does not run"
    echo "$(command -v tessorin-cli) --version: $version"
    [ "$(pkg-config --modversion tessorin)" = "$(dpkg-query -W -f='${Version}' tessorin)" ] ||
        Fail "pkg-config and the package disagree on the version"
    cache="$(ldconfig -p)"
    grep -q 'libtessorin\.so\.[0-9]* ' <<<"$cache" || Fail "ldconfig does not know libtessorin"

    # The examples as shipped: find_package(Tessorin) finds /usr by itself, and the dlopen host's
    # default name, the SONAME, is found through ldconfig's cache.
    local examples=/usr/share/doc/tessorin/examples
    Quietly cmake -S "$examples" -B "$work/examples" -G Ninja
    Quietly cmake --build "$work/examples"
    "$work/examples/host-c" >"$work/host.c.out" || Fail "host-c failed"
    "$work/examples/host-cpp" >"$work/host.cpp.out" || Fail "host-cpp failed"
    /usr/bin/python3 "$examples/host.py" >"$work/host.py.out" || Fail "host.py failed"
    for out in host.c.out host.cpp.out host.py.out; do
        cmp "$examples/$out" "$work/$out" || Fail "${out%.out} printed other than $out"
    done
    echo "The packaged examples built against it and printed what they should."

    Quietly AptGet purge tessorin
    [ ! -e /usr/bin/tessorin-cli ] || Fail "tessorin-cli is still there after the purge"
    cache="$(ldconfig -p)"
    ! grep -q libtessorin <<<"$cache" || Fail "ldconfig still knows libtessorin after the purge"
    echo "Removed it again."
    trap - EXIT
    rm -rf "$work"
}

# The check runs the Python example with Debian's interpreter.
[ "$CHECK" -eq 0 ] || PACKAGES+=(python3)
source "$ROOT/tools/install-packages.sh"
InstallPackages "${PACKAGES[@]}" || exit 1
Build
mapfile -t debs < <(find "$BUILD" -maxdepth 1 -name 'tessorin_*.deb')
[ ${#debs[@]} -eq 1 ] || Fail "expected one package in $BUILD, found ${#debs[@]}"
echo "Built ${debs[0]}"
dpkg-deb -f "${debs[0]}" Package Version Architecture Depends
[ "$CHECK" -eq 0 ] || Check "${debs[0]}"
