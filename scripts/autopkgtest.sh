#!/usr/bin/env bash
# Runs the packages' as-installed tests (debian/tests) with autopkgtest, the way Debian's infrastructure
# does, in a throwaway root: its unshare back end on a minimal Debian 12 (debootstrap's minbase variant,
# made with mmdebstrap from the archive, once, into build/autopkgtest/). Nothing is installed on this
# machine but autopkgtest and mmdebstrap themselves. The test dependencies come from the archive, so it
# needs the network.
#   scripts/autopkgtest.sh [PACKAGES [BASE]]
# PACKAGES is scripts/package.sh's output (build/packages/, built first when it holds none); BASE a
# tarball of a minimal Debian 12 to use instead of making one. autopkgtest's summary (each test and its
# result) ends the output; its whole log and each test's output land in build/autopkgtest/output/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "${AUTOPKGTEST_PACKAGES[@]}"

packages="${1:-$ROOT/build/packages}"
if ! ls "$packages"/brenvix_*.changes >/dev/null 2>&1; then
    "$ROOT/scripts/package.sh" "$packages"
fi
packages=$(cd "$packages" && pwd)
work="$ROOT/build/autopkgtest"
mkdir -p "$work"
base="${2:-$work/bookworm-minbase.tar}"
if [ ! -f "$base" ]; then
    mmdebstrap --variant=minbase bookworm "$base.new.tar" \
        "deb http://deb.debian.org/debian bookworm main" \
        "deb http://deb.debian.org/debian bookworm-updates main" \
        "deb http://deb.debian.org/debian-security bookworm-security main"
    mv "$base.new.tar" "$base"
fi

# The .changes names the source (whose debian/tests are run) and the binary packages to test.
rm -rf "$work/output"
status=0
autopkgtest --output-dir "$work/output" "$(ls "$packages"/brenvix_*.changes)" \
    -- unshare --release bookworm --tarball "$base" || status=$?
echo "autopkgtest's summary (status $status; 0 all passed, 2 some skipped, 4 some failed):"
cat "$work/output/summary"
exit "$status"
