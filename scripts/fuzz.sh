#!/usr/bin/env bash
# Fuzzes the meter's answer parser for SECONDS (default 60), starting from the real captures and from
# what earlier runs found (build/host/fuzz/corpus). Fails on a finding; the input that shows it is kept
# in build/host/fuzz/findings/ and can be run again with: build/host/protocol/answer_parser_fuzz FILE
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
fuzzer=$root/build/host/protocol/answer_parser_fuzz
seeds=$root/build/host/protocol/fuzz-seeds
if [ ! -x "$fuzzer" ]; then
    echo "No fuzz target: build the host preset with clang++ installed (scripts/setup.sh installs it)." >&2
    exit 1
fi
work=$root/build/host/fuzz
mkdir -p "$work/corpus" "$work/findings"
log=$work/last-run.log
# A smaller quarantine than AddressSanitizer's 256 MB keeps a long run within the fuzzer's memory limit.
if ASAN_OPTIONS=quarantine_size_mb=32 "$fuzzer" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$work/findings/" "$work/corpus" "$seeds" >"$log" 2>&1; then
    sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/fuzz parser: \1 inputs in \2 s, no finding/p' "$log"
else
    tail -n 30 "$log" >&2
    echo "fuzz parser: a finding; the input is in $work/findings/, the whole log in $log" >&2
    exit 1
fi
