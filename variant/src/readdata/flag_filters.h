#pragma once
// Filters on the extended flag word of a read (SAM flag in bits 0 to 11, read
// status in bits 16 to 22), and the folding of drop/pass clauses into the read
// mask of an algo's --read_flag_mask option.
//
// Flag expressions are tokens joined by '+': numbers (base 0) or flag names of
// bam_flag_names in any letter case; the value is the OR of the tokens and an
// empty expression is 0.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "readdata/read_filter.h"

namespace talvoren {

// The value of a flag expression; false for a token that is neither a number
// nor a flag name, or whose value is 0x80000000 or more (`badToken` names it).
bool parse_flag_expression(const std::string& text, uint32_t& value, std::string* badToken = nullptr);

// Keeps a read when (extended flag & mask) is one of `values`.
// Parameters "MASK:V1[,V2...]"; without parameters no read passes.
class ReadFlagFilter : public ReadFilter {
public:
    explicit ReadFlagFilter(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    ReadTransform* clone(FAHandle* reference) const override { return new ReadFlagFilter(*this); }
    static void usage(const char* name);

    uint32_t mask = 0;
    std::set<uint32_t> values;

protected:
    ReadFlagFilter(std::string name, uint32_t mask, std::set<uint32_t> values)
        : ReadFilter(std::move(name)), mask(mask), values(std::move(values)) {}
};

// Presets on the status bits; parameters replace the mask and add values.
class GoodCigarReadFilter : public ReadFlagFilter {
public:
    explicit GoodCigarReadFilter(std::string name) : ReadFlagFilter(std::move(name), 0x100000, {0}) {}
    ReadTransform* clone(FAHandle*) const override { return new GoodCigarReadFilter(*this); }
};
class BadCigarReadFilter : public ReadFlagFilter {
public:
    explicit BadCigarReadFilter(std::string name) : ReadFlagFilter(std::move(name), 0x100000, {0x100000}) {}
    ReadTransform* clone(FAHandle*) const override { return new BadCigarReadFilter(*this); }
};
class WellformedReadFilter : public ReadFlagFilter {
public:
    explicit WellformedReadFilter(std::string name) : ReadFlagFilter(std::move(name), 0x220000, {0}) {}
    ReadTransform* clone(FAHandle*) const override { return new WellformedReadFilter(*this); }
};
class MalformedReadFilter : public ReadFlagFilter {
public:
    explicit MalformedReadFilter(std::string name)
        : ReadFlagFilter(std::move(name), 0x220000, {0x20000, 0x200000, 0x220000}) {}
    ReadTransform* clone(FAHandle*) const override { return new MalformedReadFilter(*this); }
};

// One drop or pass clause; bits 0xFFF stands for "all".
struct FlagClause {
    bool pass;
    uint32_t bits;
};

// Folds clauses in order, starting from (dropMode, bits): "all" clears the bits
// and flips to keep mode (drop=all) or drop mode (pass=all); otherwise a clause
// of the mode's own kind adds its bits and the other kind removes them.
void fold_flag_clauses(const std::vector<FlagClause>& clauses, bool& dropMode, uint32_t& bits);

// Parameters "drop=EXPR|all,pass=EXPR|all,..." (only the 12 SAM bits count).
// In drop mode a read passes when it has no bit of `mask`; in keep mode when
// it has at least one.
class AlgoFlagFilterModifier : public ReadFilter {
public:
    explicit AlgoFlagFilterModifier(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    ReadTransform* clone(FAHandle* reference) const override { return new AlgoFlagFilterModifier(*this); }
    static void usage(const char* name);

    std::vector<FlagClause> clauses;
    bool dropMode = true;
    uint32_t mask = 0;
};

// The drop/pass explanation of the flag options' help (name for %s).
void printDropPassHelp(const char* name);

// The read mask an algo withholds from its engines, from its default and the
// text of its --read_flag_mask option; bits of `fixed` keep the default's
// value. An empty or null text gives the default. Throws InvalidArgument for
// a text that does not parse (after printing why).
uint32_t apply_read_flag_mask(uint32_t defaultMask, const char* text, uint32_t fixed);

}  // namespace talvoren
