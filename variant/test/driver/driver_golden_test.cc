// The real driver binary, one command line per row: standard output, standard
// error and exit status exactly as a user sees them. "{prog}" stands for the
// driver's path (the program name the driver prints).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/version.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// The driver's general usage text, which it writes to standard error rather than standard output,
// both for help (status 0) and after some command-line errors (status 1); each "{prog}" becomes
// the driver's path through with_prog before comparing.
const std::string kUsage =
    "Usage: {prog} [options] --algo <algo_name> [algo_options]\n"
    "\n"
    "Options:\n"
    "  -r, --reference       Reference file (FASTA)\n"
    "  -i, --input           Read sequence input file (BAM/CRAM)\n"
    "  -q, --qual_cal        Base quality calibration table\n"
    "  -t, --thread_count    Number of threads\n"
    "      --interval        Interval string or file (BED/Picard)\n"
    "      --interval_padding\n"
    "                        Amount to pad all intervals\n"
    "      --skip_no_coor    Skip unmapped reads\n"
    "      --temp_dir        Directory for temporary files\n"
    "      --cram_read_options\n"
    "                        CRAM read options\n"
    "      --version         Display version string\n"
    "  -h, --help            Display help information\n"
    "      --read_filter     Read filter name and params\n";

// The list of help topics printed after the usage text and after an unknown --help topic; its
// lines spell the word "driver" literally rather than "{prog}", so they stay the same whatever
// path the binary has.
const std::string kTopics =
    "\n"
    "For algo or other help information, type\n"
    "  driver --help algo\n"
    "  driver --help cram_read_options\n"
    "  driver --help cram_write_options\n"
    "  driver --help read_filter\n"
    "  driver --help read_flag_bits\n";

// The read flag bit table: names padded on the left, then a tab-separated bit value and
// description, ending with a blank line; it is the whole output of --help read_flag_bits and also
// sits inside the ReadFlagFilter and AlgoFlagFilterModifier help texts.
const std::string kFlagTable =
    "          abbr\tflag\tdescr\n"
    "  --------------------------------------------------------------------\n"
    "        PAIRED\t0x1\tpaired-end (or multiple-segment) sequencing technology\n"
    "   PROPER_PAIR\t0x2\teach segment properly aligned according to the aligner\n"
    "         UNMAP\t0x4\tsegment unmapped\n"
    "        MUNMAP\t0x8\tnext segment in the template unmapped\n"
    "       REVERSE\t0x10\tSEQ is reverse complemented\n"
    "      MREVERSE\t0x20\tSEQ of the next segment in the template is reversed\n"
    "         READ1\t0x40\tthe first segment in the template\n"
    "         READ2\t0x80\tthe last segment in the template\n"
    "     SECONDARY\t0x100\tsecondary alignment\n"
    "        QCFAIL\t0x200\tnot passing quality controls\n"
    "           DUP\t0x400\tPCR or optical duplicate\n"
    "  SUPPLEMENTARY\t0x800\tsupplementary alignment\n"
    "\n";

// Substitutes the driver path for every "{prog}"; each search restarts at the front and 6 is the
// placeholder's length, so "{prog}: unrecognized option" with path /b/driver becomes "/b/driver:
// unrecognized option".
std::string with_prog(std::string text) {
    const std::string prog = TALVOREN_DRIVER_PATH;
    for (size_t at; (at = text.find("{prog}")) != std::string::npos;) text.replace(at, 6, prog);
    return text;
}

// One golden case: arguments without the program name, the expected exit status, and the exact
// standard output and standard error, either of which may hold "{prog}".
struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

TEST(DriverGolden, CommandLines) {
    // --version output is version_string() followed by one newline, on standard output alone.
    const std::string version = std::string(version_string()) + "\n";
    // Expected text for an unknown long option: a getopt-style line naming the program and the
    // option, then a second line; the row adds usage and topics after it.
    const std::string unknown = "{prog}: unrecognized option '--algox'\nUnknown option\n";
    // Rows worth noting: every help request exits 0 and writes only to standard error, but an
    // unknown --help topic exits 1; options act left to right, so --version before an invalid -t 0
    // succeeds while the reverse fails; 2T, lots and 99999999999G are all rejected as memory
    // sizes; errors from an --algo group follow a "cmdline:" echo of the arguments; and --help
    // read_filter with an unknown filter prints nothing.
    const Row rows[] = {
        {{}, 0, "", kUsage + kTopics},
        {{"--help"}, 0, "", kUsage + kTopics},
        {{"-h", "-t", "4"}, 0, "", kUsage + kTopics},
        {{"--help", "algo"}, 0, "",
         "\nAvailable algos:\n  ReadWriter\n\nFor specific algo help information, type\n  driver --help algo algo_name\n"},
        {{"--help", "algo", "NoSuchAlgo"}, 0, "", "Unknown algo NoSuchAlgo\n"},
        {{"--help", "read_filter"}, 0, "",
         "\nAvailable read filters:\n  OverclippingFilter\n\nFor specific read filter help information, type\n"
         "  driver --help read_filter read_filter_name\n"},
        {{"--help", "read_filter", "NoSuchFilter"}, 0, "", ""},
        {{"--help", "read_flag_bits"}, 0, "", kFlagTable},
        {{"--help", "read_filter", "ReadFlagFilter", "MapQualFilter", "ReadNameFilter", "OverclippingFilter"}, 0, "",
         "ReadFlagFilter option:\n"
         "  ReadFlagFilter option supports one flag mask against one or multiple values\n"
         "  that reads will pass through if (mask & flag) is one of the listed values.\n"
         "  Multiple ReadFlagFilter will be applied one by one in order.\n"
         "  Exmaples:\n  1. Proper paired reads only\n\t--ReadFlagFilter 0x2:0x2\n"
         "  2. No unmapped or mate unmapped\n\t--ReadFlagFilter 12:0\n\n  BAM flag description:\n" +
             kFlagTable +
             "MapQualFilter option:\n\n  --read_filter MapQualFilter,min_map_qual=INT,max_map_qual=INT\n\n"
             "OverclippingFilter option:\n\n"
             "  --read_filter OverclippingFilter,min_align_len=INT,count_both_ends=true/false\n\n"},
        {{"--help", "read_filter", "AlgoFlagFilterModifier"}, 0, "",
         "AlgoFlagFilterModifier option:\n\n  --read_filter AlgoFlagFilterModifier,drop=xxx,pass=yyy\n\n"
         "  AlgoFlagFilterModifier option supports any combinations of drop and pass,\n"
         "  separated by ',', while drop/pass value could be 'all' or \n"
         "  combination of bam flags separated by '+'.\n"
         "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n" +
             kFlagTable},
        {{"--help", "algo", "ReadWriter"}, 0, "",
         "Usage for ReadWriter:\n  driver -i input.bam [driver_options] \\\n"
         "         --algo ReadWriter [algo_options] output.bam\n\n"
         "Options for ReadWriter:\n"
         "      --bam_compression BAM compression: 0-9, 0-faster, 9-better (default: 6)\n"
         "      --cram_write_options\n                        CRAM output options\n"
         "      --output_flag_filter\n"
         "                        Output only reads whole flag bits in MASK match one\n"
         "                        listed value: MASK:V1[,V2,V3 ...].\n"
         "                        Ref to \"driver --help read_flag_bits\" for read flag descr\n"
         "      --output_mapq_filter\n"
         "                        Filter output by mapq using min_map_qual/max_map_qual\n"},
        {{"--help", "cram_read_options"}, 0, "",
         "supported cram read options as key/value pairs, separated by \",\":\n  decode_md:   1/0 (default: 1)\n"},
        {{"--help", "cram_write_options"}, 0, "",
         "supported cram write options as key/value pairs, separated by \",\":\n"
         "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n"
         "  version:     2.1, 3.0 (default: 3.0)\n"},
        {{"--help", "nope"}, 1, "", "Unknown --help nope\n" + kTopics},
        {{"--help", "--algo"}, 0, "", "Missing algo name\n"},
        {{"--help", "--algo", "NoSuchAlgo", "--algo"}, 0, "", "Unknown algo NoSuchAlgo\n\nMissing algo name\n"},
        {{"--version"}, 0, version, ""},
        {{"--version", "-t", "0"}, 0, version, ""},
        {{"-t", "0", "--version"}, 1, "", "Invalid thread count 0\n"},
        {{"-t", "-4"}, 1, "", "Invalid thread count -4\n"},
        {{"--thread_count", "many"}, 1, "", "Invalid thread count many\n"},
        {{"--scheduler_memory_capacity", "2T"}, 1, "", "Invalid scheduler_memory_capacity 2T\n"},
        {{"--scheduler_memory_capacity", "lots"}, 1, "", "Invalid scheduler_memory_capacity lots\n"},
        {{"--scheduler_memory_capacity", "99999999999G"}, 1, "", "Invalid scheduler_memory_capacity 99999999999G\n"},
        {{"--intra_traverse_group_steal_policy", "middle"}, 1, "",
         "Invalid --intra_traverse_group_steal_policy middle, first/last/random expected\n"},
        {{"--inter_traverse_group_steal_policy", "first"}, 1, "",
         "Invalid --inter_traverse_group_steal_policy first, least/most/random expected\n"},
        {{"--traverse_param", "0/10"}, 1, "", "Invalid --traverse_param 0/10, shard size and step must be above 0\n"},
        {{"--interval", "chr1:5-2", "--algo", "X"}, 1, "", "Error: Failed to parse interval string chr1:5-2\n"},
        {{"--shard", "chr1:1-100", "--algo", "X"}, 1, "", "Non-sharded mode with --shard options\n"},
        {{"--help", "--shard", "chr1:1-100"}, 1, "", "Non-sharded mode with --shard options\n"},
        {{"--passthru", "-r", "ref.fa", "--shard", "chr1:1-100"}, 1, "", "Non-sharded mode with --shard options\n"},
        {{"-r", "ref.fa", "-i", "-", "--algo", "X"}, 1, "", "driver: Don't support \"-\" as input file name\n"},
        {{"-r", "ref.fa", "extra"}, 1, "", "driver: extra argument \"extra\"\n"},
        {{"--algox", "X"}, 1, "", unknown + kUsage + kTopics},
        {{"-r", "ref.fa"}, 1, "", "Please specify at least one algo.\n" + kUsage + kTopics},
        {{"--algo"}, 1, "", "cmdline: {prog} --algo\nMissing algo name\n"},
        {{"--algo", "NoSuchAlgo", "-x"}, 1, "", "cmdline: {prog} --algo NoSuchAlgo -x\nUnknown algo NoSuchAlgo\n"},
        {{"--read_filter", "NoSuchFilter,a=1"}, 1, "",
         "Unknown ReadFilter NoSuchFilter\nError: Invalid read filter string \"NoSuchFilter,a=1\"\n"},
    };
    // Each row runs the real binary once; only EXPECT checks are used, so a failing row still lets
    // the later rows run.
    for (const Row& row : rows) {
        std::string cmd;
        for (const std::string& a : row.args) cmd += " " + a;
        // Labels any failure with the command line, for example "driver --help algo", since all
        // rows share one test.
        SCOPED_TRACE("driver" + cmd);
        test::CommandResult r = test::run_driver(row.args);
        EXPECT_EQ(r.status, row.status);
        // The placeholder is expanded on the expected side only; the driver itself prints its
        // actual path.
        EXPECT_EQ(r.out, with_prog(row.out));
        EXPECT_EQ(r.err, with_prog(row.err));
    }
}

// --query_error_format writes the error message catalog to standard error, each entry as a code, a
// tab and a printf-style format; the trailing -t 0 does not make it fail, so it acts before the
// thread count is checked, like --version. Only these four entries are searched for, anywhere in
// the output, so order and other entries are free.
TEST(DriverGolden, QueryErrorFormatListsTheCatalog) {
    test::CommandResult r = test::run_driver({"--query_error_format", "-t", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    for (const char* line : {"-1\tUnknown algo %s\n", "-1\tInvalid thread count %s\n",
                             "-1\tInvalid read filter string \"%s\"\n", "-1\tMissing algo name\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace talvoren
