#!/usr/bin/env bash
# Builds and runs every test: a format check, the sanitizer build's tests (build-asan/), then the release
# build's (build-tests/, which also holds the benchmarks). Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "${RUNTIME_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"
cd "$ROOT"

echo "== Format check"
mapfile -t sources < <(find platform app console bundle tests bench -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) 2>/dev/null | sort)
clang-format --dry-run --Werror "${sources[@]}"

jobs=$(nproc)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
build_tree "$ROOT/build-asan" -DSANITIZE=ON -DWARNINGS_AS_ERRORS=ON -DBUILD_BENCHMARKS=OFF
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0" \
    ctest --test-dir "$ROOT/build-asan" -j "$jobs" --output-on-failure

echo "== Release build"
build_tree "$ROOT/build-tests" -DWARNINGS_AS_ERRORS=ON
ctest --test-dir "$ROOT/build-tests" -j "$jobs" --output-on-failure

echo "== Debian packages"
"$ROOT/scripts/package.sh" "$ROOT/build-tests/packages"
bash "$ROOT/tests/package_check.sh" "$ROOT/build-tests/packages" "$ROOT/build-tests"
