#!/usr/bin/env bash
# Takes the README's pictures of the updater's window: runs the demo on a
# virtual X server and keeps its screenshots as docs/window-start.png (5%, the
# explanatory page loaded) and docs/window-download.png (half downloaded).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
DISPLAY= BUILD_DIR=$build scripts/demo.sh
mkdir -p docs
cp "$build/demo/screenshot-start.png" docs/window-start.png
cp "$build/demo/screenshot-download.png" docs/window-download.png
echo "Saved docs/window-start.png and docs/window-download.png"
