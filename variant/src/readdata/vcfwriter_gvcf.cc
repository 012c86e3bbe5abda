// GVCFWriter: joining GVCF reference blocks across shard edges, the overlap
// scan of a part's first records, and the merge of partial GVCF files whose
// contig stretches begin and end with "#FGQB" lines.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/iohandle.h"
#include "readdata/vcf_record.h"
#include "readdata/vcfwriter.h"

namespace talvoren {

namespace {

// Positions compare as unsigned 32-bit values: a block at -1 lies after every
// real position.
inline uint32_t u(int32_t v) { return uint32_t(v); }

// start <= end: a block with positions, or an empty one.
inline bool isNormal(const GQBlock& b) { return u(b.start) <= u(b.end); }
inline bool hasPositions(const GQBlock& b) { return u(b.start) < u(b.end); }

// No band, empty at `at`.
void resetBlock(GQBlock& b, int32_t at) {
    b.bandLow = b.bandHigh = -1;
    b.start = b.end = at;
    b.minPL.clear();
    b.GQs.clear();
    b.DPs.clear();
    b.refBases.clear();
}

void dropBlock(GQBlock& b) { resetBlock(b, b.end); }

// Ends the block at `at` (not before its start).
void cutBlock(GQBlock& b, uint32_t at) {
    size_t n = at - u(b.start);
    if (b.GQs.size() > n) b.GQs.resize(n);
    if (b.DPs.size() > n) b.DPs.resize(n);
    if (b.refBases.size() > n) b.refBases.resize(n);
    b.end = int32_t(at);
}

void removeFront(GQBlock& b, size_t n) {
    b.GQs.erase(b.GQs.begin(), b.GQs.begin() + long(std::min(n, b.GQs.size())));
    b.DPs.erase(b.DPs.begin(), b.DPs.begin() + long(std::min(n, b.DPs.size())));
    b.refBases.erase(b.refBases.begin(), b.refBases.begin() + long(std::min(n, b.refBases.size())));
}

// Every piece between separators, an empty last one included.
std::vector<std::string> splitAll(const char* text, char sep) {
    std::vector<std::string> out;
    const char* p = text;
    for (;;) {
        const char* q = strchr(p, sep);
        if (!q) {
            out.emplace_back(p);
            return out;
        }
        out.emplace_back(p, size_t(q - p));
        p = q + 1;
    }
}

}  // namespace

void mergeGQBlock(GQBlock& b1, GQBlock& b2) {
    const uint32_t s1 = u(b1.start), e1 = u(b1.end), s2 = u(b2.start), e2 = u(b2.end);
    // b2 is discarded; the surviving b1 moves to b2 and b1 is left empty.
    auto dropExchange = [&] {
        dropBlock(b2);
        std::swap(b1, b2);
    };
    const bool n1 = s1 <= e1, n2 = s2 <= e2;
    if (n2 && n1) {
        if (e2 <= s1) {
            dropExchange();  // b2 lies before b1
        } else if (e2 <= e1) {
            cutBlock(b1, e2);
            dropExchange();
        } else if (s2 > e1) {
            // a gap separates them
        } else if (b1.bandLow == b2.bandLow) {
            size_t from = e1 - s2;
            b1.GQs.insert(b1.GQs.end(), b2.GQs.begin() + long(std::min(from, b2.GQs.size())), b2.GQs.end());
            b1.DPs.insert(b1.DPs.end(), b2.DPs.begin() + long(std::min(from, b2.DPs.size())), b2.DPs.end());
            b1.refBases.insert(b1.refBases.end(), b2.refBases.begin() + long(std::min(from, b2.refBases.size())),
                               b2.refBases.end());
            TV_ASSERT(b1.minPL.size() == b2.minPL.size());
            for (size_t i = 0; i < b1.minPL.size(); ++i) b1.minPL[i] = std::min(b1.minPL[i], b2.minPL[i]);
            b1.end = b2.end;
            dropExchange();
        } else {
            removeFront(b2, e1 - s2);
            b2.start = b1.end;
        }
    } else if (n2) {  // b1 inverted: a written record covering [e1, s1)
        if (e2 <= s1) {
            dropExchange();
        } else if (s2 > s1) {
            // b2 begins after the record
        } else {
            removeFront(b2, s1 - s2);
            b2.start = b1.start;
        }
    } else if (n1) {  // b2 inverted: a record at e2 follows
        if (e2 < s1) {
            dropExchange();
        } else if (e2 <= e1) {
            cutBlock(b1, e2);
        }
    } else {
        if (e2 <= e1 || s2 <= s1) dropExchange();
    }
}

void parseGQBlock(GQBlock& gqblk, const char* keys, const char* values) {
    std::vector<std::string> k = splitAll(keys, ':'), vals = splitAll(values, ':');
    TV_ASSERT(k.size() == vals.size());
    const size_t n = u(gqblk.end) - u(gqblk.start);
    for (size_t i = 0; i < k.size(); ++i) {
        if (k[i] == "DP") {
            gqblk.DPs.assign(n, int32_t(strtol(vals[i].c_str(), nullptr, 10)));
        } else if (k[i] == "GQ") {
            gqblk.GQs.assign(n, int32_t(strtol(vals[i].c_str(), nullptr, 10)));
        } else if (k[i] == "PL") {
            gqblk.minPL.clear();
            for (const std::string& v : splitAll(vals[i].c_str(), ',')) {
                gqblk.minPL.push_back(int32_t(strtol(v.c_str(), nullptr, 10)));
            }
        }
    }
    TV_ASSERT(!gqblk.DPs.empty());
    TV_ASSERT(!gqblk.GQs.empty());
    gqblk.refBases.assign(n, '.');
    // A block read back from a record carries its record GQ as its band.
    gqblk.bandLow = gqblk.bandHigh = gqblk.GQs[0];
}

// ---- GVCFWriter ----

GVCFWriter::Result::~Result() = default;

GVCFWriter::GVCFWriter(const std::string& name, const GenomeIndex::Param& param) : VCFWriter(name, param) {}

GVCFWriter::~GVCFWriter() = default;

VCFWriter* GVCFWriter::clone() {
    auto* w = new GVCFWriter(name_, param_);
    w->is_clone_ = true;
    w->parent_ = out_;
    w->index_ = index_;
    return w;
}

void GVCFWriter::emitBlock(GQBlock& block, int mode) {
    bool ok = true;
    if (mode != 0) {
        ok = block.write(out_, curContig_->name.c_str());
        // The line lies outside every contig's indexed range.
        if (ok && mode < 0) curContig_->start(tell());
    } else if (hasPositions(block)) {
        TV_ASSERT(sampleColumns_);
        VariantContext vc(block, curContig_->name, "samples");
        vc.write(out_, {"samples"});
        ok = out_->error() == 0;
        if (ok) asyncCache_.add(u(block.start), u(block.end));
    }
    if (!ok) throwWriteError();
    dropBlock(block);
}

void GVCFWriter::writeBlock(GQBlock& block) {
    emitBlock(block, headLinePending_ ? -1 : 0);
    headLinePending_ = false;
}

void GVCFWriter::merge(VCFWriter::Result* r, IOHandle* src) {
    auto* gr = dynamic_cast<Result*>(r);
    if (!gr || !gr->ci) {
        // End of the output, or a shard without data.
        if (!param_.partial) emitBlock(pending_, 0);
        asyncCache_.flush();
        if (curContig_) {
            if (curContig_->count > 0 || param_.partial) {
                curContig_->done();
                GenomeIndex::ContigIndex* ci = curContig_;
                index_->addContigIndex(ci);
                // The held block follows the range as the partial file's tail line.
                if (param_.partial) emitBlock(pending_, 1);
            } else {
                delete curContig_;
            }
            curContig_ = nullptr;
        }
        resetBlock(pending_, 0);
        return;
    }
    GenomeIndex::ContigIndex* ci = gr->ci;
    if (!curContig_ || curContig_->name != ci->name) {
        // A contig that ends inside the run gets its last block as a record.
        emitBlock(pending_, 0);
        endCurrentContig();
        beginContig(ci->name);
        headLinePending_ = param_.partial;
        resetBlock(pending_, 0);
    }
    if (ci->count != 0 && (u(pending_.start) >= u(gr->head.end) || u(pending_.end) >= u(gr->head.end))) {
        overlapScan(gr, src);
    }
    mergeGQBlock(pending_, gr->head);
    if (hasPositions(pending_)) writeBlock(pending_);
    std::swap(pending_, gr->head);
    mergeGQBlock(pending_, gr->tail);
    if (hasPositions(pending_)) {
        writeBlock(pending_);
        if (ci->count > 0) copy(src, ci);
    } else if (ci->count > 0) {
        if (headLinePending_) {
            // The stretch still begins with a head line, even an empty one.
            emitBlock(pending_, -1);
            headLinePending_ = false;
        }
        copy(src, ci);
    }
    std::swap(pending_, gr->tail);
}

namespace {

// One line of a part as the overlap scan sees it.
struct PartLine {
    char text[1024];
    char* field[10];
    int nfld = 0;
    uint32_t pos = 0, end = 0;
    bool isBlock = false;  // INFO holds END=
};

// The END= value of an INFO text (at its start or after ';'), or -1.
long infoEnd(const char* info) {
    for (const char* p = info; (p = strstr(p, "END=")) != nullptr; p += 4) {
        if (p == info || p[-1] == ';') return strtol(p + 4, nullptr, 10);
    }
    return -1;
}

}  // namespace

void GVCFWriter::overlapScan(Result* r, IOHandle* src) {
    GQBlock& P = pending_;
    GQBlock& H = r->head;
    GenomeIndex::ContigIndex* ci = r->ci;
    dropBlock(H);
    auto readError = [&]() {
        return RuntimeError(TV_FORMAT_ERR("%s: Failed to read from temp file, %s\n", name_.c_str(), src->strerror()));
    };
    if (src->seek(ci->start_offset, SEEK_SET) < 0) throw readError();
    int consumed = 0;
    off_t resume = ci->start_offset;
    std::unique_ptr<PartLine> line(new PartLine);
    // H becomes the record's block over [P.start, end), its first base P's.
    auto blockFromRecord = [&](uint32_t end) {
        TV_ASSERT(line->nfld > 9);
        H.start = P.start;
        H.end = int32_t(end);
        parseGQBlock(H, line->field[8], line->field[9]);
        H.refBases[0] = P.refBases.empty() ? '.' : P.refBases[0];
    };
    for (;;) {
        off_t at = src->seek(0, SEEK_CUR);
        if (at < 0) throw readError();
        if (at >= ci->end_offset) break;  // the rest of the file is not this stretch
        char* buf = line->text;
        ssize_t n = src->read_until(buf, sizeof line->text - 1, '\n');
        if (n < 0) throw readError();
        if (n == 0) break;
        // Only the first piece of a longer line is looked at.
        bool whole = buf[n - 1] == '\n';
        if (!whole) {
            char skip[1024];
            ssize_t m;
            do {
                m = src->read_until(skip, sizeof skip, '\n');
                if (m < 0) throw readError();
            } while (m > 0 && skip[m - 1] != '\n');
        }
        buf[whole ? n - 1 : n] = '\0';
        line->nfld = 0;
        for (char* p = buf;;) {
            char* tab = strchr(p, '\t');
            if (line->nfld < 10) line->field[line->nfld] = p;
            ++line->nfld;
            if (!tab) break;
            *tab = '\0';
            p = tab + 1;
        }
        if (line->nfld < 4 || ci->name != line->field[0]) break;
        const uint32_t pos = uint32_t(strtoul(line->field[1], nullptr, 10) - 1);
        uint32_t end = pos + uint32_t(strlen(line->field[3]));
        bool isBlock = false;
        if (line->nfld >= 8) {
            long e = infoEnd(line->field[7]);
            if (e >= 0) {
                end = uint32_t(e);
                isBlock = true;
            }
        }
        H.start = H.end = int32_t(pos);
        const uint32_t Ps = u(P.start), Pe = u(P.end);
        bool consume = false;
        if (Ps > pos && Pe >= pos) {
            if (end <= Ps || end <= Pe) {
                consume = true;
            } else if (!isBlock) {
                consume = true;
                if (hasPositions(P)) {
                    // The held block reaches on to the end of the variant.
                    size_t len = end - Ps;
                    P.refBases.resize(len, '.');
                    P.GQs.resize(len, P.GQs.empty() ? 0 : P.GQs.back());
                    P.DPs.resize(len, P.DPs.empty() ? 0 : P.DPs.back());
                    P.end = int32_t(end);
                }
            } else if (!hasPositions(P)) {
                blockFromRecord(end);
                consume = true;
            } else {
                TV_ASSERT(line->nfld > 9);
                H.start = P.end;
                H.end = int32_t(end);
                parseGQBlock(H, line->field[8], line->field[9]);
                P.GQs.insert(P.GQs.end(), H.GQs.begin(), H.GQs.end());
                P.DPs.insert(P.DPs.end(), H.DPs.begin(), H.DPs.end());
                P.refBases.insert(P.refBases.end(), H.refBases.begin(), H.refBases.end());
                P.end = int32_t(end);
                dropBlock(H);
                consume = true;
            }
        } else if (Ps > pos) {  // P inverted, the line starts inside its variant
            if (end <= Ps) {
                consume = true;
            } else if (!isBlock) {
                H.start = H.end = P.start;
            } else {
                blockFromRecord(end);
                consume = true;
            }
        } else if (pos < Pe) {  // the line starts inside P
            cutBlock(P, pos);
        } else if (isBlock && !hasPositions(P) && Ps < pos) {
            blockFromRecord(end);
            consume = true;
        }
        if (!consume) break;
        ++consumed;
        resume = src->seek(0, SEEK_CUR);
        if (hasPositions(H)) break;
    }
    if (src->seek(resume, SEEK_SET) < 0) throw readError();
    ci->trim(consumed, resume);
}

// ---- partial GVCF files ----

void GVCFWriter::merge(const char* path) {
    const off_t written = tell();
    std::unique_ptr<GenomeIndex> other = loadMergedIndex(path);
    // A file without records is still read into an empty output, for its
    // header and its edge blocks.
    if (other->recordCount() == 0 && written != 0) return;
    adoptIndexOf(*other);
    std::unique_ptr<IOHandle> src(out_->open(path, "r"));
    if (!src) {
        throw RuntimeError(TV_FORMAT_ERR("%s: Failed to open file %s, %s\n", name_.c_str(), path, strerror(errno)));
    }
    off_t pos = mergeHeader(src.get(), path, written == 0, true);
    auto invalidLine = [&]() {
        return RuntimeError(TV_FORMAT_ERR("%s: Invalid FGQB line format in file %s\n", name_.c_str(), path));
    };
    seekMerged(src.get(), pos, path);
    // The last "#FGQB" line read: a head line read ahead, with its contig name.
    GQBlock held;
    char heldName[1024];
    if (!held.read(src.get(), heldName, sizeof heldName)) throw invalidLine();

    Result R;
    for (const std::string& contig : contigNames(*other)) {
        GenomeIndex::ContigIndex* ci = other->getContigIndex(contig.c_str());
        if (!ci) continue;
        BorrowedContig lent(*other, R, ci);
        if (heldName[0] && contig != heldName) {
            // A contig after the file's tail line: it has no records.
            TV_ASSERT(R.ci->count == 0);
            continue;
        }
        if (heldName[0]) {
            std::swap(R.head, held);
            heldName[0] = '\0';
        } else {
            resetBlock(R.head, 0);
        }
        if (ci->start_offset > ci->end_offset || pos == ci->end_offset) {
            // The head line is the contig's whole stretch.
            TV_ASSERT(R.ci->count == 0);
            std::swap(R.tail, R.head);
            resetBlock(R.head, 0);
        } else {
            TV_ASSERT(pos <= ci->end_offset);
            if (src->seek(ci->end_offset, SEEK_SET) < 0 || !R.tail.read(src.get(), heldName, sizeof heldName)) {
                throw invalidLine();
            }
            pos = ci->end_offset;
            if (heldName[0] && contig != heldName) {
                // The next contig's head line: nothing continues this stretch.
                std::swap(held, R.tail);
                resetBlock(R.tail, -1);
            } else if (!heldName[0]) {
                resetBlock(R.tail, -1);
            }
            // Else the file's tail line stays in R.tail, pending for the next file.
        }
        mergeContigOf(path, contig, &R, src.get());
    }
}

}  // namespace talvoren
