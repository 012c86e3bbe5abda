#pragma once
// Names of the structural-variant solver, built before main and only read afterwards.

#include <list>
#include <map>
#include <string>
#include <vector>

namespace talvoren {

// Keys of the evidence records (the evidence engine keeps its own copy).
const std::vector<std::string>& sv_solver_record_keys();
// Evidence-record prefix -> type code ("RS" 0 ... "FD" 6), used when reading
// records back; any other prefix is "Unrecognized SV prefix: ".
const std::map<std::string, int>& sv_solver_prefix_types();
// The module's name map and list: empty after start-up, filled by its own code.
std::map<std::string, int>& sv_solver_names();
std::list<std::string>& sv_solver_list();

}  // namespace talvoren
