#pragma once
// The in-memory header of a VCF file.
//
// No fixed schema: every structured line ("##" section "=<" pieces ">") is an
// item of the section of that name, every other "##" line a meta line, and only
// "fileformat" is treated specially. Output order is fixed: the file-format
// line, the sections in byte-wise order of their names (INFO and FORMAT items
// sorted by ID), the meta lines, then the column header line.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "readdata/contig.h"

namespace talvoren {

class IOHandle;

class VCFHeader {
public:
    struct Item {
        std::string id;                   // the "ID=" value; empty when none
        std::vector<std::string> fields;  // every other piece, verbatim, in order
    };

    // Empties the header and parses header lines from the current position of
    // `in`, leaving it at the first data line (or after the column header).
    // True when a "##fileformat=" line and a column header line with the FORMAT
    // column were read without error.
    bool read(IOHandle* in);
    // Writes the whole header; true when `out` has no error afterwards.
    bool write(IOHandle* out) const;

    // Sets the item `id` of `section`: the first item with that ID is reused
    // (its fields dropped), else one is appended; then one field "key=value"
    // per pair of the NULL-terminated list of key and value texts.
    void addItem(const char* section, const char* id, ...) __attribute__((sentinel));
    // `description` is passed with its double quotes.
    void addInfo(const char* id, const char* number, const char* type, const char* description);
    void addFormat(const char* id, const char* number, const char* type,
                   const char* description);
    // Built-in definitions by ID; an unknown ID adds nothing.
    void addStandardFormat(const char* id);
    void addStandardInfo(const char* id);

    // Removes every item with that ID (all items with a null ID); a section
    // left empty is removed.
    void removeItem(const char* section, const char* id);
    void removeInfo(const char* id);
    void removeFormat(const char* id);
    // Removes every meta line that begins with the key and '='.
    void removeMeta(const char* key);

    // The value of the next meta line at or after `cursor` that begins with the
    // key and '=', advancing `cursor` past each line looked at; null when none
    // remains. A null key gives the whole line at `cursor`.
    const char* findMeta(const char* key, size_t& cursor) const;
    // The next item of `section` at or after `cursor` with that ID (any item
    // for a null ID), advancing `cursor` past it; null when none remains.
    const Item* findItem(const char* section, const char* id, size_t& cursor) const;
    // The Number, Type and Description texts of the first INFO (FORMAT) item
    // with that ID, null where missing; false when there is no such item. The
    // pointers are valid while the item is unchanged.
    bool getInfo(const char* id, const char*& number, const char*& type,
                 const char*& description) const;
    bool getFormat(const char* id, const char*& number, const char*& type,
                   const char*& description) const;

    void addSample(const char* name);

    // One "contig" item per contig, in order: "length=" and, with an assembly,
    // "assembly=".
    void setContigs(const std::vector<Contig>& contigs, const char* assembly);
    // The contig items grouped by their "assembly=" value ("" without one).
    // Names point into the header; lengths 4294967295 when absent.
    std::map<std::string, std::vector<Contig>> getContigs() const;

    // Appends other's samples (sampleIndex: their columns here), its meta lines
    // not yet present and its items whose IDs this header lacks. False, at
    // once, when `other` has a contig that this header lacks.
    bool merge(const VCFHeader& other, std::vector<int>& sampleIndex);
    // Renames repeated sample names to name:n; true when any name repeated.
    bool uniquifySamples();

    std::vector<std::string> meta;  // text after "##", in order
    std::vector<std::string> samples;
    std::map<std::string, std::vector<Item>> sections;
};

// Appends "key=value" to a string list.
void addKeyValue(std::vector<std::string>& list, const char* key, const char* value);

}  // namespace talvoren
