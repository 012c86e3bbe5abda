/*
 * Keeps a name-to-printer map of help topics, registers the fixed topics during static
 * initialization, and answers lookups and name listings from that same map.
 */
#include "algo/help_topics.h"

#include <map>

#include "algo/algo_registry.h"
#include "algo/read_filter_registry.h"
#include "algo/read_flag_names.h"

namespace talvoren {

namespace {

// Built on first use, by the first registration or the first lookup.
std::map<std::string, HelpPrinter>& help_topics() {
    // A function-local static, so registrations from other files' static initializers find the map
    // built, whatever order those initializers run in.
    static std::map<std::string, HelpPrinter> topics;
    return topics;
}

// The write form lists the compressor and version keys; the read form lists only decode_md.
void printCramOptions(const char* form, bool writing) {
    fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", form);
    if (writing) {
        fputs("  compressor: gzip, bzip2, lzma, rans (default: gzip)\n", stderr);
        fputs("  version:     2.1, 3.0 (default: 3.0)\n", stderr);
    } else {
        fputs("  decode_md:   1/0 (default: 1)\n", stderr);
    }
}

// Registration runs before main, while this flag is initialized; a later registration under the
// same name replaces the printer.
const bool topics_registered = [] {
    registerHelpTopic("cram_read_options", printCramReadOptions);
    registerHelpTopic("cram_write_options", printCramWriteOptions);
    registerHelpTopic("read_flag_bits", printReadFlagHelp);
    registerHelpTopic("read_filter", printReadFilterHelp);
    registerHelpTopic("algo", printAlgoHelp);
    return true;
}();

}  // namespace

void registerHelpTopic(const char* name, HelpPrinter printer) { help_topics()[name] = printer; }

HelpPrinter findHelpTopic(const std::string& name) {
    auto it = help_topics().find(name);
    return it == help_topics().end() ? nullptr : it->second;
}

std::vector<std::string> helpTopicNames(bool includeHidden) {
    std::vector<std::string> names;
    for (const auto& entry : help_topics())
        if (includeHidden || entry.first.empty() || entry.first[0] != '_') names.push_back(entry.first);
    return names;
}

void printCramReadOptions(int, char**) { printCramOptions("read", false); }
void printCramWriteOptions(int, char**) { printCramOptions("write", true); }
void printReadFlagHelp(int, char**) { printFlagTableBlock(stderr); }

}  // namespace talvoren
