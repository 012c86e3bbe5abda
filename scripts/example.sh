#!/usr/bin/env bash
# Installs what is missing, builds, makes the example (a small reference and a
# paired BAM, under the build tree) and copies its reads through the driver
# into a new coordinate-sorted, indexed BAM; then prints what that BAM holds.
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
"$driver" -t 2 -r ref.fa -i reads.bam --algo ReadWriter out.bam
echo
echo "out.bam: $(samtools view -c out.bam) reads ($(samtools view -c reads.bam) in reads.bam)"
echo "reads per contig (name, length, mapped, unmapped):"
samtools idxstats out.bam
