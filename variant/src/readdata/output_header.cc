/*
 * Builds the SAM header text of an output BAM and merges the @PG histories of its inputs.
 * getBamHeader writes @HD, @SQ, @RG, @PG, @CO and other lines into a new bam_header_t, using this
 * object's own lists where they are non-empty and the merged input header's otherwise. mergePG
 * parses each input's @PG lines, checks their IDs and PP links per input, and folds lines that
 * describe the same program with the same ancestry into one. It gives each merged program a unique
 * ID and records every ID given and those without children. addPG merges first when no @PG lines
 * exist yet, then adds one new line chained after each such leaf.
 */
#include "readdata/output_header.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "base/str_util.h"
#include "base/version.h"
#include "readdata/BamHandle.h"
#include "readdata/read_file_header.h"
#include "readdata/sam_header.h"

namespace talvoren {

namespace {

using Fields = std::map<std::string, std::string>;

// One input @PG line while the histories are merged.
struct PgEntry {
    // Parsed tab-separated key:value fields, with the "@PG" tag removed.
    Fields fields;
    const PgEntry* parent = nullptr;
    // Only lines of the same input are counted, and only the line chosen to represent a program
    // decides whether it is a leaf.
    int children = 0;  // lines of its input that name it as PP
    int input = 0;
    // Index into the merged program list once programs are grouped.
    size_t program = 0;
};

// Keys that decide whether two lines are the same program; ID and PP are left out, so lines from
// different inputs can match despite differing IDs.
const char* const kProgramKeys[] = {"PN", "CL", "VN", "DS"};

const std::string* field(const Fields& f, const char* key) {
    auto it = f.find(key);
    return it == f.end() ? nullptr : &it->second;
}

// Three-way order of two programs; 0 means the same program.
int compare_programs(const PgEntry* a, const PgEntry* b) {
    // A missing key orders before a present one. Equal keys then compare the parent chains
    // recursively, and a line without a parent orders first. Two parentless lines with PN bwa and
    // VN 0.7 give 0 whatever their IDs.
    for (const char* key : kProgramKeys) {
        const std::string* x = field(a->fields, key);
        const std::string* y = field(b->fields, key);
        if (!x != !y) return x ? 1 : -1;
        if (x && *x != *y) return *x < *y ? -1 : 1;
    }
    if (a->parent && b->parent) return compare_programs(a->parent, b->parent);
    if (!a->parent != !b->parent) return a->parent ? 1 : -1;
    return 0;
}

}  // namespace

bam_header_t* OutputHeader::getBamHeader() const {
    // Own contigs win when non-empty, as do own read-group, comment and other lines below.
    const std::vector<Contig>& list = contigs.empty() ? header->contigs : contigs;
    bam_header_t* h = bam_header_init();
    h->target_count = static_cast<int32_t>(list.size());
    // At least one slot is allocated, so malloc is never asked for zero bytes.
    h->target_names = static_cast<char**>(std::malloc(std::max<size_t>(list.size(), 1) * sizeof(char*)));
    h->target_lens = static_cast<uint32_t*>(std::malloc(std::max<size_t>(list.size(), 1) * sizeof(uint32_t)));

    std::string text = (hdLine.empty() ? std::string("@HD\tVN:1.5\tSO:coordinate") : hdLine) + "\n";
    for (size_t k = 0; k < list.size(); ++k) {
        h->target_names[k] = strdup(list[k].name);
        h->target_lens[k] = list[k].length;
        text += "@SQ\tSN:";
        text += list[k].name;
        text += "\tLN:" + std::to_string(list[k].length);
        // The merged @SQ line's extra attributes are kept, but not SN and LN, which come from the
        // contig list.
        auto sq = header->sqLines.find(list[k].name);
        if (sq != header->sqLines.end())
            for (const auto& [key, value] : sq->second.second)
                if (key != "SN" && key != "LN") text += "\t" + key + ":" + value;
        text += "\n";
    }
    auto append = [&](const std::vector<std::string>& own, const std::vector<std::string>& merged) {
        for (const std::string& line : own.empty() ? merged : own) text += line + "\n";
    };
    append(rgLines, header->rgLines);
    for (const std::string& line : pgLines) text += line + "\n";
    append(coLines, header->coLines);
    append(otherLines, header->otherLines);

    h->text = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(h->text, text.c_str(), text.size() + 1);
    h->text_len = static_cast<uint32_t>(text.size());
    return h;
}

void OutputHeader::mergePG() {
    // A deque keeps the addresses stored in byInput valid as more entries are pushed.
    std::deque<PgEntry> entries;
    std::map<int, std::vector<PgEntry*>> byInput;  // ascending input numbers, lines in order
    for (const auto& [text, input] : header->pgInputs) {
        PgEntry e;
        str_split_map(text.c_str(), "\t", ":", e.fields);
        e.fields.erase("@PG");
        e.input = input;
        entries.push_back(std::move(e));
        byInput[input].push_back(&entries.back());
    }

    for (auto& [input, lines] : byInput) {
        // An input number with no matching input file names an empty path in the error messages.
        const char* path = size_t(input) < header->inputs.size() ? header->inputs[input]->path.c_str() : "";
        std::map<std::string, PgEntry*> ids;
        for (PgEntry* e : lines) {
            const std::string* id = field(e->fields, "ID");
            if (!id)
                throw RuntimeError(TV_FORMAT_ERR("BAM file %s has \"@PG\" line that doesn't contain 'ID'\n", path));
            if (!ids.emplace(*id, e).second)
                throw RuntimeError(
                    TV_FORMAT_ERR("BAM file %s has duplicated \"@PG\" lines for 'ID' %s\n", path, id->c_str()));
        }
        for (const auto& [id, e] : ids) {
            const std::string* pp = field(e->fields, "PP");
            if (!pp) continue;
            auto target = ids.find(*pp);
            if (target == ids.end())
                throw RuntimeError(
                    TV_FORMAT_ERR("BAM file %s has \"@PG\" line that has invalid 'PP' %s\n", path, pp->c_str()));
            const PgEntry* cur = target->second;
            // A chain through n lines has at most n - 1 links. For A→B, B→C, C→A with n = 3, the
            // walk from A reaches its third step and throws.
            for (size_t followed = 0;; ++followed) {
                const std::string* next = field(cur->fields, "PP");
                auto it = next ? ids.find(*next) : ids.end();
                if (it == ids.end()) break;
                if (followed + 1 >= lines.size())
                    throw RuntimeError(TV_FORMAT_ERR(
                        "BAM file %s has \"@PG\" lines that contain 'PP' attributes that create a cycle\n", path));
                cur = it->second;
            }
        }
        for (PgEntry* e : lines) {
            if (const std::string* pp = field(e->fields, "PP")) {
                // Every PP was checked above, so this lookup never inserts a new key.
                PgEntry* parent = ids[*pp];
                e->parent = parent;
                ++parent->children;
            }
        }
    }

    struct Program {
        const PgEntry* first;
        std::vector<std::pair<std::string, int>> ids;
        std::string newId;
    };
    std::vector<Program> programs;
    for (auto& [input, lines] : byInput) {
        for (PgEntry* e : lines) {
            size_t p = 0;
            while (p < programs.size() && compare_programs(programs[p].first, e) != 0) ++p;
            if (p == programs.size()) programs.push_back({e, {}, {}});
            // Every ID was checked above, so this field is never null.
            programs[p].ids.emplace_back(*field(e->fields, "ID"), e->input);
            e->program = p;
        }
    }
    std::vector<size_t> order(programs.size());
    for (size_t p = 0; p < order.size(); ++p) order[p] = p;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return compare_programs(programs[a].first, programs[b].first) < 0;
    });

    std::set<std::string> given;
    for (size_t p : order) {
        Program& prog = programs[p];
        // The smallest original ID, then the smallest input, becomes the starting name.
        std::sort(prog.ids.begin(), prog.ids.end());
        const std::string& smallest = prog.ids.front().first;
        std::string base = smallest, candidate = base;
        // On a clash the base switches to the program's PN when present, then counts up. If "bwa"
        // is taken and PN is "bwa-mem", the next program gets "bwa-mem_1"; without PN it gets
        // "bwa_1".
        for (int k = 1; given.count(candidate); ++k) {
            if (base == smallest)
                if (const std::string* pn = field(prog.first->fields, "PN")) base = *pn;
            candidate = base + "_" + std::to_string(k);
        }
        given.insert(candidate);
        prog.newId = candidate;
    }
    // A second pass, because PP must name the parent's new ID whatever the order in which programs
    // were named.
    for (size_t p : order) {
        const Program& prog = programs[p];
        Fields fields = prog.first->fields;
        fields["ID"] = prog.newId;
        usedPgIds.insert(prog.newId);
        if (prog.first->children == 0) leafPgIds.insert(prog.newId);
        if (prog.first->parent) fields["PP"] = programs[prog.first->parent->program].newId;
        pgLines.push_back(formatPgLine(fields));
    }
}

void OutputHeader::addPG(const std::string& id, const std::string& commandLine, const std::string& programName) {
    // Later calls skip the merge and chain onto the same leaf set. With no leaves, no line is
    // added.
    if (pgLines.empty()) mergePG();
    Fields fields{{"PN", programName.empty() ? id : programName}, {"VN", version_string()}, {"CL", commandLine}};
    int k = 0;
    for (const std::string& leaf : leafPgIds) {
        std::string candidate = id;
        while (usedPgIds.count(candidate)) candidate = id + "_" + std::to_string(++k);
        usedPgIds.insert(candidate);
        Fields line = fields;
        line["ID"] = candidate;
        line["PP"] = leaf;
        pgLines.push_back(formatPgLine(line));
    }
}

}  // namespace talvoren
