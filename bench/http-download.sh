#!/usr/bin/env bash
# Downloads one large file from a loopback HTTP server twice per round: with
# `curl -o` (the baseline) and through the updater's HTTP transport into a
# file. Prints the throughput of both, their ratio, and the peak resident
# memory of both processes; the transport's must stay flat, since a download
# is written to its file as it arrives.
#
# usage: bench/http-download.sh [SIZE_MIB] [ROUNDS]   (default: 1024 MiB, 5 rounds)
#   BUILD_DIR  build folder (default: build-bench, configured as Release)
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
rounds=${2:-5}
build=${BUILD_DIR:-build-bench}

scripts/install-deps.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_DEVELOPMENT_TOOLS=ON >/dev/null
cmake --build "$build" --target httpbench >/dev/null
bench=$build/bin/httpbench

work=$(mktemp -d "${TMPDIR:-/tmp}/http-bench.XXXXXX")
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# The transport's log files go into the scratch folder.
export XDG_DATA_HOME=$work/data

echo "Making a ${size_mib} MiB file of random bytes..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/payload.bin"

"$bench" serve "$work/payload.bin" >"$work/server.out" &
server_pid=$!
url=
for _ in $(seq 100); do
    url=$(sed -n 's/^url //p' "$work/server.out")
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { echo "the server did not start" >&2; exit 1; }

now() { date +%s.%N; }
mib_per_s() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.1f", bytes / 1048576 / s }'; }
bytes=$(stat -c %s "$work/payload.bin")

printf '%-6s %-10s %10s %12s %14s\n' round tool seconds "MiB/s" "peak RSS KiB"
curl_rates=()
ours_rates=()
for round in $(seq "$rounds"); do
    rm -f "$work/curl.bin" "$work/ours.bin"

    # Dirty pages of the previous copy are written out first, so that their
    # write-back does not slow down the next one.
    sync
    start=$(now)
    /usr/bin/time -f '%M' -o "$work/curl.rss" curl -sS -o "$work/curl.bin" "$url"
    curl_s=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
    cmp -s "$work/payload.bin" "$work/curl.bin" || { echo "curl's copy differs" >&2; exit 1; }
    rm -f "$work/curl.bin"

    sync
    start=$(now)
    /usr/bin/time -f '%M' -o "$work/ours.rss" "$bench" download "$url" "$work/ours.bin" >"$work/ours.out"
    ours_s=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
    cmp -s "$work/payload.bin" "$work/ours.bin" || { echo "the transport's copy differs" >&2; exit 1; }
    rm -f "$work/ours.bin"

    curl_rate=$(mib_per_s "$bytes" "$curl_s")
    ours_rate=$(mib_per_s "$bytes" "$ours_s")
    printf '%-6s %-10s %10.3f %12s %14s\n' "$round" curl "$curl_s" "$curl_rate" "$(cat "$work/curl.rss")"
    printf '%-6s %-10s %10.3f %12s %14s\n' "$round" transport "$ours_s" "$ours_rate" "$(cat "$work/ours.rss")"
    curl_rates+=("$curl_rate")
    ours_rates+=("$ours_rate")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
median_curl=$(median "${curl_rates[@]}")
median_ours=$(median "${ours_rates[@]}")
echo
echo "file: ${size_mib} MiB over loopback, median of $rounds rounds (wall time of the whole process)"
echo "curl -o:        $median_curl MiB/s"
echo "HTTP transport: $median_ours MiB/s"
awk -v o="$median_ours" -v c="$median_curl" 'BEGIN { printf "ratio transport/curl: %.2f\n", o / c }'
