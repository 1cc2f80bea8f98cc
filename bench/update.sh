#!/usr/bin/env bash
# Benchmark of a whole update against the pipeline one would run by hand.
# Two packages (half random, half text, in nested folders) are served from
# loopback servers: a large one of SIZE_MIB MiB in FILES files, and one of many
# small files. For each, ROUNDS pairs run in turn, each side starting from an
# installation that holds the previous version of every file:
#   - the baseline: `curl -o`, `md5sum`, `unzip -q`, then `cp -r` into the
#     installation and `sync`, so that its result is on the disk too, like the
#     updater's; each step is timed;
#   - one whole run of the real `update` executable, timed from outside, with
#     the phases it logs on its own clock.
# Prints for each package the medians of the phases side by side, the median
# of the pairs' ratios and every round's figures; then the updater's peak
# resident memory with a 10 MiB package and with the large one.
#
# usage: bench/update.sh [SIZE_MIB] [FILES] [ROUNDS]   (default: 1024 MiB, 2000 files, 5 rounds)
#   SMALL_MIB, SMALL_FILES  the package of small files (default: 288 MiB in
#                           20000 files); SMALL_FILES=0 leaves it out
#   BUILD_DIR     build folder (default: build-bench, configured as Release)
#   BASELINE_REV  a git revision to compare with, e.g. main~3: its whole
#                 update runs alternate with this build's
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
files=${2:-2000}
rounds=${3:-5}
small_mib=${SMALL_MIB:-288}
small_files=${SMALL_FILES:-20000}
build=${BUILD_DIR:-build-bench}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_DEVELOPMENT_TOOLS=ON >/dev/null
cmake --build "$build" --target update update_translations httpbench >/dev/null
bin=$PWD/$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/update-bench.XXXXXX")
warm=/dev/shm/$(basename "$work").warm
server_pids=()
xvfb_pid=
cleanup() {
    for pid in "${server_pids[@]}" $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work" "$warm"
}
trap cleanup EXIT

old_bin=
if [ -n "${BASELINE_REV:-}" ]; then
    echo "Building $BASELINE_REV for comparison..."
    mkdir -p "$work/baseline-src"
    git archive "$BASELINE_REV" | tar -x -C "$work/baseline-src"
    cmake -S "$work/baseline-src" -B "$work/baseline-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_DEVELOPMENT_TOOLS=ON >/dev/null
    cmake --build "$work/baseline-build" --target update update_translations >/dev/null
    old_bin=$work/baseline-build/bin
fi

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
# median: of the numbers on standard input, one a line
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

declare -A package_mib package_files package_md5 package_url

# make_package NAME SIZE_MIB FILES: the new version in $work/NAME, the previous
# one in $work/NAME.old, and the package $work/serve/NAME.zip
make_package() {
    local name=$1 total=$(($2 * 1024 * 1024)) count=$3
    local tree=$work/$name average=$((total / count))
    # Text that compresses well, as much as the largest file needs.
    yes "Lumacast: a line of text that compresses well" | head -c $((2 * average)) >"$work/text" || true
    for i in $(seq 0 $((count - 1))); do
        local folder=$tree/part$((i % 20))/group$((i % 7))
        local size=$((average / 2 + (i * 7919 % 100) * average / 100))
        [ -d "$folder" ] || mkdir -p "$folder"
        if [ $((i % 2)) -eq 0 ]; then
            head -c "$size" /dev/urandom >"$folder/file$i.bin"
        else
            { echo "file $i"; head -c "$size" "$work/text"; } >"$folder/file$i.txt"
        fi
    done
    # Every file of the previous version differs from its successor, so that
    # an installation left as it was cannot pass for an updated one.
    cp -r "$tree" "$tree.old"
    find "$tree.old" -type f -exec truncate -s -1 {} +
    mkdir -p "$work/serve"
    (cd "$tree" && zip -q -r "$work/serve/$name.zip" .)
    package_mib[$name]=$2
    package_files[$name]=$count
    package_md5[$name]=$(md5sum <"$work/serve/$name.zip" | cut -d' ' -f1)
}

packages=(large)
echo "Making a package of $size_mib MiB in $files files..."
make_package large "$size_mib" "$files"
if [ "$small_files" -gt 0 ]; then
    packages+=(many)
    echo "Making a package of $small_mib MiB in $small_files files..."
    make_package many "$small_mib" "$small_files"
fi
echo "Making a package of 10 MiB for the peak memory..."
make_package ten 10 20

# One loopback server per package; each serves its file under its own name.
for name in "${packages[@]}" ten; do
    "$bin/httpbench" serve "$work/serve/$name.zip" >"$work/$name.server" &
    server_pids+=($!)
    for _ in $(seq 100); do
        package_url[$name]=$(sed -n 's/^url //p' "$work/$name.server")
        [ -n "${package_url[$name]}" ] && break
        sleep 0.1
    done
    [ -n "${package_url[$name]}" ] || { echo "the server of $name.zip did not start" >&2; exit 1; }
done

# The updater ends every process named Lumacast.exe that it can see: in a
# PID namespace of its own it sees only its own, and its shared memory
# segments are its own too.
isolated=(unshare --pid --fork --mount-proc --ipc)
if ! "${isolated[@]}" true 2>/dev/null; then
    echo "note: no private PID namespace here; the updater runs may end other processes named Lumacast.exe" >&2
    isolated=()
fi

# The updater needs a display for its window.
source scripts/xvfb.sh
start_xvfb "$work"
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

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
    rm -rf "$work/install"
    cp -r "$work/$1.old" "$work/install"
    sync
}

# timed SIZE_MIB COMMAND...: runs COMMAND on warm memory, adds its seconds to step_seconds
timed() {
    local mib=$1 start
    shift
    warm_memory "$mib"
    start=$(now)
    "$@"
    step_seconds+=("$(since "$start")")
}

verify_md5() {
    [ "$(md5sum <"$1" | cut -d' ' -f1)" = "$2" ] || { echo "md5sum: $1 has another digest" >&2; exit 1; }
}

install_and_sync() {
    cp -r "$1/." "$2/"
    sync
}

# run_baseline NAME: the pipeline by hand; sets step_seconds to the seconds of
# curl, md5sum, unzip and cp + sync. Nothing is flushed between the steps:
# the final sync writes out all of them, as the updater's flush does.
run_baseline() {
    local name=$1 mib=${package_mib[$1]} base=$work/baseline
    fresh_install "$name"
    mkdir -p "$base"
    step_seconds=()
    timed "$mib" curl -sS -o "$base/$name.zip" "${package_url[$name]}"
    timed "$mib" verify_md5 "$base/$name.zip" "${package_md5[$name]}"
    timed "$mib" unzip -q "$base/$name.zip" -d "$base/unzipped"
    timed "$mib" install_and_sync "$base/unzipped" "$work/install"
    diff -r -q "$work/$name" "$work/install" >/dev/null || { echo "the baseline installed other files than $name.zip holds" >&2; exit 1; }
    rm -rf "$base"
}

# fail_run MESSAGE: ends the benchmark with MESSAGE and the last run's report log
fail_run() {
    echo "$1; its report log:" >&2
    cat "$work"/data/update/log/upgradeReport/*.txt >&2 || true
    exit 1
}

# run_updater NAME BIN: one whole update with the update executable in BIN;
# sets run_seconds, run_rss_kib and run_phases (the seconds of download,
# verify, unpack, terminate, install and finish, as the run logged them;
# empty if it logged none)
run_updater() {
    local name=$1 updater_bin=$2 start status=0 line
    fresh_install "$name"
    # The temporary folder stays: Qt's shared memory keys are files in it,
    # and a new key file could take the inode, and so the key, of one whose
    # segment outlived the last run (where there is no IPC namespace).
    rm -rf "$work/tmp/Lumacast" "$work/data"
    mkdir -p "$work/tmp"
    warm_memory "${package_mib[$name]}"
    start=$(now)
    TMPDIR=$work/tmp XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/tmp \
        timeout 900 "${isolated[@]}" /usr/bin/time -f '%M' -o "$work/update.rss" "$updater_bin/update" \
        --DownloadAddress "${package_url[$name]}" --DownLoadFileMD5 "${package_md5[$name]}" \
        --LumacastUpdatePath "$work/install" --LumacastProgressPath "$work/install/" \
        --LumacastKillTryNum 1 --LumacastKillTryInterval 1 >/dev/null 2>&1 || status=$?
    run_seconds=$(since "$start")
    [ "$status" -ne 124 ] || fail_run "the update of $name.zip by $updater_bin/update did not end within 900 s"
    [ "$status" -eq 0 ] || fail_run "the update of $name.zip by $updater_bin/update ended with $status"
    diff -r -q "$work/$name" "$work/install" >/dev/null || fail_run "the update of $name.zip installed other files than it holds"
    run_rss_kib=$(tail -n 1 "$work/update.rss")
    line=$(grep -h -s '\[INFO\] Update phases: ' "$work"/data/update/log/upgradeReport/*.txt || true)
    run_phases=$(awk -F', ' '{
        for (i = 1; i <= NF; i++) { split($i, part, " "); seconds[part[1]] = part[2] }
        print seconds["download"], seconds["verify"], seconds["unpack"], seconds["terminate"], seconds["install"], seconds["finish"] }' \
        <<<"${line#*Update phases: }")
    rm -rf "$work/tmp/Lumacast"
}

# bench_package NAME: ROUNDS rounds of the baseline, this build's update and,
# with BASELINE_REV, that revision's; one line per round in $work/NAME.rounds:
#   $1-$4    curl, md5sum, unzip, cp + sync
#   $5-$10   download, verify, unpack, terminate, install, finish
#   $11 $12  the whole run's seconds and peak resident KiB
#   $13      the whole run's seconds at BASELINE_REV
bench_package() {
    local name=$1 round order what baseline updater other
    for round in $(seq "$rounds"); do
        echo "  $name.zip, round $round of $rounds"
        # Whoever goes first may find the machine in another state: take turns.
        if [ $((round % 2)) -eq 1 ]; then order=(baseline updater other); else order=(other updater baseline); fi
        other=
        for what in "${order[@]}"; do
            case $what in
            baseline)
                run_baseline "$name"
                baseline=${step_seconds[*]}
                ;;
            updater)
                run_updater "$name" "$bin"
                [ "$(wc -w <<<"$run_phases")" -eq 6 ] || fail_run "the update of $name.zip logged no phases"
                updater="$run_phases $run_seconds $run_rss_kib"
                ;;
            other)
                if [ -n "$old_bin" ]; then
                    run_updater "$name" "$old_bin"
                    other=$run_seconds
                fi
                ;;
            esac
        done
        echo "$baseline $updater $other" >>"$work/$name.rounds"
    done
}

echo "Running the updater once with the 10 MiB package..."
run_updater ten "$bin"
ten_rss=$run_rss_kib
for name in "${packages[@]}"; do
    echo "Running the baseline and the updater with $name.zip..."
    bench_package "$name"
done

# figures FILE EXPRESSION: the awk EXPRESSION over the fields of every round
figures() { awk "{ print $2 }" "$1"; }

# row FILE PHASE BASELINE EXPRESSION UPDATER EXPRESSION: the medians of both
# sides and the median of their rounds' ratios
row() {
    local file=$1 base_expr=$4 ours_expr=$6
    printf '%-9s %-20s %8.3f   %-22s %8.3f %7.2f\n' "$2" "$3" "$(figures "$file" "$base_expr" | median)" \
        "$5" "$(figures "$file" "$ours_expr" | median)" "$(figures "$file" "($ours_expr) / ($base_expr)" | median)"
}

report() {
    local name=$1 file=$work/$1.rounds
    echo
    echo "$name.zip: ${package_mib[$name]} MiB in ${package_files[$name]} files, $(du -m "$work/serve/$name.zip" | cut -f1) MiB as zip," \
        "over loopback; medians of $rounds rounds, ratio: median of the rounds' updater/baseline"
    printf '%-9s %-20s %8s   %-22s %8s %7s\n' phase baseline seconds updater seconds ratio
    row "$file" download "curl -o" '$1' download '$5'
    row "$file" verify md5sum '$2' verify '$6'
    row "$file" unpack "unzip -q" '$3' unpack '$7'
    row "$file" install "cp -r + sync" '$4' "terminate + install" '$8 + $9'
    printf '%-9s %-20s %8s   %-22s %8.3f\n' rest "" "" "finish, start-up, exit" \
        "$(figures "$file" '$11 - ($5 + $6 + $7 + $8 + $9)' | median)"
    row "$file" whole "the four above" '$1 + $2 + $3 + $4' "whole run, wall clock" '$11'
    echo "rounds (odd ones start with the baseline):"
    awk '{ printf "  %d: curl %s md5sum %s unzip %s cp+sync %s = %.3f | download %s verify %s unpack %s terminate %s install %s finish %s, whole %s | ratio %.2f\n",
        NR, $1, $2, $3, $4, $1 + $2 + $3 + $4, $5, $6, $7, $8, $9, $10, $11, $11 / ($1 + $2 + $3 + $4) }' "$file"
    if [ -n "$old_bin" ]; then
        echo "whole run at $BASELINE_REV: $(figures "$file" '$13' | tr '\n' ' ')s; this build's against it," \
            "median of the rounds' ratios: $(printf '%.2f' "$(figures "$file" '$11 / $13' | median)")"
    fi
}

for name in "${packages[@]}"; do
    report "$name"
done
large_rss=$(figures "$work/large.rounds" '$12' | median)
echo
echo "updater peak RSS: $((ten_rss / 1024)) MiB with the 10 MiB package, $((${large_rss%.*} / 1024)) MiB (median) with the $size_mib MiB package:" \
    "$(((${large_rss%.*} - ten_rss) / 1024)) MiB more"
