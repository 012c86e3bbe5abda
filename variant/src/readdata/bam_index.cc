/*
 * Loads, builds, saves, queries and compares the BAI tables held by BamIndex: per contig a map
 * from bin number to chunks of virtual offsets, and a linear vector with one offset per 16384-base
 * window. load() looks for an index file next to the BAM file and parses it through IndexReader.
 * When the mode allows, it instead scans the BAM file with build(), which feeds each record to a
 * BamIndexHelper writing straight into bins and linear, and then save() writes the file. query()
 * turns a region into candidate bins, drops chunks that end before the linear index's lower bound,
 * and sorts and merges the rest. noCoorOffset, readCount, print and compare only read the tables.
 */
#include "readdata/bam_index.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "base/phase_timer.h"
#include "readdata/bam_index_helper.h"
#include "readdata/bamimpl.h"

namespace talvoren {

namespace {

// Returned by noCoorOffset when no contig has bins that can answer the question.
constexpr uint64_t kNone = UINT64_MAX;
// Four bytes that open every index file; save writes them first, and readFile rejects a file whose
// first four bytes differ.
constexpr char kBaiMagic[4] = {'B', 'A', 'I', 1};

// Reads little-endian integers from an index file; a short read throws the
// truncation error with the stream's position. Counts come from the file, so
// arrays grow as their data arrives instead of being sized from the count.
class IndexReader {
public:
    // name_ is kept by reference, so the string passed in must outlive the reader; it is used only
    // in the truncation message.
    IndexReader(IOHandle* in, const std::string& name) : in_(in), name_(name) {}

    void bytes(void* dst, size_t n) {
        // A zero-length request reads nothing; any read that returns fewer than n bytes throws.
        if (n && in_->read(dst, n) != static_cast<ssize_t>(n)) truncated();
    }
    template <class T>
    T value() {
        uint8_t raw[sizeof(T)];
        bytes(raw, sizeof raw);
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(raw[i]) << (8 * i);
        return static_cast<T>(v);
    }
    int32_t count() {
        // A negative count cannot be a real size, so it is reported the same way as a truncated
        // file.
        const int32_t n = value<int32_t>();
        if (n < 0) truncated();
        return n;
    }
    // n little-endian uint64 values appended to out, in batches.
    void offsets(uint64_t* out, size_t n) {
        // At most 512 values (4096 bytes) are read per call into this stack buffer: n = 1200 reads
        // 512, 512, then 176.
        uint8_t raw[8 * 512];
        while (n) {
            const size_t k = std::min<size_t>(n, 512);
            bytes(raw, 8 * k);
            for (size_t i = 0; i < k; ++i) {
                uint64_t v = 0;
                for (int b = 0; b < 8; ++b) v |= uint64_t(raw[8 * i + b]) << (8 * b);
                out[i] = v;
            }
            out += k;
            n -= k;
        }
    }
    template <class Vec>
    void offsetVector(Vec& vec, size_t count, size_t perItem) {
        // Grows in steps bounded by what was read, so a wrong count cannot
        // allocate more than the file holds.
        vec.clear();
        size_t done = 0;
        while (done < count) {
            const size_t k = std::min<size_t>(count - done, 4096);
            vec.resize(done + k);
            offsets(reinterpret_cast<uint64_t*>(vec.data() + done), k * perItem);
            done += k;
        }
    }
    [[noreturn]] void truncated() {
        // The offset reported is the stream position after the failed read, found with seek(0,
        // SEEK_CUR).
        throw RuntimeError(TV_FORMAT_ERR("Failed to read index file %s, corrupted/truncated file at offset %ld\n",
                                         name_.c_str(), long(in_->seek(0, SEEK_CUR))));
    }

private:
    IOHandle* in_;
    const std::string& name_;
};

// Only the presence of the variable matters; its value is never read.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

bool checkBamIndexContigs(const bam_header_t* header) {
    if (!header || header->target_count <= 0) return true;
    bool ok = true;
    for (int32_t i = 0; i < header->target_count; ++i) {
        // The largest length accepted is kBamIndexMaxPos - 1: 2^29 - 1 passes and 2^29 fails.
        // Every offending contig is reported, not just the first.
        if (header->target_lens[i] > kBamIndexMaxPos - 1) {
            std::fprintf(stderr, err_fmt(TV_ERRFMT("Contig %s length %u is out of range for bam index\n")),
                         header->target_names[i], header->target_lens[i]);
            ok = false;
        }
    }
    return ok;
}

BamIndex::BamIndex(const char* bamPath, const char* modeText)
    : path(bamPath ? bamPath : ""), mode(int(std::strtol(modeText ? modeText : "0", nullptr, 10))) {
    swap = bam_is_big_endian();
}

BamIndex::BamIndex(const char* indexPath, int32_t nRef)
    : path(indexPath ? indexPath : ""), built(1), n_ref(nRef), bins(nRef), linear(nRef) {
    swap = bam_is_big_endian();
}

BamIndex::~BamIndex() = default;

void BamIndex::finish() {
    // Status -2 means some record could not be indexed, so no file is written at all rather than
    // an index missing those records.
    if (status == -2) {
        std::fprintf(stderr,
                     err_fmt(TV_ERRFMT("Read alignments are out of range for bam index. Skip generating %s\n")),
                     path.c_str());
        return;
    }
    if (built) save(path.c_str());
}

// Expected layout: magic, contig count, then per contig a bin count, per bin its number, chunk
// count and chunk pairs, then a window count and the linear offsets, and finally an optional
// 8-byte no-coordinate count. Tables grow one contig at a time, so a wrong contig count fails by
// truncation instead of by a huge allocation.
void BamIndex::readFile(IOHandle* in, const std::string& name) {
    IndexReader r(in, name);
    char magic[4];
    // The magic is read directly rather than through IndexReader, so a short or foreign file gives
    // a format error instead of a truncation error.
    if (in->read(magic, 4) != 4 || std::memcmp(magic, kBaiMagic, 4) != 0)
        throw InvalidArgument(TV_FORMAT_ERR("Incorrect bam index file format for file %s\n", name.c_str()));
    const int32_t nRef = r.count();
    bins.clear();
    linear.clear();
    for (int32_t c = 0; c < nRef; ++c) {
        bins.emplace_back();
        linear.emplace_back();
        const int32_t nBin = r.count();
        for (int32_t k = 0; k < nBin; ++k) {
            const uint32_t bin = r.value<uint32_t>();
            // A bin number repeated within one contig reuses the same vector, which offsetVector
            // clears, so the later entry replaces the earlier.
            std::vector<IndexChunk>& chunks = bins.back()[bin];
            r.offsetVector(chunks, size_t(r.count()), 2);
        }
        r.offsetVector(linear.back(), size_t(r.count()), 1);
    }
    n_ref = nRef;
    uint8_t raw[8];
    n_no_coor = 0;
    // The trailing count is optional: when fewer than 8 bytes remain, n_no_coor stays 0.
    if (in->read(raw, 8) == 8)
        for (int b = 0; b < 8; ++b) n_no_coor |= uint64_t(raw[b]) << (8 * b);
}

int BamIndex::load(const char* bamPath) {
    // Candidates in order: "<path>.bai", then, for a path ending in ".bam" (any case), the path
    // with that suffix replaced. "x.BAM" tries "x.BAM.bai", then "x.bai".
    std::vector<std::string> candidates{std::string(bamPath) + ".bai"};
    const size_t len = std::strlen(bamPath);
    if (len > 4 && strcasecmp(bamPath + len - 4, ".bam") == 0)
        candidates.push_back(std::string(bamPath, len - 4) + ".bai");

    // tried ends up as the last candidate attempted, which is also where a built index is saved.
    // With mode 1, "x.bam" and no index file, it becomes "x.bai"; with mode 2 or above, loading is
    // skipped and it stays "x.bam.bai".
    std::string tried = candidates.front();
    if (mode < 2) {
        std::unique_ptr<IOHandle> in;
        for (const std::string& name : candidates) {
            tried = name;
            in.reset(IOHandle::create(name.c_str(), "r"));
            if (in) break;
        }
        if (in) {
            readFile(in.get(), tried);
            (void)in->close();
            return 0;
        }
        // errno still holds the failure of the last open attempt.
        if (mode == 0)
            throw InvalidArgument(TV_FORMAT_ERR("Failed to load index file %s, %s", tried.c_str(),
                                                std::strerror(errno)));
        std::fprintf(stderr,
                     err_fmt(TV_ERRFMT("Fail to load index file %s. Build the index file automatically\n")),
                     tried.c_str());
    }
    {
        // The timer is looked up once and reused by every later build.
        static PhaseTimer* timer = PhaseTimer::get("bam_index_build");
        PhaseTimer::Scope scope(timer);
        build(bamPath);
    }
    save(tried.c_str());
    return 0;
}

int BamIndex::build(const char* bamPath) {
    BAMImpl bam(bamPath);
    bam.open("r");
    if (bam.readHeader() < 0)
        throw RuntimeError(TV_FORMAT_ERR("Failed to read %s: %s\n", bamPath, bam.errmsg()));
    const bam_header_t* h = bam.header;
    if (!checkBamIndexContigs(h))
        throw RuntimeError(TV_FORMAT_ERR("Failed to create bam index, contig length out of range\n"));

    // Any tables from an earlier load or build are discarded.
    n_ref = h->target_count;
    bins.assign(n_ref, BamBinMap());
    linear.assign(n_ref, BamLinearIndex());
    n_no_coor = 0;
    std::unique_ptr<bam1_t, void (*)(bam1_t*)> holder(bam_init1(), bam_destroy1);
    bam1_t* b = holder.get();
    {
        // The helper borrows bins and linear rather than owning them, and its first chunk starts
        // where the header ends.
        BamIndexHelper helper(0, n_ref, static_cast<uint64_t>(bam.tell()), 0, bins.data(), linear.data());
        bool noCoorMet = false;
        uint64_t endOffset = 0;
        for (;;) {
            // Taken before the read, so it is the record's own starting virtual offset.
            const uint64_t offset = static_cast<uint64_t>(bam.tell());
            const int r = bam.bam_read1(b);
            if (r < 0) throw RuntimeError(TV_FORMAT_ERR("Failed to read %s: %s\n", bamPath, bam.errmsg()));
            if (r == 0) {
                endOffset = static_cast<uint64_t>(bam.tell());
                break;
            }
            const int added = helper.add(b->core.tid, static_cast<uint32_t>(b->core.pos), bam_endpos(b),
                                         b->core.flag, offset, bam1_qname(b));
            if (added == -2) throw RuntimeError(TV_FORMAT_ERR("Failed to add read to bam index\n"));
            // -1 marks the first record without coordinate: placed records are over and the scan
            // switches to only counting.
            if (added == -1) {
                ++n_no_coor;
                noCoorMet = true;
                endOffset = offset;
                break;
            }
        }
        // Closes the last open chunk, joins chunks that share a compressed block, and fills gaps
        // in the linear index.
        helper.finish(endOffset, false);
        if (noCoorMet) {
            for (;;) {
                const int r = bam.bam_read1(b);
                if (r < 0) throw RuntimeError(TV_FORMAT_ERR("Failed to read %s: %s\n", bamPath, bam.errmsg()));
                if (r == 0) break;
                // Once records without coordinate have started, a placed record means the file is
                // not sorted as a BAM index needs.
                if (b->core.tid >= 0) throw RuntimeError(TV_FORMAT_ERR("Corrupted bam file %s\n", bamPath));
                ++n_no_coor;
            }
        }
    }
    (void)bam.close();
    return 0;
}

// Writes the same layout that readFile parses. Bins come out in ascending bin order because
// BamBinMap is ordered, and the no-coordinate count is always appended.
int BamIndex::save(const char* indexPath) const {
    std::unique_ptr<IOHandle> out(IOHandle::create(indexPath, "w"));
    if (!out)
        throw InvalidArgument(TV_FORMAT_ERR("Failed to create index file %s, %s", indexPath, std::strerror(errno)));
    auto failed = [&]() {
        throw RuntimeError(TV_FORMAT_ERR("Failed to write to index file %s, %s", indexPath, out->strerror()));
    };
    // Little-endian words gathered per contig, written in one call each.
    std::vector<uint8_t> buf;
    auto put = [&](uint64_t v, int width) {
        for (int i = 0; i < width; ++i) buf.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto emit = [&]() {
        if (!buf.empty() && out->write(buf.data(), buf.size()) < 0) failed();
        buf.clear();
    };
    // The first write holds the magic and contig count together with contig 0.
    buf.assign(kBaiMagic, kBaiMagic + 4);
    put(static_cast<uint32_t>(n_ref), 4);
    for (int32_t c = 0; c < n_ref; ++c) {
        const BamBinMap& m = bins[c];
        put(m.size(), 4);
        for (const auto& [bin, chunks] : m) {
            put(bin, 4);
            put(chunks.size(), 4);
            for (const IndexChunk& ch : chunks) {
                put(ch.begin, 8);
                put(ch.end, 8);
            }
        }
        const BamLinearIndex& lin = linear[c];
        put(lin.size(), 4);
        for (uint64_t v : lin) put(v, 8);
        emit();
    }
    put(n_no_coor, 8);
    emit();
    // A failed close is treated like a failed write, since buffered data may not have reached the
    // file.
    if (out->close() < 0) failed();
    return 0;
}

int BamIndex::queryState(int tid, uint32_t begin, uint32_t end, BAMHandle::FetchState& state) const {
    return query(tid, begin, end, state.chunks);
}

int BamIndex::queryChunks(int tid, uint32_t begin, uint32_t end, std::vector<IndexChunk>& chunks) const {
    return query(tid, begin, end, chunks);
}

// Candidate bins are bin 0 plus, at each of five levels, the bins overlapping [begin, end) clipped
// to kBamIndexMaxPos. For [0, 100000) these are 4681..4687, 585, 73, 9 and 1. Chunks are appended
// after whatever chunks already holds, and only the new tail is sorted and merged. An empty region
// (begin == end) adds nothing and returns 0.
int BamIndex::query(int tid, uint32_t begin, uint32_t end, std::vector<IndexChunk>& chunks) const {
    if (end < begin || tid < 0) return 1;
    // An index with fewer contigs than the header has nothing for the others.
    if (tid >= n_ref || size_t(tid) >= bins.size()) return 0;
    // 37450 slots cover the worst case of 1 + 8 + 64 + 512 + 4096 + 32768 = 37449 bins.
    uint32_t list[37450];
    int n = 0;
    if (begin != end) {
        const uint32_t e = std::min(end, kBamIndexMaxPos);
        list[n++] = 0;
        static const int kShift[5] = {26, 23, 20, 17, 14};
        static const uint32_t kOffset[5] = {1, 9, 73, 585, 4681};
        // When begin lies at or beyond the indexable range, only bin 0 is searched.
        if (begin < e)
            for (int k = 0; k < 5; ++k)
                for (uint32_t bin = kOffset[k] + (begin >> kShift[k]); bin <= kOffset[k] + ((e - 1) >> kShift[k]); ++bin)
                    list[n++] = bin;
    }

    uint64_t minOffset = 0;
    const BamLinearIndex& lin = linear[tid];
    if (!lin.empty()) {
        // Uses the window holding begin, clamped to the last window, and walks back to the nearest
        // non-zero entry. Begin 40000 gives window 2, and window 1's offset is used when window 2
        // is 0. Chunks ending before that offset cannot hold reads overlapping the region.
        size_t w = begin >> 14;
        if (w >= lin.size()) w = lin.size() - 1;
        for (size_t k = w + 1; k-- > 0;) {
            if (lin[k]) {
                minOffset = lin[k];
                break;
            }
        }
    }

    const size_t first = chunks.size();
    const BamBinMap& m = bins[tid];
    for (int i = 0; i < n; ++i) {
        auto it = m.find(list[i]);
        if (it == m.end()) continue;
        for (const IndexChunk& ch : it->second)
            if (ch.end >= minOffset) chunks.push_back(ch);
    }
    if (chunks.size() == first) return 0;
    auto from = chunks.begin() + first;
    std::sort(from, chunks.end(), [](const IndexChunk& a, const IndexChunk& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    // Drop contained chunks, then merge touching ones.
    size_t kept = first + 1;
    for (size_t k = first + 1; k < chunks.size(); ++k)
        if (chunks[k].end > chunks[kept - 1].end) chunks[kept++] = chunks[k];
    chunks.resize(kept);
    size_t merged = first + 1;
    for (size_t k = first + 1; k < chunks.size(); ++k) {
        if (chunks[merged - 1].end >= chunks[k].begin)
            chunks[merged - 1].end = chunks[k].end;
        else
            chunks[merged++] = chunks[k];
    }
    chunks.resize(merged);
    return 0;
}

std::pair<uint64_t, bool> BamIndex::noCoorOffset(int kind) const {
    // Walks contigs from last to first and answers from the last contig that has bins. Kind 0
    // prefers the metadata bin's first chunk end; otherwise it uses the largest last-chunk end of
    // any bin. Kind 1 uses the largest last-chunk begin over ordinary bins and skips contigs that
    // hold only the metadata bin.
    for (int32_t c = static_cast<int32_t>(bins.size()) - 1; c >= 0; --c) {
        const BamBinMap& m = bins[c];
        if (m.empty()) continue;
        if (kind == 0) {
            auto meta = m.find(kBamMaxBin);
            if (meta != m.end() && !meta->second.empty()) return {meta->second[0].end, true};
            uint64_t best = 0;
            for (const auto& [bin, chunks] : m)
                if (!chunks.empty()) best = std::max(best, chunks.back().end);
            return {best, false};
        }
        uint64_t best = 0;
        bool any = false;
        for (const auto& [bin, chunks] : m) {
            if (bin == kBamMaxBin || chunks.empty()) continue;
            best = std::max(best, chunks.back().begin);
            any = true;
        }
        if (any) return {best, false};
    }
    return {kNone, true};
}

uint64_t BamIndex::readCount() const {
    uint64_t n = n_no_coor;
    for (const BamBinMap& m : bins) {
        auto meta = m.find(kBamMaxBin);
        // The metadata bin's second chunk holds counts, not offsets: mapped in begin and unmapped
        // in end, as BamIndexHelper writes them.
        if (meta != m.end() && meta->second.size() >= 2) n += meta->second[1].begin + meta->second[1].end;
    }
    return n;
}

void BamIndex::print(FILE* out) const {
    if (!env_set("bam_index_print")) return;
    // Read once per process; it prints each offset as its high part and its low 16 bits, so
    // 0x30005 prints as "3/5".
    static const bool cramStyle = env_set("cram_index_print");
    const char* in1 = "    ";
    const char* in2 = "        ";
    auto offset = [&](uint64_t v) {
        if (cramStyle)
            std::fprintf(out, "%lld/%d", static_cast<long long>(v >> 16), int(v & 0xffff));
        else
            std::fprintf(out, "%lld", static_cast<long long>(v));
    };
    std::fprintf(out, "n = %d\n", n_ref);
    for (size_t c = 0; c < bins.size(); ++c) {
        std::fprintf(out, "i = %d\n", int(c));
        std::fprintf(out, "%simap[%d].size = %d\n", in1, int(c), int(bins[c].size()));
        for (const auto& [bin, chunks] : bins[c]) {
            std::fprintf(out, "%skey = %d value = \n", in2, int(bin));
            for (const IndexChunk& ch : chunks) {
                std::fprintf(out, "%s", in2);
                offset(ch.begin);
                std::fprintf(out, " ");
                offset(ch.end);
                std::fprintf(out, "\n");
            }
        }
        std::fprintf(out, "%slmap[%d].size() = %d\n", in1, int(c), int(linear[c].size()));
        for (uint64_t v : linear[c]) {
            std::fprintf(out, "%s", in2);
            offset(v);
            std::fprintf(out, "\n");
        }
    }
}

int BamIndex::compare(const BamIndex& other, FILE* out) const {
    // When this is set, comparison goes on past differences to print them all; otherwise the first
    // difference returns 0. Differences in contig count or no-coordinate count always return at
    // once.
    static const bool all = env_set("bam_index_cmp_print_all");
    bool same = true;
    auto report = [&]() {
        same = false;
        return all;
    };
    if (bins.size() != other.bins.size()) {
        if (out) {
            std::fprintf(out, "< contigs size %d\n", int(bins.size()));
            std::fprintf(out, "> contigs size %d\n", int(other.bins.size()));
        }
        return 0;
    }
    bool shiftKnown = false;
    // Set from the first pair of chunk begins compared, then required of every later offset. With
    // 100 vs 1100 the shift is 1000, and 250 vs 1250 still matches. When no chunk is ever
    // compared, the shift stays 0 and linear entries must match exactly.
    int64_t shift = 0;
    auto shifted = [&](uint64_t a, uint64_t b) {
        // Unsigned subtraction cast to a signed value lets the shift be negative.
        return int64_t(b - a) == shift;
    };
    for (size_t c = 0; c < bins.size(); ++c) {
        const BamBinMap& x = bins[c];
        const BamBinMap& y = other.bins[c];
        if (x.size() != y.size()) {
            if (out) {
                std::fprintf(out, "< imap[%d] size %lu\n", int(c), static_cast<unsigned long>(x.size()));
                std::fprintf(out, "> imap[%d] size %lu\n", int(c), static_cast<unsigned long>(y.size()));
            }
            if (!report()) return 0;
        }
        // The two maps are walked in step by key order and stop at the shorter one.
        for (auto ix = x.begin(), iy = y.begin(); ix != x.end() && iy != y.end(); ++ix, ++iy) {
            if (ix->first != iy->first) {
                if (out) {
                    std::fprintf(out, "< imap[%d] key %d\n", int(c), int(ix->first));
                    std::fprintf(out, "> imap[%d] key %d\n", int(c), int(iy->first));
                }
                if (!report()) return 0;
                continue;
            }
            // Metadata bins are not compared, so their offsets and counts may differ.
            if (ix->first == kBamMaxBin) continue;
            const auto& cx = ix->second;
            const auto& cy = iy->second;
            if (cx.size() != cy.size()) {
                if (out) {
                    std::fprintf(out, "< imap[%d][%d] size %lu\n", int(c), int(ix->first),
                                 static_cast<unsigned long>(cx.size()));
                    std::fprintf(out, "> imap[%d][%d] size %lu\n", int(c), int(ix->first),
                                 static_cast<unsigned long>(cy.size()));
                }
                if (!report()) return 0;
                continue;
            }
            for (size_t k = 0; k < cx.size(); ++k) {
                if (!shiftKnown) {
                    shift = int64_t(cy[k].begin - cx[k].begin);
                    shiftKnown = true;
                }
                if (!shifted(cx[k].begin, cy[k].begin) || !shifted(cx[k].end, cy[k].end)) {
                    if (out) {
                        std::fprintf(out, "< imap[%d][%d][%zu] %lu %lu\n", int(c), int(ix->first), k,
                                     static_cast<unsigned long>(cx[k].begin), static_cast<unsigned long>(cx[k].end));
                        std::fprintf(out, "> imap[%d][%d][%zu] %lu %lu\n", int(c), int(ix->first), k,
                                     static_cast<unsigned long>(cy[k].begin), static_cast<unsigned long>(cy[k].end));
                    }
                    if (!report()) return 0;
                }
            }
        }
        const BamLinearIndex& lx = linear[c];
        const BamLinearIndex& ly = other.linear[c];
        if (lx.size() != ly.size()) {
            if (out) {
                std::fprintf(out, "< lmap[%d] size %lu\n", int(c), static_cast<unsigned long>(lx.size()));
                std::fprintf(out, "> lmap[%d] size %lu\n", int(c), static_cast<unsigned long>(ly.size()));
            }
            if (!report()) return 0;
        }
        for (size_t k = 0; k < std::min(lx.size(), ly.size()); ++k) {
            // Windows that are zero in both indexes are skipped.
            if ((lx[k] || ly[k]) && !shifted(lx[k], ly[k])) {
                if (out) {
                    std::fprintf(out, "< lmap[%d][%zu] %lu\n", int(c), k, static_cast<unsigned long>(lx[k]));
                    std::fprintf(out, "> lmap[%d][%zu] %lu\n", int(c), k, static_cast<unsigned long>(ly[k]));
                }
                if (!report()) return 0;
            }
        }
    }
    if (n_no_coor != other.n_no_coor) {
        if (out) {
            std::fprintf(out, "< no_coor %lu\n", static_cast<unsigned long>(n_no_coor));
            std::fprintf(out, "> no_coor %lu\n", static_cast<unsigned long>(other.n_no_coor));
        }
        return 0;
    }
    return same ? 1 : 0;
}

}  // namespace talvoren
