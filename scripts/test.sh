#!/usr/bin/env bash
# Builds and runs every test: the release preset (with the GPU twins when the
# toolkit is present), then the unit tests under the address and
# undefined-behaviour sanitizers. Benchmarks are built and run briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --packages-only
# Includes that climb against the floor order fail before anything is built.
scripts/check_floors.py

jobs=$(nproc)
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
scripts/bench.sh --brief

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# Parsers of outside input: a bounded libFuzzer run each (clang, sanitizers).
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target zrk_fuzzers
ctest --preset fuzz -j "$jobs"
