/*
 * Turns a replace_rg option into new @RG fields for one input and makes that input's records
 * follow an ID change. The constructor unescapes and splits the option. During header merging,
 * modify swaps in the new fields, and rawFilter returns a ReadGroupReadTransform only when the ID
 * changes. unescapeString and the constructor both check escapes through bad_escape, so both
 * reject the same texts.
 */
#include "readdata/read_group_modifier.h"

#include <cstring>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "base/str_util.h"
#include "readdata/bam_aux.h"

namespace talvoren {

namespace {

// The first backslash that does not start a known escape, or null.
const char* bad_escape(const char* text) {
    // A backslash before t, n, a backslash or a carriage return is skipped as a pair. So in the
    // characters a, backslash, backslash, t the pair is consumed and the t stays plain.
    for (const char* p = text; *p; ++p) {
        if (*p != '\\') continue;
        const char next = p[1];
        if (next == 't' || next == 'n' || next == '\\' || next == '\r') {
            ++p;
            continue;
        }
        return p;
    }
    return nullptr;
}

}  // namespace

std::string unescapeString(const char* text) {
    if (const char* bad = bad_escape(text)) {
        if (!bad[1])
            throw InvalidArgument(TV_FORMAT_ERR("Invalid escape: \"%s\" ends with a backslash\n", text));
        throw InvalidArgument(TV_FORMAT_ERR(
            "Invalid escape \"\\%c\" in \"%s\"; only \\t, \\n and \\\\ are recognised\n", bad[1], text));
    }
    std::string out;
    out.reserve(std::strlen(text));
    for (const char* p = text; *p; ++p) {
        if (*p != '\\') {
            out += *p;
            continue;
        }
        // bad_escape has already accepted the text, so p never reaches the terminator here; a
        // backslash or carriage return is kept as it is.
        ++p;
        out += *p == 't' ? '\t' : *p == 'n' ? '\n' : *p;
    }
    return out;
}

ReadHeaderModifier::~ReadHeaderModifier() = default;

ReadGroupModifier::ReadGroupModifier(const char* option, int in) : input(in), changed(false) {
    static const char kName[] = "replace_rg";
    if (!option) throw InvalidArgument(TV_FORMAT_ERR("%s: Empty option\n", kName));
    // The escapes are checked here before unescapeString, so the message names replace_rg and the
    // whole option.
    if (const char* bad = bad_escape(option)) {
        if (!bad[1])
            throw InvalidArgument(
                TV_FORMAT_ERR("%s: Invalid option \"%s\", it ends with a backslash\n", kName, option));
        throw InvalidArgument(TV_FORMAT_ERR(
            "%s: Invalid option \"%s\", unknown escape \"\\%c\" (use \\t, \\n or \\\\)\n", kName, option,
            bad[1]));
    }
    value = unescapeString(option);
    // Only the first '=' splits. For example, "A=ID:B\tSM:x" gives oldId A and the fields ID=B and
    // SM=x.
    const size_t eq = value.find('=');
    if (eq == std::string::npos) throw InvalidArgument(TV_FORMAT_ERR("%s: Invalid option \"%s\"\n", kName, option));
    oldId = value.substr(0, eq);
    str_split_map(value.c_str() + eq + 1, "\t", ":", fields);
    auto id = fields.find("ID");
    if (id == fields.end())
        throw InvalidArgument(TV_FORMAT_ERR("%s: Invalid option \"%s\", no ID for readgroup %s\n", kName, option,
                                            oldId.c_str()));
    newId = id->second;
    // With "A=ID:A\tSM:y" only the header line changes, and rawFilter returns null.
    changed = oldId != newId;
}

int ReadGroupModifier::modify(const char* type, std::map<std::string, std::string>& lineFields, int in) {
    if (std::strcmp(type, "RG") != 0 || in != input) return 0;
    auto id = lineFields.find("ID");
    if (id == lineFields.end() || id->second != oldId) return 0;
    // The whole map is replaced, so tags of the old line that the option leaves out are dropped;
    // an identical map counts as no change.
    if (lineFields == fields) return 0;
    lineFields = fields;
    return 1;
}

RawReadFilter* ReadGroupModifier::rawFilter() {
    return changed ? new ReadGroupReadTransform(oldId, newId, input) : nullptr;
}

ReadGroupReadTransform::ReadGroupReadTransform(std::string o, std::string n, int in)
    : RawReadFilter("ReadGroupReadTransform"), oldId(std::move(o)), newId(std::move(n)), input(in) {}

bam1_t* ReadGroupReadTransform::apply(bam1_t* record, int in) {
    if (in != input) return record;
    // A matching tag is deleted before the new one is appended, so the record keeps a single RG;
    // the appended length includes the terminating zero byte.
    if (uint8_t* rg = bam_aux_get(record, "RG")) {
        const char* v = bam_aux2Z(rg);
        if (!v || oldId != v) return record;
        bam_aux_del(record, rg);
    } else if (!oldId.empty()) {
        return record;
    }
    bam_aux_append(record, "RG", 'Z', static_cast<int>(newId.size() + 1),
                   reinterpret_cast<const uint8_t*>(newId.c_str()));
    return record;
}

RawReadFilter* ReadGroupReadTransform::clone() const {
    auto* copy = new ReadGroupReadTransform(oldId, newId, input);
    copy->name = name;
    return copy;
}

}  // namespace talvoren
