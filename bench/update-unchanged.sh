#!/usr/bin/env bash
# Benchmark of an update that changes few files: the package of
# bench/update.sh (SIZE_MIB MiB in FILES files) over an installation of the
# previous version in which UNCHANGED_PERCENT of the files already hold the
# package's bytes; of the others, one in two has the same size and other
# bytes, the rest another size. ROUNDS pairs run in turn, each side over a
# fresh copy of that installation:
#   - the baseline: `curl -o`, `md5sum`, `unzip -q`, then `rsync -rc` into the
#     installation and `sync`: rsync compares every file by content and
#     rewrites only those that differ, the best a plain tool does here;
#   - one whole run of the real `update` executable, timed from outside, with
#     the phases it logs on its own clock.
# For both sides it prints the medians of the phases and of the whole with the
# median of the pairs' ratios, and:
#   - the bytes written to the installation's file system: write_bytes of
#     /proc/<pid>/io, read from this script's own shell before and after each
#     step. The kernel adds a child's counts, with those of the children it
#     reaped, to its parent's when the parent reaps it, so the difference
#     across a command run in the foreground is that command's whole process
#     tree; the pipeline's are summed over its four steps. The kernel counts
#     pages as they become dirty, whoever writes them back, and leaves out
#     tmpfs: the installation is the only folder on a disk, while everything
#     else (the package, its downloads, the unpacked copy, the logs) lives in
#     /dev/shm, so that what is counted is what went into the installation;
#   - the files touched: those of the installation whose inode or modification
#     time changed, and those added or removed, from a listing
#     (`find -printf '%i %T@ %P'`) before and after the step;
#   - how many of the unchanged files kept their inode, and the size of the
#     changed files, against which the bytes written are set.
# Then every round's figures, and what the updater logged of its installation.
#
# usage: bench/update-unchanged.sh [SIZE_MIB] [FILES] [ROUNDS]   (default: 1024 MiB, 2000 files, 5 rounds)
#   UNCHANGED_PERCENT  the files that are the same in both versions (default: 95)
#   INSTALL_ROOT  the disk folder that holds the installation (default: ${TMPDIR:-/tmp})
#   BUILD_DIR     build folder (default: build-bench, configured as Release)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/lib.sh

size_mib=${1:-1024}
files=${2:-2000}
rounds=${3:-5}
unchanged_percent=${UNCHANGED_PERCENT:-95}

scratch_root=/dev/shm
bench_setup update-unchanged update update_translations httpbench
install=$(mktemp -d "${INSTALL_ROOT:-${TMPDIR:-/tmp}}/update-unchanged-install.XXXXXX")
cleanup_paths+=("$install")
[ "$(stat -f -c %T "$install")" != tmpfs ] || { echo "$install is on tmpfs, whose writes the kernel does not count" >&2; exit 1; }

echo "Making a package of $size_mib MiB in $files files, $unchanged_percent% of them unchanged..."
make_package large "$size_mib" "$files" "$unchanged_percent"
changed_files=$(wc -l <"$work/large.changed")
changed_bytes=$( (cd "$work/large" && xargs -r -d '\n' stat -c %s <"$work/large.changed") | awk '{ s += $1 } END { print s + 0 }')
serve_package large
start_display

# listing FILE: the inode, modification time and path of every file of the installation
listing() { find "$install" -type f -printf '%i %T@ %P\n' >"$1"; }

# touched: from the listings before and after a step, "TOUCHED KEPT": the
# files whose inode or time changed, added or removed, and the unchanged
# files of the package that kept their inode
touched() {
    awk 'FILENAME == ARGV[1] { changed[$1] = 1; next }
         FILENAME == ARGV[2] { before[$3] = $1 " " $2; inode[$3] = $1; next }
         {
             after[$3] = $1 " " $2
             if (!($3 in before) || before[$3] != after[$3]) touched++
             if (($3 in inode) && !($3 in changed) && inode[$3] == $1) kept++
         }
         END {
             for (path in before) if (!(path in after)) touched++
             print touched + 0, kept + 0
         }' "$work/large.changed" "$work/before" "$work/after"
}

# rsync_and_sync UNZIPPED: the installing step of the baseline
rsync_and_sync() {
    rsync -rc "$1/" "$install/"
    sync
}

# One line per round in $work/large.rounds:
#   $1-$4    curl, md5sum, unzip, rsync + sync
#   $5-$7    the baseline's bytes written, files touched, unchanged files that kept their inode
#   $8-$13   download, verify, unpack, terminate, install, finish
#   $14      the whole run's seconds
#   $15-$17  the run's bytes written, files touched, unchanged files that kept their inode
for round in $(seq "$rounds"); do
    echo "  round $round of $rounds"
    # Whoever goes first may find the machine in another state: take turns.
    if [ $((round % 2)) -eq 1 ]; then order=(baseline updater); else order=(updater baseline); fi
    for what in "${order[@]}"; do
        fresh_install large
        listing "$work/before"
        case $what in
        baseline)
            run_baseline large rsync_and_sync
            listing "$work/after"
            baseline="${step_seconds[*]} $step_written $(touched)"
            ;;
        updater)
            run_updater large "$bin"
            [ "$(wc -w <<<"$run_phases")" -eq 6 ] || fail_run "the update of large.zip logged no phases"
            listing "$work/after"
            updater="$run_phases $run_seconds $run_written $(touched)"
            echo "Installed the package into $(report_line '\[INFO\] Installed the package into ')" >>"$work/installed.log"
            ;;
        esac
    done
    echo "$baseline $updater" >>"$work/large.rounds"
done

file=$work/large.rounds
echo
echo "large.zip: $size_mib MiB in $files files, $(du -m "$work/serve/large.zip" | cut -f1) MiB as zip, over loopback," \
    "into an installation where $((files - changed_files)) files are unchanged and $changed_files differ" \
    "($(mib "$changed_bytes") MiB in the package); medians of $rounds rounds, ratio: median of the rounds' updater/baseline"
phase_table "$file" "rsync -rc + sync" 8
echo
printf '%-36s %14s %14s\n' "" "rsync pipeline" updater
printf '%-36s %14s %14s\n' "MiB written to the installation's disk" "$(mib "$(figures "$file" '$5' | median)")" \
    "$(mib "$(figures "$file" '$15' | median)")"
printf '%-36s %14s %14s\n' "  as a multiple of the changed files" \
    "$(figures "$file" "\$5 / $changed_bytes" | median | xargs printf '%.2f')" \
    "$(figures "$file" "\$15 / $changed_bytes" | median | xargs printf '%.2f')"
printf '%-36s %14s %14s\n' "files touched" "$(figures "$file" '$6' | median)" "$(figures "$file" '$16' | median)"
printf '%-36s %14s %14s\n' "unchanged files that kept their inode" "$(figures "$file" '$7' | median) of $((files - changed_files))" \
    "$(figures "$file" '$17' | median) of $((files - changed_files))"
echo "rounds (odd ones start with the baseline):"
awk -v changed="$changed_bytes" '{ printf "  %d: curl %s md5sum %s unzip %s rsync+sync %s = %.3f, %.1f MiB written (%.2fx), %d touched, %d kept | download %s verify %s unpack %s terminate %s install %s finish %s, whole %s, %.1f MiB written (%.2fx), %d touched, %d kept | ratio %.2f\n",
    NR, $1, $2, $3, $4, $1 + $2 + $3 + $4, $5 / 1048576, $5 / changed, $6, $7,
    $8, $9, $10, $11, $12, $13, $14, $15 / 1048576, $15 / changed, $16, $17, $14 / ($1 + $2 + $3 + $4) }' "$file"
echo "what the updater logged:"
sed 's/^/  /' "$work/installed.log"
