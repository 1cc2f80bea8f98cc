#!/usr/bin/env bash
# Runs one test program with its own HOME, TMPDIR and XDG folders, so that it
# never touches a real installation, log folder or shared memory segment (Qt
# derives the System V keys from files in TMPDIR). With --gui the test also
# gets an X server of its own. Afterwards the segments and semaphores left
# behind under the private TMPDIR are removed.
#
# usage: run-isolated.sh IPC_CLEANUP [--gui] TEST [ARGS...]
set -u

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
    # -displayfd lets the server pick a free display itself, which stays
    # race-free when several tests start their servers at once. -noreset
    # keeps the server from restarting, and refusing connections meanwhile,
    # each time its last client has gone, as between two updater runs.
    exec 3<> "$root/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$root/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        display=$(head -n 1 "$root/display" 2>/dev/null)
        [ -n "$display" ] && break
        sleep 0.1
    done
    exec 3>&-
    if [ -z "${display:-}" ]; then
        echo "Xvfb did not start:" >&2
        cat "$root/xvfb.log" >&2
        exit 1
    fi
    export DISPLAY=:$display
    export QT_QPA_PLATFORM=xcb
    # Qt WebEngine refuses to start its sandbox as root, and many containers
    # lack what it needs for other users; the tests load only their own pages.
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi

"$@"
