#!/usr/bin/env bash
# Installs what is missing, builds Moltbell and starts the widget from its
# program folder (build-run/program), where its settings files live.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOLTBELL_TESTS=OFF >/dev/null
cmake --build build-run -j"${JOBS:-2}"
exec build-run/program/moltbell "$@"
