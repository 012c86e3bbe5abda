#!/usr/bin/env bash
# Makes the bundled example in ${1:-example/}: a two-contig reference (ref.fa
# with its .fai) and a coordinate-sorted, indexed BAM (reads.bam) of 300
# paired reads drawn from it, with a few mismatches, clips, duplicates and
# unmapped mates. Deterministic: the same files on every run (fixed seed).
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")/.." && pwd)/example}
mkdir -p "$out"
awk -v out="$out" 'BEGIN {
  seed = 20240601
  split("ACGT", base, "")
  lens["ex1"] = 6000; lens["ex2"] = 4000; names[1] = "ex1"; names[2] = "ex2"
  printf "" > (out "/ref.fa")
  for (c = 1; c <= 2; c++) {
    n = names[c]; s = ""
    for (i = 0; i < lens[n]; i++) { seed = (seed * 1103515245 + 12345) % 2147483648; s = s base[int(seed / 65536) % 4 + 1] }
    seq[n] = s
    print ">" n > (out "/ref.fa")
    for (i = 1; i <= length(s); i += 60) print substr(s, i, 60) > (out "/ref.fa")
  }
  print "@HD\tVN:1.6\tSO:unsorted" > (out "/reads.sam")
  for (c = 1; c <= 2; c++) print "@SQ\tSN:" names[c] "\tLN:" lens[names[c]] > (out "/reads.sam")
  print "@RG\tID:rg1\tSM:example\tPL:ILLUMINA" > (out "/reads.sam")
  comp["A"] = "T"; comp["C"] = "G"; comp["G"] = "C"; comp["T"] = "A"
  q = "IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII"
  for (p = 0; p < 150; p++) {
    seed = (seed * 1103515245 + 12345) % 2147483648; c = int(seed / 65536) % 2 + 1; n = names[c]
    seed = (seed * 1103515245 + 12345) % 2147483648; pos1 = int(seed / 65536) % (lens[n] - 400) + 1
    seed = (seed * 1103515245 + 12345) % 2147483648; ins = 200 + int(seed / 65536) % 150
    pos2 = pos1 + ins - 50
    r1 = substr(seq[n], pos1, 50); r2 = substr(seq[n], pos2, 50)
    if (p % 7 == 0) r1 = substr(r1, 1, 24) (substr(r1, 25, 1) == "A" ? "C" : "A") substr(r1, 26)
    cig1 = (p % 11 == 0) ? "5S45M" : "50M"; p1 = (p % 11 == 0) ? pos1 + 5 : pos1
    flag1 = 99; flag2 = 147; mq = 60
    if (p % 13 == 0) { flag1 += 1024; flag2 += 1024 }
    name = sprintf("ex%03d", p)
    if (p % 17 == 0) {
      print name "\t" 73 "\t" n "\t" p1 "\t" mq "\t" cig1 "\t=\t" p1 "\t0\t" r1 "\t" q "\tRG:Z:rg1" > (out "/reads.sam")
      print name "\t" 133 "\t" n "\t" p1 "\t0\t*\t=\t" p1 "\t0\t" r2 "\t" q "\tRG:Z:rg1" > (out "/reads.sam")
      continue
    }
    print name "\t" flag1 "\t" n "\t" p1 "\t" mq "\t" cig1 "\t=\t" pos2 "\t" (pos2 + 50 - p1) "\t" r1 "\t" q "\tRG:Z:rg1" > (out "/reads.sam")
    tl = -(pos2 + 50 - p1)
    print name "\t" flag2 "\t" n "\t" pos2 "\t" mq "\t50M\t=\t" p1 "\t" tl "\t" r2 "\t" q "\tRG:Z:rg1" > (out "/reads.sam")
  }
}'
samtools faidx "$out/ref.fa"
samtools sort --no-PG -o "$out/reads.bam" "$out/reads.sam"
samtools index "$out/reads.bam"
rm -f "$out/reads.sam"
echo "example written to $out"
