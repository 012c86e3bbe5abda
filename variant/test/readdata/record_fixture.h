/*
 * Test helpers that turn SAM-style fields into raw records and back. parse_cigar packs CIGAR text
 * into words, and make_record packs a RecordFields into a record owned by a BamPtr, which frees it
 * through BamDeleter. cigar_text and bases_of read a record's CIGAR and bases back as text, so a
 * test can compare them with the fields it started from.
 */
#pragma once
// Builds raw records for the record-layer tests from SAM-like fields.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam_record.h"

namespace talvoren::test {

struct BamDeleter {
    void operator()(bam1_t* b) const { bam_destroy1(b); }
};
using BamPtr = std::unique_ptr<bam1_t, BamDeleter>;

// "5M2D5M" -> CIGAR words.
inline std::vector<uint32_t> parse_cigar(const std::string& text) {
    std::vector<uint32_t> out;
    const char* p = text.c_str();
    while (*p) {
        char* endp;
        // Each step reads a decimal length and then one operator letter, whose index in
        // kCigarLetters becomes the operator code. For "5M2D5M" this gives three words: 5 with the
        // index of M, 2 with D, and 5 with M.
        const unsigned long len = std::strtoul(p, &endp, 10);
        const char* op = std::strchr(kCigarLetters, *endp);
        out.push_back(cigar_word(static_cast<uint32_t>(op - kCigarLetters), static_cast<uint32_t>(len)));
        p = endp + 1;
    }
    return out;
}

inline std::string cigar_text(const bam1_t* b) {
    std::string s;
    for (int k = 0; k < b->core.cigar_count; ++k) {
        s += std::to_string(cigar_oplen(uint32_t(bam1_cigar(b)[k])));
        s += kCigarLetters[cigar_op(uint32_t(bam1_cigar(b)[k]))];
    }
    return s;
}

struct RecordFields {
    std::string name = "r1";
    uint16_t flag = 0;
    int32_t tid = 0;
    int32_t pos = 0;
    uint8_t mapq = 60;
    std::string cigar;
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
    std::string seq;
    std::string qual;  // Phred values as raw bytes; empty: none
    std::string aux;   // raw aux bytes
};

inline BamPtr make_record(const RecordFields& s) {
    BamPtr b(bam_init1());
    const std::vector<uint32_t> cigar = parse_cigar(s.cigar);
    bam1_core_t core{};
    core.pos = s.pos;
    core.cigar_count = static_cast<uint16_t>(cigar.size());
    // bam_calend works out the end from the CIGAR, using a core that holds only pos and the op
    // count. A record without a CIGAR ends one past pos.
    const int32_t end = cigar.empty() ? s.pos + 1 : static_cast<int32_t>(bam_calend(&core, cigar.data()));
    bam_set1(b.get(), s.name.data(), s.name.size(), s.flag, s.tid, s.pos, end, s.mapq, cigar.size(),
             cigar.data(), s.mtid, s.mpos, s.isize, s.seq.size(), s.seq.data(),
             s.qual.empty() ? nullptr : s.qual.data(), s.aux.size(),
             reinterpret_cast<const uint8_t*>(s.aux.data()));
    return b;
}

inline std::string bases_of(const bam1_t* b) {
    static const char letters[] = "=ACMGRSVTWYHKDBN";
    std::string s;
    for (int i = 0; i < b->core.seq_len; ++i) s += letters[bam1_seqi(bam1_seq(b), i)];
    return s;
}

}  // namespace talvoren::test
