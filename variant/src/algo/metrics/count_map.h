#pragma once
// CountMap: counts by integer key, kept as a vector sorted by key. The metrics
// add one read at a time into a scratch accumulator and merge it into others;
// a sorted vector keeps its storage across reset, so that path allocates
// nothing once warm, and a read touches only a few keys.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvoren {

class CountMap {
public:
    using Entry = std::pair<int64_t, int64_t>;  // key, count

    void add(int64_t key, int64_t n = 1) {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Entry& e, int64_t k) { return e.first < k; });
        if (it != entries_.end() && it->first == key)
            it->second += n;
        else
            entries_.insert(it, Entry(key, n));
    }
    void merge(const CountMap& other) {
        for (const Entry& e : other.entries_) add(e.first, e.second);
    }
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }

    // In increasing key order.
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

}  // namespace talvoren
