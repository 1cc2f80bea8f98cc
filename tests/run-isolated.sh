#!/usr/bin/env bash
# Runs one test program with its own HOME, TMPDIR and XDG folders, so that it
# never touches a real installation, log folder or shared memory segment (Qt
# derives the System V keys from files in TMPDIR). With --gui the test also
# gets an X server of its own. With --namespace it runs in PID, IPC and mount
# namespaces of its own, with an empty /run: it sees, and so can end, only
# the processes it started, its shared segments are its own, and so is the
# updater's instance guard, whose key file lies in /run. Afterwards the
# segments and semaphores left behind under the private TMPDIR are removed
# (in a namespace of its own they go with the namespace).
#
# usage: run-isolated.sh IPC_CLEANUP [--gui] [--namespace] TEST [ARGS...]
#        run-isolated.sh --check-namespaces   (succeeds when --namespace works here)
set -u

source "$(dirname "$0")/../scripts/xvfb.sh"

# Prints the unshare options that make the namespaces for this user: none
# for root, a user namespace in which the user is root otherwise.
namespace_options() {
    local options
    for options in "" "--user --map-root-user"; do
        # shellcheck disable=SC2086
        if unshare $options --pid --fork --kill-child --mount-proc --ipc \
            sh -c 'mount -t tmpfs -o mode=755 tmpfs /run' >/dev/null 2>&1; then
            echo "$options"
            return 0
        fi
    done
    return 1
}

if [ "${1:-}" = --check-namespaces ]; then
    namespace_options >/dev/null
    exit
fi

ipc_cleanup=$1
shift
gui=0
namespace=0
while :; do
    case "${1:-}" in
    --gui) gui=1 ;;
    --namespace) namespace=1 ;;
    *) break ;;
    esac
    shift
done

root=$(mktemp -d "${TMPDIR:-/tmp}/update-test.XXXXXX") || exit 1
export HOME=$root/home
export TMPDIR=$root/tmp
export XDG_DATA_HOME=$HOME/.local/share
export XDG_CONFIG_HOME=$HOME/.config
export XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$root/runtime
mkdir -p "$HOME" "$TMPDIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The test programs make the same folders for themselves when run alone.
export UPDATE_TEST_FOLDERS=$root

xvfb_pid=
finish() {
    [ "$namespace" = 1 ] || "$ipc_cleanup" "$TMPDIR"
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

if [ "$namespace" = 0 ]; then
    "$@"
    exit
fi

if ! options=$(namespace_options); then
    echo "run-isolated.sh: this system no longer lets us make PID and IPC namespaces; configure the build again" >&2
    exit 1
fi
# The X server runs outside the IPC namespace, where the test's shared memory
# cannot reach it.
export QT_XCB_NO_MITSHM=1
export UPDATE_TEST_NAMESPACE=1
# The shell stays as the namespace's first process, which collects the
# orphans; when it ends, the kernel ends whatever is left in the namespace.
# shellcheck disable=SC2086
unshare $options --pid --fork --kill-child --mount-proc --ipc \
    bash -c 'mount -t tmpfs -o mode=755 tmpfs /run || exit 1; "$@"; status=$?; exit $status' run-isolated "$@"
