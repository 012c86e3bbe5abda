/*
 * Turns 1-based interval strings into 0-based end-exclusive Interval values, prints them back, and
 * collects and merges them per contig. forEachIntervalString cuts a comma list in place and hands
 * each parsed item to a callback. parseIntervalStrings uses it to fill a map keyed by contig name,
 * which mergeIntervalMap then sorts and joins per contig.
 */
#include "readdata/interval.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/error_catalog.h"

namespace talvoren {

// Trace: "chr1:100+50" is cut at its last ':' and gives start 99, end 149; "chr1:100" gives
// [99,100); "chr1:100-" keeps end at kContigEnd; "chr1:200-100" fails because start >= end.
// Position 0 is rejected, and the text stays cut even when false is returned.
bool Interval::parse(char* text) {
    contig = text;
    start = 0;
    end = kContigEnd;
    char* colon = strrchr(text, ':');
    if (!colon) return true;
    *colon = '\0';
    const char* positions = colon + 1;
    if (strcmp(text, kNoCoor) == 0 || *positions == '\0') return true;

    unsigned first = 0, second = 0;
    char sep = 0;
    int got = sscanf(positions, "%u%c%u", &first, &sep, &second);
    if (got < 1 || first == 0) return false;
    start = first - 1;
    if (got == 1) {
        end = first;
        return true;
    }
    if (sep != '-' && sep != '+') return false;
    if (got == 2) return true;  // "100-": to the end of the contig
    // The sum is taken in 64 bits so that start + count clamps at kContigEnd instead of wrapping.
    uint64_t stop = sep == '-' ? second : uint64_t(start) + second;
    end = static_cast<uint32_t>(std::min<uint64_t>(stop, kContigEnd));
    return start < end;
}

std::string Interval::toString() const {
    if (strcmp(contig, kNoCoor) == 0) return kNoCoor;
    char buf[256];
    snprintf(buf, sizeof buf, "%s:%u-%u", contig, start + 1, end);
    return buf;
}

bool forEachIntervalString(char* text, void (*add)(Interval& iv, void* arg), void* arg) {
    char* item = text;
    for (;;) {
        char* comma = strchr(item, ',');
        if (comma) *comma = '\0';
        // The item is copied before parse cuts it at its ':', so the message shows the whole item.
        std::string original(item);
        Interval iv;
        if (!iv.parse(item)) {
            fprintf(stderr, err_fmt(TV_ERRFMT("Failed to parse interval string %s\n")),
                    original.c_str());
            return false;
        }
        // Empty items, such as those from a trailing or doubled comma, are skipped.
        if (*iv.contig) add(iv, arg);
        if (!comma) return true;
        item = comma + 1;
    }
}

bool parseIntervalStrings(char* text, std::map<std::string, std::vector<Interval>>& out) {
    return forEachIntervalString(
        text,
        [](Interval& iv, void* arg) {
            auto& map = *static_cast<std::map<std::string, std::vector<Interval>>*>(arg);
            auto slot = map.try_emplace(iv.contig).first;
            // Re-pointed at the map key so the stored interval no longer depends on `text`.
            iv.contig = slot->first.c_str();
            slot->second.push_back(iv);
        },
        &out);
}

size_t mergeIntervalMap(std::map<std::string, std::vector<Interval>>& m) {
    size_t total = 0;
    for (auto it = m.begin(); it != m.end();) {
        std::vector<Interval>& v = it->second;
        if (v.empty()) {
            it = m.erase(it);
            continue;
        }
        std::sort(v.begin(), v.end(), [](const Interval& a, const Interval& b) {
            return a.start != b.start ? a.start < b.start : a.end < b.end;
        });
        size_t kept = 0;
        for (const Interval& iv : v) {
            if (iv.start >= iv.end) continue;
            // Touching intervals join as well: [0,10) and [10,20) become [0,20).
            if (kept > 0 && iv.start <= v[kept - 1].end) v[kept - 1].end = std::max(v[kept - 1].end, iv.end);
            else v[kept++] = iv;
        }
        v.resize(kept);
        total += kept;
        ++it;
    }
    return total;
}

}  // namespace talvoren
