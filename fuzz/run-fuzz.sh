#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for SECONDS.
#   fuzz/run-fuzz.sh [SECONDS] [TARGET...]      default 60 s, every target
# FUZZ_JOBS=2 runs two targets at a time. The corpus of each target grows in
# build-fuzz/corpus/<target> from run to run (seeded from fuzz/seeds/<target>); a crash or a
# disagreement with a model leaves its input as build-fuzz/artifacts/<target>-crash-* and the
# script exits 1. Reproduce one with: build-fuzz/fuzz_<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(packet_engine tty_screen regfile regfile_edit strtoint report_escaping lockfile telnet_com_port)
JOBS=${FUZZ_JOBS:-1}
OUT=$ROOT/build-fuzz

cmake -S fuzz -B "$OUT" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$OUT" -j "$(nproc 2>/dev/null || echo 2)"
mkdir -p "$OUT/artifacts" "$OUT/logs"

run_one() {
    local target=$1 corpus=$OUT/corpus/$1 dict=()
    mkdir -p "$corpus"
    [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
    "$OUT/fuzz_$target" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 "${dict[@]}" -artifact_prefix="$OUT/artifacts/$target-" \
        "$corpus" "fuzz/seeds/$target" >"$OUT/logs/$target.log" 2>&1
}

summary() {
    local target=$1 status=$2 log=$OUT/logs/$1.log runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if ((status == 0)); then
        printf '%-14s ok      %10s runs in %s s, corpus %s inputs\n' "$target" "${runs:-?}" \
            "$SECONDS_EACH" "$(find "$OUT/corpus/$target" -type f | wc -l)"
    else
        printf '%-14s FAILED  (status %s) see %s\n' "$target" "$status" "$log"
        grep -m 3 -E 'ERROR|disagree|wrong|SUMMARY|Test unit written' "$log" | sed 's/^/    /' || true
    fi
}

failed=0
pending=()
for target in "${TARGETS[@]}"; do
    [ -x "$OUT/fuzz_$target" ] || { echo "no fuzz target '$target'" >&2; exit 2; }
    run_one "$target" &
    pending+=("$!:$target")
    if ((${#pending[@]} >= JOBS)); then
        entry=${pending[0]}
        pending=("${pending[@]:1}")
        status=0
        wait "${entry%%:*}" || status=$?
        summary "${entry#*:}" "$status"
        ((status == 0)) || failed=1
    fi
done
for entry in "${pending[@]}"; do
    status=0
    wait "${entry%%:*}" || status=$?
    summary "${entry#*:}" "$status"
    ((status == 0)) || failed=1
done
exit $failed
