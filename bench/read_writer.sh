#!/usr/bin/env bash
# ReadWriter against `samtools view -b -@N` + `samtools index` at 1 and 8 threads.
#
#   bench/read_writer.sh [BAM]
#
# Without BAM, makes a coordinate-sorted, indexed BAM of READS (default
# 2,400,000) 100-base reads over two 60 Mb contigs, plus reads without
# coordinate, in a temporary directory. Ours: `driver -t N -i BAM --algo
# ReadWriter out.bam` (the output with its index); samtools: `view -b -@N`
# then `index -@N` of the copy. Prints wall and CPU seconds and peak memory of
# both, the ratio ours / samtools (wall time: below 1 means faster), and
# checks that both outputs hold the same records.
#
# Needs only the driver (scripts/build.sh); no benchmark program.
set -euo pipefail
. "$(dirname "$0")/common.sh"
driver="$build/variant/src/driver/driver"
need_program "$driver" "scripts/build.sh"
need_command samtools samtools
make_work read_writer_bench

bam=${1:-}
if [ -z "$bam" ]; then
    bam="$work/in.bam"
    make_reads_bam "$bam" "${READS:-2400000}" 11 49
fi
need_index "$bam"
echo "input: $bam ($(stat -c %s "$bam") bytes, $(samtools idxstats "$bam" | awk '{ n += $3 + $4 } END { print n }') reads)"

# run LABEL CMD... : times CMD, prints a line, sets WALL
run() {
    local label=$1
    shift
    timed "$@" 2> "$work/log" || { cat "$work/log" >&2; exit 1; }
    printf "  %-38s wall %7.2f s  cpu %7.2f s  peak %6d MB\n" "$label" "$WALL" "$CPU" "$PEAK_MB"
}

for t in 1 8; do
    echo "$t thread(s):"
    rm -f "$work/ours.bam" "$work/ours.bam.bai" "$work/peer.bam" "$work/peer.bam.bai"
    run "driver -t $t --algo ReadWriter" "$driver" -t "$t" -i "$bam" --algo ReadWriter "$work/ours.bam"; ours=$WALL
    run "samtools view -b -@$t + index -@$t" sh -c \
        "samtools view -b -@$t --no-PG -o '$work/peer.bam' '$bam' && samtools index -@$t '$work/peer.bam'"; peer=$WALL
    echo "  ratio ours/samtools: $(ratio "$ours" "$peer")"
    cmp -s <(samtools view -@4 "$work/ours.bam" | md5sum) <(samtools view -@4 "$work/peer.bam" | md5sum) ||
        { echo "outputs differ" >&2; exit 1; }
done
