#!/usr/bin/env bash
# Builds the Debian packages (brenvix, brenvix-samples) and the source package from a copy of the tree,
# into build/packages/ (or the directory named). Install them with: apt install ./build/packages/*.deb
# Their as-installed tests: scripts/autopkgtest.sh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "${RUNTIME_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"
case " ${DEB_BUILD_OPTIONS:-} " in
*" nocheck "*) ;;
*) ensure_packages "${PACKAGE_CHECK_PACKAGES[@]}" ;;
esac

version=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dpkg-buildpackage writes beside the tree and into debian/: it works on a copy of the tracked files (of
# everything but the build trees when the tree is not a git checkout).
tree="$work/brenvix-$version"
mkdir "$tree"
if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked and new files, as they are now (a file deleted but not yet committed is left out).
    git -C "$ROOT" ls-files -z --cached --others --exclude-standard |
        (cd "$ROOT" && tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$tree" -xf -
else
    tar -C "$ROOT" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
fi
# The build runs the tests that need no display (debian/rules), one job a processor; DEB_BUILD_OPTIONS and
# DEB_BUILD_PROFILES from the environment are honoured (nocheck builds and runs no test).
(cd "$tree" && dpkg-buildpackage -us -uc -J"$(nproc)" >&2)

out="${1:-$ROOT/build/packages}"
rm -rf "$out"
mkdir -p "$out"
cp "$work"/*.deb "$work"/*.dsc "$work"/*.tar.* "$work"/*.changes "$work"/*.buildinfo "$out"/
echo "Packages in $out:"
ls "$out"
