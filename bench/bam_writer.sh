#!/usr/bin/env bash
# BAM writing with the index built on the fly, against samtools view -b plus
# samtools index, at 1 and 8 threads, on a coordinate-sorted BAM of READS
# (default 2,000,000) synthetic 150-base reads made here.
#
#   bench/bam_writer.sh [READS]
#
# Ours: the whole-file writer (blocks compressed on the pool) and the parallel
# writer (1 Mb shards written on the pool, spliced in order with their index
# data). Peer: samtools view -b -@N -o out in, then samtools index -@N out.
# Prints wall and CPU seconds and peak memory of each side and the ratio
# ours / samtools (wall time: below 1 means faster), and checks that every
# output holds the input's records and answers region queries like samtools'
# own index.
set -euo pipefail
. "$(dirname "$0")/common.sh"
reads=${1:-2000000}
tool="$build/bench/bam_writer_bench"
need_program "$tool" "scripts/build.sh -DTALVOREN_BENCH=ON"
need_command samtools samtools
make_work bam_writer_bench
"$tool" make "$work/in.bam" "$reads"
echo "input: $reads reads, $(( $(stat -c %s "$work/in.bam") / 1048576 )) MB of BAM"

# run LABEL CMD... : times CMD (a shell snippet), prints a line, sets WALL
run() {
    local label=$1
    shift
    timed bash -c "$1"
    printf "  %-34s wall %7.2f s  cpu %7.2f s  peak %6d MB\n" "$label" "$WALL" "$CPU" "$PEAK_MB"
}

want=$(samtools view "$work/in.bam" | md5sum)
regions="chr1:1-100000 chr2:30000000-30500000 chr4:59000000-60000000"
check() {
    local out=$1
    samtools quickcheck "$out" || { echo "$out fails quickcheck" >&2; exit 1; }
    [ "$(samtools view "$out" | md5sum)" = "$want" ] || { echo "$out differs from the input" >&2; exit 1; }
    [ "$(samtools view "$out" $regions | md5sum)" = "$(samtools view "$work/peer.bam" $regions | md5sum)" ] ||
        { echo "$out: region queries differ from samtools' index" >&2; exit 1; }
}

for t in 1 8; do
    echo "$t thread(s):"
    run "samtools view -b -@$t + index" \
        "samtools view -b -@$t -o '$work/peer.bam' '$work/in.bam' && samtools index -@$t '$work/peer.bam'"
    peer=$WALL
    run "ours, whole file" "'$tool' whole '$work/in.bam' '$work/whole.bam' $t"
    whole=$WALL
    run "ours, parallel writer" "'$tool' parallel '$work/in.bam' '$work/parallel.bam' $t"
    par=$WALL
    echo "  ratio ours/samtools: whole file $(ratio "$whole" "$peer"), parallel writer $(ratio "$par" "$peer")"
    check "$work/whole.bam"
    check "$work/parallel.bam"
done
