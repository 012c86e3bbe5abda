#pragma once
// The read-filter registry: every read filter and transform registers one
// static builder under its name before main runs; the driver's --read_filter
// and --qual_cal options and the algos' own read views create filters by name.
//
//   static TemplateReadFilterBuilder<MapQualFilter> map_qual("MapQualFilter", "__INTERNAL__");
//
// A category that begins with "_" keeps the filter out of `--help read_filter`
// without making it unavailable. The registry is only read once main runs.

#include <map>
#include <memory>
#include <string>

namespace talvoren {

class ReadFilter;

class ReadFilterBuilder {
public:
    virtual ~ReadFilterBuilder() = default;
    // `params` is the text after the name's comma, or null when there is none.
    // Null when the filter rejects its parameters (it has printed why).
    virtual ReadFilter* create(const char* name, const char* params) = 0;
    // Prints the filter's syntax and options to standard error.
    virtual void usage(const char* name) = 0;
    // True when the category is empty or does not begin with "_".
    virtual bool isPublic() const { return category.empty() || category[0] != '_'; }

    std::string category;
};

// Name -> builder, in byte-wise name order; built on first use.
std::map<std::string, ReadFilterBuilder*>& read_filter_registry();

// The builder of filter type T, which provides a constructor from its name,
// `bool parse(const char* params)` (params may be null: keep the defaults) and
// `static void usage(const char* name)`.
template <class T>
class TemplateReadFilterBuilder : public ReadFilterBuilder {
public:
    // Sets the registry entry of `name` to this builder, replacing an earlier one.
    TemplateReadFilterBuilder(const char* name, const char* category) {
        if (category) this->category = category;
        read_filter_registry()[name] = this;
    }
    ReadFilter* create(const char* name, const char* params) override {
        std::unique_ptr<T> filter(new T(name));
        if (!filter->parse(params)) return nullptr;
        return filter.release();
    }
    void usage(const char* name) override { T::usage(name); }
};

// A filter from the text of a --read_filter option: a name, optionally a comma
// and the parameters (a bare comma passes an empty parameter text, no comma
// none). Prints "Unknown ReadFilter %s\n" and returns null for an unknown name.
// The filter is not initialised here.
ReadFilter* createReadFilter(const char* spec);

// The printer of help topic "read_filter": with argv[0] alone, the public
// filters; with names after it, each named filter's usage (listed or not; an
// unknown name prints nothing).
void printReadFilterHelp(int argc, char** argv);

}  // namespace talvoren
