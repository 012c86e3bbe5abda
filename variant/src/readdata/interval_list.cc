/*
 * Builds and reshapes an IntervalList: contigs in first-seen order, each with its own list of
 * Target regions in `targets` at the contig's position. addContig must run for a contig before
 * addTarget, because it grows `targets` and supplies the index that addTarget uses. pad,
 * splitOverlapsAtMidpoint, split and sortAndMerge rewrite each contig's list in place;
 * checkContigs, getTargets and toMap compare or export the result. splitFields and splitTabs cut
 * one text line in place into field pointers.
 */
#include "readdata/interval_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/error_catalog.h"

namespace talvoren {

namespace {

// Cuts white space off both ends of `line` in place; returns the new start.
char* trim(char* line) {
    while (isspace(static_cast<unsigned char>(*line))) ++line;
    size_t n = strlen(line);
    while (n > 0 && isspace(static_cast<unsigned char>(line[n - 1]))) --n;
    line[n] = '\0';
    return line;
}

}  // namespace

// Runs of spaces count as one separator, but a tab directly after a tab leaves an empty field,
// which ends the split: "a\t\tb" yields only "a".
size_t splitFields(char* line, std::vector<char*>& out) {
    out.clear();
    char* p = trim(line);
    for (;;) {
        char* field = p;
        while (*p && *p != '\t' && *p != ' ') ++p;
        if (p == field) break;  // an empty field ends the line
        out.push_back(field);
        if (!*p) break;
        char sep = *p;
        *p++ = '\0';
        if (sep == ' ')
            while (*p == ' ') ++p;
    }
    return out.size();
}

// Unlike splitFields, empty fields between tabs are kept; a line that is empty after trimming
// gives 0 fields.
size_t splitTabs(char* line, std::vector<char*>& out) {
    out.clear();
    char* p = trim(line);
    if (!*p) return 0;
    for (;;) {
        out.push_back(p);
        char* tab = strchr(p, '\t');
        if (!tab) break;
        *tab = '\0';
        p = tab + 1;
    }
    return out.size();
}

// A name seen before keeps its first length and index. The contig's name points at the map key,
// which stays in place while the map lives, and targets grows to match so the index is valid for
// addTarget.
int IntervalList::addContig(const char* name, uint32_t length) {
    auto [it, added] = contigIndex.try_emplace(name, static_cast<int>(contigs.size()));
    if (added) {
        contigs.push_back({it->first.c_str(), 0, length});
        targets.resize(contigs.size());
    }
    return it->second;
}

void IntervalList::addTarget(int place, uint32_t start, uint32_t end, bool reverse,
                             std::string name) {
    targets[place].push_back({contigs[place].name, start, end, reverse, std::move(name)});
}

bool IntervalList::parse(const char* text) {
    // The text is copied because forEachIntervalString cuts it in place. Contigs from strings get
    // length kContigEnd, which checkContigs does not compare.
    std::string copy(text);
    return forEachIntervalString(
        copy.data(),
        [](Interval& iv, void* arg) {
            auto* list = static_cast<IntervalList*>(arg);
            list->addTarget(list->addContig(iv.contig, kContigEnd), iv.start, iv.end, false, {});
        },
        this);
}

// A positive n widens each target, clamped at 0 and kContigEnd, so n=5 turns [3,10) into [0,15). A
// negative n narrows it and may leave start >= end, which sortAndMerge later drops.
void IntervalList::pad(int n) {
    if (n == 0) return;
    for (auto& list : targets) {
        for (Target& t : list) {
            if (t.start >= t.end) continue;
            if (n > 0) {
                uint32_t by = static_cast<uint32_t>(n);
                t.start = t.start < by ? 0 : t.start - by;
                t.end = t.end > kContigEnd - by ? kContigEnd : t.end + by;
            } else {
                // Negated in 64 bits so that INT_MIN does not overflow.
                uint32_t by = static_cast<uint32_t>(-static_cast<int64_t>(n));
                t.start = t.start > kContigEnd - by ? kContigEnd : t.start + by;
                t.end = t.end < by ? 0 : t.end - by;
            }
        }
    }
}

// Only neighbours in the current order are compared, and each cut changes the pair compared next.
// Example: [0,10) and [5,20) meet at (10+5+1)/2 = 8, giving [0,8) and [8,20).
void IntervalList::splitOverlapsAtMidpoint() {
    for (auto& list : targets) {
        for (size_t i = 1; i < list.size(); ++i) {
            Target& a = list[i - 1];
            Target& b = list[i];
            if (b.start < a.end) {
                uint32_t m = static_cast<uint32_t>((uint64_t(a.end) + b.start + 1) / 2);
                a.end = m;
                b.start = m;
            }
        }
    }
}

void IntervalList::split(unsigned maxLen) {
    if (maxLen == 0) return;  // no piece length: nothing to cut
    const uint64_t twice = 2 * uint64_t(maxLen);
    for (auto& list : targets) {
        std::vector<Target> out;
        out.reserve(list.size());
        for (Target& t : list) {
            uint64_t len = t.end > t.start ? t.end - t.start : 0;
            // Trace with maxLen 100 and length 250: pieces is 2 and step is 125. The first piece
            // ends at start+125, and the 125 left is below 200, so the last piece takes all of it.
            if (len < twice) {
                out.push_back(std::move(t));
                continue;
            }
            uint64_t pieces = len / maxLen;
            uint64_t step = len / pieces;
            uint32_t cursor = t.start;
            for (int k = 0; cursor < t.end; ++k) {
                uint32_t stop = t.end - cursor < twice ? t.end : static_cast<uint32_t>(cursor + step);
                // Named pieces get the suffixes _0, _1, and so on; unnamed pieces stay unnamed.
                std::string name = t.name.empty() ? std::string() : t.name + "_" + std::to_string(k);
                out.push_back({t.contig, cursor, stop, t.reverse, std::move(name)});
                cursor = stop;
            }
        }
        list = std::move(out);
    }
}

void IntervalList::sortAndMerge() {
    for (auto& list : targets) {
        std::sort(list.begin(), list.end(), [](const Target& a, const Target& b) {
            return a.start != b.start ? a.start < b.start : a.end < b.end;
        });
        size_t kept = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            Target& t = list[i];
            if (t.start >= t.end) continue;
            // Overlapping or touching targets join, and their names are concatenated with '|'.
            if (kept > 0 && t.start <= list[kept - 1].end) {
                Target& last = list[kept - 1];
                last.end = std::max(last.end, t.end);
                if (!t.name.empty()) last.name = last.name.empty() ? t.name : last.name + "|" + t.name;
            } else if (kept++ != i) {
                list[kept - 1] = std::move(t);
            }
        }
        list.resize(kept);
    }
}

// Returns -1 when any contig length differs (each mismatch is printed), else 0 when some contig is
// absent from `reference`, else 1. Contigs of length kContigEnd skip the length test.
int IntervalList::checkContigs(const std::vector<Contig>& reference) const {
    std::map<std::string, uint32_t> lengths;
    for (const Contig& c : reference) lengths.emplace(c.name, c.length);
    bool missing = false, mismatch = false;
    for (const Contig& c : contigs) {
        auto it = lengths.find(c.name);
        if (it == lengths.end()) {
            missing = true;
        } else if (c.length != kContigEnd && c.length != it->second) {
            fprintf(stderr,
                    err_fmt(TV_ERRFMT("Contig %s from the interval list has an unexpected size %u != %u\n")),
                    c.name, c.length, it->second);
            mismatch = true;
        }
    }
    return mismatch ? -1 : missing ? 0 : 1;
}

bool IntervalList::getTargets(std::map<std::string, std::vector<Target>>& out) const {
    // Reports nothing unless formats has the kPicard or kBed bit set.
    if (!(formats & (kPicard | kBed))) return false;
    for (size_t i = 0; i < contigs.size(); ++i)
        if (!targets[i].empty()) out.emplace(contigs[i].name, targets[i]);
    return true;
}

void IntervalList::toMap(std::map<std::string, std::vector<Interval>>& out) const {
    for (size_t i = 0; i < contigs.size(); ++i) {
        if (targets[i].empty()) continue;
        std::vector<Interval>& v = out[contigs[i].name];
        // Each interval's contig points at this list's key string, so it stays valid only while
        // the list lives.
        for (const Target& t : targets[i]) v.push_back({t.contig, t.start, t.end});
    }
}

}  // namespace talvoren
