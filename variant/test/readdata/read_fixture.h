#pragma once
// Reads for the clip and pairing tests, built from SAM-like fields.

#include <memory>
#include <string>
#include <utility>

#include "readdata/read.h"
#include "readdata/record_fixture.h"

namespace talvoren::test {

struct ReadSpec {
    ReadSpec(std::string cigar_, uint32_t pos_ = 100, std::string seq_ = "", std::string qual_ = "",
             std::string name_ = "r1", uint16_t flag_ = 0, int32_t mpos_ = -1, int32_t isize_ = 0,
             uint8_t mapq_ = 60, std::string aux_ = "")
        : cigar(std::move(cigar_)), pos(pos_), seq(std::move(seq_)), qual(std::move(qual_)),
          name(std::move(name_)), flag(flag_), mpos(mpos_), isize(isize_), mapq(mapq_), aux(std::move(aux_)) {}
    std::string cigar;
    uint32_t pos;
    std::string seq;   // empty: "ACGT..." as long as the CIGAR's query length
    std::string qual;  // Phred values as raw bytes; empty: 30 everywhere
    std::string name;
    uint16_t flag;
    int32_t mpos;  // on contig 0; -1: none
    int32_t isize;
    uint8_t mapq;
    std::string aux;
};

inline std::unique_ptr<BAMRead> make_read(ReadSpec s) {
    RecordFields r;
    r.name = s.name;
    r.flag = s.flag;
    r.pos = static_cast<int32_t>(s.pos);
    r.mapq = s.mapq;
    r.cigar = s.cigar;
    r.mtid = s.mpos >= 0 ? 0 : -1;
    r.mpos = s.mpos;
    r.isize = s.isize;
    if (s.seq.empty()) {
        const auto words = parse_cigar(s.cigar);
        const uint32_t n = bam_cigar2qlen(words.data(), static_cast<int>(words.size()));
        for (uint32_t i = 0; i < n; ++i) s.seq += "ACGT"[i % 4];
    }
    r.seq = s.seq;
    r.qual = s.qual.empty() ? std::string(s.seq.size(), char(30)) : s.qual;
    r.aux = s.aux;
    BamPtr b = make_record(r);
    return std::make_unique<BAMRead>(b.get(), nullptr, 0);
}

}  // namespace talvoren::test
