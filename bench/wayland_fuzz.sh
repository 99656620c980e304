#!/usr/bin/env bash
# Runs the fuzzing Wayland compositor (tests/wayland/fuzz_compositor.cpp) against brenvix and bundle-app,
# a new seed after another, for as long as it is given, and prints the seeds tried, the events sent, the
# requests checked, the clients' peak memory and the seeds that failed (each with the rule or the fault
# that failed it). One seed in four ends with a SIGTERM in the middle of the run (--terminate), the others
# as the compositor draws.
#   bench/wayland_fuzz.sh [--build DIR] [--first SEED] [--steps N] [--display] [seconds] [program...]
# DIR: a build tree holding tests/wayland_fuzz_compositor and bin/ (default build-tests; build-asan finds
# more, with the sanitizers' options the test command uses); seconds: 600;
# programs: brenvix bundle-app, taken in turn; SEED: where the seeds start (default: one drawn now, and
# printed, so that a run is repeated by giving it). As many runs go at once as the CPUs this process may
# use (`taskset -c 6,7 bench/wayland_fuzz.sh` runs two). A failed run's output is kept in
# DIR/wayland-fuzz/seed-SEED-PROGRAM.log. --display serves the programs on a named socket (WAYLAND_DISPLAY),
# for a tree whose programs know no WAYLAND_SOCKET.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build="$ROOT/build-tests"
first=""
steps=40
display=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build="$(realpath "$2")"; shift 2 ;;
    --first) first="$2"; shift 2 ;;
    --steps) steps="$2"; shift 2 ;;
    --display) display=(--display); shift ;;
    *) break ;;
    esac
done
seconds=600
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    seconds="$1"
    shift
fi
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(brenvix bundle-app)
compositor="$build/tests/wayland_fuzz_compositor"
for program in "${programs[@]}"; do
    [ -x "$build/bin/$program" ] || { echo "wayland_fuzz: no $build/bin/$program: build it first" >&2; exit 1; }
done
[ -x "$compositor" ] || { echo "wayland_fuzz: no $compositor: build it first" >&2; exit 1; }
[ -n "$first" ] || first=$(( (RANDOM << 15 | RANDOM) * 1000 ))
# A sanitizers' build (build-asan) finds more: its options as the test command sets them.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}"
workers=$(nproc)
logs="$build/wayland-fuzz"
mkdir -p "$logs"
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

echo "wayland_fuzz: seeds from $first, $steps steps each, ${programs[*]}, $workers at once, ${seconds} s"
deadline=$(( $(date +%s) + seconds ))
worker() {
    local index=$1 seed=$(( first + $1 )) out program log
    while [ "$(date +%s)" -lt "$deadline" ]; do
        program=${programs[$(( (seed - first) / workers % ${#programs[@]} ))]}
        log="$results/run-$index.log"
        ending=()
        [ $(( seed % 4 )) -ne 3 ] || ending=(--terminate)
        if "$compositor" --steps "$steps" "${ending[@]}" "${display[@]}" "$seed" "$build/bin/$program" >"$log" 2>&1; then
            status=passed
        else
            status=failed
            cp "$log" "$logs/seed-$seed-$program.log"
        fi
        out=$(grep -E '^seed=' "$log" | tail -1 || true)
        echo "$program $status ${ending[*]} $out $(grep -m1 -E '^Wayland fuzz: seed' "$log" || true)" >>"$results/worker-$index"
        seed=$(( seed + workers ))
    done
}
for (( i = 0; i < workers; i++ )); do
    worker "$i" &
done
wait

cat "$results"/worker-* >"$results/all"
tried=$(wc -l <"$results/all")
events=$(grep -oE 'events=[0-9]+' "$results/all" | cut -d= -f2 | awk "{ s += \$1 } END { print s + 0 }")
requests=$(grep -oE 'requests=[0-9]+' "$results/all" | cut -d= -f2 | awk "{ s += \$1 } END { print s + 0 }")
failed=$(grep -c ' failed ' "$results/all" || true)
echo "seeds tried:      $tried (in ${seconds} s, $workers at once)"
for program in "${programs[@]}"; do
    echo "  $program: $(grep -c "^$program " "$results/all" || true)"
done
echo "  ended by SIGTERM mid-run: $(grep -c 'sigterm_at_step=' "$results/all" || true)"
echo "events sent:      ${events:-0}"
echo "requests checked: ${requests:-0}"
rss=$(grep -oE 'client_max_rss_kib=[0-9]+' "$results/all" | cut -d= -f2 | sort -n | tail -1)
echo "client peak RSS:  ${rss:-?} KiB (the largest of the runs)"
echo "seeds failed:     $failed"
{ grep ' failed ' "$results/all" || true; } | while read -r program _ line; do
    echo "  $program $line"
done
echo "(the output of each failed run: $logs/)"
[ "$failed" -eq 0 ]
