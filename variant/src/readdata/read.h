#pragma once
// Read: the decoded alignment record that the region read cache hands to every
// algo, with its CIGAR walk, clipping and clip accessors; BAMRead, the read
// that owns a copy of its record; ReadClip, a read cut to a reference span;
// and the helpers that order reads, build sorted clip vectors and pair mates.
//
// Coordinates: positions are 0-based and ends exclusive on the reference
// (Locus); read offsets count bases from 0 in the record's orientation.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "readdata/bam_record.h"

namespace talvoren {

// A genome coordinate (0-based). The same alias is declared by the algo framework.
using Locus = uint32_t;

struct ReadGroup;
struct ReadClip;

class Read {
public:
    // The state of a walk over the CIGAR segments that overlap a window.
    // Reference positions are compared unsigned, read offsets signed.
    struct CigarIter {
        int32_t sloc;      // reference start of the segment (after cutting at the window)
        int32_t eloc;      // reference end of the segment; the running reference cursor
        int32_t wbegin;    // window begin: max(requested begin, pos)
        int32_t wend;      // window end: min(requested end, end)
        int32_t soff;      // read offset of the segment's start
        int32_t eoff;      // read offset of the segment's end; the running read cursor
        int32_t op;        // the segment's operation letter ("MIDNSHP=XB")
        int32_t next;      // index of the next CIGAR operation
        int32_t mask;      // the segment types wanted (kIter* bits)
        int32_t type;      // type bit of the segment
        int32_t prevType;  // type of the operation before (own type when cut at the left; 0 after H)
        int32_t nextType;  // type of the operation after (own type when cut at the right; 0 at the end)
        int32_t lcut;      // reference bases cut from the segment at the window begin
        int32_t rcut;      // reference bases cut from the segment at the window end
    };
    // Segment type bits of CigarIter::type and ::mask.
    enum : int32_t {
        kIterMatch = 1,  // M, = and X
        kIterIns = 2,
        kIterDel = 4,
        kIterSoft = 16,
        kIterOther = static_cast<int32_t>(0x80000000u),  // N, P, B, invalid codes; H as a neighbour
    };

    Read() = default;
    virtual ~Read() = default;
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    // The bases as letters; the base class returns `bases` as it stands.
    virtual const uint8_t* getBases();
    virtual const uint8_t* getQuals();
    // The BI / BD tag text (qualities + 33, one per base), or null.
    virtual const char* getBI();
    virtual const char* getBD();
    // Writes the read into a caller-owned record whose buffer is reused when
    // large enough. The base version builds the record from the fields, without tags.
    virtual void toBam(bam1_t* out);
    // Points the fields into `b` (nothing is copied); input, status and rg stay.
    virtual void init(const bam1_t* b);

    int getLength() const { return len; }
    // The extended flag (status << 16 | flag).
    uint32_t extFlag() const { return static_cast<uint32_t>(status) << 16 | flag; }
    // The extended flag as letters: 12 when status is 0, else 23.
    std::string flagLetters() const;
    std::string cigarString() const;
    // The name of contig tid (mtid) in the read group's header, or null. The
    // header's own pointer: equal pointers mean the same contig.
    const char* getContigName() const;
    const char* getMateContigName() const;

    // CIGAR walk over [begin, end).
    void cigarIterInit(CigarIter& it, Locus begin, Locus end, int mask) const;
    bool cigarIterNext(CigarIter& it) const;
    // pos minus the leading soft clips (0 when negative); end plus the trailing ones.
    Locus getSoftStart() const;
    Locus getSoftEnd() const;
    // Lengths of the leading and trailing S operations, H skipped.
    void getSoftClips(int& head, int& tail) const;
    // Length of a first H operation, and of a last one when there are two operations or more.
    void getHardClips(int& head, int& tail) const;
    // Soft-clipped bases at each end with quality >= minQual.
    void countSoftClipQual(int& head, int& tail, uint8_t minQual);
    // Read offsets of max(begin, pos) and min(end, this end); false when the
    // read does not overlap [begin, end).
    bool getAlignment(Locus begin, Locus end, int& soff, int& eoff) const;

    // Clip builders: fill `out` and return true when the clip is not empty.
    bool getReadClip(Locus begin, Locus end, ReadClip& out);
    // Flags of getTrimmedReadClip.
    enum : int {
        kTrimAlignedOnly = 1,  // aligned bases only
        kTrimAdaptor = 2,      // cut proper pairs at the fragment's ends
        kTrimNoReanchor = 4,   // keep a read whose good bases all lie in its leading soft clip in place
    };
    bool getTrimmedReadClip(Locus begin, Locus end, uint8_t minQual, ReadClip& out, int flags);
    bool getSoftClippedReadClip(Locus begin, Locus end, Locus locus, int margin, uint8_t minQual,
                                ReadClip& out);

    // Clip accessors (the clip is one of this read's). `buf` holds at least
    // lpad + (eoff - soff) + rpad bytes; the result points into the read's own
    // arrays when nothing has to change, else at buf.
    const uint8_t* clipGetBases(uint8_t* buf, const ReadClip& clip);
    const uint8_t* clipGetQuals(uint8_t* buf, const ReadClip& clip);
    uint8_t clipGetQual(const ReadClip& clip, int offset);
    const char* clipGetBI(char* buf, const ReadClip& clip);
    const char* clipGetBD(char* buf, const ReadClip& clip);

    int32_t input = 0;              // index of the input the read came from
    const char* qname = nullptr;    // NUL-terminated
    const uint8_t* bases = nullptr; // letters; null until decoded
    const uint8_t* quals = nullptr; // Phred values, not offset by 33
    int32_t len = 0;
    uint8_t mapq = 0;
    uint8_t status = 0;             // BAM_STATUS_* bits
    uint16_t flag = 0;
    int32_t tid = -1;               // contig in the merged header
    Locus pos = 0;
    Locus end = 0;
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
    const cigar_u32* cigar = nullptr;  // 1-byte aligned: the words follow the name
    int32_t cigar_count = 0;
    const ReadGroup* rg = nullptr;

private:
    const char* clipGetIndelText(char* buf, const ReadClip& clip, const char* text);
    uint8_t mateCap(const ReadClip& clip, int i);
};

// A Read that owns a copy of the record it was built from. Its buffer holds
// the record's data, then `extra` spare bytes that filters may use to grow the
// aux block in place, and the last `len` bytes receive the decoded bases.
class BAMRead : public Read {
public:
    // Copies `b` once; rg may be null (the read is then malformed). A read
    // that ends past contig `lengthTid` of rg's header is malformed too; by
    // default that is the record's own tid (the region read cache passes its
    // current contig, since its records still carry their input's numbering).
    BAMRead(const bam1_t* b, const ReadGroup* rg, int extra, int lengthTid = kRecordTid);
    ~BAMRead() override;

    const uint8_t* getBases() override;
    const char* getBI() override;
    const char* getBD() override;
    void toBam(bam1_t* out) override;

    static constexpr int kRecordTid = -2;

    bam1_t bam;          // own copy; bam.data owned
    int32_t bi_off = 0;  // 0 not looked up, -1 absent, else 1 + offset of the type byte
    int32_t bd_off = 0;

private:
    const char* tagText(int32_t& cache, const char tag[2], bool& consistent);
};

// A read cut to a reference span. Values; they point at reads they do not own.
// Invariants: sloc <= eloc, soff <= eoff, and a clip with pads has no mate.
struct ReadClip {
    Read* read = nullptr;
    int32_t soff = 0;   // read offset where the clip starts
    int32_t eoff = 0;   // read offset where it ends (exclusive)
    Locus sloc = 0;     // reference start
    Locus eloc = 0;     // reference end (exclusive)
    ReadClip* mate = nullptr;  // the clip of the overlapping mate
    int32_t ovlOff = 0;  // overlap start with the mate, relative to soff
    int32_t ovlLen = 0;  // overlap length in bases
    Locus rpos = 0;      // the read's aligned start in the clip's coordinates
    Locus rend = 0;      // the read's aligned end in the clip's coordinates
    uint8_t agreeQ = 20;     // quality cap in the overlap where the mate agrees
    uint8_t disagreeQ = 0;   // quality cap in the overlap where it differs
    uint8_t indelCap = 255;  // BI/BD cap in the overlap; 255: none
    uint8_t lpad = 0;        // pad bases before soff
    uint8_t rpad = 0;        // pad bases after eoff

    void getRange(int& begin, int& end) const {
        begin = soff - lpad;
        end = eoff + rpad;
    }
    // Link two clips of mates that overlap on the reference; false when they do not.
    bool setOverlap(ReadClip& other, uint8_t agreeQ, uint8_t disagreeQ, uint8_t indelCap);
    // The same, with the overlap measured on the two reads' alignments.
    bool setOverlapByRef(ReadClip& other, uint8_t agreeQ, uint8_t disagreeQ, uint8_t indelCap);
};

// The CIGAR as text, "%u%c" per operation.
std::string cigarString(int count, const cigar_u32* cigar);

// Three-way order of two reads at the same place: forward strand first, then
// name, flag, mapq, mtid, mpos, isize.
int compareReads(const Read& a, const Read& b);
// Order of clip vectors: reference start, then compareReads.
bool readClipLess(const ReadClip& a, const ReadClip& b);

// Pads clips at the edges of [sloc, eloc) with up to maxPad real bases of context.
void padReadClipsAtEdges(Locus sloc, Locus eloc, std::vector<ReadClip>& clips, int minExtent,
                         int maxPad);

// Sorted clip vectors built from a read list (out is cleared first).
void getTrimmedReadClips(Locus begin, Locus end, uint8_t minQual, const std::list<Read*>& reads,
                         std::vector<ReadClip>& out, int flags);
void getReadClips(Locus begin, Locus end, const std::list<Read*>& reads, std::vector<ReadClip>& out);
// getReadClips, and for each clip the index of the clip with the same name, or -1.
void getReadClipsWithMates(Locus begin, Locus end, const std::list<Read*>& reads,
                           std::vector<ReadClip>& out, std::vector<int>& mateIndex);

// Links overlapping mate clips within one vector.
void pairOverlappingMates(std::vector<ReadClip>& clips, int agreeQ, int disagreeQ, int indelCap);
// Links clips with whole-read clips of their mates found in `reads`, appended
// to mateClips (which the clips then point into: it must not reallocate later).
void pairOverlappingMatesAcross(std::vector<ReadClip>& clips, const std::list<Read*>& reads,
                                std::vector<ReadClip>& mateClips, int agreeQ, int disagreeQ,
                                int indelCap);

// Move mate pairs from `reads` to the end of `pairs`, the earlier read first.
void extractOverlappingMatePairs(std::list<Read*>& reads, std::list<Read*>& pairs);
void extractOverlappingPairedReads(std::list<Read*>& reads, std::list<Read*>& pairs);
void extractMatePairs(std::list<Read*>& reads, std::list<Read*>& pairs, int flagMask);

}  // namespace talvoren
