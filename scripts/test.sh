#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test: the full suite, the core suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzz target for a short bounded time.
#   scripts/test.sh           everything
#   scripts/test.sh --quick   the full suite only
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

JOBS=${JOBS:-2}
quick=0
[ "${1:-}" = "--quick" ] && quick=1

echo "== Build and run the test suite"
cmake -S . -B build -G Ninja -DMOLTBELL_WERROR=ON -DMOLTBELL_BENCH=ON >/dev/null
cmake --build build -j"$JOBS"
ctest --test-dir build --output-on-failure -j"$JOBS"

if [ $quick -eq 1 ]; then exit 0; fi

echo "== Core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DMOLTBELL_GUI=OFF -DMOLTBELL_SANITIZE=ON -DMOLTBELL_WERROR=ON >/dev/null
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$JOBS" -L core

echo "== Fuzz targets, ${FUZZ_SECONDS:-20} s each"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DMOLTBELL_GUI=OFF -DMOLTBELL_TESTS=OFF \
  -DMOLTBELL_FUZZ=ON -DMOLTBELL_FUZZ_SECONDS="${FUZZ_SECONDS:-20}" >/dev/null
cmake --build build-fuzz -j"$JOBS"
ctest --test-dir build-fuzz --output-on-failure -j"$JOBS" -L fuzz
