#!/usr/bin/env bash
# Runs the packages' as-installed tests (debian/tests) with autopkgtest, the way Debian's infrastructure
# does, in a throwaway root: a minimal Debian of this machine's release, whose libraries the packages
# were built against (debootstrap's minbase variant, made with mmdebstrap from the archive, once, into
# build/autopkgtest/), unpacked afresh for each run. Nothing is installed on this machine but autopkgtest
# and mmdebstrap themselves. The test dependencies come from the archive, so it needs the network.
#   scripts/autopkgtest.sh [PACKAGES [BASE]]
# PACKAGES is scripts/package.sh's output (build/packages/, built first when it holds none); BASE a
# tarball of a minimal Debian of this machine's release to use instead of making one. autopkgtest's
# summary (each test and its result) ends the output; its whole log and each test's output land in
# build/autopkgtest/output/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "${AUTOPKGTEST_PACKAGES[@]}"

packages="${1:-$ROOT/build/packages}"
if ! ls "$packages"/brenvix_*.dsc "$packages"/brenvix_*.deb >/dev/null 2>&1; then
    "$ROOT/scripts/package.sh" "$packages"
fi
packages=$(cd "$packages" && pwd)
work="$ROOT/build/autopkgtest"
mkdir -p "$work"
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "autopkgtest: /etc/os-release names no release (VERSION_CODENAME)" >&2; exit 2; }
base="${2:-$work/$release-minbase.tar}"
if [ ! -f "$base" ]; then
    mmdebstrap --variant=minbase "$release" "$base.new.tar" \
        "deb http://deb.debian.org/debian $release main" \
        "deb http://deb.debian.org/debian $release-updates main" \
        "deb http://deb.debian.org/debian-security $release-security main"
    mv "$base.new.tar" "$base"
fi

# autopkgtest's chroot back end on the minimal Debian unpacked afresh, in a mount namespace of its own
# that gives it /dev, /proc, /sys and an empty /tmp; the namespace and the unpacked root go when the run
# ends. (Its unshare back end would need subordinate ids for root in /etc/subuid, which this machine's
# configuration is not ours to change for.) The source package gives the tests (debian/tests), the
# binary packages are those tested.
root=$(mktemp -d "$work/root.XXXXXX")
trap 'rm -rf "$root"' EXIT
rm -rf "$work/output"
status=0
unshare --mount --propagation private bash -euo pipefail -s "$root" "$base" "$work/output" \
    "$packages"/brenvix_*.dsc "$packages"/*.deb <<'SCRIPT' || status=$?
root=$1 base=$2 output=$3
shift 3
tar -C "$root" -xf "$base"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/tmp"
cp /etc/resolv.conf "$root/etc/resolv.conf"
autopkgtest --apt-upgrade --output-dir "$output" "$@" -- chroot "$root"
SCRIPT
echo "autopkgtest's summary (status $status; 0 all passed, 2 some skipped, 4 some failed):"
cat "$work/output/summary"
exit "$status"
