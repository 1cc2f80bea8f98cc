# Sourced by scripts that need an X server of their own.
#
# start_xvfb FOLDER: starts Xvfb, sets xvfb_pid and exports DISPLAY; returns 1
# (with the server's messages on standard error) when it does not start.
# -displayfd lets the server pick a free display itself, which stays race-free
# when several servers start at once. -noreset keeps it from restarting, and
# refusing connections meanwhile, each time its last client has gone.
start_xvfb() {
    local folder=$1 display=
    exec 3<>"$folder/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$folder/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        display=$(head -n 1 "$folder/display" 2>/dev/null)
        [ -n "$display" ] && break
        sleep 0.1
    done
    exec 3>&-
    if [ -z "$display" ]; then
        echo "Xvfb did not start:" >&2
        cat "$folder/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=:$display
}
