#!/usr/bin/env bash
# Builds the updater and its tests and runs every test; then builds the tests
# that need no X server once more with AddressSanitizer and
# UndefinedBehaviorSanitizer, in BUILD_DIR-asan, and runs them there; then
# cross-builds the core library and its tests for 32-bit Windows, in
# BUILD_DIR-windows, and runs them under Wine (scripts/test-windows.sh).
# usage: scripts/test.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${1:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_DEVELOPMENT_TOOLS=ON
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

cmake -S . -B "$build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_DEVELOPMENT_TOOLS=ON -DUPDATE_SANITIZE=ON
cmake --build "$build-asan" --target update_nongui_tests
ctest --test-dir "$build-asan" --output-on-failure -j "$(nproc)" -L nongui

scripts/test-windows.sh "$build-windows"
