/*
 * ReadNameFilter keeps, drops or duplicate-flags reads according to sets of query names. parse
 * collects the sets of each group into a temporary exclude or include side and appends them to the
 * filter's lists at the end. apply tests the exclude sets first and the include sets second.
 * Clones share the parsed sets, and only the non-clone deletes them.
 */
#include "readdata/read_name_filter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "algo/read_filter_registry.h"
#include "base/error_catalog.h"
#include "base/str_util.h"
#include "readdata/bam_record.h"
#include "readdata/read.h"
#include "readdata/string_set.h"

namespace talvoren {

namespace {

constexpr size_t kNameDbMapSize = 10485760;

bool ends_with_db(const std::string& path) {
    // The size check keeps compare in range: "n.db" matches, while "db" does not.
    return path.size() >= 3 && path.compare(path.size() - 3, 3, ".db") == 0;
}

// The sets of one direction collected during a parse; the in-memory one is
// shared by every group of that direction.
struct Direction {
    std::vector<StringSetBase*> sets;
    StringHashSet* memory = nullptr;
    // The in-memory set is created once per direction and pushed once. All read_name entries and
    // plain files of that direction fill it, while each .db path becomes a set of its own.
    StringHashSet* memorySet() {
        if (!memory) {
            memory = new StringHashSet;
            sets.push_back(memory);
        }
        return memory;
    }
};

}  // namespace

ReadNameFilter::~ReadNameFilter() {
    // Clones hold the same pointers, so the sets must outlive every clone.
    if (isClone) return;
    for (StringSetBase* s : include) delete s;
    for (StringSetBase* s : exclude) delete s;
}

ReadTransform* ReadNameFilter::clone(FAHandle*) const {
    auto* copy = new ReadNameFilter(*this);
    copy->isClone = true;
    return copy;
}

bool ReadNameFilter::parse(const char* params) {
    // With no parameters, both lists stay empty and apply passes every read.
    if (!params) return true;
    Direction dirs[2];  // [0] exclude, [1] include
    bool ok = true;
    try {
        std::vector<std::string> groups;
        str_split(params, ";", groups);
        for (const std::string& group : groups) {
            std::map<std::string, std::string> items;
            str_split_map(group.c_str(), ",", "=", items);
            // Each group starts as include. The items map visits keys in sorted order, so exclude
            // and include are read before read_name in the same group whatever their written
            // order. When a group has both keys, include is applied last.
            bool includes = true;
            for (const auto& [key, value] : items) {
                if (key == "include" || key == "exclude") {
                    bool v;
                    if (parse_bool(value.c_str(), v) != 0) {
                        fputs(TV_FORMAT_ERR("%s: Invalid %s value %s\n", name.c_str(), key.c_str(), value.c_str()),
                              stderr);
                        ok = false;
                    } else {
                        includes = key == "include" ? v : !v;
                    }
                } else if (key == "mark_dup") {
                    // The value of mark_dup is ignored, and it applies to the whole filter rather
                    // than to its group.
                    markBits = BAM_FDUP;
                } else if (key == "read_name" || key == "read_name_file") {
                    std::vector<std::string> entries;
                    str_split(value.c_str(), "|", entries);
                    if (entries.empty()) {
                        fputs(TV_FORMAT_ERR("%s: Empty %s param\n", name.c_str(), key.c_str()), stderr);
                        ok = false;
                        continue;
                    }
                    Direction& dir = dirs[includes ? 1 : 0];
                    for (const std::string& entry : entries) {
                        if (key == "read_name") {
                            dir.memorySet()->add(entry.c_str());
                        } else if (ends_with_db(entry)) {
                            dir.sets.push_back(new StringMdbSet(entry, "r", kNameDbMapSize));
                        } else if (!dir.memorySet()->load(entry.c_str())) {
                            // errno is saved before fputs and strerror run. The break skips that
                            // item's remaining files, but parsing goes on so that every problem is
                            // printed.
                            const int e = errno;
                            fputs(TV_FORMAT_ERR("%s: Failed to open file %s, %s\n", name.c_str(), entry.c_str(),
                                                strerror(e)),
                                  stderr);
                            ok = false;
                            break;
                        }
                    }
                } else {
                    fputs(TV_FORMAT_ERR("%s: Unknown option %s\n", name.c_str(), key.c_str()), stderr);
                    ok = false;
                }
            }
        }
    } catch (...) {
        // Sets made by this call are deleted before the rethrow, so the filter receives none of
        // them.
        for (Direction& d : dirs)
            for (StringSetBase* s : d.sets) delete s;
        throw;
    }
    // The sets are appended even when ok is false, and a second parse adds to those already held.
    include.insert(include.end(), dirs[1].sets.begin(), dirs[1].sets.end());
    exclude.insert(exclude.end(), dirs[0].sets.begin(), dirs[0].sets.end());
    return ok;
}

Read* ReadNameFilter::apply(Read* read) {
    for (StringSetBase* set : exclude) {
        if (!set->contains(read->qname)) continue;
        // Without mark_dup, any exclude match drops the read. A marked read is returned at once
        // and skips the include test.
        if (!markBits) return nullptr;
        if (auto* br = dynamic_cast<BAMRead*>(read)) {
            br->bam.core.flag |= markBits;
            // The offsets are reset and the read rebuilt from its own record, so its fields follow
            // the changed flag.
            br->bi_off = br->bd_off = 0;
            br->init(&br->bam);
            return br;
        }
        bam1_t record{};
        read->toBam(&record);
        record.core.flag |= markBits;
        // A read of another type is converted to a record, flagged and rebuilt as a new BAMRead;
        // the caller then deletes the original because the result differs.
        Read* marked = new BAMRead(&record, read->rg, 0);
        free(record.data);
        return marked;
    }
    if (include.empty()) return read;
    for (StringSetBase* set : include)
        if (set->contains(read->qname)) return read;
    return nullptr;
}

}  // namespace talvoren

namespace talvoren {
namespace {
// Its category begins with "_", so the filter is hidden from help but can still be named in
// --read_filter.
TemplateReadFilterBuilder<ReadNameFilter> read_name_builder("ReadNameFilter", "__INTERNAL__");
}  // namespace
}  // namespace talvoren
