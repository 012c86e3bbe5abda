#pragma once
// Help topics: the words accepted after the driver's --help. Each topic is
// registered with its printer before main runs; the driver calls the printer
// with the topic word and the words after it. Everything goes to standard error.

#include <cstdio>
#include <string>
#include <vector>

namespace talvoren {

using HelpPrinter = void (*)(int argc, char** argv);

// Sets the topic's printer (inserting or replacing).
void registerHelpTopic(const char* name, HelpPrinter printer);

// The topic's printer, or null when there is none.
HelpPrinter findHelpTopic(const std::string& name);

// Topic names in byte-wise order; names that begin with "_" only with includeHidden.
std::vector<std::string> helpTopicNames(bool includeHidden);

// Printers of the fixed topics.
void printCramReadOptions(int argc, char** argv);
void printCramWriteOptions(int argc, char** argv);
void printReadFlagHelp(int argc, char** argv);

}  // namespace talvoren
