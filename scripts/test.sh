#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test: the full suite, the whole suite again (GUI included) under
# AddressSanitizer and UndefinedBehaviorSanitizer, the core's tests under
# ThreadSanitizer, and each fuzz target for a short bounded time.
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

echo "== The suite under AddressSanitizer and UndefinedBehaviorSanitizer (leak checking on)"
# One build with the GUI, by clang (it builds instrumented code in half the
# time GCC takes, and brings a second compiler's warnings); optimised lightly
# and with line tables only. The suites that need a real X
# server (label xvfb) and the package check (label package: a package made from
# a sanitizer build depends on the sanitizer runtimes) run in the plain build
# only. Leaks inside Qt and the system libraries are listed in
# tests/sanitizers/lsan.supp.
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DMOLTBELL_SANITIZE=ON -DMOLTBELL_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build build-asan -j"$JOBS"
ctest --test-dir build-asan --output-on-failure -j"$JOBS" -LE "xvfb|package"

echo "== The core's tests under ThreadSanitizer"
# The account engine runs a worker thread per account and cancels sessions
# from another thread: every core test (the engine's, the platform's with the
# cancel token, POP3 against the scriptable server and Dovecot) runs again
# with ThreadSanitizer, which stops a test at its first race. Core only (no
# Qt), by clang and optimised lightly with line tables only, like the pass
# above, to keep it short. Races inside system libraries, never in our code, are listed
# in tests/sanitizers/tsan.supp.
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DMOLTBELL_GUI=OFF -DMOLTBELL_TESTS=ON -DMOLTBELL_BENCH=OFF \
  -DMOLTBELL_TSAN=ON -DMOLTBELL_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build build-tsan -j"$JOBS"
ctest --test-dir build-tsan --output-on-failure -j"$JOBS" -L core

echo "== Fuzz targets, ${FUZZ_SECONDS:-10} s each"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DMOLTBELL_GUI=OFF -DMOLTBELL_TESTS=OFF \
  -DMOLTBELL_FUZZ=ON -DMOLTBELL_FUZZ_SECONDS="${FUZZ_SECONDS:-10}" >/dev/null
cmake --build build-fuzz -j"$JOBS"
ctest --test-dir build-fuzz --output-on-failure -j"$JOBS" -L fuzz
