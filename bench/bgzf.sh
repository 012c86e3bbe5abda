#!/usr/bin/env bash
# BGZF compression and decompression throughput against bgzip (Debian's tabix
# package) at 1 and 8 threads, on a text file of SIZE_MB (default 256) made here.
#
#   bench/bgzf.sh [SIZE_MB]
#
# Prints wall and CPU seconds, peak memory, MB/s and the ratio ours / bgzip
# (wall time: below 1 means faster), and checks that each output decompresses
# to the input.
set -euo pipefail
. "$(dirname "$0")/common.sh"
size=${1:-256}
tool="$build/bench/bgzf_bench"
need_program "$tool" "scripts/build.sh -DTALVOREN_BENCH=ON"
need_command bgzip tabix
make_work bgzf_bench
"$tool" make "$work/in.txt" "$size"
bytes=$(stat -c %s "$work/in.txt")
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "input: $mb MB of VCF-like text"

# run LABEL OUTFILE CMD... : times CMD, prints a line, sets WALL
run() {
    local label=$1 out=$2
    shift 2
    timed "$@" > "$out"
    printf "  %-28s wall %7.2f s  cpu %7.2f s  peak %6d MB  %8.1f MB/s\n" "$label" "$WALL" "$CPU" "$PEAK_MB" \
        "$(awk -v m="$mb" -v w="$WALL" 'BEGIN { print (w > 0 ? m / w : 0) }')"
}

for t in 1 8; do
    echo "compress, $t thread(s):"
    run "ours" /dev/null "$tool" compress "$work/in.txt" "$work/ours.gz" "$t"; ours=$WALL
    run "bgzip -@$t" "$work/peer.gz" bgzip -@"$t" -c "$work/in.txt"; peer=$WALL
    echo "  ratio ours/bgzip: $(ratio "$ours" "$peer")   sizes: ours $(stat -c %s "$work/ours.gz") bgzip $(stat -c %s "$work/peer.gz")"
    cmp -s "$work/in.txt" <(bgzip -dc "$work/ours.gz") || { echo "ours does not decompress to the input" >&2; exit 1; }
done
for t in 1 8; do
    echo "decompress, bgzip -@$t (ours is single-threaded):"
    run "ours" /dev/null "$tool" decompress "$work/peer.gz" "$work/ours.out"; ours=$WALL
    run "bgzip -d -@$t" "$work/peer.out" bgzip -d -@"$t" -c "$work/peer.gz"; peer=$WALL
    echo "  ratio ours/bgzip: $(ratio "$ours" "$peer")"
    cmp -s "$work/ours.out" "$work/in.txt" || { echo "decompressed data differs" >&2; exit 1; }
done
