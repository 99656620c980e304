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
exec "$binary" "$@"
