#!/usr/bin/env bash
# Checks the Debian packages in $1 (scripts/package.sh's output): lintian on the upload, what each
# package holds, that a second build gives the same packages byte for byte, and the as-installed tests
# (debian/tests) on the packages installed in a throwaway root. $2 is a build tree whose brenvix gives
# the frame the installed one must give.
set -euo pipefail
packages=$(cd "$1" && pwd)
reference=$(cd "$2" && pwd)
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fail() {
    echo "package check: $*" >&2
    exit 1
}

# lintian on the source and the binaries: no error, no warning (info and pedantic tags are shown).
report=$(lintian --info --pedantic "$packages"/brenvix_*.changes 2>&1 | grep -v '^running with root privileges' || true)
[ -n "$report" ] && echo "$report"
if grep -q '^[EW]:' <<<"$report"; then
    fail "lintian reports errors or warnings"
fi

brenvix_deb=$(ls "$packages"/brenvix_*_*.deb)
samples_deb=$(ls "$packages"/brenvix-samples_*_*.deb)
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
all=$(contents "$brenvix_deb"; contents "$samples_deb")
expected=(/usr/bin/brenvix /usr/share/applications/brenvix.desktop
    /usr/share/icons/hicolor/48x48/apps/brenvix.png /usr/share/icons/hicolor/scalable/apps/brenvix.svg
    /usr/share/metainfo/io.github.brenvix.brenvix.metainfo.xml /usr/share/man/man1/brenvix.1.gz
    /usr/share/doc/brenvix/copyright
    /usr/lib/brenvix-samples/bin/describe-tool /usr/lib/brenvix-samples/bin/number-tool
    /usr/lib/brenvix-samples/bin/greet-tool /usr/lib/brenvix-samples/bin/bundle-app
    /usr/lib/brenvix-samples/share/bundle-app/bundle.ini /usr/share/doc/brenvix-samples/copyright)
for file in "${expected[@]}"; do
    grep -qx "$file" <<<"$all" || fail "no $file in the packages"
done
# Nothing under /usr/local, no tests, benchmarks or fuzz targets, and the samples off PATH.
if grep -E '^/usr/local|/tests?/|bench|fuzz|_tests$|^/usr/bin/(describe-tool|number-tool|greet-tool|bundle-app)$' <<<"$all"; then
    fail "the packages hold files that do not belong there"
fi
# The icons are the sizes their folders say.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$brenvix_deb" "$root"
dpkg-deb -x "$samples_deb" "$root"
[ "$(od -An -tu1 -j16 -N8 "$root/usr/share/icons/hicolor/48x48/apps/brenvix.png" | tr -s ' ')" = " 0 0 0 48 0 0 0 48" ] ||
    fail "the 48x48 icon is not 48 x 48"
desktop-file-validate "$root/usr/share/applications/brenvix.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.brenvix.brenvix.metainfo.xml" >/dev/null ||
    fail "the AppStream metadata does not validate"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/brenvix.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about brenvix(1): $warnings"
# The packaged programs link the system's C++ runtime.
# (Read whole: grep -q would stop reading at its match, and ldd, cut off, would fail the pipeline.)
grep -q 'libstdc++\.so' <<<"$(ldd "$root/usr/bin/brenvix")" || fail "brenvix does not link libstdc++ shared"

# The installed brenvix, run from the throwaway root offscreen, presents the frame the build tree's does.
cd /
export APPKIT_BACKEND=offscreen
unset DISPLAY WAYLAND_DISPLAY
APPKIT_EXIT_AFTER_FRAMES=30 APPKIT_SNAPSHOT="$root/installed.png" "$root/usr/bin/brenvix" 2>"$root/brenvix.log" ||
    fail "the installed brenvix failed: $(cat "$root/brenvix.log")"
APPKIT_EXIT_AFTER_FRAMES=30 APPKIT_SNAPSHOT="$root/reference.png" "$reference/bin/brenvix" 2>/dev/null ||
    fail "the build tree's brenvix failed"
cmp -s "$root/installed.png" "$root/reference.png" || fail "the installed brenvix's frame 30 differs from the build tree's"

# Reproducible: a second build from another directory (package.sh builds in a new temporary one), later
# by the clock, in another time zone, with another umask, and with no test built
# (DEB_BUILD_PROFILES=nocheck), must give the same binary packages byte for byte. dpkg-buildpackage takes
# SOURCE_DATE_EPOCH from debian/changelog, and dpkg-deb clamps the files' later dates to it. (A faked
# clock does not serve: one ahead leaves ninja's build.ninja forever older than the files a faked
# program dates, and one behind the changelog's date dates files before SOURCE_DATE_EPOCH, which
# dpkg-deb keeps as they are.)
second="$root/second"
start=$(date +%s)
(
    cd /
    umask 0077
    export DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck TZ=Pacific/Kiritimati
    "$source/scripts/package.sh" "$second" >"$root/second.log" 2>&1
) || fail "the second build failed: $(tail -n 20 "$root/second.log")"
differing=()
for deb in "$packages"/*.deb "$second"/*.deb; do
    name=$(basename "$deb")
    [ -f "$packages/$name" ] && [ -f "$second/$name" ] || fail "only one of the two builds made $name"
    cmp -s "$packages/$name" "$second/$name" && continue
    # Name what differs: a file's bytes (in the data or the control part), or the archive's entries.
    rm -rf "$root/a" "$root/b"
    dpkg-deb -R "$packages/$name" "$root/a"
    dpkg-deb -R "$second/$name" "$root/b"
    files=$(diff -rq "$root/a" "$root/b" | sed "s|$root/a/||; s|$root/b/||" || true)
    entries=$(diff <(dpkg-deb -c "$packages/$name") <(dpkg-deb -c "$second/$name") | grep '^[<>]' || true)
    differing+=("$name: ${files:-the same files}; ${entries:-the same entries}")
done
if [ ${#differing[@]} -gt 0 ]; then
    fail "two builds differ: $(printf '%s\n' "${differing[@]}" | sort -u)"
fi
echo "reproducible: a second build ($(($(date +%s) - start)) s) gave the same $(cd "$packages" && echo *.deb)"

# The as-installed tests, on the packages installed with dpkg in a throwaway root.
bash "$source/tests/installed_tests.sh" "$packages" || fail "the as-installed tests failed"
echo "packages ok: $(basename "$brenvix_deb") $(basename "$samples_deb")"
