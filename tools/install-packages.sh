# shellcheck shell=bash
# Installs the Debian packages that run.sh, test.sh and tests/servers/servers.sh need.
#
#   source tools/install-packages.sh
#   PackagesMissing PKG...   # prints those not installed, one a line
#   InstallPackages PKG...   # installs those, as root or through sudo; returns 1 when it cannot
#
# apt-get update runs at most once per script run. Another apt-get or dpkg (a first-boot update)
# is waited for, up to TESSORIN_APT_LOCK_WAIT seconds (300) for each apt-get. apt-get's output is
# shown only when it fails.

# Kept when sourced again, so that a script sourcing this twice still updates only once.
_packages_updated=${_packages_updated:-0}

# Named for the script the user ran, or the stage of it that installs.
_PackagesSay() { echo "${TESSORIN_STAGE:-$0}: $*" >&2; }

# "FILE PID" of the first of apt's and dpkg's locks that some process holds, or nothing. Read from
# /proc/locks, which needs no root and takes no lock; apt and dpkg use fcntl locks, so flock(1)
# holders do not block them and are not counted.
_PackagesLockHolder() {
    local lists="/var/lib/apt/lists/" archives="/var/cache/apt/archives/" status="/var/lib/dpkg/status"
    local file dev ino wanted=""
    eval "$(apt-config shell lists Dir::State::lists/d archives Dir::Cache::archives/d \
        status Dir::State::status/f 2>/dev/null)"
    for file in "${status%/*}/lock-frontend" "${status%/*}/lock" "${lists}lock" "${archives}lock"; do
        read -r dev ino < <(stat -L -c '%d %i' -- "$file" 2>/dev/null) || continue
        # /proc/locks names a file by major:minor (hex) and inode.
        wanted+="$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) \
            "$ino") $file"$'\n'
    done
    [ -n "$wanted" ] && [ -r /proc/locks ] || return 0
    awk 'NR == FNR { key = $1; sub(/^[^ ]+ /, ""); file[key] = $0; next }
         ($2 == "POSIX" || $2 == "OFDLCK") && ($6 in file) { print file[$6], $5; exit }' \
        <(printf '%s' "$wanted") /proc/locks
}

_PackagesHolderName() {
    local pid=$1 name
    name="$(cat "/proc/$pid/comm" 2>/dev/null)" || name=""
    if [ -n "$name" ]; then echo "process $pid ($name)"; else echo "another process"; fi
}

# Waits, saying so, until no lock is held or the deadline (in $SECONDS) passes.
_PackagesWaitForLocks() {
    local deadline=$1 started=$SECONDS holder file pid last_said=-1
    while holder="$(_PackagesLockHolder)" && [ -n "$holder" ]; do
        file=${holder% *} pid=${holder##* }
        if [ "$SECONDS" -ge "$deadline" ]; then
            _PackagesSay "gave up after $((SECONDS - started))s: $file is still held by" \
                "$(_PackagesHolderName "$pid"); try again once it is done"
            return 1
        fi
        if [ "$last_said" -lt 0 ]; then
            _PackagesSay "waiting for $file, held by $(_PackagesHolderName "$pid")," \
                "for at most $((deadline - SECONDS))s"
            last_said=$SECONDS
        elif [ $((SECONDS - last_said)) -ge 15 ]; then
            _PackagesSay "still waiting for $file ($((SECONDS - started))s so far)"
            last_said=$SECONDS
        fi
        sleep 1
    done
    [ "$last_said" -lt 0 ] || _PackagesSay "apt's and dpkg's locks are free after $((SECONDS - started))s"
    return 0
}

# apt-get's output is kept for when it fails: a run that works needs none of it.
_PackagesAptGet() {
    local wait=${TESSORIN_APT_LOCK_WAIT:-300} deadline output remaining as_root=()
    [[ $wait =~ ^[0-9]+$ ]] || wait=300
    deadline=$((SECONDS + wait))
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    while :; do
        _PackagesWaitForLocks "$deadline" || return 1
        remaining=$((deadline - SECONDS))
        [ "$remaining" -ge 0 ] || remaining=0
        # The timeout covers the dpkg locks only; sudo would drop a variable set before it.
        if output="$("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q \
            -o DPkg::Lock::Timeout="$remaining" -o Dpkg::Use-Pty=0 "$@" </dev/null 2>&1)"; then
            return 0
        fi
        # Another run may have taken a lock between the look above and apt-get's own try.
        [ "$SECONDS" -lt "$deadline" ] || break
        if [ -n "$(_PackagesLockHolder)" ]; then continue; fi
        if grep -q 'Could not get lock' <<<"$output"; then sleep 1; continue; fi
        break
    done
    printf '%s\n' "$output" >&2
    return 1
}

PackagesMissing() {
    [ $# -gt 0 ] || return 0
    # Only "install ok installed" counts: a removed package keeps a status line of its own.
    # A name asked with its architecture (libodbc2:i386) matches that architecture's package.
    { dpkg-query -W -f='${Package}\t${Status}\t${Architecture}\n' -- "$@" 2>/dev/null || true; } |
        awk -F '\t' -v wanted="$(printf '%s\n' "$@")" '$2 == "install ok installed" { ok[$1] = 1; ok[$1 ":" $3] = 1 }
            END { n = split(wanted, name, "\n"); for (i = 1; i <= n; i++) if (!(name[i] in ok)) print name[i] }'
}

InstallPackages() {
    local missing=()
    mapfile -t missing < <(PackagesMissing "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    command -v apt-get >/dev/null || { _PackagesSay "no apt-get here; install ${missing[*]} by hand"; return 1; }
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
        _PackagesSay "run as root, or install sudo, to install ${missing[*]}"
        return 1
    fi
    _PackagesSay "installing ${missing[*]}"
    if [ "$_packages_updated" -eq 0 ]; then
        _PackagesAptGet update || { _PackagesSay "apt-get update failed"; return 1; }
        _packages_updated=1
    fi
    # No conffile question may wait for an answer that nobody can see.
    _PackagesAptGet install -y --no-install-recommends -o Dpkg::Options::=--force-confdef \
        -o Dpkg::Options::=--force-confold "${missing[@]}" ||
        { _PackagesSay "could not install ${missing[*]}"; return 1; }
}
