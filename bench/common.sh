# Shared by the benchmark scripts, which source it after `set -euo pipefail`:
#   . "$(dirname "$0")/common.sh"
# Sets `top` (the source tree) and `build` (BUILD_DIR, else top/build).
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$top/build}

# need_program PATH HOW: exits unless PATH is an executable; HOW says how to build it.
need_program() {
    [ -x "$1" ] || { echo "build first: $2" >&2; exit 1; }
}

# need_command NAME PACKAGE: exits unless NAME is on the PATH.
need_command() {
    command -v "$1" >/dev/null || { echo "$1 not found (apt-get install $2)" >&2; exit 1; }
}

# make_work NAME: sets `work` to a new temporary directory, removed on exit.
make_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
}

# make_reads_bam BAM READS SEED STEP: writes a coordinate-sorted BAM with its
# index: READS 100-base reads over two 60 Mb contigs (each starting 0 to
# STEP - 1 bases after the one before; the random sequence depends on SEED),
# then 20,000 reads without coordinate.
make_reads_bam() {
    local bam=$1 reads=$2 seed=$3 step=$4
    echo "making $reads reads ..."
    awk -v n="$reads" -v seed="$seed" -v step="$step" 'BEGIN {
        srand(seed)
        printf "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:60000000\n@SQ\tSN:chr2\tLN:60000000\n"
        printf "@RG\tID:g1\tSM:s1\tPL:ILLUMINA\n"
        for (k = 0; k < 16; k++) { s = ""; for (i = 0; i < 100; i++) s = s substr("ACGT", int(rand() * 4) + 1, 1); seqs[k] = s }
        for (k = 0; k < 4; k++) { q = ""; for (i = 0; i < 100; i++) q = q sprintf("%c", 48 + int(rand() * 26)); quals[k] = q }
        cig[0] = "100M"; cig[1] = "100M"; cig[2] = "20S80M"; cig[3] = "50M2D50M"; cig[4] = "60M3I37M"; cig[5] = "90M10S"
        per = int(n / 2)
        for (c = 1; c <= 2; c++) {
            pos = 1
            for (i = 0; i < per; i++) {
                pos += int(rand() * step)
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
}

# need_index BAM: exits unless BAM has a ".bai" index beside it.
need_index() {
    [ -f "$1.bai" ] || [ -f "${1%.bam}.bai" ] || { echo "$1 has no index" >&2; exit 1; }
}

# timed CMD...: runs CMD under /usr/bin/time (its output and errors go where
# the caller sends them) and sets WALL and CPU (seconds; CPU is user + system)
# and PEAK_MB (peak resident memory). Returns CMD's status when it fails.
timed() {
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" || return
    local user sys rss
    read -r WALL user sys rss < <(tail -n 1 "$work/time")
    CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    PEAK_MB=$((rss / 1024))
}

# ratio A B: A / B with two decimals (0 when B is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
