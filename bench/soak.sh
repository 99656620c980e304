#!/usr/bin/env bash
# Soak: brenvix's view renders a million frames offscreen at full speed; prints memory, open descriptors
# and live GL objects after the first thousand frames and at the end, and the number of GL errors.
#   bench/soak.sh [frames]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
frames="${1:-1000000}"
build_tree "$ROOT/build-tests"
"$ROOT/build-tests/bench/view_bench" offscreen soak "$frames" 2>/dev/null
