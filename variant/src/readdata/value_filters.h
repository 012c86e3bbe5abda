#pragma once
// Filters that keep or drop a read by one of its values: mapping quality,
// length, the aligned share left by soft clipping, and one tag. They never
// change a read and keep no state that apply changes, so one instance may be
// applied from several threads.

#include <cstdint>
#include <map>
#include <string>

#include "readdata/read_filter.h"

namespace talvoren {

// Parses a key=value parameter text for `filter` into `out` (keys then come in
// byte-wise order). Filters examine every key, printing one line per problem.
void split_filter_params(const char* params, std::map<std::string, std::string>& out);
// Reads an unsigned value of `key` in [lo, hi] (base 0). Prints
// "<filter>: Invalid <key> value <text>" without digits, or the clamped value's
// out-of-range line, and returns false then.
bool parse_filter_uint(const std::string& filter, const std::string& key, const std::string& text, uint32_t lo,
                       uint32_t hi, uint32_t& out);

// Keeps reads with min_map_qual <= MAPQ <= max_map_qual.
class MapQualFilter : public ReadFilter {
public:
    explicit MapQualFilter(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    ReadTransform* clone(FAHandle*) const override { return new MapQualFilter(*this); }
    static void usage(const char* name);

    uint32_t min_map_qual = 0;
    uint32_t max_map_qual = 255;
};

// Keeps reads with min_read_len <= number of bases <= max_read_len.
class ReadLengthFilter : public ReadFilter {
public:
    explicit ReadLengthFilter(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    ReadTransform* clone(FAHandle*) const override { return new ReadLengthFilter(*this); }
    static void usage(const char* name);

    uint32_t min_read_len = 0;
    uint32_t max_read_len = 4294967295u;
};

// Drops reads whose soft clips leave fewer than min_align_len bases, when both
// ends are clipped (count_both_ends) or either end is.
class OverclippingFilter : public ReadFilter {
public:
    explicit OverclippingFilter(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    ReadTransform* clone(FAHandle*) const override { return new OverclippingFilter(*this); }
    static void usage(const char* name);

    int32_t min_align_len = 30;
    bool count_both_ends = true;
};

// Parameters "[-|+]TAG:TYPE:VALUE": keeps reads whose tag renders as
// TAG:TYPE:VALUE (any value when VALUE is empty); '-' keeps the others.
class ReadTagFilter : public ReadFilter {
public:
    explicit ReadTagFilter(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    ReadTransform* clone(FAHandle*) const override { return new ReadTagFilter(*this); }
    static void usage(const char* name);

    std::string tag;  // without its sign
    bool negate = false;
};

}  // namespace talvoren
