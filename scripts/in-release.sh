#!/usr/bin/env bash
# Runs the test command (or any command) in a fresh minimal Debian of another release, made from
# Debian's packages with mmdebstrap:
#   scripts/in-release.sh [RELEASE] [--root DIR] [-- COMMAND...]
# RELEASE is bookworm or trixie; by default the supported release that this machine is not. COMMAND runs
# as root in the tree's copy (the working tree's tracked and new files, as a clean clone has them), by
# default scripts/test.sh; its status is the script's.
#
# What it downloads is kept under $BRENVIX_RELEASE_CACHE (/var/cache/brenvix-releases by default): the
# minimal system, made once, and apt's package files and lists, shared by every run, so that a second run
# on the same machine downloads nothing again. Each run unpacks the minimal system afresh and removes it
# at the end; --root DIR keeps a root of its own in DIR instead (made on first use, kept with what was
# installed in it) and binds the working tree into it, build trees and all, for work on that release.
#
# The run has a mount and PID namespace of its own: /dev, /proc, /sys and an empty /tmp, and its root
# is a mount point (the package checks make mount namespaces of their own, which needs it). Every process
# the command leaves goes with the namespace.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

supported=(bookworm trixie)
host=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
release=""
keep=""
command=()
while [ $# -gt 0 ]; do
    case "$1" in
    --root)
        keep="$2"
        shift 2
        ;;
    --)
        shift
        command=("$@")
        break
        ;;
    *)
        release="$1"
        shift
        ;;
    esac
done
if [ -z "$release" ]; then
    for candidate in "${supported[@]}"; do
        [ "$candidate" = "$host" ] || release="$candidate"
    done
    [ "$host" = "${supported[0]}" ] || [ "$host" = "${supported[1]}" ] ||
        { echo "in-release: this machine is not one of the supported releases (${supported[*]}): name one" >&2; exit 2; }
fi
case " ${supported[*]} " in
*" $release "*) ;;
*) echo "in-release: '$release' is not one of the supported releases (${supported[*]})" >&2; exit 2 ;;
esac
[ ${#command[@]} -gt 0 ] || command=(bash scripts/test.sh)

ensure_packages mmdebstrap
cache="${BRENVIX_RELEASE_CACHE:-/var/cache/brenvix-releases}/$release"
mkdir -p "$cache/archives/partial" "$cache/lists/partial"
base="$cache/minbase.tar"
if [ ! -f "$base" ]; then
    echo "in-release: making a minimal $release in $base"
    mmdebstrap --variant=minbase --include=ca-certificates "$release" "$cache/minbase.new.tar" \
        "deb http://deb.debian.org/debian $release main" \
        "deb http://deb.debian.org/debian $release-updates main" \
        "deb http://deb.debian.org/debian-security $release-security main"
    mv "$cache/minbase.new.tar" "$base"
fi

if [ -n "$keep" ]; then
    mkdir -p "$keep"
    root=$(cd "$keep" && pwd)
    tree="$ROOT"
else
    root=$(mktemp -d "$cache/root.XXXXXX")
    trap 'rm -rf "$root"' EXIT
    tree=""
fi
echo "in-release: ${command[*]} in $release ($root)"
status=0
unshare --mount --pid --fork --propagation private bash -euo pipefail -s "$root" "$base" "$cache" "$ROOT" \
    "$tree" "${command[@]}" <<'SCRIPT' || status=$?
root=$1 base=$2 cache=$3 source=$4 tree=$5
shift 5
[ -e "$root/etc/os-release" ] || tar -C "$root" -xf "$base"
mount --bind "$root" "$root"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"
mkdir -p "$root/run/lock"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
mount --bind "$cache/lists" "$root/var/lib/apt/lists"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# apt keeps what it downloaded, for the next run.
echo 'APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/90keep-downloads"
rm -f "$root/etc/apt/apt.conf.d/docker-clean"
work="$root/work/brenvix"
mkdir -p "$work"
if [ -n "$tree" ]; then
    mount --bind "$tree" "$work"
else
    git -C "$source" ls-files -z --cached --others --exclude-standard |
        (cd "$source" && tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$work" -xf -
fi
cd /
# Not exec'd: this shell stays the namespace's first process, which reaps what the command leaves.
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" bash -c 'cd /work/brenvix && exec "$@"' - "$@"
SCRIPT
echo "in-release: ${command[*]} in $release ended with status $status"
exit "$status"
