/*
 * Parses and applies four read filters: a mapping-quality range, a read-length range, an
 * over-clipping check and a tag match. Each parse splits its parameter text into a key-to-value
 * map and checks every key, printing one line per problem and returning false only after all keys
 * are seen. Each apply returns the read to keep it or nullptr to drop it, reading only the fields
 * that parse set. No parameter text leaves the defaults in place, except for the tag filter, which
 * needs one.
 */
#include "readdata/value_filters.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/plain_message.h"
#include "base/str_util.h"
#include "readdata/bam_aux.h"
#include "readdata/read.h"

namespace talvoren {

void split_filter_params(const char* params, std::map<std::string, std::string>& out) {
    str_split_map(params, ",", "=", out);
}

bool parse_filter_uint(const std::string& filter, const std::string& key, const std::string& text, uint32_t lo,
                       uint32_t hi, uint32_t& out) {
    // A return code of 22 takes the "Invalid" message; any other nonzero code takes the
    // out-of-range message.
    const int rc = parse_uint_clamped(text.c_str(), lo, hi, out);
    if (rc == 22) {
        TV_PRINT_AS_IS(stderr, "%s: Invalid %s value %s\n", filter.c_str(), key.c_str(), text.c_str());
        return false;
    }
    if (rc != 0) {
        // The longest possible range text, "out of range [4294967295, 4294967295]", is 37 bytes,
        // so 64 bytes always hold it.
        char range[64];
        snprintf(range, sizeof range, "out of range [%u, %u]", lo, hi);
        TV_PRINT_AS_IS(stderr, "%s: %s val %s is %s\n", filter.c_str(), key.c_str(), text.c_str(), range);
        return false;
    }
    return true;
}

namespace {

// Shared by the two range filters: keys `minKey` and `maxKey` in [0, hi].
bool parse_range(const std::string& filter, const char* params, const char* minKey, const char* maxKey,
                 uint32_t hi, uint32_t& lo, uint32_t& up) {
    std::map<std::string, std::string> items;
    split_filter_params(params, items);
    bool ok = true;
    // `ok &=` keeps the loop going after a bad key, so every faulty key gets its own line before
    // false is returned.
    for (const auto& [key, value] : items) {
        if (key == minKey) {
            ok &= parse_filter_uint(filter, key, value, 0, hi, lo);
        } else if (key == maxKey) {
            ok &= parse_filter_uint(filter, key, value, 0, hi, up);
        } else {
            TV_PRINT_AS_IS(stderr, "%s: Unknown option %s\n", filter.c_str(), key.c_str());
            ok = false;
        }
    }
    return ok;
}

}  // namespace

Read* MapQualFilter::apply(Read* read) {
    // Both bounds are inclusive; the defaults 0 and 255 keep every read.
    return read->mapq >= min_map_qual && read->mapq <= max_map_qual ? read : nullptr;
}

bool MapQualFilter::parse(const char* params) {
    if (!params) return true;
    if (!parse_range(name, params, "min_map_qual", "max_map_qual", 255, min_map_qual, max_map_qual)) return false;
    // Checked only after all keys are read, because the map hands them over in byte-wise order
    // ("max_map_qual" before "min_map_qual"), so neither bound is final while parsing.
    if (max_map_qual < min_map_qual) {
        TV_PRINT_AS_IS(stderr, "%s: min_map_qual %u is larger than max_map_qual %u\n", name.c_str(), min_map_qual,
                       max_map_qual);
        return false;
    }
    return true;
}

void MapQualFilter::usage(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_map_qual=INT,max_map_qual=INT\n", name);
    fputs("\n", stderr);
}

Read* ReadLengthFilter::apply(Read* read) {
    // Both bounds are inclusive.
    const uint32_t len = static_cast<uint32_t>(read->len);
    return len >= min_read_len && len <= max_read_len ? read : nullptr;
}

bool ReadLengthFilter::parse(const char* params) {
    if (!params) return true;
    // The upper limit is the largest uint32_t value, so any 32-bit length is accepted.
    if (!parse_range(name, params, "min_read_len", "max_read_len", 4294967295u, min_read_len, max_read_len))
        return false;
    if (max_read_len < min_read_len) {
        TV_PRINT_AS_IS(stderr, "%s: min_read_len %u is larger than max_read_len %u\n", name.c_str(), min_read_len,
                       max_read_len);
        return false;
    }
    return true;
}

void ReadLengthFilter::usage(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_read_len=INT,max_read_len=INT\n", name);
    fputs("\n", stderr);
}

Read* OverclippingFilter::apply(Read* read) {
    int head = 0, tail = 0;
    read->getSoftClips(head, tail);
    // A read stays when enough aligned bases remain. Example: with length 100, head 60 and tail
    // 20, 20 bases remain, fewer than the default 30.
    if (read->len - head - tail >= min_align_len) return read;
    // Such a read is dropped only when both ends are clipped under count_both_ends, or either end
    // otherwise. With head 75 and tail 0, count_both_ends keeps the read; without it the read is
    // dropped.
    const bool drop = count_both_ends ? (head && tail) : (head || tail);
    return drop ? nullptr : read;
}

bool OverclippingFilter::parse(const char* params) {
    if (!params) return true;
    std::map<std::string, std::string> items;
    split_filter_params(params, items);
    bool ok = true;
    for (const auto& [key, value] : items) {
        if (key == "min_align_len") {
            min_align_len = static_cast<int32_t>(strtol(value.c_str(), nullptr, 10));
            // A negative value marks the parse as failed, but the remaining keys are still
            // checked.
            if (min_align_len < 0) {
                TV_PRINT_AS_IS(stderr, "%s: min_align_len need be non-negative\n", name.c_str());
                ok = false;
            }
        } else if (key == "count_both_ends") {
            // A nonzero return from parse_bool means the text is not a recognised boolean.
            if (parse_bool(value.c_str(), count_both_ends) != 0) {
                TV_PRINT_AS_IS(stderr, "%s: Unknown count_both_ends val %s\n", name.c_str(), value.c_str());
                ok = false;
            }
        } else {
            TV_PRINT_AS_IS(stderr, "%s: Unknown option %s\n", name.c_str(), key.c_str());
            ok = false;
        }
    }
    return ok;
}

void OverclippingFilter::usage(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_align_len=INT,count_both_ends=true/false\n", name);
    fputs("\n", stderr);
}

Read* ReadTagFilter::apply(Read* read) {
    bool match = false;
    if (auto* br = dynamic_cast<BAMRead*>(read)) {
        // Reads that are not BAM reads, or lack the tag, leave match false.
        if (const uint8_t* type = bam_aux_get(&br->bam, tag.c_str())) {
            // The whole rendering is needed: its length tells whether a value
            // longer than the condition's was cut off. bam_aux_format reports
            // the length it wrote, so a full buffer means "render again, larger".
            const size_t n = tag.size();
            char stackBuf[512];
            std::unique_ptr<char[]> heapBuf;
            char* buf = stackBuf;
            size_t size = sizeof stackBuf;
            size_t m;
            // `type - 2` backs up over the two tag characters, so the rendering starts with TAG. A
            // result with m + 1 >= size may be cut off, so the buffer grows fourfold (512, 2048,
            // 8192, ...) until the text and its NUL fit with room to spare.
            while ((m = static_cast<size_t>(bam_aux_format(buf, size, type - 2))) + 1 >= size) {
                size *= 4;
                heapBuf.reset(new char[size]);
                buf = heapBuf.get();
            }
            // A rendering shorter than the condition never matches. A longer one matches only when
            // the condition is exactly 5 bytes ("XX:T:", an empty VALUE), which then acts as a
            // prefix on tag and type. Example: "NM:i:2" matches "NM:i:2" but not "NM:i:21", while
            // "RG:Z:" matches any Z-typed RG tag.
            match = !(m < n || (m > n && n > 5)) && memcmp(buf, tag.data(), n) == 0;
        }
    }
    // Acts as an exclusive or: with negate, reads without the tag or with another value are kept
    // and matching ones dropped.
    return match != negate ? read : nullptr;
}

bool ReadTagFilter::parse(const char* params) {
    if (!params) {
        TV_PRINT_AS_IS(stderr, "%s: tag missing\n", name.c_str());
        return false;
    }
    const char* text = params;
    // A leading '-' sets negate, '+' clears it; either sign is then skipped and not stored in
    // `tag`.
    if (*text == '-' || *text == '+') negate = *text++ == '-';
    const size_t n = strlen(text);
    // At least 5 characters, with ':' after a two-character tag and after a one-character type.
    // The length test comes first, so text[2] and text[4] are always inside the string.
    if (n <= 4 || text[2] != ':' || text[4] != ':') {
        TV_PRINT_AS_IS(stderr, "%s: invalid tag %s\n", name.c_str(), text);
        return false;
    }
    tag = text;
    return true;
}

void ReadTagFilter::usage(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,[-]TAG:TYPE:VALUE\n", name);
    fputs("\n", stderr);
}

}  // namespace talvoren
