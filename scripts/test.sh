#!/usr/bin/env bash
# Sets up, builds and runs every test: the Release build's suites (unit,
# differential against s51, processor, panel, the standalone application
# end to end) and the ThreadSanitizer build of the audio/message-thread test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"
bash scripts/tsan.sh build-tsan
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600
