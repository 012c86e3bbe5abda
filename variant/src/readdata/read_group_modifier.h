#pragma once
// Renaming or redefining the read group of one input without rewriting it.
//
// The option text reads OLD=ID:NEW followed by tab-separated tag:value pairs
// (tabs usually typed as backslash and t). While the inputs' headers are
// merged, the modifier replaces the fields of that input's @RG line whose ID
// is OLD; when the ID changes, its record transform makes the RG tags of that
// input's records follow.

#include <map>
#include <string>

#include "readdata/raw_read_filter.h"

namespace talvoren {

// Text with the escapes \t (tab), \n (line feed), \\ (backslash) and a
// backslash before a carriage return decoded. Any other escape, and a
// trailing backslash, throw InvalidArgument: they would otherwise change the
// value silently.
std::string unescapeString(const char* text);

class ReadHeaderModifier {
public:
    virtual ~ReadHeaderModifier();
    // Offered every header line (its type, such as "RG", and its fields) of
    // input `input`; may change, add or remove fields. 1 when it changed them.
    virtual int modify(const char* type, std::map<std::string, std::string>& fields, int input) = 0;
    // A record transform for the region read cache (the caller owns it), or null.
    virtual RawReadFilter* rawFilter() = 0;
};

class ReadGroupModifier : public ReadHeaderModifier {
public:
    // Parses the option; throws InvalidArgument on a bad option.
    ReadGroupModifier(const char* option, int input);

    int modify(const char* type, std::map<std::string, std::string>& fields, int input) override;
    RawReadFilter* rawFilter() override;

    int32_t input;
    std::string value;   // the option text after unescaping
    std::string oldId;   // the read-group ID to replace
    std::string newId;   // the ID of the replacement
    std::map<std::string, std::string> fields;  // the replacement @RG fields
    bool changed;        // oldId differs from newId
};

// Rewrites the RG tag of the records of one input from oldId to newId; a
// record without RG is given one only when oldId is empty.
class ReadGroupReadTransform : public RawReadFilter {
public:
    ReadGroupReadTransform(std::string oldId, std::string newId, int input);

    bam1_t* apply(bam1_t* record, int input) override;
    RawReadFilter* clone() const override;

    std::string oldId;
    std::string newId;
    int32_t input;
};

}  // namespace talvoren
