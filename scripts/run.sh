#!/usr/bin/env bash
# Builds the programs and runs one of them: brenvix unless another is named. Further arguments go to
# the program. Builds the programs alone, in build/; the tests have build trees of their own.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
program="${1:-brenvix}"
[ $# -gt 0 ] && shift
case "$program" in
    brenvix | describe-tool | number-tool | greet-tool | bundle-app) ;;
    *)
        echo "run.sh: unknown program '$program'; choose brenvix, describe-tool, number-tool, greet-tool or bundle-app" >&2
        exit 2
        ;;
esac
ensure_packages "${RUNTIME_PACKAGES[@]}"
build_tree "$ROOT/build" -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF
binary="$ROOT/build/bin/$program"

# With no display named at all (neither a Wayland compositor nor an X display), where the windowed
# programs alone would end with a line, they still show what they draw: they render offscreen, write
# their last frame as a picture and end. brenvix runs for two seconds (120 frames), bundle-app for the
# one frame its window presents.
if [ -z "${APPKIT_BACKEND:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${WAYLAND_SOCKET:-}" ] &&
    [ -z "${DISPLAY:-}" ]; then
    case "$program" in
        brenvix) frames=120 what="brenvix offscreen for two seconds" ;;
        bundle-app) frames=1 what="bundle-app's window offscreen" ;;
        *) frames="" ;;
    esac
    if [ -n "$frames" ]; then
        picture="$ROOT/build/$program.png"
        rm -f "$picture"
        echo "No display is named: rendering $what."
        status=0
        APPKIT_BACKEND=offscreen APPKIT_EXIT_AFTER_FRAMES=$frames APPKIT_SNAPSHOT="$picture" \
            "$binary" "$@" || status=$?
        if [ "$status" -eq 0 ]; then
            echo "The last frame is in $picture"
        fi
        exit "$status"
    fi
fi
exec "$binary" "$@"
