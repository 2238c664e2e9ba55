#!/usr/bin/env bash
# Installs what building and running need (not the test tools), builds
# Moltbell and starts the widget from its program folder (build-run/program),
# where its settings files live. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --run
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOLTBELL_TESTS=OFF -DMOLTBELL_BENCH=OFF >/dev/null
cmake --build build-run -j"${JOBS:-2}"
exec build-run/program/moltbell "$@"
