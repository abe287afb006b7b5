#!/usr/bin/env bash
# Runs every benchmark program of the release build. --brief runs each case
# just long enough to show that it works (CI); without it, full measurements.
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=0.5
[ "${1:-}" = "--brief" ] && min_time=0.01
for b in build/release/bin/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time="$min_time"
done
