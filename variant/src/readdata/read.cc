/*
 * Moves read data between raw BAM records and Read objects. Read::init points the fields into a
 * record's data without copying, and Read::toBam rebuilds a record from those fields. BAMRead
 * first copies the record into its own buffer, decodes bases lazily into that buffer's spare tail,
 * caches BI/BD tag offsets, and writes itself back as a copy of that record with its tags. Contig
 * names resolve through the read group's header.
 */
#include "readdata/read.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/check.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/bam_aux.h"
#include "readdata/bam_text.h"
#include "readdata/read_file_header.h"

namespace talvoren {

const uint8_t* Read::getBases() { return bases; }
const uint8_t* Read::getQuals() { return quals; }
const char* Read::getBI() { return nullptr; }
const char* Read::getBD() { return nullptr; }

// The record's data is the name, the CIGAR words, the bases packed two per byte, then one quality
// per base; only offsets are taken, so b must outlive the pointers set here.
void Read::init(const bam1_t* b) {
    const bam1_core_t& c = b->core;
    tid = c.tid;
    pos = static_cast<Locus>(c.pos);
    mtid = c.mtid;
    mpos = c.mpos;
    mapq = c.mapq;
    flag = c.flag;
    isize = c.isize;
    cigar_count = c.cigar_count;
    len = c.seq_len;
    const uint8_t* data = b->data;
    cigar = reinterpret_cast<const cigar_u32*>(data + c.qname_len);
    // A nonzero end from the record is used as is; a read without CIGAR operations gets one
    // reference base.
    if (b->end != 0)
        end = b->end;
    else if (cigar_count == 0)
        end = pos + 1;
    else
        end = bam_calend(&c, cigar);
    qname = reinterpret_cast<const char*>(data);
    // Example: a 3-byte name (NUL included), 2 CIGAR operations and len 5 put the qualities at 3 +
    // 8 + 3 = 14.
    quals = data + c.qname_len + 4 * cigar_count + (len + 1) / 2;
    bases = nullptr;
}

void Read::toBam(bam1_t* out) {
    const size_t nameLen = std::strlen(qname) + 1;
    // The record holds the name length in one byte.
    if (nameLen > 255) throw RuntimeError(TV_FORMAT_ERR("Read name %s is longer than 254 characters\n", qname));
    bam1_core_t& c = out->core;
    c.tid = tid;
    c.pos = static_cast<int32_t>(pos);
    c.mtid = mtid;
    c.mpos = mpos;
    c.mapq = mapq;
    c.flag = flag;
    c.isize = isize;
    // The bin comes from the read's [pos, end), so the rebuilt record matches the read's current
    // coordinates.
    c.bin = static_cast<uint16_t>(bam_reg2bin(static_cast<int>(pos), static_cast<int>(end)));
    c.qname_len = static_cast<uint8_t>(nameLen);
    c.cigar_count = static_cast<uint16_t>(cigar_count);
    c.seq_len = len;
    out->aux_len = 0;
    // Tags are not written; with the example above the record needs 3 + 8 + 3 + 5 = 19 bytes.
    const int32_t dataLen = static_cast<int32_t>(nameLen) + 4 * cigar_count + (len + 1) / 2 + len;
    // The buffer is replaced only when too small; a zero size still allocates one byte.
    if (!out->data || out->m_data < dataLen) {
        std::free(out->data);
        out->data = static_cast<uint8_t*>(std::malloc(dataLen > 0 ? dataLen : 1));
        if (!out->data) throw std::bad_alloc();
        out->m_data = dataLen;
    }
    out->data_len = dataLen;
    uint8_t* p = out->data;
    std::memcpy(p, qname, nameLen);
    p += nameLen;
    if (cigar_count) std::memcpy(p, cigar, 4 * cigar_count);
    p += 4 * cigar_count;
    const uint8_t* letters = getBases();
    if (letters)
        bam_seq_encode(len, p, reinterpret_cast<const char*>(letters), false);
    else
        std::memset(p, 0xff, (len + 1) / 2);  // N everywhere
    p += (len + 1) / 2;
    const uint8_t* q = getQuals();
    if (q)
        std::memcpy(p, q, len);
    else
        std::memset(p, 0xff, len);
    out->end = end;
}

std::string Read::flagLetters() const {
    char buf[24];
    bam_flag2letters(extFlag(), buf);
    return buf;
}

std::string cigarString(int count, const cigar_u32* cigar) {
    std::string s;
    char buf[16];
    for (int i = 0; i < count; ++i) {
        const uint32_t op = cigar_op(cigar[i]);
        // Operation codes 10 and above have no letter and print as '?'.
        snprintf(buf, sizeof buf, "%u%c", cigar_oplen(cigar[i]), op < 10 ? kCigarLetters[op] : '?');
        s += buf;
    }
    return s;
}

std::string Read::cigarString() const { return talvoren::cigarString(cigar_count, cigar); }

static const char* contig_name(const ReadGroup* rg, int32_t t) {
    if (!rg || t < 0) return nullptr;
    const auto& contigs = rg->header->contigs;
    if (static_cast<size_t>(t) >= contigs.size()) return nullptr;
    return contigs[t].name;
}

const char* Read::getContigName() const { return contig_name(rg, tid); }
const char* Read::getMateContigName() const { return contig_name(rg, mtid); }

BAMRead::BAMRead(const bam1_t* b, const ReadGroup* group, int extra, int lengthTid) {
    rg = group;
    input = 0;
    bam.core = b->core;
    bam.aux_len = b->aux_len;
    bam.data_len = b->data_len;
    bam.end = b->end;
    // A negative extra reserves nothing; only data_len bytes are copied, and the rest stays
    // unfilled until filters or getBases use it.
    bam.m_data = b->data_len + b->core.seq_len + (extra > 0 ? extra : 0);
    bam.data = static_cast<uint8_t*>(std::malloc(bam.m_data > 0 ? bam.m_data : 1));
    if (!bam.data) throw std::bad_alloc();
    std::memcpy(bam.data, b->data, b->data_len);
    // Fields point into the owned copy, so they stay valid after b is reused.
    Read::init(&bam);
    status = bam_read_status(b);
    if (lengthTid == kRecordTid) lengthTid = tid;
    if (!rg) {
        status |= BAM_STATUS_MALFORMED;
    } else if (lengthTid >= 0) {
        const auto& contigs = rg->header->contigs;
        // A lengthTid past the header's contig list skips the check.
        if (static_cast<size_t>(lengthTid) < contigs.size() && end > contigs[lengthTid].length)
            status |= BAM_STATUS_MALFORMED;
    }
}

BAMRead::~BAMRead() { std::free(bam.data); }

const uint8_t* BAMRead::getBases() {
    if (bases) return bases;
    const BAMRead* r = this;
    // Holds while filters have grown the aux block by no more than the extra bytes; the decoded
    // letters are cached in bases for later calls.
    TV_ASSERT(r->bam.data_len + r->len <= r->bam.m_data);
    char* out = reinterpret_cast<char*>(bam.data + bam.m_data - len);
    bam_seq_decode(len, bam1_seq(&bam), out, false);
    bases = reinterpret_cast<const uint8_t*>(out);
    return bases;
}

// The text of a BI or BD tag, or null; looked up once and cached as an offset.
// `consistent` is false when the first look-up finds a length other than len.
const char* BAMRead::tagText(int32_t& cache, const char tag[2], bool& consistent) {
    // Only the first look-up measures the length; cached answers report consistent.
    consistent = true;
    // Example: a type byte at offset 40 is cached as 41, and bam.data + 41 is the text right after
    // it.
    if (cache > 0) return reinterpret_cast<const char*>(bam.data + cache);
    if (cache < 0) return nullptr;
    const uint8_t* p = bam_aux_get(&bam, tag);
    if (!p) {
        cache = -1;
        return nullptr;
    }
    cache = 1 + static_cast<int32_t>(p - bam.data);
    const char* value = reinterpret_cast<const char*>(p + 1);
    const size_t room = static_cast<size_t>(bam.data + bam.data_len - (p + 1));
    // strnlen stops at the record's end, so text without a NUL is not read past the data.
    consistent = strnlen(value, room) == static_cast<size_t>(len);
    return value;
}

const char* BAMRead::getBI() {
    bool consistent;
    const char* v = tagText(bi_off, "BI", consistent);
    if (!consistent) throw RuntimeError(TV_FORMAT_ERR("Read %s has BI length not consistent with seq length\n", qname));
    return v;
}

const char* BAMRead::getBD() {
    bool consistent;
    const char* v = tagText(bd_off, "BD", consistent);
    if (!consistent) throw RuntimeError(TV_FORMAT_ERR("Read %s has BD length not consistent with seq length\n", qname));
    return v;
}

void BAMRead::toBam(bam1_t* out) {
    out->core = bam.core;
    // tid, mtid and flag come from the Read, which may carry the merged contig numbering and
    // filter changes; everything else, tags included, is the owned record.
    out->core.tid = tid;
    out->core.mtid = mtid;
    out->core.flag = flag;
    out->aux_len = bam.aux_len;
    if (!out->data || out->m_data < bam.data_len) {
        std::free(out->data);
        out->data = static_cast<uint8_t*>(std::malloc(bam.data_len > 0 ? bam.data_len : 1));
        if (!out->data) throw std::bad_alloc();
        out->m_data = bam.data_len;
    }
    out->data_len = bam.data_len;
    std::memcpy(out->data, bam.data, bam.data_len);
    // A zero end makes a later init recompute it from the CIGAR.
    out->end = 0;
    bam_strip_pg(out);
}

}  // namespace talvoren
