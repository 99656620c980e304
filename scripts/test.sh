#!/usr/bin/env bash
# Builds and runs every test: a format check, the sanitizer build's tests (build-asan/), then the release
# build's (build-tests/, which also holds the benchmarks), then the Debian packages, built and checked.
# A phase that fails does not stop the ones after it: one run tells the whole story. At the end it says
# which phases failed, and exits non-zero if any did.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
set -e
ensure_packages "${RUNTIME_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"
cd "$ROOT"
set +e

failed=()
# Runs one phase, named by its first argument, in a subshell that stops at its first failure.
phase() {
    local name="$1"
    shift
    echo "== $name"
    # Not an `if` condition, where the subshell's errexit would be ignored.
    (set -euo pipefail; "$@")
    if [ $? -ne 0 ]; then
        echo "== $name: FAILED"
        failed+=("$name")
    fi
}

jobs=$(nproc)

format_check() {
    local sources
    mapfile -t sources < <(find platform app console bundle tests bench -type f \
        \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) 2>/dev/null | sort)
    clang-format --dry-run --Werror "${sources[@]}"
}

sanitizer_tests() {
    build_tree "$ROOT/build-asan" -DSANITIZE=ON -DWARNINGS_AS_ERRORS=ON -DBUILD_BENCHMARKS=OFF
    # intercept_tls_get_addr=0: GCC 12's sanitizer runtime, following the dynamic TLS that glibc 2.36 gives
    # the OpenGL driver's threads, can take a block to start near address 0; its leak check then crashes
    # at exit scanning it ("Tracer caught signal 11" in ScanRangeForPointers), after the test itself
    # passed: about one run in ten of the in-process window tests. Not followed, those blocks are still
    # scanned, as the heap blocks glibc made them in.
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:intercept_tls_get_addr=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0" \
        ctest --test-dir "$ROOT/build-asan" -j "$jobs" --output-on-failure
}

release_tests() {
    build_tree "$ROOT/build-tests" -DWARNINGS_AS_ERRORS=ON
    ctest --test-dir "$ROOT/build-tests" -j "$jobs" --output-on-failure
}

packages() {
    "$ROOT/scripts/package.sh" "$ROOT/build-tests/packages"
    bash "$ROOT/tests/package_check.sh" "$ROOT/build-tests/packages" "$ROOT/build-tests"
}

phase "Format check" format_check
phase "AddressSanitizer + UndefinedBehaviorSanitizer build and tests" sanitizer_tests
phase "Release build and tests" release_tests
phase "Debian packages" packages

if [ ${#failed[@]} -gt 0 ]; then
    echo "== Failed phases:"
    printf '   %s\n' "${failed[@]}"
    exit 1
fi
echo "== Every phase passed"
