#!/usr/bin/env bash
# Builds the Debian package of Moltbell and prints its path. Install it with:
#   apt install ./build-package/moltbell_*.deb
# Only the program is built (no tests, no benchmarks), in a folder of its own,
# with the distribution's hardening flags (dpkg-buildflags, see
# cmake/MoltbellPackage.cmake). The test command's tree (build/) makes the
# same package for its checks with CPack.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --package
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLTBELL_TESTS=OFF \
  -DMOLTBELL_BENCH=OFF -DMOLTBELL_HARDENING=ON >/dev/null
cmake --build build-package -j"${JOBS:-2}"
rm -f build-package/moltbell_*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls "$PWD"/build-package/moltbell_*.deb
