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
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
driver="$build/variant/src/driver/driver"
[ -x "$driver" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools not found (apt-get install samtools)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/read_writer_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

bam=${1:-}
if [ -z "$bam" ]; then
    reads=${READS:-2400000}
    bam="$work/in.bam"
    echo "making $reads reads ..."
    awk -v n="$reads" 'BEGIN {
        srand(11)
        printf "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:60000000\n@SQ\tSN:chr2\tLN:60000000\n"
        printf "@RG\tID:g1\tSM:s1\tPL:ILLUMINA\n"
        for (k = 0; k < 16; k++) { s = ""; for (i = 0; i < 100; i++) s = s substr("ACGT", int(rand() * 4) + 1, 1); seqs[k] = s }
        for (k = 0; k < 4; k++) { q = ""; for (i = 0; i < 100; i++) q = q sprintf("%c", 48 + int(rand() * 26)); quals[k] = q }
        cig[0] = "100M"; cig[1] = "100M"; cig[2] = "20S80M"; cig[3] = "50M2D50M"; cig[4] = "60M3I37M"; cig[5] = "90M10S"
        per = int(n / 2)
        for (c = 1; c <= 2; c++) {
            pos = 1
            for (i = 0; i < per; i++) {
                pos += int(rand() * 49)
                flag = (rand() < 0.5 ? 16 : 0) + 1 + (rand() < 0.5 ? 64 : 128) + (rand() < 0.05 ? 1024 : 0)
                mpos = pos + int(rand() * 400)
                printf "r%d_%d\t%d\tchr%d\t%d\t%d\t%s\t=\t%d\t%d\t%s\t%s\tRG:Z:g1\tNM:i:%d\n", c, i, flag, c, pos,
                    int(rand() * 61), cig[int(rand() * 6)], mpos, mpos - pos + 100, seqs[int(rand() * 16)],
                    quals[int(rand() * 4)], int(rand() * 4)
            }
        }
        for (i = 0; i < 20000; i++) printf "u%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:g1\n", i, seqs[i % 16], quals[i % 4]
    }' | samtools view -b -@8 --no-PG -o "$bam" -
    samtools index -@8 "$bam"
fi
[ -f "$bam.bai" ] || [ -f "${bam%.bam}.bai" ] || { echo "$bam has no index" >&2; exit 1; }
echo "input: $bam ($(stat -c %s "$bam") bytes, $(samtools idxstats "$bam" | awk '{ n += $3 + $4 } END { print n }') reads)"

# run LABEL CMD... : times CMD, prints a line, sets WALL
run() {
    local label=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" 2> "$work/log" || { cat "$work/log" >&2; exit 1; }
    read -r WALL user sys rss < <(tail -n 1 "$work/time")
    printf "  %-38s wall %7.2f s  cpu %7.2f s  peak %6d MB\n" "$label" "$WALL" \
        "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" $((rss / 1024))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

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
