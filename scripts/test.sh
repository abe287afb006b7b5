#!/usr/bin/env bash
# Builds and runs every test: the release preset (with the GPU twins when the
# toolkit is present), then the unit tests under the address and
# undefined-behaviour sanitizers, then bounded fuzz runs. Benchmarks are built
# and run briefly. Each build overlaps the tests of the build before it, which
# leave most processors idle in their long tail; no two test suites run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --packages-only
# Includes that climb against the floor order fail before anything is built.
scripts/check_floors.py

jobs=$(nproc)
# A failure ends the builds still running in the background.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
cmake --preset release
cmake --build --preset release -j "$jobs"

cmake --preset asan >/dev/null
log_dir=build/logs
mkdir -p "$log_dir"
cmake --build --preset asan -j "$jobs" >"$log_dir/asan_build.log" 2>&1 &
asan_build=$!
ctest --preset release -j "$jobs"
scripts/bench.sh --brief
if ! wait "$asan_build"; then
  tail -n 200 "$log_dir/asan_build.log"
  echo "asan build failed (whole log: $log_dir/asan_build.log)" >&2
  exit 1
fi
grep "warning:" "$log_dir/asan_build.log" || true
tail -n 1 "$log_dir/asan_build.log"

# Parsers of outside input: a bounded libFuzzer run each (clang, sanitizers).
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target zrk_fuzzers >"$log_dir/fuzz_build.log" 2>&1 &
fuzz_build=$!
ctest --preset asan -j "$jobs"
if ! wait "$fuzz_build"; then
  tail -n 200 "$log_dir/fuzz_build.log"
  echo "fuzz build failed (whole log: $log_dir/fuzz_build.log)" >&2
  exit 1
fi
grep "warning:" "$log_dir/fuzz_build.log" || true
tail -n 1 "$log_dir/fuzz_build.log"
ctest --preset fuzz -j "$jobs"
