#!/usr/bin/env bash
# Builds the Debian package of Moltbell from the test command's build tree
# (build/) and prints its path. Install it with: apt install ./build/moltbell_*.deb
# The packaged binaries get the distribution's hardening flags (dpkg-buildflags,
# see cmake/MoltbellPackage.cmake) in that same tree: no second build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DMOLTBELL_WERROR=ON -DMOLTBELL_BENCH=ON -DMOLTBELL_HARDENING=ON >/dev/null
cmake --build build -j"${JOBS:-2}"
(cd build && cpack -G DEB >/dev/null)
ls "$PWD"/build/moltbell_*.deb
