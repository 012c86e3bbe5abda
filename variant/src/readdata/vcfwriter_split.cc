// VCFSplitWriter: a sites file with the first eight columns of every record
// plus one file per sample group, linked by the INFO key RECID.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/check.h"
#include "base/error_catalog.h"
#include "base/plain_message.h"
#include "base/exception.h"
#include "readdata/iohandle.h"
#include "readdata/vcfheader.h"
#include "readdata/vcfwriter.h"

namespace talvoren {

VCFSplitWriter::VCFSplitWriter(const std::string& name, const GenomeIndex::Param& param)
    : GVCFWriter(name, param) {
    // The sites file has eight columns: a GVCF block record must never reach it.
    sampleColumns_ = false;
}

// This deletes any group writers that close() did not already release.
VCFSplitWriter::~VCFSplitWriter() { deleteWriters(); }

void VCFSplitWriter::deleteWriters() {
    for (VCFWriter* w : writers_) delete w;
    writers_.clear();
}

// The sites file opens at path, and each group, taken in the map's key order, gets its own
// VCFWriter. smgrps_ maps a sample index to its group number and sets kLastOfGroup on each group's
// highest index. For example, groups {"a":[0,2],"b":[1]} give smgrps_ = [0, 1|kLastOfGroup,
// 0|kLastOfGroup].
void VCFSplitWriter::open(const char* path, const std::map<std::string, std::vector<int>>& groups) {
    VCFWriter::open(path);
    int32_t g = 0;
    for (const auto& group : groups) {
        writers_.push_back(new VCFWriter(name_, GenomeIndex::Param{"vcf", false, false, false}));
        writers_.back()->open(group.first.c_str());
        int last = -1;
        for (int is : group.second) {
            // Samples in no group stay -1. The assert requires that each sample belongs to only
            // one group.
            if (size_t(is) >= smgrps_.size()) smgrps_.resize(size_t(is) + 1, -1);
            TV_ASSERT(smgrps_[is] < 0);
            smgrps_[is] = g;
            last = std::max(last, is);
        }
        // A group with an empty sample list never gets the flag.
        if (last >= 0) smgrps_[last] |= kLastOfGroup;
        groupPaths_.push_back(group.first);
        ++g;
    }
    // RECIDs count from 0 again for each open, and the count then carries across contigs.
    recid_ = 0;
}

// The sites header carries no samples. Each group's header lists its own samples in their original
// order.
void VCFSplitWriter::writeHeader(const VCFHeader& h) {
    VCFHeader copy = h;
    copy.samples.clear();
    VCFWriter::writeHeader(copy);
    for (size_t g = 0; g < writers_.size(); ++g) {
        copy.samples.clear();
        for (size_t s = 0; s < h.samples.size() && s < smgrps_.size(); ++s) {
            // The flag bit is masked off so that only the group number is compared.
            if (smgrps_[s] >= 0 && (smgrps_[s] & ~kLastOfGroup) == int32_t(g)) copy.samples.push_back(h.samples[s]);
        }
        writers_[g]->writeHeader(copy);
    }
}

// Group writers start on the same pool, but only this writer's start result is returned.
int VCFSplitWriter::setAsync(thread_coop* pool) {
    for (VCFWriter* w : writers_) w->setAsync(pool);
    return asyncCache_.start(pool);
}

// The sites file closes first. Each group writer then ends its contig, closes and is deleted, so
// the destructor later finds an empty list.
void VCFSplitWriter::close() {
    VCFWriter::close();
    for (size_t g = 0; g < writers_.size(); ++g) {
        VCFWriter* w = writers_[g];
        w->endCurrentContig();
        w->close();
        delete w;
        writers_[g] = nullptr;
    }
    writers_.clear();
    groupPaths_.clear();
    smgrps_.clear();
}

namespace {

// Finds "END=<number>" in the INFO column while it streams by: the key at the
// start of INFO or after ';', the number ended by ';', a tab or a newline.
class EndFinder {
public:
    void reset() {
        state_ = 0;
        found_ = false;
        value_.clear();
    }
    bool found() const { return found_; }
    long value() const { return endValue_; }
    // Bytes of INFO text.
    void feed(const char* p, size_t n) {
        // Once a value is found, the rest of INFO is ignored, so the first valid END wins.
        for (size_t i = 0; i < n && !found_; ++i) step(p[i]);
    }
    // The INFO column ended.
    void finish() {
        // A final ';' is fed so that a value at the very end of INFO still gets parsed.
        if (!found_) step(';');
    }

private:
    void step(char c) {
        static const char kKey[] = "END=";
        if (state_ >= 0 && state_ < 4) {
            // For example, in "XEND=5" the 'X' moves to state -1 until the next ';', while "END=5"
            // reaches state 4.
            state_ = c == kKey[state_] ? state_ + 1 : (c == ';' ? 0 : -1);
            return;
        }
        if (state_ == 4) {
            if (c == ';') {
                char* e;
                errno = 0;
                long v = strtol(value_.c_str(), &e, 10);
                bool digits = value_.find_first_of("0123456789") != std::string::npos;
                // A value is accepted only when strtol used all of it, it has a digit, it did not
                // overflow and it is not -1. So "END=12a" and an empty "END=" are both rejected.
                if (digits && *e == '\0' && errno == 0 && v != -1) {
                    found_ = true;
                    endValue_ = v;
                }
                value_.clear();
                state_ = 0;
            } else if (value_.size() < 32) {
                value_.push_back(c);
            } else {
                value_.clear();
                state_ = -1;  // no number this long
            }
            return;
        }
        if (c == ';') state_ = 0;  // -1: inside another key until ';'
    }

    int state_ = 0;  // 0-3: bytes of "END=" matched; 4: reading the value; -1: another key
    bool found_ = false;
    long endValue_ = 0;
    std::string value_;
};

}  // namespace

// The bytes in ci's offset range are streamed one piece at a time, and column state is tracked
// across pieces. CHROM and POS go to every file. ID through FILTER go to the sites file, while
// groups get "." in their place. INFO in the sites file gets a RECID prefix, and groups get the
// RECID alone. FORMAT goes to every group, and each sample column goes to its own group. Every
// record adds the same range to every cache.
void VCFSplitWriter::copy(IOHandle* src, GenomeIndex::ContigIndex* ci) {
    GenomeIndex::ContigIndex* tci = curContig_;
    TV_ASSERT(ci->name == tci->name);
    // Each group writer is moved to this contig before any record of it is written.
    for (VCFWriter* w : writers_) {
        if (w->curContig_ && w->curContig_->name != ci->name) w->endCurrentContig();
        if (!w->curContig_) w->beginContig(ci->name);
    }

    // Failures are collected during the copy. Every message is printed before the single throw at
    // the end.
    bool reported = false, readFailed = false;
    auto put = [](IOHandle* h, const void* p, size_t n) {
        // Failures stay in the handle's error state and are reported at the end.
        if (n) (void)h->write(p, n);
    };
    auto putGroups = [&](const void* p, size_t n) {
        for (VCFWriter* w : writers_) put(w->out_, p, n);
    };

    // State of the line being distributed.
    int col = 1;          // 1-based column
    size_t colLen = 0;    // bytes of the column seen so far
    bool lineStart = true, comment = false;
    std::string chrom, posText;
    uint32_t pos = 0;
    size_t refLen = 0;
    EndFinder endFinder;
    // This holds "RECID=<n>;". recidLen does not count the terminating NUL, so for recid_ 7 it is
    // 8.
    char recid[32];
    int recidLen = 0;

    if (src->seek(ci->start_offset, SEEK_SET) < 0) readFailed = true;
    std::unique_ptr<char[]> buf(new char[65535]);
    bool stop = false;
    while (!stop && !readFailed) {
        off_t at = src->seek(0, SEEK_CUR);
        if (at < 0) {
            readFailed = true;
            break;
        }
        if (at >= ci->end_offset) break;
        // A line longer than the buffer arrives in several pieces, and the column state carries
        // over from one to the next.
        ssize_t n = src->read_until(buf.get(), 65535, '\n');
        // Getting no bytes before the range's end offset counts as a read failure.
        if (n <= 0) {
            readFailed = true;  // a failure, or nothing before the range's end
            break;
        }
        const char* p = buf.get();
        const char* pieceEnd = p + n;
        while (p < pieceEnd && !stop) {
            if (lineStart) {
                lineStart = false;
                comment = *p == '#';
                col = 1;
                colLen = 0;
                chrom.clear();
                posText.clear();
                refLen = 0;
                endFinder.reset();
                recidLen = snprintf(recid, sizeof recid, "RECID=%d;", recid_);
            }
            // The next run of column text and, when it ends here, its separator.
            const char* q = p;
            while (q < pieceEnd && *q != '\t' && *q != '\n') ++q;
            const size_t len = size_t(q - p);
            // When the run stops at the end of the piece, the column goes on in the next piece and
            // no separator is written yet.
            const bool ends = q < pieceEnd;
            const char sep = ends ? *q : '\0';
            if (comment) {
                // A line beginning with '#' goes to the sites file only.
                put(out_, p, len + (ends ? 1 : 0));
                if (ends && sep == '\n') lineStart = true;
                p = ends ? q + 1 : q;
                continue;
            }
            // first makes the group "." and the RECID insertion happen once per column, even when
            // the column spans several pieces.
            const bool first = colLen == 0;  // the first piece of the column
            switch (col) {
                case 1:
                    chrom.append(p, len);
                    put(out_, p, len);
                    putGroups(p, len);
                    if (ends) {
                        // A newline right after CHROM means the line has no POS column, so copying
                        // stops.
                        if (sep != '\t') {
                            TV_PRINT_AS_IS(stderr, "%s: corrupted temp file, no POS column at record %d\n", name_.c_str(),
                                    recid_);
                            reported = stop = true;
                            break;
                        }
                        TV_ASSERT(ci->name == chrom);
                        put(out_, &sep, 1);
                        putGroups(&sep, 1);
                    }
                    break;
                case 2:
                    posText.append(p, len);
                    put(out_, p, len);
                    putGroups(p, len);
                    if (ends) {
                        errno = 0;
                        long v = strtol(posText.c_str(), nullptr, 10);
                        // POS is parsed only once its column is complete. Zero, overflow, or a
                        // newline in place of a tab are all rejected.
                        if (errno != 0 || sep != '\t' || v == 0) {
                            TV_PRINT_AS_IS(stderr, "%s: corrupted temp file, invalid POS column at record %d\n",
                                    name_.c_str(), recid_);
                            reported = stop = true;
                            break;
                        }
                        pos = uint32_t(v - 1);
                        put(out_, &sep, 1);
                        putGroups(&sep, 1);
                    }
                    break;
                case 3:
                case 4:
                case 5:
                case 6:
                case 7:
                    // REF length is summed over all pieces of column 4.
                    if (col == 4) refLen += len;
                    // The sites file gets the column text and its separator; each group gets a
                    // single "." per column, then the separator.
                    put(out_, p, len + (ends ? 1 : 0));
                    if (first) putGroups(".", 1);
                    if (ends) putGroups(&sep, 1);
                    break;
                case 8: {
                    const char* text = p;
                    size_t textLen = len;
                    if (first) {
                        // An INFO of "." becomes "RECID=7" in the sites file, and "DP=3" becomes
                        // "RECID=7;DP=3". Groups always get "RECID=7".
                        if (textLen > 0 && *text == '.') {
                            // "." alone (or a leading '.') gives way to the RECID.
                            ++text;
                            --textLen;
                            put(out_, recid, size_t(recidLen - 1));
                        } else {
                            put(out_, recid, size_t(recidLen));
                        }
                        putGroups(recid, size_t(recidLen - 1));
                    }
                    put(out_, text, textLen);
                    // EndFinder sees the original text, including a leading '.' that was skipped
                    // in the sites output.
                    endFinder.feed(p, len);
                    if (ends) {
                        endFinder.finish();
                        // The sites line always ends after INFO, which keeps it to eight columns.
                        put(out_, "\n", 1);
                        // Groups get INFO's own separator: a tab when FORMAT follows, or a newline
                        // when INFO was the last column.
                        putGroups(&sep, 1);
                    }
                    break;
                }
                case 9:
                    putGroups(p, len + (ends ? 1 : 0));
                    break;
                default: {
                    // Sample index j is 0-based, so column 10 is sample 0. Samples in no group are
                    // dropped.
                    size_t j = size_t(col - 10);
                    if (j < smgrps_.size() && smgrps_[j] >= 0) {
                        IOHandle* h = writers_[size_t(smgrps_[j] & ~kLastOfGroup)]->out_;
                        put(h, p, len);
                        if (ends) {
                            // A group's last sample ends that group's line. With group {0,2},
                            // column 10 ends in a tab and column 12 ends in a newline.
                            char term = (smgrps_[j] & kLastOfGroup) ? '\n' : sep;
                            put(h, &term, 1);
                        }
                    }
                    break;
                }
            }
            if (stop) break;
            colLen += len + (ends ? 1 : 0);
            p = ends ? q + 1 : q;
            if (!ends) continue;
            if (sep == '\n') {
                // The range ends at END if there is one, otherwise at pos plus REF length. For
                // example, POS 100 with REF "A" gives [99, 100).
                const uint32_t end = endFinder.found() ? uint32_t(endFinder.value()) : pos + uint32_t(refLen);
                asyncCache_.add(pos, end);
                // Every group cache gets the same range, so all the files index the same records.
                for (VCFWriter* w : writers_) w->asyncCache_.add(pos, end);
                ++recid_;
                lineStart = true;
            } else {
                ++col;
                colLen = 0;
            }
        }
    }

    // A part that ends inside a line past its first column is cut short.
    if (!stop && !lineStart && !(col == 1 && colLen == 0)) readFailed = true;
    if (readFailed) {
        // The message says "truncated" when the source handle reports no error of its own.
        fprintf(stderr, err_fmt(TV_ERRFMT("%s: Failed to read from temp file, %s\n")), name_.c_str(),
                src->error() ? src->strerror() : "truncated");
        reported = true;
    }
    // Write errors were ignored per call, so each output's error state is checked once here.
    for (size_t g = 0; g < writers_.size(); ++g) {
        IOHandle* h = writers_[g]->out_;
        if (h->error()) {
            fprintf(stderr, err_fmt(TV_ERRFMT("%s: Failed to write to file %s, %s\n")), name_.c_str(),
                    groupPaths_[g].c_str(), h->strerror());
            reported = true;
        }
    }
    if (out_->error()) {
        fprintf(stderr, err_fmt(TV_ERRFMT("%s: Failed to write to file %s, %s\n")), name_.c_str(), path_.c_str(),
                out_->strerror());
        reported = true;
    }
    // One exception is thrown after every failure has been printed.
    if (reported) throw RuntimeError(TV_FORMAT_ERR("%s: Error splitting output", name_.c_str()));
}

}  // namespace talvoren
