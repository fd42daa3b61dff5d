#!/usr/bin/env bash
# Fuzzes each parser below, side by side, for its seconds (or SECONDS each), starting from its seeds and from
# what earlier runs found (build/host/fuzz/TARGET/corpus). Fails on a finding; the input that shows it
# is kept in build/host/fuzz/TARGET/findings/ and can be run again with: FUZZER FILE
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/host

# One line a fuzz target: its name, the fuzzer, its seeds, and its seconds in the test command.
targets=(
    "answer-parser $build/protocol/answer_parser_fuzz $build/protocol/fuzz-seeds 60"
    "expression-parser $build/watch/watch_parser_fuzz $root/watch/fuzz/seeds 30"
    "scpi-interpreter $build/scpi/scpi_fuzz $root/scpi/fuzz/seeds 30"
)

# Each fuzzer is one process on one core: they run side by side, each for its own seconds.
fuzz() { # name, fuzzer, seeds, seconds
    local name=$1 fuzzer=$2 seeds=$3 seconds=$4 work log
    if [ ! -x "$fuzzer" ]; then
        echo "FAIL: fuzz $name: no fuzz target $fuzzer: build the host preset with clang++ installed (scripts/setup.sh installs it)."
        return 1
    fi
    work=$root/build/host/fuzz/$name
    mkdir -p "$work/corpus" "$work/findings"
    log=$work/last-run.log
    # A smaller quarantine than AddressSanitizer's 256 MB keeps a long run within the fuzzer's memory limit.
    if ASAN_OPTIONS=quarantine_size_mb=32 "$fuzzer" -max_total_time="$seconds" -timeout=10 \
        -artifact_prefix="$work/findings/" "$work/corpus" "$seeds" >"$log" 2>&1; then
        sed -n "s/^Done \([0-9]*\) runs in \([0-9]*\) second.*/ok:   fuzz $name: \1 inputs in \2 s, no finding/p" "$log"
    else
        tail -n 30 "$log"
        echo "FAIL: fuzz $name: a finding; the input is in $work/findings/, the whole log in $log"
        return 1
    fi
}

pids=()
for target in "${targets[@]}"; do
    read -r name fuzzer seeds seconds <<<"$target"
    fuzz "$name" "$fuzzer" "$seeds" "${1:-$seconds}" >"$build/fuzz-$name.out" 2>&1 &
    pids+=($!)
done
status=0
for index in "${!pids[@]}"; do
    wait "${pids[$index]}" || status=1
    read -r name _ <<<"${targets[$index]}"
    cat "$build/fuzz-$name.out"
    rm -f "$build/fuzz-$name.out"
done
exit $status
