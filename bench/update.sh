#!/usr/bin/env bash
# Benchmark of a whole update: a package of about SIZE_MIB MiB in FILES files
# (half random, half text) served from a loopback server. Prints, side by side
# from the same run:
#   - each phase of the baseline pipeline `curl -o`, `md5sum`, `unzip -q` and
#     `cp -r`, and the same phase done by the updater's code;
#   - the whole update run of the real `update` executable, and its peak
#     resident memory with a 10 MiB and with the large package;
#   - the crash-safe copy into the installation against the same copy with
#     every flush to the disk turned off (eatmydata), which is the cost of
#     durability, and against a plain copy (remove each old file, then copy
#     the new one), ROUNDS times each, alternating;
#   - with BASELINE_REV, the copy and the whole update of that git revision
#     too, built from its sources, alternating with this one's.
#
# usage: bench/update.sh [SIZE_MIB] [FILES] [ROUNDS]   (default: 1024 MiB, 2000 files, 3 rounds)
#   BUILD_DIR     build folder (default: build-bench, configured as Release)
#   BASELINE_REV  a git revision to compare with, e.g. main~3
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
files=${2:-2000}
rounds=${3:-3}
build=${BUILD_DIR:-build-bench}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target update update_translations httpbench updatebench >/dev/null
bin=$PWD/$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/update-bench.XXXXXX")
old_bin=
if [ -n "${BASELINE_REV:-}" ]; then
    echo "Building $BASELINE_REV for comparison..."
    mkdir -p "$work/baseline-src"
    git archive "$BASELINE_REV" | tar -x -C "$work/baseline-src"
    cmake -S "$work/baseline-src" -B "$work/baseline-build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$work/baseline-build" --target update update_translations updatebench >/dev/null
    old_bin=$work/baseline-build/bin
fi
server_pid=
small_pid=
xvfb_pid=
cleanup() {
    for pid in $server_pid $small_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# make_package NAME SIZE_MIB FILES: a tree in $work/NAME and its zip $work/serve/NAME.zip
make_package() {
    local name=$1 total=$(($2 * 1024 * 1024)) count=$3
    local tree=$work/$name average=$((total / count))
    for i in $(seq 0 $((count - 1))); do
        local folder=$tree/part$((i % 20))/group$((i % 7))
        local size=$((average / 2 + (i * 7919 % 100) * average / 100))
        mkdir -p "$folder"
        if [ $((i % 2)) -eq 0 ]; then
            head -c "$size" /dev/urandom >"$folder/file$i.bin"
        else
            { echo "file $i"; head -c "$size" "$work/text"; } >"$folder/file$i.txt"
        fi
    done
    mkdir -p "$work/serve"
    (cd "$tree" && zip -q -r "$work/serve/$name.zip" .)
}

echo "Making a package of ${size_mib} MiB in $files files, and one of 10 MiB..."
# Text that compresses well, as much as the largest file needs.
yes "Lumacast: a line of text that compresses well" | head -c $((3 * size_mib * 1024 * 1024 / files + 10 * 1024 * 1024)) >"$work/text" || true
make_package large "$size_mib" "$files"
make_package small 10 20
large_zip=$work/serve/large.zip
echo "  large.zip: $(du -m "$large_zip" | cut -f1) MiB compressed"

# One loopback server per package; each serves its file under its own name.
"$bin/httpbench" serve "$large_zip" >"$work/server.out" &
server_pid=$!
"$bin/httpbench" serve "$work/serve/small.zip" >"$work/small-server.out" &
small_pid=$!
for _ in $(seq 100); do
    grep -q '^url ' "$work/server.out" && grep -q '^url ' "$work/small-server.out" && break
    sleep 0.1
done
url=$(sed -n 's/^url //p' "$work/server.out")
small_url=$(sed -n 's/^url //p' "$work/small-server.out")
[ -n "$url" ] && [ -n "$small_url" ] || { echo "the servers did not start" >&2; exit 1; }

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
# touch of a page costs far more than any later one, and a step that needs
# more page cache at once (the all-or-nothing copy keeps the old files until
# it is done) would be charged for it. Touching that much memory and freeing
# it right before each timed step makes the steps compare on equal terms.
warm_memory() {
    dd if=/dev/zero of=/dev/shm/update-bench-warm bs=1M count=$((3 * size_mib)) status=none 2>/dev/null || true
    rm -f /dev/shm/update-bench-warm
}

# fresh_install NAME: an installation holding an older copy of every file
fresh_install() {
    rm -rf "$work/install"
    cp -r "$work/$1" "$work/install"
    sync
    warm_memory
}

# run_updater NAME URL [BIN]: one whole update with the update executable in
# BIN (default: this build's); sets run_seconds, run_rss_kib, download_seconds
run_updater() {
    local name=$1 package_url=$2 updater_bin=${3:-$bin}
    fresh_install "$name"
    # The temporary folder stays: Qt's shared memory keys are files in it,
    # and a new key file could take the inode, and so the key, of one whose
    # segment outlived the last run (where there is no IPC namespace).
    rm -rf "$work/tmp/Lumacast" "$work/data"
    mkdir -p "$work/tmp"
    local md5
    md5=$(md5sum "$work/serve/$name.zip" | cut -d' ' -f1)
    local start
    start=$(now)
    TMPDIR=$work/tmp XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/tmp \
        timeout 900 "${isolated[@]}" /usr/bin/time -f '%M' -o "$work/update.rss" "$updater_bin/update" \
        --DownloadAddress "$package_url" --DownLoadFileMD5 "$md5" \
        --LumacastUpdatePath "$work/install" --LumacastProgressPath "$work/install/" \
        --LumacastKillTryNum 1 --LumacastKillTryInterval 1 >/dev/null 2>&1 || {
        echo "the update of $name failed:" >&2
        cat "$work"/data/update/log/upgradeReport/*.txt >&2
        exit 1
    }
    run_seconds=$(since "$start")
    run_rss_kib=$(tail -n 1 "$work/update.rss")
    diff -r -q "$work/$name" "$work/install" >/dev/null || { echo "the update of $name installed other files" >&2; exit 1; }
    # The transfer trace stamps the request and its completion.
    local log=$work/data/update/log/docDebug/*.txt
    local sent received
    sent=$(grep -m 1 '\[DEBUG\] send-' $log | cut -c12-23)
    received=$(grep -m 1 '\[DEBUG\] receive-' $log | cut -c12-23)
    download_seconds=$(awk -v a="$sent" -v b="$received" 'BEGIN {
        split(a, x, ":"); split(b, y, ":");
        printf "%.3f", (y[1] * 3600 + y[2] * 60 + y[3]) - (x[1] * 3600 + x[2] * 60 + x[3]) }')
}

echo "Running the baseline pipeline and the updater's steps..."
base=$work/baseline
mkdir -p "$base"
sync; warm_memory; start=$(now); curl -sS -o "$base/large.zip" "$url"; t_curl=$(since "$start")
sync; warm_memory; start=$(now); md5sum "$base/large.zip" >/dev/null; t_md5sum=$(since "$start")
sync; warm_memory; start=$(now); unzip -q "$base/large.zip" -d "$base/unzipped"; t_unzip=$(since "$start")
fresh_install large
start=$(now); cp -r "$base/unzipped/." "$work/install/"; sync; t_cp=$(since "$start")

ours=$work/ours
mkdir -p "$ours"
sync; warm_memory; t_hash=$("$bin/updatebench" md5 "$base/large.zip" | sed -n 's/^seconds //p')
sync; warm_memory; t_extract=$("$bin/updatebench" extract "$base/large.zip" "$ours/unzipped/" | sed -n 's/^seconds //p')

copy_all=()
copy_unflushed=()
copy_plain=()
copy_old=()
for _ in $(seq "$rounds"); do
    fresh_install large
    start=$(now); "$bin/updatebench" copy "$ours/unzipped/" "$work/install/" >/dev/null; sync; copy_all+=("$(since "$start")")
    fresh_install large
    start=$(now); eatmydata "$bin/updatebench" copy "$ours/unzipped/" "$work/install/" >/dev/null; sync; copy_unflushed+=("$(since "$start")")
    fresh_install large
    start=$(now); "$bin/updatebench" plain-copy "$ours/unzipped/" "$work/install/" >/dev/null; sync; copy_plain+=("$(since "$start")")
    if [ -n "$old_bin" ]; then
        fresh_install large
        start=$(now); "$old_bin/updatebench" copy "$ours/unzipped/" "$work/install/" >/dev/null; sync; copy_old+=("$(since "$start")")
    fi
done
t_copy=$(median "${copy_all[@]}")
t_unflushed=$(median "${copy_unflushed[@]}")
t_plain=$(median "${copy_plain[@]}")

echo "Running whole updates with the real executable..."
run_updater small "$small_url"
small_rss=$run_rss_kib
runs=()
runs_old=()
run_pairs=()
for _ in $(seq "$rounds"); do
    run_updater large "$url"
    runs+=("$run_seconds")
    large_rss=$run_rss_kib
    t_transfer=$download_seconds
    if [ -n "$old_bin" ]; then
        run_updater large "$url" "$old_bin"
        runs_old+=("$run_seconds")
        run_pairs+=("$(ratio "${runs[-1]}" "$run_seconds")")
    fi
done
t_run=$(median "${runs[@]}")

t_base_total=$(awk -v a="$t_curl" -v b="$t_md5sum" -v c="$t_unzip" -v d="$t_cp" 'BEGIN { printf "%.3f", a + b + c + d }')
echo
echo "package: $size_mib MiB in $files files, $(du -m "$large_zip" | cut -f1) MiB as zip, over loopback"
printf '%-9s %-20s %9s   %-34s %9s %7s\n' phase baseline seconds "updater" seconds ratio
printf '%-9s %-20s %9s   %-34s %9s %7s\n' download "curl -o" "$t_curl" "HTTP transport (in the update run)" "$t_transfer" "$(ratio "$t_transfer" "$t_curl")"
printf '%-9s %-20s %9s   %-34s %9s %7s\n' verify md5sum "$t_md5sum" calculateFileMd5 "$t_hash" "$(ratio "$t_hash" "$t_md5sum")"
printf '%-9s %-20s %9s   %-34s %9s %7s\n' unpack "unzip -q" "$t_unzip" extractZipFile "$t_extract" "$(ratio "$t_extract" "$t_unzip")"
printf '%-9s %-20s %9s   %-34s %9s %7s\n' install "cp -r" "$t_cp" "copyDirectoryTree (median)" "$t_copy" "$(ratio "$t_copy" "$t_cp")"
printf '%-9s %-20s %9s   %-34s %9s %7s\n' total "the four above" "$t_base_total" "whole update run of update" "$t_run" "$(ratio "$t_run" "$t_base_total")"
echo
echo "crash-safe copy,          median of $rounds: $t_copy s (rounds: ${copy_all[*]})"
echo "the same without flushes, median of $rounds: $t_unflushed s (rounds: ${copy_unflushed[*]}); durability costs $(awk -v a="$t_copy" -v b="$t_unflushed" 'BEGIN { printf "%.3f", a - b }') s"
echo "remove-then-copy,         median of $rounds: $t_plain s (rounds: ${copy_plain[*]}); ratio $(ratio "$t_copy" "$t_plain")"
if [ -n "$old_bin" ]; then
    echo "copy at $BASELINE_REV,  median of $rounds: $(median "${copy_old[@]}") s (rounds: ${copy_old[*]}); ratio $(ratio "$t_copy" "$(median "${copy_old[@]}")")"
    echo "whole update: this build ${runs[*]} s, $BASELINE_REV ${runs_old[*]} s; median of the pairs' ratios $(median "${run_pairs[@]}")"
fi
echo "updater peak RSS: $((small_rss / 1024)) MiB with the 10 MiB package, $((large_rss / 1024)) MiB with the $size_mib MiB package"
