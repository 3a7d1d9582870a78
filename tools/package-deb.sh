#!/usr/bin/env bash
# Builds the Debian package from this tree: build-deb/tessorin_<version>_<arch>.deb.
#
#   tools/package-deb.sh           build it (a fresh build-deb each time)
#   tools/package-deb.sh --test    build it twice and compare the two byte for byte, then run lintian
#                                  over it (./test.sh's package stage)
#   tools/package-deb.sh --check   build it, install it with apt-get, build and run the packaged
#                                  examples against it, and remove it again, checking that dpkg keeps
#                                  nothing of it
#
# Installs what it needs with apt-get when missing (as root, or through sudo). The package is made
# by dpkg-deb from a staged `cmake --install`; Depends is computed by dpkg-shlibdeps from what the
# ELF files need, never written here. Builds are reproducible: SOURCE_DATE_EPOCH is the date of
# tools/debian/changelog unless set.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-deb"
DEBIAN="$ROOT/tools/debian"
# dpkg-dev: dpkg-buildflags, dpkg-shlibdeps, dpkg-parsechangelog; binutils: strip.
PACKAGES=(cmake ninja-build g++ pkg-config libsqlite3-dev unixodbc-dev libpq-dev libmariadb-dev dpkg-dev binutils)
NAME=${TESSORIN_STAGE:-$0}

MODE=build
case "${1:-}" in
"") ;;
--test) MODE=test ;;
--check) MODE=check ;;
-h | --help)
    sed -n '2,15s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
*)
    echo "$NAME: unknown argument $1 (see --help)" >&2
    exit 2
    ;;
esac

Say() { echo "$NAME: $*"; }

Fail() {
    echo "$NAME: $*" >&2
    exit 1
}

# Shows a command's output only when it fails.
Quietly() {
    local output
    output="$("$@" 2>&1)" || { printf '%s\n' "$output" >&2; Fail "failed: $*"; }
}

AsRoot() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

AptGet() {
    AsRoot env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=300 "$@"
}

# What ./test.sh counts: one line a check.
CHECKS=${TESSORIN_TEST_RESULTS:+$TESSORIN_TEST_RESULTS/package.checks}
Record() { [ -z "$CHECKS" ] || echo "$1 $2" >>"$CHECKS"; }

Build() {
    cd "$ROOT"
    rm -rf "$BUILD"
    export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$DEBIAN/changelog" -STimestamp)}
    local version stage="$BUILD/stage" arch
    version="$(dpkg-parsechangelog -l "$DEBIAN/changelog" -SVersion)"
    arch="$(dpkg --print-architecture)"
    # Debian's own flags (optimisation, debug information, hardening, the build path mapped away),
    # as a Debian build gets them; the build type "None" adds nothing of its own. CMake does not
    # read CPPFLAGS.
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
    Quietly cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
        -DBUILD_TESTING=OFF -DTESSORIN_SANITIZE=OFF -DTESSORIN_TSAN=OFF
    Quietly cmake --build "$BUILD"
    DESTDIR="$stage" Quietly cmake --install "$BUILD"
    [ "$(cd "$stage/usr" && find . -name "libtessorin.so.$version" | wc -l)" -eq 1 ] ||
        Fail "the changelog's version $version is not the library's"

    # As dh_strip does: no symbols, no compiler notes.
    local file
    while IFS= read -r file; do
        case "$(file -b --mime-type "$file" 2>/dev/null || echo unknown)" in
        application/x-sharedlib | application/x-executable | application/x-pie-executable)
            strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file" ;;
        esac
    done < <(find "$stage" -type f \( -name '*.so*' -o -perm -u+x \))

    local doc="$stage/usr/share/doc/tessorin"
    install -m 0644 "$DEBIAN/copyright" "$doc/copyright"
    gzip -9nc "$DEBIAN/changelog" >"$doc/changelog.gz"

    # dpkg-shlibdeps reads a control file of the package being built.
    mkdir -p "$BUILD/shlibdeps/debian" "$stage/DEBIAN"
    printf 'Source: tessorin\n\nPackage: tessorin\nArchitecture: any\n' >"$BUILD/shlibdeps/debian/control"
    local depends elves=()
    mapfile -t elves < <(find "$stage/usr" -type f \( -name 'libtessorin.so.*' -o -path '*/libexec/*' \))
    depends="$(cd "$BUILD/shlibdeps" && dpkg-shlibdeps -O -e"${elves[@]}" 2>/dev/null |
        sed -n 's/^shlibs:Depends=//p')" || true
    [ -n "$depends" ] || Fail "dpkg-shlibdeps found no dependencies"

    # Modes and times as dpkg-deb should record them, the same for every build.
    find "$stage" -type d -exec chmod 0755 {} +
    find "$stage" -type f ! -perm -u+x -exec chmod 0644 {} +
    find "$stage" -type f -perm -u+x -exec chmod 0755 {} +

    {
        sed -n '/^Package:/,/^Suggests:/p' "$DEBIAN/control"
        echo "Version: $version"
        echo "Architecture: $arch"
        echo "Installed-Size: $(du -sk --apparent-size --exclude=DEBIAN "$stage" | cut -f1)"
        echo "Depends: $depends"
        sed -n '/^Description:/,$p' "$DEBIAN/control"
    } >"$stage/DEBIAN/control"
    # ldconfig runs through dpkg's trigger, as for Debian's libraries: no maintainer scripts,
    # so nothing is left behind once the package is removed.
    echo "activate-noawait ldconfig" >"$stage/DEBIAN/triggers"
    echo "libtessorin ${version%%.*} tessorin (>= $version)" >"$stage/DEBIAN/shlibs"
    (cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
    chmod 0644 "$stage"/DEBIAN/*
    find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

    DEB="$BUILD/tessorin_${version}_${arch}.deb"
    Quietly dpkg-deb --root-owner-group -Zxz --build "$stage" "$DEB"
}

# Two builds from the same tree make the same bytes.
TestReproducible() {
    local first="$ROOT/build-deb.first.deb"
    Build
    mv "$DEB" "$first"
    Build
    if cmp -s "$first" "$DEB"; then
        Say "two builds made the same $(basename "$DEB"), byte for byte"
        Record pass "two builds are the same"
    else
        Say "two builds differ:"
        cmp "$first" "$DEB" || true
        Record fail "two builds are the same"
        rm -f "$first"
        return 1
    fi
    rm -f "$first"
}

# Lintian's errors fail; its warnings and notes are shown (docs/installing.md says which are
# accepted, and why).
Lintian() {
    local output status=0
    output="$(lintian --info --display-info --color never "$DEB" 2>&1)" || status=$?
    [ -z "$output" ] || printf '%s\n' "$output"
    if grep -q '^E: ' <<<"$output" || [ "$status" -ge 2 ]; then
        Record fail "lintian reports no error"
        return 1
    fi
    Record pass "lintian reports no error"
}

# The package as a user meets it: installed by apt-get, which must find every dependency.
Check() {
    local cache work
    work="$(mktemp -d)"
    trap 'AptGet purge tessorin >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
    Say "installing $DEB with apt-get"
    Quietly AptGet install "$DEB"
    [ "$(dpkg-query -W -f='${Status}' tessorin)" = "install ok installed" ] || Fail "tessorin is not installed"

    local version
    version="$(tessorin-cli --version)" || Fail "the installed tessorin-cli does not run"
    Say "$(command -v tessorin-cli) --version: $version"
    [ "$(pkg-config --modversion tessorin)" = "$(dpkg-query -W -f='${Version}' tessorin)" ] ||
        Fail "pkg-config and the package disagree on the version"
    cache="$(ldconfig -p)"
    grep -q 'libtessorin\.so\.[0-9]* ' <<<"$cache" || Fail "ldconfig does not know libtessorin"
    man -l /usr/share/man/man1/tessorin-cli.1.gz >/dev/null 2>&1 || Fail "man cannot show tessorin-cli(1)"

    # The examples as shipped: find_package(Tessorin) finds /usr by itself, and the dlopen host's
    # default name, the SONAME, is found through ldconfig's cache.
    local examples=/usr/share/doc/tessorin/examples
    Quietly cmake -S "$examples" -B "$work/examples" -G Ninja
    Quietly cmake --build "$work/examples"
    "$work/examples/first" >"$work/first.c.out" || Fail "first failed"
    "$work/examples/host-c" >"$work/host.c.out" || Fail "host-c failed"
    "$work/examples/host-cpp" >"$work/host.cpp.out" || Fail "host-cpp failed"
    /usr/bin/python3 "$examples/host.py" >"$work/host.py.out" || Fail "host.py failed"
    for out in first.c.out host.c.out host.cpp.out host.py.out; do
        cmp "$examples/$out" "$work/$out" || Fail "${out%.out} printed other than $out"
    done
    Say "the packaged examples built against it and printed what they should"

    # Removed, not purged: a package without conffiles or maintainer scripts leaves no "rc" entry.
    Quietly AptGet remove tessorin
    [ ! -e /usr/bin/tessorin-cli ] || Fail "tessorin-cli is still there after the removal"
    ! dpkg-query -W -f='${db:Status-Abbrev}\n' tessorin 2>/dev/null | grep -q '^rc' ||
        Fail "dpkg keeps tessorin in the rc state after apt-get remove"
    cache="$(ldconfig -p)"
    ! grep -q libtessorin <<<"$cache" || Fail "ldconfig still knows libtessorin after the removal"
    Say "removed it again; dpkg keeps nothing of it"
    trap - EXIT
    rm -rf "$work"
}

# The check runs the Python example with Debian's interpreter; the test runs lintian.
[ "$MODE" != check ] || PACKAGES+=(python3 man-db)
[ "$MODE" != test ] || PACKAGES+=(lintian)
PACKAGES+=(file)
source "$ROOT/tools/install-packages.sh"
InstallPackages "${PACKAGES[@]}" || exit 1
case "$MODE" in
build)
    Build
    Say "built $DEB"
    dpkg-deb -f "$DEB" Package Version Architecture Depends Suggests
    ;;
test)
    failed=0
    TestReproducible || failed=1
    Lintian || failed=1
    exit "$failed"
    ;;
check)
    Build
    Check
    ;;
esac
