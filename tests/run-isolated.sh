#!/usr/bin/env bash
# Runs one test program with its own HOME, TMPDIR and XDG folders, so that it
# never touches a real installation, log folder or shared memory segment (Qt
# derives the System V keys from files in TMPDIR). With --gui the test also
# gets an X server of its own. Afterwards the segments and semaphores left
# behind under the private TMPDIR are removed.
#
# usage: run-isolated.sh IPC_CLEANUP [--gui] TEST [ARGS...]
set -u

source "$(dirname "$0")/../scripts/xvfb.sh"

ipc_cleanup=$1
shift
gui=0
if [ "${1:-}" = --gui ]; then
    gui=1
    shift
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/update-test.XXXXXX") || exit 1
export HOME=$root/home
export TMPDIR=$root/tmp
export XDG_DATA_HOME=$HOME/.local/share
export XDG_CONFIG_HOME=$HOME/.config
export XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$root/runtime
mkdir -p "$HOME" "$TMPDIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

xvfb_pid=
finish() {
    "$ipc_cleanup" "$TMPDIR"
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$root"
}
trap finish EXIT

if [ "$gui" = 1 ]; then
    start_xvfb "$root" || exit 1
    export QT_QPA_PLATFORM=xcb
    # Qt WebEngine refuses to start its sandbox as root, and many containers
    # lack what it needs for other users; the tests load only their own pages.
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi

"$@"
