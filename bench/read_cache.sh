#!/usr/bin/env bash
# Region read cache throughput against `samtools view -c` at 1 and 8 threads.
#
#   bench/read_cache.sh [BAM]
#
# Without BAM, makes a coordinate-sorted BAM of READS (default 2,400,000)
# 100-base reads over two 60 Mb contigs in a temporary directory. Ours walks
# every read through the cache in 10 kb windows, shard by shard on N threads
# (each with its own clone of the cache), then the reads without coordinate;
# samtools counts the same file with N threads. Prints wall and CPU seconds,
# peak memory and the ratio ours / samtools (wall time: below 1 means faster),
# and checks that both count the same reads.
#
# Needs a build with the benchmark programs: scripts/build.sh -DTALVOREN_BENCH=ON
set -euo pipefail
. "$(dirname "$0")/common.sh"
tool="$build/bench/read_cache_bench"
need_program "$tool" "scripts/build.sh -DTALVOREN_BENCH=ON"
need_command samtools samtools
make_work read_cache_bench

bam=${1:-}
if [ -z "$bam" ]; then
    bam="$work/in.bam"
    # Reads start about 50 bases apart on average: they cover the whole contig.
    make_reads_bam "$bam" "${READS:-2400000}" 7 99
fi
need_index "$bam"
echo "input: $bam ($(stat -c %s "$bam") bytes)"

# run LABEL OUTFILE CMD... : times CMD, prints a line, sets WALL
run() {
    local label=$1 out=$2
    shift 2
    timed "$@" > "$out"
    printf "  %-26s wall %7.2f s  cpu %7.2f s  peak %6d MB  reads %s\n" "$label" "$WALL" "$CPU" "$PEAK_MB" "$(cat "$out")"
}

for t in 1 8; do
    echo "$t thread(s):"
    run "ours (10 kb windows)" "$work/ours.txt" "$tool" "$bam" "$t" 10000; ours=$WALL
    run "samtools view -c -@$t" "$work/peer.txt" samtools view -c -@"$t" "$bam"; peer=$WALL
    echo "  ratio ours/samtools: $(ratio "$ours" "$peer")"
    cmp -s "$work/ours.txt" "$work/peer.txt" || { echo "read counts differ" >&2; exit 1; }
done
