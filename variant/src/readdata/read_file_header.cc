/*
 * Merges the headers of all inputs into one contig list, in order of first appearance, plus tables
 * of read groups, samples and header lines, and maps between each input's tids and the merged
 * indexes. The constructor checks sorting, M5, AH, read group IDs, SM tags and contig lengths; it
 * prints every problem to stderr and throws once at the end. checkReference can later put the
 * contigs in reference order and rebuild the per-input maps. getReadGroup and remapTids then work
 * per record, giving its read group and rewriting its tids into merged indexes. Name pointers in
 * contigs, groups and samples point at map keys or at a group's own fields.
 */
#include "readdata/read_file_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/BamHandle.h"
#include "readdata/bam_aux.h"
#include "readdata/read_group_modifier.h"
#include "readdata/sam_header.h"

namespace talvoren {

// Growing readGroups moves its elements; the maps' nodes (which the text
// pointers address) must move with them, never be copied.
static_assert(std::is_nothrow_move_constructible<ReadGroup>::value, "ReadGroup must move without copying");

namespace {

using Fields = std::map<std::string, std::string>;

// Returns a pointer into the map or null; it stays valid while the entry stays in the map.
const std::string* find_field(const Fields& fields, const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

const char* field_ptr(const Fields& fields, const char* key) {
    const std::string* v = find_field(fields, key);
    return v ? v->c_str() : nullptr;
}

// Keeps the first occurrence of every text, in place.
void drop_repeats(std::vector<std::string>& lines) {
    // Moved-from lines are dropped with the old vector when the swap replaces it.
    std::vector<std::string> kept;
    std::map<std::string, bool> seen;
    for (std::string& line : lines)
        if (seen.emplace(line, true).second) kept.push_back(std::move(line));
    lines.swap(kept);
}

}  // namespace

// Only an unreadable header throws at once; every other problem sets failed, so one run reports
// them all.
ReadFileHeader::ReadFileHeader(std::vector<BAMHandle*>& in, std::vector<ReadHeaderModifier*>* modifiers,
                               int /*mergeReadGroups: read groups always share one namespace*/)
    : inputs(in) {
    bool failed = false;

    // Contigs, in order of first appearance.
    for (BAMHandle* h : inputs) {
        // The header is read only if the handle does not already hold one.
        if (!h->header && h->readHeader() < 0)
            throw RuntimeError(TV_FORMAT_ERR("Failed to read %s: %s\n", h->path.c_str(), h->errmsg()));
        if (!h->header)
            throw RuntimeError(TV_FORMAT_ERR("Cannot read header from BAM file %s\n", h->path.c_str()));
        const bam_header_t* hdr = h->header;
        for (int32_t j = 0; j < hdr->target_count; ++j) {
            const char* name = hdr->target_names[j];
            // The first input that names a contig fixes its merged index, and the Contig's name
            // points at the map key. For example, input A with chr1 and chr2 and input B with chr2
            // and chr3 give chr1=0, chr2=1 and chr3=2.
            auto it = contigIndex.find(name);
            if (it == contigIndex.end()) {
                it = contigIndex.emplace(name, static_cast<int>(contigs.size())).first;
                contigs.push_back(Contig{it->first.c_str(), 0, hdr->target_lens[j]});
            } else if (contigs[it->second].length != hdr->target_lens[j]) {
                std::fprintf(stderr, err_fmt(TV_ERRFMT("Incompatible contig length (%s) among input BAM files\n")),
                             name);
                failed = true;
            }
        }
    }

    // Per-input contig maps.
    inputTids.resize(inputs.size());
    // inputTids[i][merged] is the input's own tid, or -1 if the input lacks that contig, and
    // inputNames[i][tid] is the merged name. In the example, B gets inputTids [-1,0,1] and names
    // [chr2, chr3]. The find always succeeds because the first loop inserted every name.
    inputNames.resize(inputs.size());
    rgRenames.resize(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const bam_header_t* hdr = inputs[i]->header;
        inputTids[i].assign(contigs.size(), -1);
        inputNames[i].resize(hdr->target_count);
        for (int32_t j = 0; j < hdr->target_count; ++j) {
            auto it = contigIndex.find(hdr->target_names[j]);
            inputTids[i][it->second] = j;
            inputNames[i][j] = it->first.c_str();
        }
    }

    // Header lines.
    std::map<std::string, std::pair<std::string, Fields>> firstGroup;  // ID -> (path, fields)
    struct Conflict {
        std::vector<std::string> paths;
        int count = 0;
    };
    std::map<std::string, Conflict> conflicts;
    const bool modify = modifiers && !modifiers->empty();
    for (size_t i = 0; i < inputs.size(); ++i) {
        const BAMHandle* h = inputs[i];
        const char* path = h->path.c_str();
        std::string text = h->header->text ? std::string(h->header->text, h->header->text_len) : std::string();
        if (modify) {
            // A modifier may give the input a read group its header lacks.
            Fields fields{{"ID", ""}};
            bool any = false;
            for (ReadHeaderModifier* m : *modifiers) any |= m->modify("RG", fields, int(i)) == 1;
            if (any) {
                if (!text.empty() && text.back() != '\n') text += '\n';
                text += formatHeaderLine("RG", fields) + "\n";
            }
        }
        bool hdSeen = false, rgSeen = false;
        for (SamHeaderLine& line : parseHeaderText(text.data(), text.size())) {
            Fields& fields = line.fields;
            if (modify) {
                bool any = false;
                // If any modifier returns 1, the line is rebuilt from its fields, and a line left
                // with no fields is dropped.
                for (ReadHeaderModifier* m : *modifiers) any |= m->modify(line.type.c_str(), fields, int(i)) == 1;
                if (any) {
                    if (fields.empty()) continue;
                    line.text = formatHeaderLine(line.type.c_str(), fields);
                }
            }
            if (line.type == "HD") {
                hdSeen = true;
                const std::string* so = find_field(fields, "SO");
                // Each input needs an @HD line with SO:coordinate.
                if (!so || *so != "coordinate") {
                    std::fprintf(stderr, err_fmt(TV_ERRFMT("BAM file %s is not sorted by coordinate\n")), path);
                    failed = true;
                }
            } else if (line.type == "SQ") {
                const std::string* sn = find_field(fields, "SN");
                const std::string* m5 = find_field(fields, "M5");
                // The first M5 seen for an SN is stored, and every later input must give the same
                // value.
                if (m5) {
                    if (!sn) {
                        std::fprintf(stderr, err_fmt(TV_ERRFMT("BAM file %s does not have SN at one @SQ line\n")),
                                     path);
                        failed = true;
                    } else {
                        auto stored = sqM5.find(*sn);
                        if (stored == sqM5.end()) {
                            sqM5[*sn] = *m5;
                        } else if (stored->second != *m5) {
                            std::fprintf(stderr,
                                         err_fmt(TV_ERRFMT("BAM file %s @SQ SN:%s M5:%s does not match M5:%s from "
                                                           "previous input files\n")),
                                         path, sn->c_str(), m5->c_str(), stored->second.c_str());
                            failed = true;
                        }
                    }
                }
                if (!sn) {
                    std::fprintf(stderr, err_fmt(TV_ERRFMT("BAM file %s does not have SN at one @SQ line\n")), path);
                    failed = true;
                } else {
                    // sqLines keeps the text of the first @SQ line for each SN. Later copies must
                    // agree on AH with the fields merged so far, a missing AH counting as empty.
                    // emplace never overwrites, so the first value of each key wins.
                    auto& entry = sqLines[*sn];
                    if (entry.first.empty()) {
                        entry.first = line.text;
                    } else {
                        const std::string* mine = find_field(entry.second, "AH");
                        const std::string* theirs = find_field(fields, "AH");
                        if ((mine ? *mine : std::string()) != (theirs ? *theirs : std::string())) {
                            std::fprintf(stderr,
                                         err_fmt(TV_ERRFMT("Inconsistent AH tag in @SQ lines for SN:%s in the "
                                                           "input headers\n")),
                                         sn->c_str());
                            failed = true;
                        }
                    }
                    for (const auto& [key, value] : fields) entry.second.emplace(key, value);
                }
            } else if (line.type == "RG") {
                rgSeen = true;
                // A PG field is removed from @RG lines and the line text is rebuilt without it.
                if (fields.erase("PG")) line.text = formatHeaderLine("RG", fields);
                const std::string* idp = find_field(fields, "ID");
                if (!idp) {
                    std::fprintf(stderr, err_fmt(TV_ERRFMT("Readgroup from %s does not have ID\n")), path);
                    failed = true;
                    continue;
                }
                const std::string id = *idp;
                // Every path is recorded, the first included, so a conflict message lists every
                // input that carries the ID.
                conflicts[id].paths.push_back(h->path);
                // The first occurrence makes a group whose index is its place in readGroups and
                // whose text fields point into its own copy of the fields. Distinct SM values get
                // sample indexes in order of first appearance.
                if (readGroupIndex.find(id) == readGroupIndex.end()) {
                    auto key = readGroupIndex.emplace(id, static_cast<int>(readGroups.size())).first;
                    readGroups.emplace_back();
                    ReadGroup& g = readGroups.back();
                    g.id = key->first.c_str();
                    g.fields = fields;
                    g.index = key->second;
                    g.header = this;
                    g.platform = field_ptr(g.fields, "PL");
                    g.center = field_ptr(g.fields, "CN");
                    g.library = field_ptr(g.fields, "LB");
                    g.platformUnit = field_ptr(g.fields, "PU");
                    if (const std::string* sm = find_field(fields, "SM")) {
                        auto s = sampleIndex.find(*sm);
                        if (s == sampleIndex.end()) {
                            s = sampleIndex.emplace(*sm, static_cast<int>(samples.size())).first;
                            samples.push_back(s->first.c_str());
                        }
                        g.sample = s->first.c_str();
                        g.sampleId = s->second;
                    } else {
                        std::fprintf(stderr, err_fmt(TV_ERRFMT("Readgroup %s from BAM file %s has no SM tag\n")),
                                     id.c_str(), path);
                        failed = true;
                    }
                    firstGroup[id] = {h->path, fields};
                    rgLines.push_back(line.text);
                } else if (fields != firstGroup[id].second) {
                    ++conflicts[id].count;
                    failed = true;
                }
            } else if (line.type == "CO") {
                coLines.push_back(line.text);
            } else if (line.type == "PG") {
                pgLines.push_back(line.text);
                // pgInputs records the input of each @PG line and is not deduplicated, unlike
                // pgLines.
                pgInputs.emplace_back(line.text, static_cast<int>(i));
            } else {
                otherLines.push_back(line.text);
            }
        }
        if (!hdSeen) {
            std::fprintf(stderr, err_fmt(TV_ERRFMT("The header line (@HD) is missing in BAM file %s\n")), path);
            failed = true;
        }
        if (!rgSeen) {
            std::fprintf(stderr, err_fmt(TV_ERRFMT("There is no readgroup (@RG) in BAM file %s\n")), path);
            failed = true;
        }
    }

    // Duplicates are removed keeping first-seen order; rgLines need no pass because each ID adds
    // one line.
    drop_repeats(pgLines);
    drop_repeats(coLines);
    drop_repeats(otherLines);
    // One message per conflicting ID, listing every path that has it.
    for (const auto& [id, conflict] : conflicts) {
        if (!conflict.count) continue;
        std::string text = "Readgroup " + id + " with different attributes is present in multiple bam files: ";
        for (size_t k = 0; k < conflict.paths.size(); ++k) text += (k ? ", " : "") + conflict.paths[k];
        std::fprintf(stderr, "%s\n", (text + ".").c_str());
    }
    // The single throw comes only after all messages have been printed.
    if (failed) throw RuntimeError(err_fmt(TV_ERRFMT("Invalid input BAM files")));
}

// Every merged contig must exist in the reference with the same tag and length; on any mismatch
// this returns -1 with the contigs left as they were.
int ReadFileHeader::checkReference(const std::vector<Contig>& reference, int lenient) {
    std::map<std::string, size_t> place;
    for (size_t k = 0; k < reference.size(); ++k) place.emplace(reference[k].name, k);
    bool bad = false;
    for (const Contig& c : contigs) {
        auto it = place.find(c.name);
        if (it == place.end()) {
            std::fprintf(stderr, err_fmt(TV_ERRFMT("Contig %s from the bam files is not present in the reference\n")),
                         c.name);
            bad = true;
        } else if (reference[it->second].tag != c.tag || reference[it->second].length != c.length) {
            std::fprintf(stderr,
                         err_fmt(TV_ERRFMT("Contig %s has different size in the bam files than in the reference\n")),
                         c.name);
            bad = true;
        }
    }
    if (bad) return -1;

    // A stable sort by reference position, then the index map is rewritten to the new positions:
    // reference chr1, chr2, chr3 and merged [chr2, chr1] become [chr1, chr2]. operator[] adds no
    // entries because every name was found above.
    std::stable_sort(contigs.begin(), contigs.end(),
                     [&](const Contig& a, const Contig& b) { return place[a.name] < place[b.name]; });
    for (size_t k = 0; k < contigs.size(); ++k) contigIndex.find(contigs[k].name)->second = static_cast<int>(k);

    int result = 0;
    // The per-input maps are rebuilt for the new order; inputNames still hold valid names because
    // they point at names, not indexes.
    for (size_t i = 0; i < inputs.size(); ++i) {
        inputTids[i].assign(contigs.size(), -1);
        int previous = -1;
        for (size_t j = 0; j < inputNames[i].size(); ++j) {
            const int at = contigIndex.find(inputNames[i][j])->second;
            // Unless lenient, each contig that comes before an earlier one in reference order is
            // reported and the result becomes -1, but the maps are still completed.
            if (!lenient && at < previous) {
                std::fprintf(stderr,
                             "Contigs in bam file %s are not in the same order as the reference contigs. The input "
                             "bam file need be sorted in the reference order.\n",
                             inputs[i]->path.c_str());
                result = -1;
            }
            inputTids[i][at] = static_cast<int>(j);
            previous = at;
        }
    }
    return result;
}

std::pair<const ReadGroup*, int> ReadFileHeader::getReadGroup(const bam1_t* b, int input) const {
    // The path is used only in messages and is empty for an input index out of range.
    const char* path = input >= 0 && size_t(input) < inputs.size() ? inputs[input]->path.c_str() : "";
    const uint8_t* rg = bam_aux_get(b, "RG");
    if (!rg) throw RuntimeError(TV_FORMAT_ERR("Read %s from %s has no readgroup\n", bam1_qname(b), path));
    // The value is the text after the type byte, whatever the type; it must
    // end inside the record.
    const uint8_t* end = b->data + b->data_len;
    // The value is used only if a zero byte ends it before the record's end; otherwise the lookup
    // uses empty text instead of reading past the record.
    const char* value = std::memchr(rg + 1, 0, end - (rg + 1)) ? reinterpret_cast<const char*>(rg + 1) : "";
    auto it = readGroupIndex.find(value);
    if (it == readGroupIndex.end())
        throw RuntimeError(TV_FORMAT_ERR("Read %s from %s has a readgroup %s not present in the BAM header\n",
                                         bam1_qname(b), path, value));
    // Returns the group together with its index in readGroups.
    return {&readGroups[it->second], it->second};
}

void ReadFileHeader::remapTids(bam1_t* b, int input) const {
    // Rewrites tid and mtid in place from the input's numbering to merged indexes; nothing changes
    // when the input is out of range, the tid is negative or the tid does not map.
    if (input < 0 || size_t(input) >= inputNames.size() || b->core.tid < 0) return;
    const std::vector<const char*>& names = inputNames[input];
    auto map = [&](int32_t t, int& out) {
        if (t < 0 || size_t(t) >= names.size() || !names[t]) return false;
        auto it = contigIndex.find(names[t]);
        if (it == contigIndex.end() || it->second < 0 || size_t(it->second) >= contigs.size()) return false;
        out = it->second;
        return true;
    };
    int tid;
    if (!map(b->core.tid, tid)) return;
    const int32_t mtid = b->core.mtid;
    // A mate on the same contig takes the same new index, and a negative mtid becomes -1. In the
    // example, B's record with tid 0 and mtid 1 becomes tid 1 and mtid 2.
    if (mtid == b->core.tid) {
        b->core.mtid = tid;
    } else if (mtid < 0) {
        b->core.mtid = -1;
    } else {
        int mate;
        if (!map(mtid, mate)) {
            // When the mate's tid does not map, mtid becomes -1 before the throw, and tid keeps
            // the input's number because its assignment is never reached.
            b->core.mtid = -1;
            throw RuntimeError(TV_FORMAT_ERR(
                "Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n", bam1_qname(b),
                contigs[tid].name, b->core.pos + 1, mtid, inputs[input]->path.c_str()));
        }
        b->core.mtid = mate;
    }
    b->core.tid = tid;
}

}  // namespace talvoren
