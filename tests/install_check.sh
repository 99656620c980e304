#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks what lands there: the five programs, bundle-app's
# bundle (which the installed bundle-app must find), and brenvix's desktop entry and icon, which its
# --help reads.
#   install_check.sh BUILD [SAMPLES_BINDIR SAMPLES_DATADIR]
# The samples' directories are the build's (bin and share unless SAMPLES_DIR moves them).
set -euo pipefail
build="$1"
samples_bin="${2:-bin}"
samples_data="${3:-share}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/brenvix "$samples_bin"/describe-tool "$samples_bin"/number-tool "$samples_bin"/greet-tool \
    "$samples_bin"/bundle-app "$samples_data"/bundle-app/bundle.ini \
    share/applications/brenvix.desktop share/icons/hicolor/scalable/apps/brenvix.svg \
    share/icons/hicolor/48x48/apps/brenvix.png share/metainfo/io.github.brenvix.brenvix.metainfo.xml \
    share/man/man1/brenvix.1; do
    [ -f "$prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done
grep -q '^Exec=brenvix$' "$prefix/share/applications/brenvix.desktop"
grep -q '^Icon=brenvix$' "$prefix/share/applications/brenvix.desktop"
# The installed bundle-app runs from anywhere: it finds its bundle and its window presents a frame
# (offscreen here).
cd /
status=0
err=$(APPKIT_BACKEND=offscreen APPKIT_EXIT_AFTER_FRAMES=1 APPKIT_SNAPSHOT="$prefix/frame.png" \
    "$prefix/$samples_bin/bundle-app" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ ! -s "$prefix/frame.png" ]; then
    echo "the installed bundle-app ended with status $status and no frame: $err"
    exit 1
fi
if [ -n "$err" ]; then
    echo "the installed bundle-app logged: $err"
    exit 1
fi
# Installed, brenvix's --help says what it is, from its desktop entry, and where its manual page is.
help=$("$prefix/bin/brenvix" --help)
grep -q '^A spinning, checker-textured, colour-pulsing cube drawn with OpenGL\.$' <<<"$help" ||
    { echo "the installed brenvix's --help does not say what it is: $help"; exit 1; }
grep -q '^Its manual page: man brenvix$' <<<"$help" ||
    { echo "the installed brenvix's --help names no manual page: $help"; exit 1; }
echo "install layout ok"
