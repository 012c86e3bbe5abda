#pragma once
// MultiCategroyReadMetric: one accumulator per read category (UNPAIRED,
// FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR) behind the ReadMetrics interface, with
// a leading CATEGORY column in every table. Each read goes to a scratch
// accumulator first, which is then added to the read's categories, so the
// category accumulator never needs to know about categories.

#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"
#include "base/check.h"
#include "readdata/read.h"

namespace talvoren {

template <class MetricType, class MetricBuilderType>
class MultiCategroyReadMetric : public ReadMetrics {
public:
    enum { kUnpaired = 0, kFirstOfPair = 1, kSecondOfPair = 2, kPair = 3 };

    // The five accumulators point to the builder's settings.
    explicit MultiCategroyReadMetric(const MetricBuilderType& builder) {
        for (int i = 0; i < 4; ++i) categories.push_back(static_cast<MetricType*>(builder.create()));
        scratch = static_cast<MetricType*>(builder.create());
    }
    ~MultiCategroyReadMetric() override {
        for (MetricType* m : categories) delete m;
        delete scratch;
    }

    using ReadMetrics::handleRead;
    void handleRead(const BAMRead* read, const std::string& ref, Locus refBegin) override {
        scratch->reset();
        scratch->handleRead(read, ref, refBegin);
        if (read->flag & 0x1) {
            categories[(read->flag & 0x40) ? kFirstOfPair : kSecondOfPair]->merge(scratch);
            categories[kPair]->merge(scratch);
        } else {
            categories[kUnpaired]->merge(scratch);
        }
    }
    void merge(const ReadMetrics* other) override {
        const auto* o = static_cast<const MultiCategroyReadMetric*>(other);
        for (int i = 0; i < 4; ++i) categories[i]->merge(o->categories[i]);
    }
    void reset() override {
        for (MetricType* m : categories) m->reset();
    }
    void finalize() override {
        for (MetricType* m : categories) m->finalize();
    }
    int nType() const override { return categories[kUnpaired]->nType(); }
    int64_t count() const override { return categories[kUnpaired]->count() + categories[kPair]->count(); }

    void getTitles(std::vector<std::string>& titles) const override {
        std::vector<std::string> inTitles;
        categories[kUnpaired]->getTitles(inTitles);
        const int nType = this->nType();
        TV_ASSERT((int)inTitles.size() == nType);
        titles.resize(nType);
        for (int i = 0; i < nType; ++i) titles[i] = "CATEGORY\t" + inTitles[i];
    }

    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
        static const char* const kNames[4] = {"UNPAIRED", "FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"};
        const int nType = this->nType();
        std::vector<std::vector<std::string>> inTextOutput[4];
        for (int c = 0; c < 4; ++c) {
            categories[c]->getTextOutputs(inTextOutput[c]);
            TV_ASSERT((int)inTextOutput[c].size() == nType);
        }
        lines.assign(nType, std::vector<std::string>());
        auto append = [&](int c) {
            for (int t = 0; t < nType; ++t)
                for (const std::string& row : inTextOutput[c][t])
                    lines[t].push_back(std::string(kNames[c]) + "\t" + row);
        };
        const bool paired = categories[kFirstOfPair]->count() > 0;
        if (paired) {
            append(kFirstOfPair);
            append(kSecondOfPair);
            append(kPair);
        }
        if (categories[kUnpaired]->count() > 0 || !paired) append(kUnpaired);
    }

    std::vector<MetricType*> categories;  // owned; indexed by the enum above
    MetricType* scratch = nullptr;        // owned; holds one read at a time
};

}  // namespace talvoren
