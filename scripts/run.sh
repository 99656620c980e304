#!/usr/bin/env bash
# Builds the programs and runs one of them: brenvix unless another is named. Further arguments go to
# the program.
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
build_tree "$ROOT/build"
binary="$ROOT/build/bin/$program"
if [ ! -x "$binary" ]; then
    echo "run.sh: $program is not built yet: this version of the project does not have it" >&2
    exit 1
fi
# With no display to open, brenvix still shows what it draws: it renders offscreen for two seconds and
# writes its last frame as a picture.
display_reachable() {
    case "${DISPLAY:-}" in
        "") return 1 ;;
        :*)
            local number="${DISPLAY#:}"
            [ -S "/tmp/.X11-unix/X${number%%.*}" ]
            ;;
        *) return 0 ;;
    esac
}
if [ "$program" = brenvix ] && ! display_reachable && [ -z "${APPKIT_BACKEND:-}" ]; then
    picture="$ROOT/build/brenvix.png"
    echo "No display to open: rendering brenvix offscreen for two seconds."
    APPKIT_BACKEND=offscreen APPKIT_EXIT_AFTER_FRAMES=120 APPKIT_SNAPSHOT="$picture" "$binary" "$@"
    echo "The last frame is in $picture"
fi
exec "$binary" "$@"
