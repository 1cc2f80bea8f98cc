#!/usr/bin/env bash
# Builds the updater and runs one real update, end to end: a loopback server
# serves a sample package and a page explaining it, a sample installation has
# its client ("Lumacast.exe") running, and the real updater, in its window,
# downloads, checks, installs and restarts the client. Without a display the
# window is shown on a virtual X server and the screenshots show it.
#
# Note: like the real updater, the demo ends every process named Lumacast.exe.
#
# usage: scripts/demo.sh   (BUILD_DIR=build by default; the files go to BUILD_DIR/demo)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_DEVELOPMENT_TOOLS=ON >/dev/null
cmake --build "$build" --target update-demo

# Qt WebEngine refuses to run its sandbox as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$PWD/$build/runtime
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi

demo=("$build/bin/update-demo" --folder "$build/demo" --screenshots)
if [ -n "${DISPLAY:-}" ]; then
    "${demo[@]}"
else
    echo "(no display: the window is shown on a virtual X server)"
    xvfb-run -a -s "-screen 0 1280x1024x24" "${demo[@]}"
fi
