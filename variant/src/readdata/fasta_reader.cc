/*
 * Reads reference bases by random access through a ".fai" index, and reads and writes that index.
 * The constructor opens the FASTA, finds the index beside it, scans the lines before the first
 * header to guess the genome build, then loads the index. A copy shares that index through the
 * `index` pointer and sets indexShared, so only the loading handle deletes it. fetch turns base
 * numbers into byte offsets with each entry's lineBases and lineWidth, seeks once and copies bases
 * while stepping over line terminators.
 */
#include "readdata/fasta_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/error_catalog.h"
#include "base/exception.h"
#include "readdata/iohandle.h"

namespace talvoren {

namespace {

// Works for every name the URL factory opens (local paths and URLs alike).
bool fileExists(const std::string& path) { return IOHandle::fileSize(path.c_str()) >= 0; }

// Upper-cases letters only: other bytes ('*', '-', digits) pass unchanged.
void copyUpper(char* out, const char* in, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char c = in[i];
        out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
    }
}

[[noreturn]] void invalidInput() { throw InvalidArgument(err_fmt(TV_ERRFMT("Invalid input file"))); }

}  // namespace

// Lower-cases the text, then tries the builds in table order and returns the first whose mark
// occurs anywhere in it, so order settles ties: "GRCh38_hs37" gives hg38 through "h38",
// "Homo_sapiens.GRCh37" gives b37 and "chr1 hg19" gives hg19.
const char* guessGenomeBuild(const char* text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* build;
        std::vector<const char*> marks;
    } kBuilds[] = {
        {"hg38", {"hg38", "h38", "hs38", "grch38"}},
        {"b37", {"b37", "v37", "hs37", "grch37"}},
        {"b36", {"b36"}},
        {"hg19", {"hg19"}},
        {"hg18", {"hg18"}},
    };
    for (const auto& b : kBuilds)
        for (const char* mark : b.marks)
            if (lower.find(mark) != std::string::npos) return b.build;
    return "unknown";
}

FAHandle::FAHandle(const char* fastaPath) : path(fastaPath) {
    file.reset(IOHandle::create(fastaPath, "r"));
    if (!file)
        throw InvalidArgument(
            TV_FORMAT_ERR("Failed to open FASTA file %s: %s\n", fastaPath, strerror(errno)));

    // The index: "ref.fa.fai", else the name's extension replaced ("ref.fai").
    // Looked for before the text is read, so that an index file given as the
    // reference is named as such rather than as a FASTA with a bad header.
    // Only the last path component's extension counts, so that a '.' in a
    // directory name never leads to another directory's index.
    std::string indexPath = path + ".fai";
    // Example: for "/ref/genome.fa" the index is "/ref/genome.fa.fai" if it exists, else
    // "/ref/genome.fai"; for "/ref.d/genome" the dot lies before the last slash, so no second name
    // is tried and the reference is rejected.
    if (!fileExists(indexPath)) {
        size_t slash = path.rfind('/');
        size_t dot = path.rfind('.');
        bool found = false;
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            // A path ending in ".fai" would otherwise find itself as its own index, since
            // replacing its extension gives the same name.
            if (path.compare(dot, std::string::npos, ".fai") == 0)
                throw InvalidArgument(TV_FORMAT_ERR("FASTA input %s is an index file\n", fastaPath));
            indexPath = path.substr(0, dot) + ".fai";
            found = fileExists(indexPath);
        }
        if (!found)
            throw InvalidArgument(TV_FORMAT_ERR("Failed to find FASTA index file for %s\n", fastaPath));
    }

    // Only the lines up to the first sequence header are text to us: blank
    // lines and ';' comments may come first. Lines arrive in pieces of at most
    // 1023 bytes.
    char buf[1024];
    for (int line = 1;; ++line) {
        // read_until stops after '\n' or 1023 bytes, leaving room for the NUL at buf[n]; a result
        // of 0 or below ends the scan with no build taken from a header.
        ssize_t n = file->read_until(buf, 1023, '\n');
        if (n <= 0) break;
        buf[n] = '\0';
        if (buf[0] == '>') {
            build = guessGenomeBuild(buf + 1);
            if (build == "unknown") build.clear();
            break;
        }
        // Blank means an LF or CRLF alone; a line of spaces falls through to the invalid-header
        // case.
        if ((n == 1 && buf[0] == '\n') || (n >= 2 && buf[0] == '\r' && buf[1] == '\n')) continue;
        if (buf[0] == ';') {
            bool ended = buf[n - 1] == '\n';
            // A comment longer than one piece is drained by up to ten more reads, so one of at
            // most 11 × 1023 = 11253 bytes, newline included, is skipped; a longer one, or one cut
            // off by end of file, is an error.
            for (int piece = 0; !ended && piece < 10; ++piece) {
                ssize_t m = file->read_until(buf, 1023, '\n');
                if (m <= 0) break;
                ended = buf[m - 1] == '\n';
            }
            if (ended) continue;
            fprintf(stderr, err_fmt(TV_ERRFMT("FASTA: Comment too long at line %d in %s\n")), line,
                    fastaPath);
            invalidInput();
        }
        fprintf(stderr, err_fmt(TV_ERRFMT("FASTA: Invalid header at line %d in %s\n")), line,
                fastaPath);
        invalidInput();
    }
    if (build.empty()) {
        // Only the last path component is searched, so a directory such as "/data/hg19/" never
        // decides the build.
        const char* slash = strrchr(fastaPath, '/');
        build = guessGenomeBuild(slash ? slash + 1 : fastaPath);
    }

    // Held by unique_ptr until loadIndex succeeds, so a partly filled index is freed when the
    // throw unwinds.
    std::unique_ptr<Index> loaded(new Index);
    if (loadIndex(*loaded, indexPath.c_str()) < 0)
        throw InvalidArgument(TV_FORMAT_ERR("Invalid input file %s", indexPath.c_str()));
    index = loaded.release();
}

FAHandle::FAHandle(const FAHandle& other)
    : path(other.path), index(other.index), indexShared(true), build(other.build) {
    // A null duplicate means this file cannot be opened a second time, and the copy is refused
    // rather than sharing the original's reader.
    file.reset(other.file->dup());
    if (!file)
        throw RuntimeError(TV_FORMAT_ERR("Failed to open FASTA file %s: %s\n", path.c_str(),
                                         "the file cannot be read by several threads"));
}

FAHandle::~FAHandle() {
    if (!indexShared) delete index;
}

// Parses one entry per line, a name, a tab, then length, offset, lineBases and lineWidth; anything
// after the fourth number is ignored. The first bad line stops the load with -1, and entries added
// before it stay in `index`.
int FAHandle::loadIndex(Index& index, const char* indexPath) {
    std::unique_ptr<IOHandle> in(IOHandle::create(indexPath, "r"));
    if (!in) {
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to open FASTA index file %s: %s\n")), indexPath,
                strerror(errno));
        return -1;
    }
    char buf[4096];
    int line = 0;
    int result = 0;
    ssize_t n;
    while ((n = in->read_until(buf, 4095, '\n')) > 0) {
        ++line;
        buf[n] = '\0';
        char* tab = strchr(buf, '\t');
        IndexEntry e{};
        unsigned long long offset = 0;
        // A line longer than the buffer is not an index line.
        bool whole = buf[n - 1] == '\n' || n < 4095;
        if (!whole || !tab ||
            sscanf(tab + 1, "%u%llu%u%u", &e.length, &offset, &e.lineBases, &e.lineWidth) < 4) {
            fprintf(stderr, err_fmt(TV_ERRFMT("FASTA: Malformed index entry at line %d\n")), line);
            result = -1;
            break;
        }
        e.offset = offset;
        // fetch divides by both line sizes, and bases must fit in a line.
        if (e.length > 0 && (e.lineBases == 0 || e.lineWidth < e.lineBases)) {
            fprintf(stderr,
                    err_fmt(TV_ERRFMT("FASTA: Invalid line length in index entry at line %d\n")),
                    line);
            result = -1;
            break;
        }
        *tab = '\0';
        // The name is cut at the first space, control or other non-printing byte, so "chr1 extra"
        // before the tab is stored as "chr1".
        char* p = buf;
        while (isgraph(static_cast<unsigned char>(*p))) ++p;
        *p = '\0';
        if (index.entries.count(buf)) {
            fprintf(stderr, err_fmt(TV_ERRFMT("FASTA: Duplicate index entry at line %d\n")), line);
            result = -1;
            break;
        }
        e.position = static_cast<int32_t>(index.names.size());
        index.entries.emplace(buf, e);
        index.names.emplace_back(buf);
    }
    if (n < 0 && result == 0) {
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to read FASTA index file %s: %s\n")), indexPath,
                in->strerror());
        result = -1;
    }
    if (in->close() < 0) {
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to close file %s: %s\n")), indexPath,
                in->strerror());
        return -1;
    }
    return result;
}

int FAHandle::writeIndex(const Index& index, const char* path) {
    std::unique_ptr<IOHandle> out(IOHandle::create(path, "w"));
    if (!out) {
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to create FASTA index file %s: %s\n")), path,
                strerror(errno));
        return -1;
    }
    // position is not written: loadIndex derives it again from line order, so a written index
    // numbers its entries by name order.
    for (const auto& [name, e] : index.entries)
        out->printf("%s\t%u\t%" PRIu64 "\t%u\t%u\n", name.c_str(), e.length, e.offset, e.lineBases,
                    e.lineWidth);
    if (out->close() < 0) {
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to close file %s: %s\n")), path, out->strerror());
        return -1;
    }
    return 0;
}

int FAHandle::fetch(const char* contig, uint32_t start, uint32_t end, char* out) {
    auto it = index->entries.find(contig);
    if (it == index->entries.end()) return -1;
    const IndexEntry& e = it->second;
    // Empty or inverted ranges, and starts at or past the contig's end, return 0 before any seek.
    if (start >= end || start >= e.length) return 0;
    const uint32_t stop = std::min(end, e.length);

    // File position of base x; 64-bit, as contigs and files pass 4 GiB.
    auto at = [&e](uint32_t x) {
        // Example with offset 6 and 60 bases in 61-byte lines: base 125 lies at 6 + 125 % 60 +
        // (125 / 60) × 61 = 6 + 5 + 122 = 133.
        return e.offset + x % e.lineBases + uint64_t(x / e.lineBases) * e.lineWidth;
    };
    const uint64_t from = at(start), to = at(stop);
    // The seek is skipped when the file already stands at `from`, as after a fetch that ended
    // where this one begins.
    if (file->seek(0, SEEK_CUR) != off_t(from) && file->seek(off_t(from), SEEK_SET) < 0) {
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to seek to contig %s:%u in FASTA file %s: %s\n")),
                contig, start, path.c_str(), file->strerror());
        return -1;
    }

    // Bytes in the columns past lineBases are line terminators: skipped by
    // column arithmetic, not searched for.
    const uint32_t want = stop - start;
    uint32_t got = 0;
    uint64_t position = from;
    uint64_t column = (from - e.offset) % e.lineWidth;
    char buf[4096];
    while (position < to && got < want) {
        ssize_t n = file->read(buf, std::min<uint64_t>(to - position, sizeof buf));
        if (n < 0) {
            fprintf(stderr, err_fmt(TV_ERRFMT("Failed to read FASTA file %s: %s\n")), path.c_str(),
                    file->strerror());
            return -1;
        }
        if (n == 0) break;
        position += n;
        size_t i = 0;
        while (i < size_t(n) && got < want) {
            size_t run;
            if (column < e.lineBases) {
                // A base run ends at the line's last base, the buffer's end or the bases still
                // wanted, whichever comes first; a terminator run is skipped up to lineWidth.
                run = std::min<uint64_t>({e.lineBases - column, size_t(n) - i, want - got});
                copyUpper(out + got, buf + i, run);
                got += run;
            } else {
                run = std::min<uint64_t>(e.lineWidth - column, size_t(n) - i);
            }
            i += run;
            column += run;
            if (column == e.lineWidth) column = 0;
        }
    }
    if (got < want) {
        fprintf(stderr, err_fmt(TV_ERRFMT("Truncated contig %s in FASTA file %s\n")), contig,
                path.c_str());
        return -1;
    }
    // Returns the clipped count: fetching [100, 500) of a 300-base contig writes and returns 200.
    return static_cast<int>(want);
}

void FAHandle::getContigs(std::vector<Contig>& out, std::map<std::string, int>& places) const {
    for (const std::string& name : index->names) {
        // A name already listed, from this reference or another source, is not added again; each
        // new one gets out.size() as its place before being appended.
        if (places.count(name)) continue;
        places.emplace(name, static_cast<int>(out.size()));
        out.push_back({name.c_str(), 0, index->entries.at(name).length});
    }
}

}  // namespace talvoren
