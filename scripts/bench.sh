#!/usr/bin/env bash
# Runs every benchmark program of the release build. --brief runs each case
# just long enough to show that it works (CI), and sets ZRK_BENCH_BRIEF=1 for
# the programs that then register a smaller matrix; without it, full measurements.
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=0.5
if [ "${1:-}" = "--brief" ]; then
  min_time=0.01
  export ZRK_BENCH_BRIEF=1
fi
for b in build/release/bin/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time="$min_time"
done
