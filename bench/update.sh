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

source bench/lib.sh

size_mib=${1:-1024}
files=${2:-2000}
rounds=${3:-5}
small_mib=${SMALL_MIB:-288}
small_files=${SMALL_FILES:-20000}

bench_setup update-bench update update_translations httpbench

old_bin=
if [ -n "${BASELINE_REV:-}" ]; then
    echo "Building $BASELINE_REV for comparison..."
    mkdir -p "$work/baseline-src"
    git archive "$BASELINE_REV" | tar -x -C "$work/baseline-src"
    cmake -S "$work/baseline-src" -B "$work/baseline-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_DEVELOPMENT_TOOLS=ON >/dev/null
    cmake --build "$work/baseline-build" --target update update_translations >/dev/null
    old_bin=$work/baseline-build/bin
fi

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

for name in "${packages[@]}" ten; do
    serve_package "$name"
done
start_display

# copy_and_sync UNZIPPED: the installing step of the baseline
copy_and_sync() {
    cp -r "$1/." "$install/"
    sync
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
                fresh_install "$name"
                run_baseline "$name" copy_and_sync
                baseline=${step_seconds[*]}
                ;;
            updater)
                fresh_install "$name"
                run_updater "$name" "$bin"
                [ "$(wc -w <<<"$run_phases")" -eq 6 ] || fail_run "the update of $name.zip logged no phases"
                updater="$run_phases $run_seconds $run_rss_kib"
                ;;
            other)
                if [ -n "$old_bin" ]; then
                    fresh_install "$name"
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
fresh_install ten
run_updater ten "$bin"
ten_rss=$run_rss_kib
for name in "${packages[@]}"; do
    echo "Running the baseline and the updater with $name.zip..."
    bench_package "$name"
done

report() {
    local name=$1 file=$work/$1.rounds
    echo
    echo "$name.zip: ${package_mib[$name]} MiB in ${package_files[$name]} files, $(du -m "$work/serve/$name.zip" | cut -f1) MiB as zip," \
        "over loopback; medians of $rounds rounds, ratio: median of the rounds' updater/baseline"
    phase_table "$file" "cp -r + sync" 5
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
