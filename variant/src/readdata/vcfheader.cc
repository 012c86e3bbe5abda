/*
 * Reads, edits and writes a VCF header kept as three parts: `sections` maps a structured line's
 * key (INFO, FORMAT, contig, …) to its Items in file order, `meta` keeps the other "key=value"
 * lines without their "##", and `samples` holds the column names after FORMAT. read fills all
 * three from an IOHandle and stops at the column line, leaving the input just after it, or rewinds
 * to the start of a data line. write emits them again behind a fixed fileformat line. The add,
 * remove, find and get methods edit or query the sections and meta. merge and uniquifySamples
 * combine the headers of several inputs.
 */
#include "readdata/vcfheader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "readdata/iohandle.h"

namespace talvoren {

namespace {

// The column header line with the FORMAT column and the tab before the first sample.
constexpr char kColumnsWithSamples[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t";
constexpr size_t kColumnsWithSamplesLen = sizeof kColumnsWithSamples - 1;  // 46

// Descriptions carry their own quotes, so they are written into the header as they stand.
struct StandardDefinition {
    const char* id;
    const char* number;
    const char* type;
    const char* description;
};

constexpr StandardDefinition kStandardFormat[] = {
    {"AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {"DP", "1", "Integer", "\"Read depth\""},
    {"GQ", "1", "Integer", "\"Genotype quality\""},
    {"GT", "1", "String", "\"Genotype\""},
    {"PL", "G", "Integer",
     "\"The phred-scaled genotype likelihoods rounded to the closest integer\""},
};

// The text after "key=" when `text` begins with it, else null.
const char* valueOf(const std::string& text, const char* key, size_t keyLen) {
    // The key must be followed directly by '='. For example, "length=100" with key "length" gives
    // "100", while "lengthx=1" or a bare "length" gives null. The result points into `text`.
    if (text.size() > keyLen && text.compare(0, keyLen, key) == 0 && text[keyLen] == '=')
        return text.c_str() + keyLen + 1;
    return nullptr;
}

void put(IOHandle* out, const std::string& text) {
    if (!text.empty()) (void)out->write(text.data(), text.size());
}

// Only the first item with this id is read, and the first field for each key wins. It returns true
// even when Number, Type or Description are missing; those stay null. The pointers point into the
// header's strings.
bool getDefinition(const VCFHeader& h, const char* section, const char* id, const char*& number,
                   const char*& type, const char*& description) {
    number = type = description = nullptr;
    size_t cursor = 0;
    const VCFHeader::Item* item = h.findItem(section, id, cursor);
    if (!item) return false;
    for (const std::string& f : item->fields) {
        if (!number) number = valueOf(f, "Number", 6);
        if (!type) type = valueOf(f, "Type", 4);
        if (!description) description = valueOf(f, "Description", 11);
    }
    return true;
}

}  // namespace

void addKeyValue(std::vector<std::string>& list, const char* key, const char* value) {
    std::string s(key);
    s += '=';
    s += value;
    list.push_back(std::move(s));
}

// The result is true only on reaching a column line that has FORMAT and a tab after it, after a
// ##fileformat line. End of input, a read error or a data line met first gives false.
bool VCFHeader::read(IOHandle* in) {
    meta.clear();
    samples.clear();
    sections.clear();
    bool fileformat = false;
    char buf[4096];

    // `mark` is the start of the line about to be read, so a data line can be put back for the
    // record reader.
    int64_t mark = in->seek(0, SEEK_CUR);
    if (mark < 0) return false;
    for (;;) {
        auto n = in->read_until(buf, 4095, '\n');
        if (n <= 0) return false;
        buf[n] = '\0';
        if (buf[0] != '#') {
            // A data line: leave the input at its start.
            in->seek(mark, SEEK_SET);
            return false;
        }

        // For example, "…FORMAT\tS1\tS2\n" adds the samples "S1" and "S2"; each name ends at a tab
        // or at the line feed.
        if (static_cast<size_t>(n) >= kColumnsWithSamplesLen &&
            memcmp(buf, kColumnsWithSamples, kColumnsWithSamplesLen) == 0) {
            // The sample line may be longer than the buffer: an incomplete last
            // name moves to the front and the line's next part is read behind it.
            size_t len = static_cast<size_t>(n), from = kColumnsWithSamplesLen;
            for (;;) {
                bool ended = false;
                for (size_t i = from; i < len; ++i) {
                    if (buf[i] == '\t' || buf[i] == '\n') {
                        samples.emplace_back(buf + from, i - from);
                        from = i + 1;
                        if (buf[i] == '\n') {
                            ended = true;
                            break;
                        }
                    }
                }
                if (ended) break;
                size_t tail = len - from;
                // A single name that fills the whole buffer cannot be completed, so reading fails.
                if (tail >= 4095) return false;
                memmove(buf, buf + from, tail);
                auto more = in->read_until(buf + tail, 4095 - tail, '\n');
                if (more < 0) return false;
                if (more == 0) break;  // cut short: the incomplete name is not taken
                len = tail + static_cast<size_t>(more);
                from = 0;
            }
            return fileformat && in->error() == 0;
        }

        size_t len = static_cast<size_t>(n);
        // A full buffer without a line feed means the line was cut. A line of 4094 characters plus
        // its line feed still fits. The cut line is dropped as a whole.
        if (len == 4095 && buf[4094] != '\n') {
            // Longer than the buffer: skip the rest of the line.
            for (;;) {
                auto more = in->read_until(buf, 4095, '\n');
                if (more <= 0 || buf[more - 1] == '\n') break;
            }
            mark = in->seek(0, SEEK_CUR);
            if (mark < 0) return false;
            continue;
        }
        mark = in->seek(0, SEEK_CUR);
        if (mark < 0) return false;

        // Trailing tabs, carriage returns and the line feed are trimmed before the line is parsed.
        while (len > 0 && (buf[len - 1] == '\t' || buf[len - 1] == '\n' || buf[len - 1] == '\r'))
            --len;
        buf[len] = '\0';
        // Lines with a single '#' are ignored here, such as a column line without FORMAT.
        if (len < 2 || buf[1] != '#') continue;

        // "##KEY=<…>" with something between the brackets becomes an Item. Its fields split at
        // every comma, including commas inside quotes; write joins them again with commas.
        char* eq = static_cast<char*>(memchr(buf + 2, '=', len - 2));
        if (eq && eq[1] == '<' && buf[len - 1] == '>' && eq + 1 < buf + len - 1) {
            std::vector<Item>& items = sections[std::string(buf + 2, eq)];
            Item& item = items.emplace_back();
            const char* p = eq + 2;
            const char* stop = buf + len - 1;
            for (;;) {
                const char* comma = static_cast<const char*>(memchr(p, ',', stop - p));
                const char* e = comma ? comma : stop;
                // "ID=" sets the item's id, and a later ID= overwrites it. An item without one
                // keeps an empty id.
                if (e - p >= 3 && memcmp(p, "ID=", 3) == 0) item.id.assign(p + 3, e);
                else item.fields.emplace_back(p, e);
                if (!comma) break;
                p = comma + 1;
            }
        } else if (eq && eq - (buf + 2) == 10 && memcmp(buf + 2, "fileformat", 10) == 0) {
            fileformat = true;
        } else {
            // Every other "##" line, such as "##source=x", is kept as "source=x".
            meta.emplace_back(buf + 2, len - 2);
        }
    }
}

// Sections come out in the map's key order. INFO and FORMAT items are sorted by id; the stable
// sort keeps repeated ids in their order. Other sections keep insertion order, and meta lines
// follow all sections. Write results are not checked one by one; the stream's error state is
// checked once at the end.
bool VCFHeader::write(IOHandle* out) const {
    (void)out->write("##fileformat=VCFv4.2\n", 21);
    std::vector<const Item*> items;
    for (const auto& [name, list] : sections) {
        items.clear();
        for (const Item& item : list) items.push_back(&item);
        if (name == "INFO" || name == "FORMAT")
            std::stable_sort(items.begin(), items.end(),
                             [](const Item* a, const Item* b) { return a->id < b->id; });
        for (const Item* item : items) {
            (void)out->write("##", 2);
            put(out, name);
            (void)out->write("=<ID=", 5);
            put(out, item->id);
            for (const std::string& f : item->fields) {
                (void)out->write(",", 1);
                put(out, f);
            }
            (void)out->write(">\n", 2);
        }
    }
    for (const std::string& m : meta) {
        (void)out->write("##", 2);
        put(out, m);
        (void)out->write("\n", 1);
    }
    (void)out->write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO", 38);
    // Without samples the column line ends at INFO, with no FORMAT column.
    if (!samples.empty()) (void)out->write("\tFORMAT", 7);
    for (const std::string& s : samples) {
        (void)out->write("\t", 1);
        put(out, s);
    }
    (void)out->write("\n", 1);
    return out->error() == 0;
}

// An item with the same id keeps its place and gets its fields replaced. The variable arguments
// are key, value pairs ended by a null key; a null value also ends them, and its key is dropped.
void VCFHeader::addItem(const char* section, const char* id, ...) {
    std::vector<Item>& items = sections[section];
    Item* item = nullptr;
    for (Item& it : items) {
        if (it.id == id) {
            item = &it;
            item->fields.clear();
            break;
        }
    }
    if (!item) {
        item = &items.emplace_back();
        item->id = id;
    }
    va_list args;
    va_start(args, id);
    for (;;) {
        const char* key = va_arg(args, const char*);
        if (!key) break;
        const char* value = va_arg(args, const char*);
        if (!value) break;
        addKeyValue(item->fields, key, value);
    }
    va_end(args);
}

void VCFHeader::addInfo(const char* id, const char* number, const char* type,
                        const char* description) {
    addItem("INFO", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addFormat(const char* id, const char* number, const char* type,
                          const char* description) {
    addItem("FORMAT", id, "Number", number, "Type", type, "Description", description, nullptr);
}

// An id not in kStandardFormat adds nothing.
void VCFHeader::addStandardFormat(const char* id) {
    for (const StandardDefinition& d : kStandardFormat)
        if (strcmp(d.id, id) == 0) addFormat(d.id, d.number, d.type, d.description);
}

// No INFO field is built in.
void VCFHeader::addStandardInfo(const char*) {}

// A null id removes every item of the section. A section left empty is erased, so write emits
// nothing for it.
void VCFHeader::removeItem(const char* section, const char* id) {
    auto s = sections.find(section);
    if (s == sections.end()) return;
    std::vector<Item>& items = s->second;
    if (id) items.erase(std::remove_if(items.begin(), items.end(),
                                       [id](const Item& it) { return it.id == id; }),
                        items.end());
    else items.clear();
    if (items.empty()) sections.erase(s);
}

void VCFHeader::removeInfo(const char* id) { removeItem("INFO", id); }
void VCFHeader::removeFormat(const char* id) { removeItem("FORMAT", id); }

// Every meta line of the form "key=…" is removed, not only the first.
void VCFHeader::removeMeta(const char* key) {
    size_t keyLen = strlen(key);
    meta.erase(std::remove_if(meta.begin(), meta.end(),
                              [&](const std::string& m) { return valueOf(m, key, keyLen); }),
               meta.end());
}

// `cursor` lets the caller resume a search. With meta ["source=a", "source=b"] and cursor 0, key
// "source" gives "a" with cursor 1, then "b", then null. A null key returns each meta line in
// turn.
const char* VCFHeader::findMeta(const char* key, size_t& cursor) const {
    if (!key) return cursor < meta.size() ? meta[cursor++].c_str() : nullptr;
    size_t keyLen = strlen(key);
    while (cursor < meta.size()) {
        if (const char* v = valueOf(meta[cursor++], key, keyLen)) return v;
    }
    return nullptr;
}

// The cursor works as in findMeta; a null id returns each item of the section in turn.
const VCFHeader::Item* VCFHeader::findItem(const char* section, const char* id,
                                           size_t& cursor) const {
    auto s = sections.find(section);
    if (s == sections.end()) return nullptr;
    while (cursor < s->second.size()) {
        const Item& item = s->second[cursor++];
        if (!id || item.id == id) return &item;
    }
    return nullptr;
}

bool VCFHeader::getInfo(const char* id, const char*& number, const char*& type,
                        const char*& description) const {
    return getDefinition(*this, "INFO", id, number, type, description);
}

bool VCFHeader::getFormat(const char* id, const char*& number, const char*& type,
                          const char*& description) const {
    return getDefinition(*this, "FORMAT", id, number, type, description);
}

void VCFHeader::addSample(const char* name) { samples.emplace_back(name); }

// The whole contig section is replaced, so contigs from the file are lost. An empty list erases
// it.
void VCFHeader::setContigs(const std::vector<Contig>& contigs, const char* assembly) {
    std::vector<Item> items;
    items.reserve(contigs.size());
    char num[16];
    for (const Contig& c : contigs) {
        Item& item = items.emplace_back();
        item.id = c.name;
        // Unsigned: contigs of 2^31 bases and more exist.
        snprintf(num, sizeof num, "%u", c.length);
        addKeyValue(item.fields, "length", num);
        if (assembly) addKeyValue(item.fields, "assembly", assembly);
    }
    if (items.empty()) sections.erase("contig");
    else sections["contig"] = std::move(items);
}

// Contigs are grouped by their assembly value, with "" when a contig has none. A missing length
// reads as UINT32_MAX, and a length that is not a number reads as 0.
std::map<std::string, std::vector<Contig>> VCFHeader::getContigs() const {
    std::map<std::string, std::vector<Contig>> out;
    auto s = sections.find("contig");
    if (s == sections.end()) return out;
    for (const Item& item : s->second) {
        uint32_t length = UINT32_MAX;
        const char* assembly = "";
        bool haveLength = false, haveAssembly = false;
        for (const std::string& f : item.fields) {
            const char* v;
            if (!haveLength && (v = valueOf(f, "length", 6))) {
                length = static_cast<uint32_t>(strtoul(v, nullptr, 10));
                haveLength = true;
            } else if (!haveAssembly && (v = valueOf(f, "assembly", 8))) {
                assembly = v;
                haveAssembly = true;
            }
        }
        out[assembly].push_back({item.id.c_str(), 0, length});
    }
    return out;
}

// Every sample of `other` is appended, even when the name is already present. sampleIndex[i] gives
// the new column of other's sample i. Meta lines are added unless the same text exists, and items
// unless their id exists. Changes made before a false return stay in place.
bool VCFHeader::merge(const VCFHeader& other, std::vector<int>& sampleIndex) {
    sampleIndex.resize(other.samples.size());
    for (size_t i = 0; i < other.samples.size(); ++i) {
        sampleIndex[i] = static_cast<int>(samples.size());
        samples.push_back(other.samples[i]);
    }
    for (const std::string& m : other.meta)
        if (std::find(meta.begin(), meta.end(), m) == meta.end()) meta.push_back(m);
    for (const auto& [name, items] : other.sections) {
        std::vector<Item>& mine = sections[name];
        for (const Item& item : items) {
            bool known = std::any_of(mine.begin(), mine.end(),
                                     [&](const Item& it) { return it.id == item.id; });
            if (known) continue;
            // An input may not bring a contig that the output header lacks.
            if (name == "contig") return false;
            mine.push_back(item);
        }
    }
    return true;
}

// Example: ["A", "A", "A:1"] gives taken {A, A:1}. The second "A" tries "A:1", which is taken, and
// then gets "A:2". The last "A:1" is seen for the first time, so it is kept. The result is true
// because there were only two distinct names among three.
bool VCFHeader::uniquifySamples() {
    // The new name of a repeat must be new against every name of the list,
    // original or already given, so that the result really is unique.
    std::map<std::string, size_t> seen;
    std::set<std::string> taken(samples.begin(), samples.end());
    size_t distinct = taken.size();
    for (std::string& name : samples) {
        size_t n = seen[name]++;
        if (n == 0) continue;
        std::string candidate;
        for (;; ++n) {
            candidate = name + ":" + std::to_string(n);
            if (!taken.count(candidate)) break;
        }
        taken.insert(candidate);
        name = std::move(candidate);
    }
    return distinct < samples.size();
}

}  // namespace talvoren
