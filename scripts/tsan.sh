#!/usr/bin/env bash
# Builds the processor and its real-time tests with ThreadSanitizer in
# build-tsan/ (or $1) and runs the concurrency test: audio blocks without
# pause while the message thread rebuilds units, loads images and restores
# states. Exits non-zero on any report.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-tsan}"
bash scripts/setup.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALYXOR_BUILD_APP=ON \
    -DCALYXOR_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$dir" --target plugin_realtime_tests --parallel "$(nproc)"
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
    "$dir/tests/plugin/plugin_realtime_tests" --gtest_filter='Realtime.AudioRunsWhileTheMessageThreadRebuilds'
