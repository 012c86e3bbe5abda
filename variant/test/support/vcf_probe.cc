// Runs the VCF readers under the environment switches it was started with
// (they are read once at start-up, so tests start a process per setting).
//
//   vcf_probe events FILE CONTIG START END
//       reads the window [START, END) with VCFCache; prints "<events> <blockSize>"
//   vcf_probe batches FILE CONTIG...
//       reads FILE as one sorted piece; prints each record, and after each
//       batch "batch <bytes>"
//   vcf_probe buffer TEMPDIR LIMIT CONTIG POS... (one "CONTIG POS" pair per line)
//       feeds generated lines to a line buffer; prints each piece "<file> <begin> <end>"
//   vcf_probe merge OUT CONTIG,... FILE...
//       merges sorted files into OUT
// A failure prints the error text to standard error and exits with status 1.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/vcf_line_record_helper.h"
#include "readdata/vcf_piece_merge.h"
#include "readdata/vcf_piece_reader.h"
#include "readdata/vcfcache.h"

namespace {

using namespace talvoren;

int events(char** argv) {
    VCFCache vcf(argv[0], GenomeIndex::Param());
    VCFCache copy(vcf);
    copy.setContig(argv[1]);
    const uint32_t start = uint32_t(strtoul(argv[2], nullptr, 10)), end = uint32_t(strtoul(argv[3], nullptr, 10));
    copy.advance(start, end);
    std::vector<const VCFCache::Event*> out;
    copy.getEvents(start, end, out);
    printf("%zu %d\n", out.size(), copy.blockSize);
    return 0;
}

int batches(int argc, char** argv) {
    std::vector<std::string> names(argv + 1, argv + argc);
    std::vector<Contig> contigs;
    for (const std::string& n : names) contigs.push_back(Contig{n.c_str(), 0, 0});
    VcfHandle file("probe", &contigs, argv[0]);
    VcfHandle::FetchState state(&file);
    for (bool more = state.fill(); more;) {
        printf("%s", state.current->text);
        if (state.nextIndex == (int32_t)state.records.size()) printf("batch %d\n", state.used);
        more = state.next();
    }
    return 0;
}

int buffer(int argc, char** argv) {
    VcfLineRecordHelper h("probe", "/out/pieces.txt", argv[0], strtoll(argv[1], nullptr, 10));
    for (int i = 2; i + 1 < argc; i += 2) {
        const int contig = atoi(argv[i]), pos = atoi(argv[i + 1]);
        const std::string line = "c" + std::to_string(contig) + "\t" + std::to_string(pos) + "\tx\n";
        h.add(contig, pos, line.c_str(), int(line.size()));
    }
    h.close();
    for (const auto& file : h.pieces)
        for (const auto& range : file.second)
            printf("%s %lld %lld\n", file.first.c_str(), (long long)range.first, (long long)range.second);
    return 0;
}

int merge(int argc, char** argv) {
    std::vector<std::string> names;
    for (const char *p = argv[1], *q; *p; p = *q ? q + 1 : q) {
        q = strchr(p, ',');
        if (!q) q = p + strlen(p);
        names.emplace_back(p, q);
    }
    std::vector<Contig> contigs;
    for (const std::string& n : names) contigs.push_back(Contig{n.c_str(), 0, 0});
    mergeSortedVcfFiles("probe", contigs, std::vector<std::string>(argv + 2, argv + argc), argv[0], nullptr, 0, nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    try {
        if (mode == "events" && argc == 6) return events(argv + 2);
        if (mode == "batches") return batches(argc - 2, argv + 2);
        if (mode == "buffer" && argc >= 4) return buffer(argc - 2, argv + 2);
        if (mode == "merge" && argc >= 5) return merge(argc - 2, argv + 2);
    } catch (const Exception& e) {
        fputs(e.what(), stderr);
        return 1;
    }
    return 2;
}
