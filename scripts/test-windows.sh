#!/usr/bin/env bash
# Builds the core library and its tests for 32-bit Windows with mingw-w64 and
# runs them under Wine. Brings the toolchain first when it is missing
# (scripts/windows-toolchain.sh; the first time takes about a quarter of an
# hour, later runs reuse it).
# usage: scripts/test-windows.sh [BUILD_DIR]   (default: build-windows)
#   UPDATE_WINDOWS_ARCH=x86_64 builds and runs the 64-bit variant instead.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${UPDATE_WINDOWS_ARCH:-i686}
build=${1:-build-windows}
scripts/windows-toolchain.sh
prefix=$(scripts/windows-toolchain.sh --print-prefix)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake" \
    -DUPDATE_WINDOWS_PREFIX="$prefix" -DUPDATE_UI=OFF -DUPDATE_DEVELOPMENT_TOOLS=ON
cmake --build "$build"

# The Wine prefix is shared by every build folder on this machine: one run
# at a time.
exec 9>"$prefix/wine.lock"
flock 9

# One Wine server for the whole run instead of one per test program; it goes
# when the run ends, whatever way. Wine starts its services and the desktop
# process as children of the first program that needs them, and they would
# hold that test's output open for as long as they live: they are started
# here first, with the output going nowhere.
export WINEPREFIX=$prefix/wine WINEDEBUG=-all
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
"$prefix/bin/run-windows-program" explorer.exe /desktop </dev/null >/dev/null 2>&1 &
"$prefix/bin/run-windows-program" cmd.exe /c exit </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
