# Sourced by the benchmarks of whole updates (bench/update.sh and its kin):
# the build, the scratch folder, the packages with their previous versions and
# loopback servers, the display, and the runs of the update executable. The
# caller has set -euo pipefail and works from the repository's root.

# bench_setup PREFIX TARGET...: installs the dependencies, builds TARGETs in
# BUILD_DIR (default: build-bench, configured as Release) and sets bin; makes
# the scratch folder work under scratch_root (default: ${TMPDIR:-/tmp}) and
# sets install, the installation the runs update, to a folder in it. On exit
# every server and display started through this file is ended, and work and
# the paths in cleanup_paths are removed.
bench_setup() {
    local prefix=$1
    shift
    build=${BUILD_DIR:-build-bench}
    scripts/install-deps.sh
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_DEVELOPMENT_TOOLS=ON >/dev/null
    cmake --build "$build" --target "$@" >/dev/null
    bin=$PWD/$build/bin
    work=$(mktemp -d "${scratch_root:-${TMPDIR:-/tmp}}/$prefix.XXXXXX")
    warm=/dev/shm/$(basename "$work").warm
    install=$work/install
    cleanup_paths=("$work" "$warm")
    xvfb_pid=
    trap bench_cleanup EXIT
}

bench_cleanup() {
    for pid in "${package_server[@]}" $xvfb_pid; do
        stop_process "$pid"
    done
    rm -rf "${cleanup_paths[@]}"
}

# stop_process PID: ends a process this script started, if it still runs
stop_process() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
# median: of the numbers on standard input, one a line
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# figures FILE EXPRESSION: the awk EXPRESSION over the fields of every line of FILE
figures() { awk "{ print $2 }" "$1"; }
# mib BYTES: in MiB, with one decimal
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# row FILE PHASE BASELINE EXPRESSION UPDATER EXPRESSION: the medians of both
# sides over the rounds in FILE and the median of the rounds' ratios
row() {
    local file=$1 base_expr=$4 ours_expr=$6
    printf '%-9s %-20s %8.3f   %-22s %8.3f %7.2f\n' "$2" "$3" "$(figures "$file" "$base_expr" | median)" \
        "$5" "$(figures "$file" "$ours_expr" | median)" "$(figures "$file" "($ours_expr) / ($base_expr)" | median)"
}

# phase_table FILE INSTALL FIRST: the rows of the baseline's four steps ($1 to
# $4 in FILE, the last one INSTALL) beside the phases the updater logged
# (download, verify, unpack, terminate and install from field FIRST on), the
# rest of its run and the whole run (field FIRST + 6)
phase_table() {
    local file=$1 d=\$$3 v=\$$(($3 + 1)) u=\$$(($3 + 2)) t=\$$(($3 + 3)) i=\$$(($3 + 4)) w=\$$(($3 + 6))
    printf '%-9s %-20s %8s   %-22s %8s %7s\n' phase baseline seconds updater seconds ratio
    row "$file" download "curl -o" '$1' download "$d"
    row "$file" verify md5sum '$2' verify "$v"
    row "$file" unpack "unzip -q" '$3' unpack "$u"
    row "$file" install "$2" '$4' "terminate + install" "$t + $i"
    printf '%-9s %-20s %8s   %-22s %8.3f\n' rest "" "" "finish, start-up, exit" \
        "$(figures "$file" "$w - ($d + $v + $u + $t + $i)" | median)"
    row "$file" whole "the four above" '$1 + $2 + $3 + $4' "whole run, wall clock" "$w"
}

declare -A package_mib package_files package_md5 package_url package_server

# change_same_size FILE: gives four bytes in the middle of FILE other values.
# CRC-32 tells apart any two contents that differ only within 32 bits, so the
# change cannot go unseen by a comparison of sizes and CRCs.
change_same_size() {
    local offset=$(($(stat -c %s "$1") / 2)) bytes
    bytes=$(od -An -tu1 -j "$offset" -N 4 "$1" | awk '{ for (i = 1; i <= NF; i++) printf "\\%03o", ($i + 1) % 256 }')
    printf "$bytes" | dd of="$1" bs=1 seek="$offset" conv=notrunc status=none
}

# make_package NAME SIZE_MIB FILES [UNCHANGED_PERCENT]: the new version in
# $work/NAME, the previous one in $work/NAME.old, and the package
# $work/serve/NAME.zip. Without UNCHANGED_PERCENT (or with 0) every file of
# the previous version is one byte shorter than its successor, so that an
# installation left as it was cannot pass for an updated one. With it, that
# share of the files is the same in both versions; of the others, one in two
# has the same size and other bytes, the rest another size. The paths of the
# files that differ go into $work/NAME.changed.
make_package() {
    local name=$1 total=$(($2 * 1024 * 1024)) count=$3 unchanged=${4:-0}
    local tree=$work/$name average=$((total / count)) i path
    # Text that compresses well, as much as the largest file needs.
    yes "Lumacast: a line of text that compresses well" | head -c $((2 * average)) >"$work/text" || true
    : >"$work/$name.changed"
    for i in $(seq 0 $((count - 1))); do
        local folder=part$((i % 20))/group$((i % 7))
        local size=$((average / 2 + (i * 7919 % 100) * average / 100))
        [ -d "$tree/$folder" ] || mkdir -p "$tree/$folder"
        if [ $((i % 2)) -eq 0 ]; then
            path=$folder/file$i.bin
            head -c "$size" /dev/urandom >"$tree/$path"
        else
            path=$folder/file$i.txt
            { echo "file $i"; head -c "$size" "$work/text"; } >"$tree/$path"
        fi
        if [ $((i % 100)) -ge "$unchanged" ]; then
            echo "$path" >>"$work/$name.changed"
        fi
    done
    cp -r "$tree" "$tree.old"
    if [ "$unchanged" -gt 0 ]; then
        awk 'NR % 2 == 1' "$work/$name.changed" >"$work/$name.same-size"
        awk 'NR % 2 == 0' "$work/$name.changed" >"$work/$name.shorter"
        while read -r path; do
            change_same_size "$tree.old/$path"
        done <"$work/$name.same-size"
    else
        cp "$work/$name.changed" "$work/$name.shorter"
    fi
    (cd "$tree.old" && xargs -r -d '\n' truncate -s -1 <"$work/$name.shorter")
    mkdir -p "$work/serve"
    (cd "$tree" && zip -q -r "$work/serve/$name.zip" .)
    package_mib[$name]=$2
    package_files[$name]=$count
    package_md5[$name]=$(md5sum <"$work/serve/$name.zip" | cut -d' ' -f1)
}

# serve_package NAME [CUT]: a loopback server of $work/serve/NAME.zip (see
# httpbench serve) that writes what it answered into $work/NAME.server; sets
# package_url[NAME] and package_server[NAME], its PID
serve_package() {
    local name=$1
    # Emptied here, so that the address read below is never a former server's.
    : >"$work/$name.server"
    "$bin/httpbench" serve "$work/serve/$name.zip" ${2:+"$2"} >"$work/$name.server" &
    package_server[$name]=$!
    package_url[$name]=
    for _ in $(seq 100); do
        package_url[$name]=$(sed -n 's/^url //p' "$work/$name.server")
        [ -n "${package_url[$name]}" ] && return
        sleep 0.1
    done
    echo "the server of $name.zip did not start" >&2
    exit 1
}

# stop_server NAME: ends the server of NAME.zip
stop_server() {
    stop_process "${package_server[$1]}"
    unset 'package_server[$1]'
}

# start_display: an X server for the updater's window, and isolated, the
# command prefix that runs the updater apart from every other process.
start_display() {
    # The updater ends every process named Lumacast.exe that it can see: in a
    # PID namespace of its own it sees only its own, and its shared memory
    # segments are its own too.
    isolated=(unshare --pid --fork --mount-proc --ipc)
    if ! "${isolated[@]}" true 2>/dev/null; then
        echo "note: no private PID namespace here; the updater runs may end other processes named Lumacast.exe" >&2
        isolated=()
    fi
    source scripts/xvfb.sh
    start_xvfb "$work"
    [ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
    return 0
}

# On a virtual machine that hands freed memory back to its host, the first
# touch of a page costs far more than any later one, and whatever needs more
# page cache at once would be charged for it. Touching three times the
# package's size and freeing it right before each timed step makes the steps
# compare on equal terms.
warm_memory() {
    dd if=/dev/zero of="$warm" bs=1M count=$((3 * $1)) status=none 2>/dev/null || true
    rm -f "$warm"
}

# fresh_install NAME: an installation holding the previous version of every
# file, on the disk, so that neither side writes back what the other left
fresh_install() {
    rm -rf "$install"
    cp -r "$work/$1.old" "$install"
    sync
}

# written_bytes: the bytes that this shell and the children it has waited for
# have caused to be written to disk file systems so far. The kernel adds the
# counts of a child to its parent's when the parent reaps it, so the
# difference across a command run in the foreground is that command's, its
# own children included. It counts pages when they become dirty, whoever
# writes them back later; files on tmpfs never count.
written_bytes() { awk '$1 == "write_bytes:" { print $2 }' /proc/$$/io; }

verify_md5() {
    [ "$(md5sum <"$1" | cut -d' ' -f1)" = "$2" ] || { echo "md5sum: $1 has another digest" >&2; exit 1; }
}

# timed SIZE_MIB COMMAND...: runs COMMAND on warm memory, adds its seconds to
# step_seconds and its written_bytes to step_written
timed() {
    local mib=$1 start written_before
    shift
    warm_memory "$mib"
    written_before=$(written_bytes)
    start=$(now)
    "$@"
    step_seconds+=("$(since "$start")")
    step_written=$((step_written + $(written_bytes) - written_before))
}

# run_baseline NAME INSTALL: the pipeline one would run by hand over $install
# as it is: curl, md5sum, unzip, then the command INSTALL with the unpacked
# folder. Sets step_seconds to the seconds of the four, and step_written to
# what they wrote together. Nothing is flushed between the steps: INSTALL
# ends with a sync that writes out all of them, as the updater's flush does.
run_baseline() {
    local name=$1 mib=${package_mib[$1]} base=$work/baseline
    mkdir -p "$base"
    step_seconds=()
    step_written=0
    timed "$mib" curl -sS -o "$base/$name.zip" "${package_url[$name]}"
    timed "$mib" verify_md5 "$base/$name.zip" "${package_md5[$name]}"
    timed "$mib" unzip -q "$base/$name.zip" -d "$base/unzipped"
    timed "$mib" "$2" "$base/unzipped"
    diff -r -q "$work/$name" "$install" >/dev/null || { echo "the baseline installed other files than $name.zip holds" >&2; exit 1; }
    rm -rf "$base"
}

# fail_run MESSAGE: ends the benchmark with MESSAGE and the last run's report log
fail_run() {
    echo "$1; its report log:" >&2
    cat "$work"/data/update/log/upgradeReport/*.txt >&2 || true
    exit 1
}

# report_line PATTERN: the text after PATTERN in the last run's report log
report_line() {
    sed -n "s/.*$1//p" "$work"/data/update/log/upgradeReport/*.txt 2>/dev/null | tail -n 1
}

# launch_updater NAME BIN: one run of the update executable in BIN with the
# package NAME into $install, on warm memory, timed from outside. The package
# folder ($work/tmp/Lumacast) is left as the caller made it; the logs start
# anew. Sets run_status, run_seconds, run_rss_kib, run_written (written_bytes
# across the run) and run_phases (the seconds of download, verify, unpack,
# terminate, install and finish, as the run logged them; empty if it logged
# none).
launch_updater() {
    local name=$1 updater_bin=$2 start written_before
    # The temporary folder stays: Qt's shared memory keys are files in it,
    # and a new key file could take the inode, and so the key, of one whose
    # segment outlived the last run (where there is no IPC namespace).
    rm -rf "$work/data"
    mkdir -p "$work/tmp"
    warm_memory "${package_mib[$name]}"
    run_status=0
    written_before=$(written_bytes)
    start=$(now)
    TMPDIR=$work/tmp XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/data/config XDG_CACHE_HOME=$work/data/cache \
        XDG_RUNTIME_DIR=$work/tmp \
        timeout 900 "${isolated[@]}" /usr/bin/time -f '%M' -o "$work/update.rss" "$updater_bin/update" \
        --DownloadAddress "${package_url[$name]}" --DownLoadFileMD5 "${package_md5[$name]}" \
        --LumacastUpdatePath "$install" --LumacastProgressPath "$install/" \
        --LumacastKillTryNum 1 --LumacastKillTryInterval 1 >/dev/null 2>&1 || run_status=$?
    run_seconds=$(since "$start")
    run_written=$(($(written_bytes) - written_before))
    [ "$run_status" -ne 124 ] || fail_run "the update of $name.zip by $updater_bin/update did not end within 900 s"
    run_rss_kib=$(tail -n 1 "$work/update.rss")
    run_phases=$(awk -F', ' '{
        for (i = 1; i <= NF; i++) { split($i, part, " "); seconds[part[1]] = part[2] }
        print seconds["download"], seconds["verify"], seconds["unpack"], seconds["terminate"], seconds["install"], seconds["finish"] }' \
        <<<"$(report_line '\[INFO\] Update phases: ')")
}

# check_updated NAME BIN: the last run of BIN ended well and installed exactly
# what NAME.zip holds
check_updated() {
    [ "$run_status" -eq 0 ] || fail_run "the update of $1.zip by $2/update ended with $run_status"
    diff -r -q "$work/$1" "$install" >/dev/null || fail_run "the update of $1.zip installed other files than it holds"
}

# run_updater NAME BIN: one whole update with the update executable in BIN
# over $install as it is, with nothing left of an earlier download; sets what
# launch_updater sets
run_updater() {
    rm -rf "$work/tmp/Lumacast"
    launch_updater "$1" "$2"
    check_updated "$1" "$2"
    rm -rf "$work/tmp/Lumacast"
}
