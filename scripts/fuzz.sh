#!/usr/bin/env bash
# Fuzzes each parser below in turn for its seconds (or SECONDS each), starting from its seeds and from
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

status=0
for target in "${targets[@]}"; do
    read -r name fuzzer seeds seconds <<<"$target"
    seconds=${1:-$seconds}
    if [ ! -x "$fuzzer" ]; then
        echo "fuzz $name: no fuzz target $fuzzer: build the host preset with clang++ installed (scripts/setup.sh installs it)." >&2
        status=1
        continue
    fi
    work=$root/build/host/fuzz/$name
    mkdir -p "$work/corpus" "$work/findings"
    log=$work/last-run.log
    # A smaller quarantine than AddressSanitizer's 256 MB keeps a long run within the fuzzer's memory limit.
    if ASAN_OPTIONS=quarantine_size_mb=32 "$fuzzer" -max_total_time="$seconds" -timeout=10 \
        -artifact_prefix="$work/findings/" "$work/corpus" "$seeds" >"$log" 2>&1; then
        sed -n "s/^Done \([0-9]*\) runs in \([0-9]*\) second.*/fuzz $name: \1 inputs in \2 s, no finding/p" "$log"
    else
        tail -n 30 "$log" >&2
        echo "fuzz $name: a finding; the input is in $work/findings/, the whole log in $log" >&2
        status=1
    fi
done
exit $status
