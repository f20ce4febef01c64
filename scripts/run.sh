#!/usr/bin/env bash
# Sets up, builds and starts the standalone application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALYXOR_BUILD_APP=ON
cmake --build build --target Calyxor_Standalone --parallel "$(nproc)"
exec build/plugin/Calyxor_artefacts/Release/Standalone/Calyxor "$@"
