#pragma once
// ReadNameFilter: keeps or drops reads by query name. Parameters are groups
// separated by ';', each a list of key=value items:
//   include=true|false, exclude=true|false   the group's direction (include by default)
//   read_name=N1|N2...                        names into the direction's in-memory set
//   read_name_file=F1|F2...                   name files; a path ending in ".db" is an LMDB set
//   mark_dup                                  excluded reads pass flagged as duplicates
// A read passes when no exclude set holds its name (or it is marked instead) and,
// when there are include sets, one of them holds it.

#include <cstdint>
#include <vector>

#include "readdata/read_filter.h"

namespace talvoren {

class StringSetBase;

class ReadNameFilter : public ReadFilter {
public:
    explicit ReadNameFilter(std::string name) : ReadFilter(std::move(name)) {}
    // The parsed filter owns the sets; clones share them.
    ~ReadNameFilter() override;
    Read* apply(Read* read) override;
    bool parse(const char* params) override;
    ReadTransform* clone(FAHandle* reference) const override;
    static void usage(const char*) {}

    std::vector<StringSetBase*> include;
    std::vector<StringSetBase*> exclude;
    int32_t markBits = 0;
    bool isClone = false;

private:
    ReadNameFilter(const ReadNameFilter&) = default;
};

}  // namespace talvoren
