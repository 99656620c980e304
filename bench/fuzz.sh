#!/usr/bin/env bash
# Runs each fuzz target (tests/fuzz/) under libFuzzer for a given time and prints its executions,
# coverage and findings. Builds with clang into build-fuzz/, installing clang and libFuzzer if missing.
#   bench/fuzz.sh [seconds per target] [target...]     targets: bundle format settings (default: all)
#   bench/fuzz.sh --merge [target...]                   folds what the last runs found into the
#                                                       repository's corpora, minimised
# A run starts from the repository's corpus and keeps what it adds in build-fuzz/work/<target>/, so the
# repository's corpus only changes by --merge. A finding (crash, leak, timeout, broken invariant) is
# kept in build-fuzz/findings/<target>/, with the reason in build-fuzz/<target>.log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
choose_fuzz_clang
ensure_packages "${RUNTIME_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

merge=0
if [ "${1:-}" = "--merge" ]; then
    merge=1
    shift
fi
seconds=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    seconds="$1"
    shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(bundle format settings)
fi

out="$ROOT/build-fuzz"
cc="clang-$FUZZ_CLANG_VERSION" cxx="clang++-$FUZZ_CLANG_VERSION"
CC="$cc" CXX="$cxx" build_tree_targets "$out" "${targets[@]/#/fuzz_}" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

for target in "${targets[@]}"; do
    corpus="$ROOT/tests/fuzz/corpus/$target"
    work="$out/work/$target"
    if [ $merge -eq 1 ]; then
        # A fresh minimal set covering both, which then replaces the repository's corpus.
        merged="$out/merged/$target"
        rm -rf "$merged"
        mkdir -p "$merged" "$work"
        "$out/fuzz/fuzz_$target" -merge=1 "$merged" "$corpus" "$work" 2>"$out/$target-merge.log"
        before=$(find "$corpus" -type f | wc -l)
        # Inputs kept by hand (named, not hashes) stay: they are the seeds and the regression cases. The
        # merged set (named by content hash) joins them, less what they already hold.
        find "$corpus" -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' -delete
        declare -A kept=()
        for file in "$corpus"/*; do
            [ -f "$file" ] && kept[$(sha1sum <"$file" | cut -d' ' -f1)]=1
        done
        for file in "$merged"/*; do
            [ -f "$file" ] && [ -z "${kept[$(basename "$file")]:-}" ] && cp "$file" "$corpus"/
        done
        unset kept
        echo "$target: corpus $before -> $(find "$corpus" -type f | wc -l) files"
        continue
    fi
    findings="$out/findings/$target"
    mkdir -p "$work" "$findings"
    log="$out/$target.log"
    set +e
    "$out/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/" "$work" "$corpus" >"$log" 2>&1
    status=$?
    set -e
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
    kept=$(find "$work" -type f | wc -l)
    found=$(find "$findings" -type f | wc -l)
    echo "$target: ${seconds} s, ${executions:-?} executions (${speed:-?}/s), ${coverage:-no coverage line}," \
        "$kept inputs found so far in build-fuzz/work/$target, findings $found, exit status $status"
    if [ "$found" -gt 0 ] || [ $status -ne 0 ]; then
        grep -E 'invariant broken|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$log" | head -5
        echo "  (see $log and $findings/)"
    fi
done
