#!/usr/bin/env bash
# Installs what is missing, builds, makes the example (a small reference and a
# paired BAM, under the build tree), and runs the driver on it once: its reads
# are copied into a new coordinate-sorted, indexed BAM and the six per-read
# metrics are computed in the same pass; then prints what came out.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
driver="$build/variant/src/driver/driver"
example="$build/example"
"$top/scripts/make-example.sh" "$example"
cd "$example"
rm -f out.bam out.bam.bai
"$driver" -t 2 -r ref.fa -i reads.bam --algo ReadWriter out.bam \
    --algo AlignmentStat aln.txt --algo MeanQualityByCycle mq.txt \
    --algo QualDistribution qd.txt --algo InsertSizeMetricAlgo is.txt \
    --algo QualityYield qy.txt --algo BaseDistributionByCycle bd.txt
echo
echo "out.bam: $(samtools view -c out.bam) reads ($(samtools view -c reads.bam) in reads.bam)"
echo "reads per contig (name, length, mapped, unmapped):"
samtools idxstats out.bam
echo
echo "alignment summary (aln.txt):"
grep -v '^#' aln.txt | head -5
