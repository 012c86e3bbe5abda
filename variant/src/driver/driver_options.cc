/*
 * Turns the driver part of the command line into a DriverOptions record. readDriverOptions walks
 * the option table once, storing each value or building a read filter or read-group modifier as it
 * goes, then checks leftover arguments, picks the run mode and fills in derived values such as the
 * thread count, the padded intervals and the per-process temp directory. Every early stop comes
 * back as an exit status, which parseDriverOptions turns into exit. splitAlgoGroups cuts the algo
 * groups out of the argument list, and releaseReadInputs frees what the record owns.
 */
#include "driver/driver_options.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/algo_context.h"
#include "algo/help_topics.h"
#include "algo/read_filter_registry.h"
#include "base/error_catalog.h"
#include "base/plain_message.h"
#include "base/str_util.h"
#include "base/version.h"
#include "readdata/BamHandle.h"
#include "readdata/read_cache.h"
#include "readdata/read_filter.h"
#include "readdata/read_group_modifier.h"

namespace talvoren {

// Set by --progress; the Sharder counts bases only when it is not 0.
int progressLevel = 1;

// Each entry is long name, 1 when it takes a value (0 when not), short letter or 0, help text;
// long-only entries are matched by name in readDriverOptions, so renaming one means renaming it
// there too.
const OptionTable::Entry driver_option_entries[] = {
    {"reference", 1, 'r', "Reference file (FASTA)"},
    {"input", 1, 'i', "Read sequence input file (BAM/CRAM)"},
    {"qual_cal", 1, 'q', "Base quality calibration table"},
    {"thread_count", 1, 't', "Number of threads"},
    {"interval", 1, 0, "Interval string or file (BED/Picard)"},
    {"interval_padding", 1, 0, "Amount to pad all intervals"},
    {"skip_no_coor", 0, 0, "Skip unmapped reads"},
    {"passthru", 0, 0, nullptr},
    {"scheduler_capacity", 1, 0, nullptr},
    {"traverse_group_ref_len", 1, 0, nullptr},
    {"traverse_group_ref_gap", 1, 0, nullptr},
    {"inter_traverse_group_steal_policy", 1, 0, nullptr},
    {"intra_traverse_group_steal_policy", 1, 0, nullptr},
    {"scheduler_memory_capacity", 1, 0, nullptr},
    {"shard", 1, 0, nullptr},
    {"traverse_param", 1, 0, nullptr},
    {"temp_dir", 1, 0, "Directory for temporary files"},
    {"progress", 1, 0, nullptr},
    {"cram_read_options", 1, 0, "CRAM read options"},
    {"version", 0, 0, "Display version string"},
    {"help", 0, 'h', "Display help information"},
    {"query_error_format", 0, 0, nullptr},
    {"read_filter", 1, 0, "Read filter name and params"},
    {"replace_rg", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

namespace {

// Base-10 value up to the first non-digit; trailing text is not rejected.
// Saturates at the bounds of int instead of wrapping.
int decimal_int(const char* text) {
    // strtoll skips leading blanks and takes a sign; text with no digits gives 0, so "abc" and ""
    // both become 0, "12x" becomes 12 and "99999999999" saturates to INT_MAX.
    long long v = strtoll(text, nullptr, 10);
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// A byte count with an optional suffix letter K, M or G (either case); only the
// first character after the number is looked at.
bool parse_memory_capacity(const char* text, int64_t& bytes) {
    // Cleared so that an ERANGE seen below comes from this strtoll and not from an earlier call.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (errno == ERANGE) return false;
    int64_t unit = 1;
    // Example: "6G" stops at 'G' and gives 6 << 30 = 6442450944; "512" keeps unit 1; "4Kb" reads
    // as 4K because only the 'K' is looked at; "4T" fails.
    switch (*end) {
        case '\0': break;
        case 'K': case 'k': unit = 1LL << 10; break;
        case 'M': case 'm': unit = 1LL << 20; break;
        case 'G': case 'g': unit = 1LL << 30; break;
        default: return false;
    }
    int64_t result;
    // The product is checked, so a huge count with a suffix, such as 9000000000G, is rejected
    // instead of wrapping.
    if (__builtin_mul_overflow(static_cast<int64_t>(v), unit, &result)) return false;
    bytes = result;
    return true;
}

// Index of `word` among `names` (case-insensitive), -1 when absent.
int policy_index(const char* word, const char* const (&names)[3]) {
    for (int i = 0; i < 3; ++i)
        if (strcasecmp(word, names[i]) == 0) return i;
    return -1;
}

void print_help_topics() {
    fputs("\nFor algo or other help information, type\n", stderr);
    for (const std::string& topic : helpTopicNames(false))
        fprintf(stderr, "  driver --help %s\n", topic.c_str());
}


}  // namespace

int number_of_processors() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 0 ? 0 : static_cast<int>(n);
}

std::vector<std::pair<int, int>> splitAlgoGroups(int argc, char** argv) {
    std::vector<std::pair<int, int>> groups;
    // Each "--algo" closes the previous group at its own index and the last group runs to argc:
    // prog -t 4 --algo A x --algo B gives (3,6) and (6,8); no "--algo" gives an empty list.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--algo") != 0) continue;
        if (!groups.empty()) groups.back().second = i;
        groups.emplace_back(i, argc);
    }
    return groups;
}

void printDriverUsage(const char* program, const OptionTable& table) {
    fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", program);
    table.usage(stderr, "\nOptions:\n");
    print_help_topics();
}

std::optional<int> readDriverOptions(DriverOptions& opts, OptionTable& table, int argc, char** argv) {
    // Read before the loop, so a --temp_dir given anywhere on the line overrides it.
    if (const char* dir = getenv("TALVOREN_TMPDIR")) opts.tempDir = dir;
    opts.programPath = argv[0];
    bool help = false, passthru = false, shard_given = false;
    int padding = 0;
    std::string lastReplaceRg;    // text of the last --replace_rg
    int lastReplaceRgInput = -1;  // the input it applies to
    for (;;) {
        int longindex = -1;
        const int c = table.parse(argc, argv, &longindex);
        if (c == -1) break;
        const char* name = c == 0 ? table.entries()[longindex].name : "";
        if (c == 'r') {
            opts.reference = optarg;
        } else if (c == 'i') {
            opts.inputs.push_back(optarg);
        } else if (c == 'q') {
            // --qual_cal is shorthand for a filter spec, so it lands in readFilters in
            // command-line order together with any --read_filter.
            const std::string spec = std::string("QualCalFilter,table=") + optarg;
            ReadFilter* filter = createReadFilter(spec.c_str());
            if (!filter) {
                fputs(TV_FORMAT_ERR("Invalid QualCal table \"%s\"\n", optarg), stderr);
                return 1;
            }
            opts.readFilters.push_back(filter);
        } else if (c == 't') {
            // Text with no digits parses to 0 and is rejected like any non-positive count; the
            // default -1 is only replaced after the loop.
            opts.threads = decimal_int(optarg);
            if (opts.threads <= 0) {
                TV_PRINT_AS_IS(stderr, "Invalid thread count %s\n", optarg);
                return 1;
            }
        } else if (c == 'h') {
            help = true;
        } else if (c != 0) {
            TV_PRINT_AS_IS(stderr, "Unknown option\n");
            printDriverUsage(argv[0], table);
            return 1;
        } else if (!strcmp(name, "interval")) {
            // A readable file is loaded; any other value is interval text. The
            // list prints why it failed.
            if (!opts.intervals) opts.intervals = std::make_unique<IntervalList>();
            const bool ok = access(optarg, R_OK) == 0 ? opts.intervals->load(optarg)
                                                      : opts.intervals->parse(optarg);
            // Repeated --interval options all add to the same list; padding and merging wait until
            // the loop has ended.
            if (!ok) return 1;
        } else if (!strcmp(name, "interval_padding")) {
            // The last --interval_padding wins and is applied once after the loop, whatever its
            // position relative to the --interval options.
            padding = decimal_int(optarg);
        } else if (!strcmp(name, "skip_no_coor")) {
            opts.skipNoCoor = 1;
        } else if (!strcmp(name, "passthru")) {
            passthru = true;
        } else if (!strcmp(name, "scheduler_capacity")) {
            opts.schedulerCapacity = decimal_int(optarg);
        } else if (!strcmp(name, "traverse_group_ref_len")) {
            opts.traverseGroupRefLen = decimal_int(optarg);
        } else if (!strcmp(name, "traverse_group_ref_gap")) {
            opts.traverseGroupRefGap = decimal_int(optarg);
        } else if (!strcmp(name, "inter_traverse_group_steal_policy")) {
            static const char* const kInter[3] = {"least", "most", "random"};
            opts.interStealPolicy = policy_index(optarg, kInter);
            if (opts.interStealPolicy < 0) {
                TV_PRINT_AS_IS(stderr, "Invalid --inter_traverse_group_steal_policy %s, least/most/random expected\n", optarg);
                return 1;
            }
        } else if (!strcmp(name, "intra_traverse_group_steal_policy")) {
            static const char* const kIntra[3] = {"first", "last", "random"};
            opts.intraStealPolicy = policy_index(optarg, kIntra);
            if (opts.intraStealPolicy < 0) {
                TV_PRINT_AS_IS(stderr, "Invalid --intra_traverse_group_steal_policy %s, first/last/random expected\n", optarg);
                return 1;
            }
        } else if (!strcmp(name, "scheduler_memory_capacity")) {
            if (!parse_memory_capacity(optarg, opts.schedulerMemoryCapacity)) {
                TV_PRINT_AS_IS(stderr, "Invalid %s %s\n", name, optarg);
                return 1;
            }
        } else if (!strcmp(name, "shard")) {
            shard_given = true;
            std::string text = optarg;
            // shard_given records that the option appeared, whatever contigs the parse fills in,
            // so the non-sharded modes below can refuse it.
            if (!parseIntervalStrings(&text[0], opts.shards)) return 1;
        } else if (!strcmp(name, "traverse_param")) {
            unsigned size = opts.shardSize, step = opts.execStep;
            // Fields sscanf cannot read keep their current values: "2000000/500" sets both,
            // "2000000" only the shard size.
            sscanf(optarg, "%u/%u", &size, &step);
            // A zero shard size or step would never advance the traversal.
            if (size == 0 || step == 0) {
                TV_PRINT_AS_IS(stderr, "Invalid --traverse_param %s, shard size and step must be above 0\n", optarg);
                return 1;
            }
            opts.shardSize = size;
            opts.execStep = step;
        } else if (!strcmp(name, "temp_dir")) {
            opts.tempDir = optarg;
        } else if (!strcmp(name, "progress")) {
            progressLevel = decimal_int(optarg);
        } else if (!strcmp(name, "cram_read_options")) {
            str_split_map(optarg, ",", "=", opts.cramReadOptions);
        } else if (!strcmp(name, "version")) {
            printf("%s\n", version_string());
            // Returns at once: options after --version are never parsed and the mode is never set;
            // --query_error_format below does the same.
            return 0;
        } else if (!strcmp(name, "query_error_format")) {
            dump_error_catalog(stderr);
            return 0;
        } else if (!strcmp(name, "read_filter")) {
            ReadFilter* filter = createReadFilter(optarg);
            if (!filter) {
                fputs(TV_FORMAT_ERR("Invalid read filter string \"%s\"\n", optarg), stderr);
                return 1;
            }
            opts.readFilters.push_back(filter);
        } else if (!strcmp(name, "replace_rg")) {
            // Applies to the next input given.
            const int input = static_cast<int>(opts.inputs.size());
            // The index is the count of inputs so far, so in --replace_rg X -i a.bam -i b.bam the
            // modifier is tied to input 0, a.bam.
            opts.readGroupModifiers.push_back(new ReadGroupModifier(optarg, input));
            lastReplaceRg = optarg;
            lastReplaceRgInput = input;
        }
    }

    // With --help the first leftover names a topic, and its printer receives that word and
    // everything after it; without --help any leftover is an error.
    if (optind < argc) {
        if (help) {
            if (HelpPrinter printer = findHelpTopic(argv[optind])) {
                printer(argc - optind, argv + optind);
                return 0;
            }
            TV_PRINT_AS_IS(stderr, "Unknown --help %s\n", argv[optind]);
            print_help_topics();
            return 1;
        }
        TV_PRINT_AS_IS(stderr, "driver: extra argument \"%s\"\n", argv[optind]);
        return 1;
    }

    // --help wins over --passthru; with neither, a run with no input and no reference does no
    // traversal, otherwise any --shard contig holding at least one interval makes it sharded.
    if (help || passthru) {
        opts.mode = help ? kModeHelp : kModeNonTraversal;
        if (shard_given) {
            TV_PRINT_AS_IS(stderr, "Non-sharded mode with --shard options\n");
            return 1;
        }
    } else if (opts.inputs.empty() && opts.reference.empty()) {
        opts.mode = kModeNonTraversal;
        if (shard_given) {
            TV_PRINT_AS_IS(stderr, "Non-sharded mode with --shard options\n");
            return 1;
        }
    } else {
        opts.mode = kModeTraversal;
        for (const auto& contig : opts.shards)
            if (!contig.second.empty()) opts.mode = kModeShardedTraversal;
    }
    if (!help) {
        for (const std::string& input : opts.inputs) {
            if (input == "-") {
                TV_PRINT_AS_IS(stderr, "driver: Don't support \"-\" as input file name\n");
                return 1;
            }
        }
    }

    // Checking only the last --replace_rg is enough: inputs only grow, so an input after the last
    // one is also after every earlier one.
    if (lastReplaceRgInput >= 0 && lastReplaceRgInput >= static_cast<int>(opts.inputs.size()))
        fputs(TV_FORMAT_ERR("Warning: No input BAM is after option --replace_rg %s\n", lastReplaceRg.c_str()),
              stderr);
    if (opts.threads < 0)
        opts.threads = opts.mode == kModeNonTraversal ? 1 : number_of_processors();
    if (opts.traverseGroupRefLen < 1) opts.traverseGroupRefLen = 1;
    if (opts.intervals) {
        // Padding comes before sorting and merging, so intervals that overlap only once padded
        // merge into one.
        opts.intervals->pad(padding);
        opts.intervals->sortAndMerge();
    }
    // Example: TALVOREN_TMPDIR=/scratch and pid 4242 give /scratch/job4242; an empty value gets no
    // suffix.
    if (!opts.tempDir.empty()) opts.tempDir += "/job" + std::to_string(getpid());
    return std::nullopt;
}

void parseDriverOptions(DriverOptions& opts, OptionTable& table, int argc, char** argv) {
    if (std::optional<int> status = readDriverOptions(opts, table, argc, argv)) {
        fflush(stdout);
        exit(*status);
    }
}

void releaseReadInputs(DriverOptions& opts) {
    // The cache reads through the handles: it goes first.
    delete opts.readCache;
    // The lists are cleared and the pointer nulled, so a repeated call finds nothing left to
    // delete.
    opts.readCache = nullptr;
    for (BAMHandle* h : opts.inputHandles) delete h;
    opts.inputHandles.clear();
    for (ReadFilter* f : opts.readFilters) delete f;
    opts.readFilters.clear();
    for (ReadGroupModifier* m : opts.readGroupModifiers) delete m;
    opts.readGroupModifiers.clear();
}

}  // namespace talvoren
