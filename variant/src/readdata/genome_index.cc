#include "readdata/genome_index.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/check.h"
#include "readdata/iohandle.h"
#include "readdata/linear_index.h"
#include "readdata/tabix.h"

namespace talvoren {

void mergeChunks(std::vector<Chunk>& chunks, int shift) {
    std::sort(chunks.begin(), chunks.end());
    size_t kept = 0;  // chunks[0, kept) are final; chunks[kept - 1] is the current one
    for (const Chunk& c : chunks) {
        if (c.first >= c.second) continue;
        if (kept > 0 && (chunks[kept - 1].second >> shift) >= (c.first >> shift)) {
            chunks[kept - 1].second = std::max(chunks[kept - 1].second, c.second);
        } else {
            chunks[kept++] = c;
        }
    }
    chunks.resize(kept);
}

OffsetTranslator::OffsetTranslator(const BlockMap& map, off_t shift)
    : map_(map), shift_(shift), cur_(map.end()), next_(map.end()) {}

off_t OffsetTranslator::operator()(off_t x) {
    if (map_.empty()) return x + shift_;
    // Offsets mostly come in ascending order: keep the entry while x stays in its run.
    if (cur_ == map_.end() || x < cur_->first || (next_ != map_.end() && x >= next_->first)) {
        next_ = map_.upper_bound(x);
        // The map holds an entry for the first copied offset of the part.
        TV_ASSERT(next_ != map_.begin());
        cur_ = std::prev(next_);
    }
    return x + (cur_->second - cur_->first);
}

GenomeIndex::ContigIndex::~ContigIndex() = default;

void GenomeIndex::ContigIndex::start(off_t offset) {
    start_offset = offset;
    end_offset = offset;
}

void GenomeIndex::ContigIndex::done() {}

namespace {

bool fileExists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

}  // namespace

GenomeIndex* GenomeIndex::create(const char* path, const Param& param) {
    std::string p(path);
    if (fileExists(p + ".idx")) return new LinearIndex(param);
    if (fileExists(p + ".tbi") || fileExists(p + ".csi")) return new Tabix(param);
    return createForOutput(path, param);
}

GenomeIndex* GenomeIndex::createForOutput(const char* path, const Param& param) {
    if (has_gz_suffix(path)) return new Tabix(param);
    return new LinearIndex(param);
}

GenomeIndex::~GenomeIndex() {
    for (auto& entry : contig_map_) delete entry.second;
}

GenomeIndex::ContigIndex* GenomeIndex::getContigIndex(const char* name) {
    auto it = contig_map_.find(name);
    return it == contig_map_.end() ? nullptr : it->second;
}

void GenomeIndex::release(ContigIndex*) {}

const std::vector<Contig>& GenomeIndex::contigs() const { return contigs_; }

void GenomeIndex::setContigs(const std::vector<Contig>& contigs) {
    std::vector<Contig> list;
    list.reserve(contigs.size());
    for (const Contig& c : contigs) {
        auto it = contig_map_.emplace(c.name, nullptr).first;
        list.push_back(Contig{it->first.c_str(), 0, c.length});
    }
    contigs_.swap(list);
}

std::map<std::string, GenomeIndex::ContigIndex*>::iterator GenomeIndex::ensureContig(
    const std::string& name, uint32_t length) {
    auto ins = contig_map_.emplace(name, nullptr);
    if (ins.second) contigs_.push_back(Contig{ins.first->first.c_str(), 0, length});
    return ins.first;
}

void GenomeIndex::addContigIndex(ContigIndex* ci) {
    auto it = ensureContig(ci->name, 0);
    // The writers register each contig once, when the contig changes in the output.
    TV_ASSERT(it->second == nullptr);
    it->second = ci;
    record_count_ += ci->count;
}

bool GenomeIndex::hasContigIndex(const std::string& name) const {
    auto it = contig_map_.find(name);
    return it != contig_map_.end() && it->second != nullptr;
}

void removeIndexFile(const char* path, const char* suffix) {
    std::string name = std::string(path) + suffix;
    if (unlink(name.c_str()) != 0 && errno != ENOENT) {
        // Left in place; readers choose by the name of the index they find, so
        // say which file may mislead them.
        fprintf(stderr, "Warning: failed to remove stale index file %s: %s\n", name.c_str(),
                strerror(errno));
    }
}

}  // namespace talvoren
