#!/usr/bin/env bash
# Runs every benchmark program of the release build. --brief runs each case
# just long enough to show that it works (CI), and sets ZRK_BENCH_BRIEF=1 for
# the programs that then register a smaller matrix; its timings mean nothing,
# so the programs run side by side, each into its own log, printed in order.
# Without it, full measurements, one program at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--brief" ]; then
  for b in build/release/bin/*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_min_time=0.5
  done
  exit 0
fi

export ZRK_BENCH_BRIEF=1
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
names=()
for b in build/release/bin/*_bench; do
  [ -x "$b" ] || continue
  n=$(basename "$b")
  "$b" --benchmark_min_time=0.01 >"$logs/$n.log" 2>&1 &
  pids+=("$!")
  names+=("$n")
done
failed=0
for i in "${!pids[@]}"; do
  echo "== ${names[$i]}"
  if ! wait "${pids[$i]}"; then
    failed=1
    echo "** ${names[$i]} failed" >&2
  fi
  cat "$logs/${names[$i]}.log"
done
exit "$failed"
