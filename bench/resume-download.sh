#!/usr/bin/env bash
# Benchmark of a download that is cut short and then resumed, with the
# package of bench/update.sh (SIZE_MIB MiB in FILES files). Its loopback
# servers behave as a static file server does: they send an ETag and, for
# "Range: bytes=N-" with a matching If-Range, only the rest of the file. Each
# of ROUNDS rounds runs the real `update` executable three times, each over a
# fresh installation of the previous version:
#   - cut: a new server ends the connection after CUT_PERCENT of the
#     package's bytes, in its first answer; the run fails, its error box is closed
#     as a user would, with Return. It leaves the part it has as
#     <package>.partial in its temporary folder;
#   - resumed: the next run for the same address and digest, against the same
#     server, which now sends all that is asked for;
#   - fresh, the baseline: a run with nothing left of an earlier download,
#     against a server of its own.
# The fresh run comes first in odd rounds and last in even ones. What a run
# fetched is counted by the server: the body bytes of every answer it ended
# during that run (httpbench serve). Prints the medians of the bytes fetched,
# as a share of the package, and of the seconds of the download phase and of
# the whole run, resumed beside fresh, with the median of the rounds' ratios;
# then every round's figures.
#
# usage: bench/resume-download.sh [SIZE_MIB] [FILES] [ROUNDS]   (default: 1024 MiB, 2000 files, 3 rounds)
#   CUT_PERCENT  where the first answer is cut (default: 90)
#   BUILD_DIR    build folder (default: build-bench, configured as Release)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/lib.sh

size_mib=${1:-1024}
files=${2:-2000}
rounds=${3:-3}
cut_percent=${CUT_PERCENT:-90}

bench_setup resume-download update update_translations httpbench

echo "Making a package of $size_mib MiB in $files files..."
make_package large "$size_mib" "$files"
package_bytes=$(stat -c %s "$work/serve/large.zip")
cut_bytes=$((package_bytes * cut_percent / 100))
start_display

# count_served: sets served_bytes to the body bytes of the answers that the
# server of large.zip has ended since it wrote its line number served_lines,
# and moves that mark on
count_served() {
    served_bytes=$(awk -v from="$served_lines" 'NR > from && $1 == "answer" { s += $4 } END { print s + 0 }' "$work/large.server")
    served_lines=$(wc -l <"$work/large.server")
}

# close_error_box: closes the updater's error box as a user would, with
# Return, once it shows, and again while it stays; ends when $work/run.ended
# appears, or after as long as a run may take
close_error_box() {
    local box
    for _ in $(seq 9000); do
        [ -e "$work/run.ended" ] && return
        box=$(xdotool search --onlyvisible --name '^(Error|错误)$' 2>/dev/null | head -n 1 || true)
        if [ -n "$box" ]; then
            xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
        fi
        sleep 0.1
    done
}

# cut_run: the run whose download the server cuts; sets partial_bytes, the
# size of the part it kept
cut_run() {
    local closer partial=$work/tmp/Lumacast/large.zip.partial
    fresh_install large
    rm -rf "$work/tmp/Lumacast" "$work/run.ended"
    close_error_box &
    closer=$!
    launch_updater large "$bin"
    touch "$work/run.ended"
    wait "$closer"
    [ "$run_status" -eq 255 ] || fail_run "the run cut at $cut_bytes bytes ended with $run_status, not -1"
    [ -f "$partial" ] || fail_run "the run cut at $cut_bytes bytes left no $partial"
    partial_bytes=$(stat -c %s "$partial")
}

# One line per round in $work/large.rounds:
#   $1 $2    the cut run's bytes fetched, and the size of the part it kept
#   $3-$5    the resumed run's bytes fetched, download phase and whole run seconds
#   $6-$8    the same of the fresh run
# The cut applies to a server's first answer: the cut and the resumed run
# share a server of their own, and the fresh run has another.
for round in $(seq "$rounds"); do
    echo "  round $round of $rounds"
    if [ $((round % 2)) -eq 1 ]; then order=(fresh cut resumed); else order=(cut resumed fresh); fi
    for what in "${order[@]}"; do
        case $what in
        cut)
            serve_package large "$cut_bytes"
            served_lines=0
            cut_run
            count_served
            cut="$served_bytes $partial_bytes"
            ;;
        resumed)
            fresh_install large
            launch_updater large "$bin"
            check_updated large "$bin"
            [ -n "$(report_line '\[INFO\] Continuing the download of ')" ] || fail_run "the resumed run did not continue the download"
            count_served
            resumed="$served_bytes ${run_phases%% *} $run_seconds"
            rm -rf "$work/tmp/Lumacast"
            stop_server large
            ;;
        fresh)
            serve_package large
            served_lines=0
            fresh_install large
            run_updater large "$bin"
            count_served
            fresh="$served_bytes ${run_phases%% *} $run_seconds"
            stop_server large
            ;;
        esac
        [ "$what" = cut ] || [ "$(wc -w <<<"$run_phases")" -eq 6 ] || fail_run "the $what run logged no phases"
    done
    echo "$cut $resumed $fresh" >>"$work/large.rounds"
done

file=$work/large.rounds
echo
echo "large.zip: $size_mib MiB in $files files, $(mib "$package_bytes") MiB ($package_bytes bytes) as zip, over loopback," \
    "the first answer cut after $cut_percent% ($cut_bytes bytes); medians of $rounds rounds, ratio: median of the rounds' resumed/fresh"
printf '%-28s %14s %14s %7s\n' "" "fresh run" "resumed run" ratio
printf '%-28s %14s %14s %7.3f\n' "MiB fetched" "$(mib "$(figures "$file" '$6' | median)")" \
    "$(mib "$(figures "$file" '$3' | median)")" "$(figures "$file" '$3 / $6' | median)"
printf '%-28s %14.3f %14.3f\n' "  as a share of the package" "$(figures "$file" "\$6 / $package_bytes" | median)" \
    "$(figures "$file" "\$3 / $package_bytes" | median)"
printf '%-28s %14.3f %14.3f %7.2f\n' "download phase, seconds" "$(figures "$file" '$7' | median)" \
    "$(figures "$file" '$4' | median)" "$(figures "$file" '$4 / $7' | median)"
printf '%-28s %14.3f %14.3f %7.2f\n' "whole run, seconds" "$(figures "$file" '$8' | median)" \
    "$(figures "$file" '$5' | median)" "$(figures "$file" '$5 / $8' | median)"
echo "rounds (odd ones start with the fresh run):"
awk -v package="$package_bytes" '{ printf "  %d: cut run fetched %d, kept %d (%.3f) | resumed fetched %d (%.3f), download %s, whole %s | fresh fetched %d (%.3f), download %s, whole %s\n",
    NR, $1, $2, $2 / package, $3, $3 / package, $4, $5, $6, $6 / package, $7, $8 }' "$file"
