#!/usr/bin/env bash
# The six per-read metrics in one pass against `samtools stats -@N` (the
# nearest single-pass peer) at 1 and 8 threads.
#
#   bench/metrics.sh [REF BAM]
#
# Without inputs, makes a reference of two 30 Mb contigs and a coordinate-
# sorted BAM of READS (default 2,400,000) 100-base paired reads over it in a
# temporary directory. Prints wall and CPU seconds, peak memory and the ratio
# ours / samtools (wall time: below 1 means faster), and checks that both count
# the same reads.
#
# Needs a build with -DTALVOREN_BENCH=ON:
#   BUILD_TYPE=Release scripts/build.sh -DTALVOREN_BENCH=ON
set -euo pipefail
. "$(dirname "$0")/common.sh"
tool="$build/bench/metrics_bench"
need_program "$tool" "scripts/build.sh -DTALVOREN_BENCH=ON"
need_command samtools samtools
make_work metrics_bench

ref=${1:-}
bam=${2:-}
if [ -z "$bam" ]; then
    reads=${READS:-2400000}
    ref="$work/ref.fa"
    bam="$work/in.bam"
    echo "making a 60 Mb reference and $reads reads ..."
    awk 'BEGIN {
        srand(3)
        for (c = 1; c <= 2; c++) {
            printf ">chr%d\n", c
            for (l = 0; l < 500000; l++) {
                s = ""; for (i = 0; i < 60; i++) s = s substr("ACGT", int(rand() * 4) + 1, 1); print s
            }
        }
    }' > "$ref"
    samtools faidx "$ref"
    awk -v n="$reads" -v ref="$ref" '
        # 100 bases of contig c from 1-based pos, read from its 60-base lines.
        function bases(c, pos,    l) {
            l = int((pos - 1) / 60)
            return substr(L[c, l] L[c, l + 1] L[c, l + 2], (pos - 1) % 60 + 1, 100)
        }
        BEGIN {
        srand(7)
        while ((getline line < ref) > 0) { if (line ~ /^>/) { c++; k = 0; continue } L[c, k++] = line }
        printf "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:30000000\n@SQ\tSN:chr2\tLN:30000000\n"
        printf "@RG\tID:g1\tSM:s1\tPL:ILLUMINA\n"
        for (k = 0; k < 4; k++) { q = ""; for (i = 0; i < 100; i++) q = q sprintf("%c", 35 + int(rand() * 39)); quals[k] = q }
        per = int(n / 2)
        for (c = 1; c <= 2; c++) {
            pos = 1
            for (i = 0; i < per; i++) {
                pos += int(rand() * 24)
                s = bases(c, pos)
                if (rand() < 0.3) s = substr(s, 1, 40) substr("ACGT", int(rand() * 4) + 1, 1) substr(s, 42)
                isz = 200 + int(rand() * 300)
                if (rand() < 0.5) { flag = 99; mpos = pos + isz - 100; tl = isz }
                else { flag = 147; mpos = pos - isz + 100; if (mpos < 1) mpos = 1; tl = -isz }
                printf "r%d_%d\t%d\tchr%d\t%d\t60\t100M\t=\t%d\t%d\t%s\t%s\tRG:Z:g1\tMQ:i:60\n", c, i, flag, c, pos,
                    mpos, tl, s, quals[int(rand() * 4)]
            }
        }
        for (i = 0; i < 20000; i++) printf "u%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:g1\n", i, bases(1, 1000 + i), quals[i % 4]
    }' | samtools view -b -@8 --no-PG -o "$bam" -
    samtools index -@8 "$bam"
fi
echo "input: $bam ($(stat -c %s "$bam") bytes), reference $ref"

# run LABEL CMD... : times CMD (its output to $work/stdout), prints a line, sets WALL
run() {
    local label=$1
    shift
    timed "$@" > "$work/stdout"
    printf "  %-28s wall %7.2f s  cpu %7.2f s  peak %6d MB\n" "$label" "$WALL" "$CPU" "$PEAK_MB"
}

for t in 1 8; do
    echo "$t thread(s):"
    mkdir -p "$work/out$t"
    run "ours (six metrics)" "$tool" "$ref" "$bam" "$t" "$work/out$t"; ours=$WALL
    run "samtools stats -@$t" samtools stats -@"$t" -r "$ref" "$bam"; peer=$WALL
    echo "  ratio ours/samtools: $(ratio "$ours" "$peer")"
    ours_reads=$(awk 'NR == 3 { print $1 }' "$work/out$t/QualityYield.txt")
    peer_reads=$(awk -F'\t' '$1 == "SN" && $2 == "raw total sequences:" { print $3 }' "$work/stdout")
    [ "$ours_reads" = "$peer_reads" ] || { echo "read counts differ: $ours_reads vs $peer_reads" >&2; exit 1; }
done
for f in "$work"/out1/*.txt; do
    cmp -s <(tail -n +2 "$f") <(tail -n +2 "$work/out8/$(basename "$f")") || { echo "$(basename "$f") differs between 1 and 8 threads" >&2; exit 1; }
done
