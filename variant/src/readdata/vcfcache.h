#pragma once
// VCFCache: reads a VCF file (plain or BGZF) by region through its index.
//
// An algo opens one reader per input at set-up (the opening handle, which owns
// the index) and gives each worker thread a copy; a copy shares the index
// read-only and reads through its own duplicate of the file. Per thread:
// setContig, then advance and getEvents for increasing windows; setContig
// again for the next contig. The opening handle must outlive its copies.
//
// The raw lines of the current window are kept in memory blocks and each is
// described by an Event (offsets into the line, split in place), so a record
// is parsed once and a window costs no allocation per record. Consecutive
// windows, and forward jumps shorter than VCFCACHE_MINSKIP bases, read on in
// file order without asking the index.
//
// Coordinates are 0-based, ends exclusive (genome coordinates of one contig).

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "readdata/contig.h"
#include "readdata/genome_index.h"

namespace talvoren {

class FAHandle;
class IOHandle;
class VCFHeader;

class VCFCache {
public:
    // One data line, split in place: the tab after CHROM, POS and each column
    // from ID to FORMAT becomes a NUL, so those columns read as C strings; the
    // sample columns keep their tabs and run to the end of the line.
    struct Event {
        // Column numbers of `offsets`.
        enum { kId, kRef, kAlt, kQual, kFilter, kInfo, kFormat, kSample, kEnd };

        // Fills the event from a NUL-terminated line without its line feed:
        // 0; -1 when it is not a data line it can read (no tab after CHROM, a
        // POS that is not a decimal number followed by a tab); -2 when the
        // INFO value of END is not a number or lies before POS.
        int parse(char* line);

        const char* chrom() const { return line; }
        const char* column(int k) const { return line + offsets[k]; }
        // Bytes of column k (ID to FORMAT); 0 for a column the line lacks.
        uint32_t columnLength(int k) const {
            return offsets[k + 1] > offsets[k] ? offsets[k + 1] - offsets[k] - 1 : 0;
        }

        char* line;  // not owned: the reader's cache block or the caller's buffer
        uint32_t pos;  // POS - 1
        uint32_t end;  // END when INFO has it, else pos + the length of REF
        // Offsets from `line` of ID, REF, ALT, QUAL, FILTER, INFO, FORMAT, the
        // first sample and the end of the line (its length + 1); columns the
        // line lacks have the end offset.
        uint32_t offsets[9];
        uint32_t columns;  // columns present from ID to the first sample (1 to 8)
    };

    // Walks the INFO entries (sample -1) or one sample's FORMAT keys with its
    // values. key and value are not NUL-terminated: use the lengths.
    class FieldIterator {
    public:
        FieldIterator(const Event* event, int sample);
        void next();
        bool valid() const { return index >= 0; }

        const Event* event;
        int32_t sample;
        int32_t index;          // current entry; -1 at the end or without the sample
        const char* sampleEnd;  // end of the sample's column
        const char* key;
        const char* value;      // null for an INFO flag
        int32_t keyLength;
        int32_t valueLength;

    private:
        void load(const char* keyStart, const char* valueStart);
    };

    // Opens the file and its index; throws RuntimeError on failure.
    VCFCache(const char* path, const GenomeIndex::Param& param);
    // A copy for another thread (see above). Its statistics go to `other` at
    // destruction.
    VCFCache(const VCFCache& other);
    VCFCache& operator=(const VCFCache&) = delete;
    ~VCFCache();

    // The header read from the start of the file; the position is kept.
    void readHeader(VCFHeader& header);
    // Reads the header and the first data line into `buffer`: an Event at its
    // start describes the line that follows it, null without a data line. The
    // position is kept.
    const Event* readFirstEvent(VCFHeader& header, std::vector<char>& buffer);
    // Checks the header's contigs against the reference's contig list; prints
    // each problem and returns false when any contig is missing (with
    // reportMissing) or has another length.
    bool checkContigs(const std::vector<Contig>& ref, const std::map<std::string, int>& refIndex,
                      bool reportMissing);
    bool checkHeaderContigs(const VCFHeader& header, const std::vector<Contig>& ref,
                            const std::map<std::string, int>& refIndex, bool reportMissing);
    // The index's contig list; the opening handle completes missing lengths
    // from the header.
    const std::vector<Contig>& getContigs();

    // Makes `name` (null: none) the current contig; an unknown name leaves the
    // reader without contig, so nothing is read.
    void setContig(const char* name);
    // Moves the window to [start, end) of the current contig, reading what is missing.
    void advance(uint32_t start, uint32_t end);
    // Appends the cached events with pos < end and end > start, in file order.
    void getEvents(uint32_t start, uint32_t end, std::vector<const Event*>& out);
    // Blocks of the power of two above n bytes (the default when that is not
    // larger); only while no block is held.
    void setCacheBlockSize(unsigned n);
    // Reads the records of [begin, end) into the cache; prevEnd is the end of
    // the window cached before (advance calls it).
    void fill(uint32_t begin, uint32_t end, uint32_t prevEnd);

    struct Stats {
        uint64_t fills = 0, seeks = 0, records = 0, skipped = 0, dropped = 0, fetched = 0;
        uint64_t cbn = 0;  // most blocks held at once
        uint64_t cbs = 0;  // largest block size used
    };
    struct Block;

    std::string path;
    GenomeIndex* index = nullptr;  // owned by the opening handle
    IOHandle* io = nullptr;        // owned
    bool isClone = false;
    GenomeIndex::ContigIndex* contig = nullptr;
    uint32_t windowStart = 0;
    // Every record of the contig that starts before windowEnd and ends after
    // windowStart is cached; 0 when nothing is.
    uint32_t windowEnd = 0;
    std::deque<Event> events;
    // The position follows the last record read inside the contig, so reading
    // may go on without the index.
    bool linear = false;
    Stats stats;
    Stats* statsTarget = nullptr;  // the opening handle's, in a copy
    Block* head = nullptr;         // FIFO of cache blocks
    Block* tail = nullptr;
    int32_t blockCount = 0;
    int32_t blockSize = 0;         // 0: the default

private:
    void clearCache();
    void releaseFront(uint32_t start);
    void releaseBlock(Block* b, bool recycle);
    Block* allocBlock(int32_t size);
    void pushBlock(Block* b);
    void noteBlockCount();
    const std::map<std::string, std::vector<Contig>>::value_type* chooseGroup(
        const std::map<std::string, std::vector<Contig>>& groups);
    [[noreturn]] void throwBadLine(int rc, const char* line);
};

// True at once without a reference; otherwise opens the VCF file with default
// index parameters and checks its contigs against the reference's.
bool checkVcfContigs(FAHandle* ref, const char* vcfPath, bool reportMissing);

}  // namespace talvoren
