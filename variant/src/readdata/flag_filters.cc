/*
 * Turns flag expressions into bit values and filters reads on their extended flag word. Both
 * filter kinds rely on parse_flag_expression, which ORs '+'-joined tokens that parse_flag_token
 * reads as numbers or flag names. ReadFlagFilter keeps reads whose masked flag equals a listed
 * value; AlgoFlagFilterModifier folds drop/pass clauses through fold_flag_clauses into one mask
 * and a mode. apply_read_flag_mask reuses that parser but folds onto an algo's default mask.
 */
#include "readdata/flag_filters.h"

#include <strings.h>

#include <cstdio>

#include "algo/read_flag_names.h"
#include "base/exception.h"
#include "base/plain_message.h"
#include "base/str_util.h"
#include "readdata/bam_text.h"
#include "readdata/read.h"
#include "readdata/readdata_switches.h"

namespace talvoren {

namespace {

constexpr uint32_t kAllBits = 0xFFF;  // the 12 SAM flag bits; "all" in a clause

// A token that parse_uint_clamped does not accept is looked up case-insensitively in
// bam_flag_names, whose null name ends the scan; numbers and names alike are refused from
// 0x80000000 up.
bool parse_flag_token(const std::string& token, uint32_t& value) {
    uint32_t v = 0;
    const uint32_t lo = 0, hi = 0xFFFFFFFFu;
    if (parse_uint_clamped(token.c_str(), lo, hi, v) != 0) {
        const BamFlagName* f = bam_flag_names;
        while (f->name && strcasecmp(f->name, token.c_str()) != 0) ++f;
        if (!f->name) return false;
        v = f->value;
    }
    if (v >= 0x80000000u) return false;
    value = v;
    return true;
}

}  // namespace

// Example: "0x1+0x40" gives 0x41; a bad token stops the parse at once and leaves `value`
// unchanged.
bool parse_flag_expression(const std::string& text, uint32_t& value, std::string* badToken) {
    std::vector<std::string> tokens;
    str_split(text.c_str(), "+", tokens);
    uint32_t all = 0;
    for (const std::string& token : tokens) {
        uint32_t v;
        if (!parse_flag_token(token, v)) {
            if (badToken) *badToken = token;
            return false;
        }
        all |= v;
    }
    value = all;
    return true;
}

Read* ReadFlagFilter::apply(Read* read) { return values.count(read->extFlag() & mask) ? read : nullptr; }

bool ReadFlagFilter::parse(const char* params) {
    if (!params) return true;
    std::vector<std::string> parts;
    str_split(params, ":", parts);
    uint32_t newMask = 0;
    std::vector<std::string> items;
    if (parts.size() == 2) str_split(parts[1].c_str(), ",", items);
    // Needs exactly one ':' and a nonempty value list, so "0x4" alone or "0x4:1:2" is refused;
    // values are parsed in order and the first bad one stops the loop.
    bool ok = parts.size() == 2 && !items.empty() && parse_flag_expression(parts[0], newMask);
    std::vector<uint32_t> newValues;
    for (size_t i = 0; ok && i < items.size(); ++i) {
        uint32_t v;
        ok = parse_flag_expression(items[i], v);
        newValues.push_back(v);
    }
    if (!ok) {
        TV_PRINT_AS_IS(stderr, "%s: Invalid value %s. Should be \"mask:v1[,v2,v3]\"\n", name.c_str(), params);
        return false;
    }
    for (uint32_t v : newValues) {
        // A value with a bit outside the mask could never equal flag & mask: "0x4:0x6" is refused
        // because of 0x2.
        if (v & ~newMask) {
            TV_PRINT_AS_IS(stderr, "%s: Invalid value %u, having bits not included mask\n", name.c_str(), v);
            return false;
        }
    }
    // Nothing is stored until every check has passed, so a refused parse leaves the filter as it
    // was; accepted values join those already present.
    mask = newMask;
    values.insert(newValues.begin(), newValues.end());
    return true;
}

void ReadFlagFilter::usage(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "  %s option supports one flag mask against one or multiple values\n", name);
    fputs("  that reads will pass through if (mask & flag) is one of the listed values.\n", stderr);
    fprintf(stderr, "  Multiple %s will be applied one by one in order.\n", name);
    fputs("  Exmaples:\n", stderr);
    fputs("  1. Proper paired reads only\n", stderr);
    fprintf(stderr, "\t--%s 0x2:0x2\n", name);
    fputs("  2. No unmapped or mate unmapped\n", stderr);
    fprintf(stderr, "\t--%s 12:0\n", name);
    fputs("\n  BAM flag description:\n", stderr);
    printFlagTableBlock(stderr);
}

void fold_flag_clauses(const std::vector<FlagClause>& clauses, bool& dropMode, uint32_t& bits) {
    for (const FlagClause& c : clauses) {
        // Example from drop mode with no bits: "drop=0x4+0x8,pass=0x8" leaves bits 0x4 in drop
        // mode, while "drop=all,pass=0x2" gives keep mode with bits 0x2. A clause of exactly 0xFFF
        // acts as all however it was written.
        if (c.bits == kAllBits) {
            bits = 0;
            dropMode = c.pass;
        } else if (c.pass != dropMode) {
            bits |= c.bits;  // a drop clause in drop mode, a pass clause in keep mode
        } else {
            bits &= ~c.bits;
        }
    }
}

Read* AlgoFlagFilterModifier::apply(Read* read) {
    const bool shares = (read->extFlag() & mask) != 0;
    return shares != dropMode ? read : nullptr;
}

bool AlgoFlagFilterModifier::parse(const char* params) {
    if (!params) return true;
    std::vector<std::pair<std::string, std::string>> items;
    str_split_pairs(params, ",", "=", items);
    // Clearing first makes a second parse replace the clauses; a bad item is reported and skipped
    // while the rest are still read.
    clauses.clear();
    bool ok = true;
    for (const auto& [key, operand] : items) {
        if (key != "drop" && key != "pass") {
            TV_PRINT_AS_IS(stderr, "%s: Unknown option %s\n", name.c_str(), key.c_str());
            ok = false;
            continue;
        }
        if (operand.empty()) {
            TV_PRINT_AS_IS(stderr, "%s: Empty %s\n", name.c_str(), key.c_str());
            ok = false;
            continue;
        }
        std::vector<std::string> tokens;
        str_split(operand.c_str(), "+", tokens);
        bool hasAll = false;
        for (const std::string& t : tokens) hasAll |= t == "all";
        if (hasAll && tokens.size() > 1) {
            TV_PRINT_AS_IS(stderr, "%s: \"all\" cannot be combined with other flags with \"+\"\n", name.c_str());
            ok = false;
            continue;
        }
        // An "all" operand skips parsing and keeps 0xFFF; other values are cut to the 12 SAM bits,
        // so an expression of status bits alone gives an empty clause.
        uint32_t bits = kAllBits;
        std::string bad;
        if (!hasAll && !parse_flag_expression(operand, bits, &bad)) {
            TV_PRINT_AS_IS(stderr, "%s: Unknown bam flag value %s\n", name.c_str(), bad.c_str());
            ok = false;
            continue;
        }
        clauses.push_back({key == "pass", bits & kAllBits});
    }
    // The mask is rebuilt from a fresh drop mode even when parse returns false, using the clauses
    // that did parse.
    dropMode = true;
    mask = 0;
    fold_flag_clauses(clauses, dropMode, mask);
    return ok;
}

void printDropPassHelp(const char* name) {
    fprintf(stderr,
            "  %s option supports any combinations of drop and pass,\n"
            "  separated by ',', while drop/pass value could be 'all' or \n"
            "  combination of bam flags separated by '+'.\n"
            "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n",
            name);
}

void AlgoFlagFilterModifier::usage(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,drop=xxx,pass=yyy\n\n", name);
    printDropPassHelp(name);
    printFlagTableBlock(stderr);
}

uint32_t apply_read_flag_mask(uint32_t defaultMask, const char* text, uint32_t fixed) {
    AlgoFlagFilterModifier parser("read_flag_mask");
    // A null text parses as empty, which gives no clauses and so the default unchanged.
    if (!parser.parse(text ? text : ""))
        throw InvalidArgument(TV_FORMAT_ERR("%s: Invalid value \"%s\"\n", "read_flag_mask", text));
    uint32_t result = defaultMask;
    if (!parser.clauses.empty()) {
        bool dropMode = true;
        // Folding starts from the default in drop mode, so the clauses edit it: default 0x704 with
        // "pass=0x4" gives 0x700.
        uint32_t bits = defaultMask;
        fold_flag_clauses(parser.clauses, dropMode, bits);
        // Keep-mode bits become drop bits through their 12-bit complement, then bits of `fixed`
        // come from the default: default 0x4, fixed 0x4 and "pass=all" still give 0x4.
        const uint32_t drop = dropMode ? bits : ~bits & kAllBits;
        result = (defaultMask & fixed) | (drop & ~fixed);
    }
    if (print_read_flag_mask()) {
        char letters[32];
        bam_flag2letters(result, letters);
        fprintf(stderr, "%s: %s\n", "read_flag_mask", letters);
    }
    return result;
}

}  // namespace talvoren
