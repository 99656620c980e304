#!/usr/bin/env bash
# Runs the as-installed tests (debian/tests) against the packages in $1, installed with dpkg into a
# throwaway root: an overlay of this machine's root in a mount and network namespace of their own, gone
# when the tests end. The packages' dependencies and the tests' come from this machine (the test command
# installs them); scripts/autopkgtest.sh runs the same tests with autopkgtest on a minimal Debian instead,
# which also proves the dependencies declared. Like autopkgtest, a test passes when it exits with 0 and
# writes nothing to standard error; each runs from the source tree, in an empty $AUTOPKGTEST_TMP.
set -euo pipefail
packages=$(cd "$1" && pwd)
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fail() {
    echo "as-installed tests: $*" >&2
    exit 1
}

# The tests, and what they depend on besides the packages themselves, from debian/tests/control.
mapfile -t tests < <(sed -n 's/^Tests: *//p' "$source/debian/tests/control" | tr ', ' '\n\n' | sed '/^$/d')
mapfile -t needed < <(sed -n 's/^Depends: *//p' "$source/debian/tests/control" | tr ',' '\n' |
    sed 's/^ *//; s/ .*//; /^$/d; /^brenvix/d' | sort -u)
for package in "${needed[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        fail "the tests need $package, which this machine lacks (scripts/common.sh's TEST_PACKAGES)"
done

# In the new namespaces: the overlay's upper layer lives in a tmpfs, the root gets its own /dev, /proc,
# /sys and /tmp, the source tree and the packages read-only; the network namespace keeps the display
# servers' abstract sockets apart from this machine's.
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
unshare --mount --net --propagation private bash -euo pipefail -s "$base" "$packages" "$source" "${tests[@]}" <<'SCRIPT'
base=$1 packages=$2 source=$3
shift 3
mount -t tmpfs tmpfs "$base"
mkdir "$base/upper" "$base/work" "$base/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$base/upper,workdir=$base/work" "$base/root"
root=$base/root
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/tmp"
mkdir -p "$root/run/user" "$root/srv/packages" "$root/srv/source"
mount --bind -o ro "$packages" "$root/srv/packages"
mount --bind -o ro "$source" "$root/srv/source"
ip link set lo up 2>/dev/null || true
# Whatever this machine had of the packages goes first, so that the versions under test are the ones installed.
chroot "$root" dpkg --purge brenvix brenvix-samples >/dev/null 2>&1 || true
if ! chroot "$root" sh -c 'dpkg -i /srv/packages/*.deb' >"$root/tmp/dpkg.log" 2>&1; then
    cat "$root/tmp/dpkg.log" >&2
    echo "as-installed tests: dpkg could not install the packages" >&2
    exit 1
fi
failed=0
for test in "$@"; do
    status=0
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        sh -c 'export AUTOPKGTEST_TMP=$(mktemp -d) && cd /srv/source && exec debian/tests/'"$test" \
        >"$root/tmp/$test.out" 2>"$root/tmp/$test.err" || status=$?
    sed "s/^/  $test: /" "$root/tmp/$test.out"
    if [ "$status" -ne 0 ] || [ -s "$root/tmp/$test.err" ]; then
        printf '%-10s FAIL (status %s)\n' "$test" "$status"
        sed "s/^/  $test (stderr): /" "$root/tmp/$test.err"
        failed=1
    else
        printf '%-10s PASS\n' "$test"
    fi
done
exit "$failed"
SCRIPT
