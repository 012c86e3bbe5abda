/*
 * Holds the SV solver's fixed record keys and prefix codes as constant statics, plus a mutable
 * name map and list handed out by reference. A namespace-scope initializer calls all four getters
 * so each is constructed during static initialization.
 */
#include "algo/sv/sv_solver_names.h"

namespace talvoren {

const std::vector<std::string>& sv_solver_record_keys() {
    static const std::vector<std::string> keys{"rct",      "type",   "ref",    "alt",    "end",   "tmapq",
                                               "rd",       "aprrname", "aprpos", "aprend", "aprmapq"};
    return keys;
}

const std::map<std::string, int>& sv_solver_prefix_types() {
    static const std::map<std::string, int> types{{"RS", 0}, {"DS", 1}, {"IS", 2}, {"DD", 3},
                                                  {"ID", 4}, {"FS", 5}, {"FD", 6}};
    return types;
}

// Returned non-const so that the module can fill it; it starts empty.
std::map<std::string, int>& sv_solver_names() {
    static std::map<std::string, int> names;
    return names;
}

std::list<std::string>& sv_solver_list() {
    static std::list<std::string> list;
    return list;
}

namespace {
// The comma expression runs each getter once and yields true.
[[maybe_unused]] const bool built =
    (sv_solver_record_keys(), sv_solver_prefix_types(), sv_solver_names(), sv_solver_list(), true);
}  // namespace

}  // namespace talvoren
