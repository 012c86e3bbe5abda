// Loading interval lists from files: format detection and the four loaders
// (plain lists of interval strings, BED, "@SQ"-style interval lists, VCF).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "base/error_catalog.h"
#include "readdata/interval_list.h"
#include "readdata/iohandle.h"

namespace talvoren {

namespace {

// Lines in pieces of at most 1023 bytes: of a longer line the first piece is
// what the loaders interpret (BED names may take further pieces with more()).
class LineReader {
public:
    // The reader does not own `in`. It starts as if a complete line had just been read, so the
    // first next() reads at once without skipping anything.
    explicit LineReader(IOHandle* in) : in_(in) {}

    // Skips what is left of the current line, then reads the first piece of
    // the next one: its length, 0 at the end, negative on a read error.
    ssize_t next() {
        // A line longer than one piece still has unread text after the caller's last piece, and
        // skipping it keeps the next piece aligned with a line start. The count rises even when
        // this read hits the end of input, so after the last line line() is one more than the
        // number of lines.
        if (!complete_ && !skipRest()) return -1;
        ++line_;
        return read();
    }
    // The next piece of the current line (nothing once the line is complete).
    ssize_t more() { return complete_ ? 0 : read(); }

    char* text() { return buf_; }
    // Whether the piece read last ended its line.
    bool complete() const { return complete_; }
    // Number of the current line (the one being read), from 1.
    int line() const { return line_; }
    // A failed piece sets failed_ for good. The result is also true once the handle holds an error
    // code, even if no read returned a negative count.
    bool failed() { return failed_ || in_->error() != 0; }
    const char* why() { return in_->strerror(); }

private:
    ssize_t read() {
        // The limit of 1023 bytes leaves room for the NUL in the 1024-byte buffer.
        ssize_t n = in_->read_until(buf_, 1023, '\n');
        if (n < 0) failed_ = true;
        // On a failure (n < 0) the buffer becomes empty, so callers never see stale text from an
        // earlier piece.
        buf_[n > 0 ? n : 0] = '\0';
        // The last line of a file may lack its '\n'; a full piece may not.
        complete_ = n <= 0 || buf_[n - 1] == '\n' || n < 1023;
        return n;
    }
    // On a read error the skip stops at once; next() then returns -1 without advancing the line
    // count.
    bool skipRest() {
        while (!complete_)
            if (read() < 0) return false;
        return true;
    }

    IOHandle* in_;
    char buf_[1024];
    bool complete_ = true;
    bool failed_ = false;
    int line_ = 0;
};

bool startsWith(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// A decimal (or, with base 0, C-prefixed) number in 0..4294967295 with at
// least one digit; `whole`: nothing may follow it.
bool parseU32(const char* s, int base, bool whole, uint32_t& value) {
    // strtoull would accept leading white space and a '-' that negates the value. Refusing them
    // here keeps "-1" from turning into a huge number.
    if (*s == '-' || isspace(static_cast<unsigned char>(*s))) return false;
    char* end;
    // errno is cleared so that an ERANGE can only come from this call.
    errno = 0;
    unsigned long long v = strtoull(s, &end, base);
    // Example: "4294967296" parses but exceeds UINT32_MAX and is refused. "12abc" gives 12 when
    // whole is false and is refused when whole is true. With base 0, "0x10" is 16 and "010" is 8.
    if (end == s || errno == ERANGE || v > UINT32_MAX || (whole && *end)) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// `header` tells whether the loader was still in its header section; it only picks the wording of
// the message.
void readFailed(LineReader& r, bool header) {
    if (header)
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to read header at line %d: %s\n")), r.line(), r.why());
    else
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to read file at line %d: %s\n")), r.line(), r.why());
}

}  // namespace

// Scans lines until one decides the format, then rewinds so that the chosen loader reads from the
// top. Lines starting with '#' or '@' are skipped unless they are a VCF fileformat line or an
// "@HD" header. The first other non-blank line decides: a browser or track line, or three or more
// fields, means BED; one or two fields mean interval strings. A file of only such headers and
// blank lines gives 0.
int IntervalList::detectFormat(IOHandle* in) {
    LineReader r(in);
    std::vector<char*> fields;
    int code = 0;
    ssize_t n;
    while ((n = r.next()) > 0) {
        char* line = r.text();
        if (line[0] == '#') {
            if (startsWith(line, "##fileformat=VCF")) { code = kVcf; break; }
            continue;
        }
        if (line[0] == '@') {
            if (startsWith(line, "@HD\t")) { code = kPicard; break; }
            continue;
        }
        if (startsWith(line, "browser") || startsWith(line, "track")) { code = kBed; break; }
        // splitFields cuts the line in place, which does no harm because the file is read again
        // after the seek.
        size_t nf = splitFields(line, fields);
        // Example: "chr1\t100\t200" has three fields and counts as BED, while "chr1:101-200" has
        // one field and counts as a list of interval strings.
        if (nf >= 3) { code = kBed; break; }
        if (nf > 0) { code = kIntervalStrings; break; }
    }
    if (n < 0 || r.failed()) {
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to read header at line %d: %s\n")), r.line() - 1,
                r.why());  // counted from 0 here
        return -1;
    }
    // If the handle cannot seek back to the start, the file cannot be loaded at all.
    if (in->seek(0, SEEK_SET) != 0) {
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to read header at line %d: %s\n")), 0, in->strerror());
        return -1;
    }
    return code;
}

// The same handle goes from detection to exactly one loader. A code of 0 matches no case, so ok
// stays true and the file counts as loaded with no regions.
bool IntervalList::load(const char* path) {
    std::unique_ptr<IOHandle> in(IOHandle::createAutoBGZF(path, "r"));
    if (!in) {
        fprintf(stderr, err_fmt(TV_ERRFMT("Failed to open file %s: %s\n")), path, strerror(errno));
        return false;
    }
    int code = detectFormat(in.get());
    if (code < 0) return false;
    bool ok = true;
    switch (code) {
        case kPicard:
            if (!(ok = loadPicard(in.get(), path)))
                fprintf(stderr, err_fmt(TV_ERRFMT("Failed to load Picard style interval list %s\n")), path);
            break;
        case kBed:
            if (!(ok = loadBed(in.get(), path)))
                fprintf(stderr, err_fmt(TV_ERRFMT("Failed to load BED file %s\n")), path);
            break;
        case kVcf:
            if (!(ok = loadVcf(in.get(), path)))
                fprintf(stderr, err_fmt(TV_ERRFMT("Failed to load VCF file %s as interval list\n")), path);
            break;
        case kIntervalStrings:
            if (!(ok = loadList(in.get(), path)))
                fprintf(stderr, err_fmt(TV_ERRFMT("Failed to load intervals from file %s\n")), path);
            break;
    }
    if (!ok) return false;
    // Only a fully successful load records its format bit. A failing loader may still have added
    // regions before it stopped, as loadList and loadPicard add lines one at a time.
    formats |= code;
    targetCount = 0;
    // The sum runs over every contig's list, so it also counts regions held from earlier loads.
    for (const auto& list : targets) targetCount += list.size();
    return true;
}

// The first field of each line is an interval string; other fields, '#' lines and blank lines are
// ignored. The first string that does not parse stops the load, and the regions added before it
// stay.
bool IntervalList::loadList(IOHandle* in, const char*) {
    LineReader r(in);
    std::vector<char*> fields;
    while (r.next() > 0) {
        char* line = r.text();
        if (line[0] == '#' || splitFields(line, fields) == 0) continue;
        // A copy is taken before parsing so that the message shows the text as it was written.
        std::string original(fields[0]);
        Interval iv;
        if (!iv.parse(fields[0])) {
            fprintf(stderr, err_fmt(TV_ERRFMT("Failed to parse interval string %s at line %d\n")),
                    original.c_str(), r.line());
            return false;
        }
        // An interval with an empty contig name is skipped without a message. Contigs get the
        // length kContigEnd because a list carries no lengths.
        if (*iv.contig) addTarget(addContig(iv.contig, kContigEnd), iv.start, iv.end, false, {});
    }
    if (r.failed()) {
        readFailed(r, false);
        return false;
    }
    return true;
}

// Fields 1 to 3 give contig, 0-based start and exclusive end, and field 4 gives the name. Each bad
// line is reported and counted. After the first bad line, later lines are still checked but no
// longer added, and reading stops at ten errors, so any bad line makes the result false.
bool IntervalList::loadBed(IOHandle* in, const char*) {
    LineReader r(in);
    std::vector<char*> fields;
    int errors = 0;
    while (errors < 10 && r.next() > 0) {
        char* line = r.text();
        if (line[0] == '#' || startsWith(line, "browser") || startsWith(line, "track")) continue;
        size_t nf = splitFields(line, fields);
        if (nf == 0) continue;
        if (nf < 3) {
            fprintf(stderr, err_fmt(TV_ERRFMT("Failed to parse line %d\n")), r.line());
            ++errors;
            continue;
        }
        uint32_t start, end;
        // With base 0, coordinates may be written in hex or octal. Text after the digits is
        // allowed because whole is false.
        if (!parseU32(fields[1], 0, false, start)) {
            fprintf(stderr, err_fmt(TV_ERRFMT("Invalid chromStart value %s at line %d\n")), fields[1],
                    r.line());
            ++errors;
            continue;
        }
        if (!parseU32(fields[2], 0, false, end)) {
            fprintf(stderr, err_fmt(TV_ERRFMT("Invalid chromEnd value %s at line %d\n")), fields[2],
                    r.line());
            ++errors;
            continue;
        }
        // start == end is accepted as an empty region.
        if (end < start) {
            fprintf(stderr, err_fmt(TV_ERRFMT("chromStart > chromEnd at line %d\n")), r.line());
            ++errors;
            continue;
        }
        std::string contig(fields[0]), name;
        if (nf >= 4) name = fields[3];
        // A name cut by the piece size continues in the next pieces.
        if (nf == 4 && !r.complete()) {
            // Each further piece adds its first field to the name. The loop stops at a piece with
            // other than one field or at the end of the line.
            while (r.more() > 0) {
                size_t more = splitFields(r.text(), fields);
                if (more > 0) name += fields[0];
                if (more != 1 || r.complete()) break;
            }
        }
        if (errors == 0) addTarget(addContig(contig.c_str(), kContigEnd), start, end, false, std::move(name));
    }
    if (r.failed()) {
        readFailed(r, false);
        return false;
    }
    return errors == 0;
}

// The header runs until the first line that starts with neither '#' nor '@'. Its "@SQ" lines
// declare contigs and their lengths, and other '@' lines are ignored. Body lines need five
// tab-separated fields: a declared contig, a 1-based inclusive first and last position, "+" or
// "-", and a name. The first bad body line stops the load.
bool IntervalList::loadPicard(IOHandle* in, const char*) {
    LineReader r(in);
    std::vector<char*> fields;
    std::set<std::string> declared;  // contigs of this file's header
    bool inHeader = true;
    int headerErrors = 0;
    while (r.next() > 0) {
        char* line = r.text();
        if (inHeader) {
            if (line[0] == '#') continue;
            if (line[0] == '@') {
                // Trailing white space, including the '\n', is cut so that it does not end up in
                // the last tag's value.
                size_t len = strlen(line);
                while (len > 0 && isspace(static_cast<unsigned char>(line[len - 1]))) line[--len] = '\0';
                char* tab = strchr(line, '\t');
                // A header line with no tab, such as a bare "@SQ", has no tags and is skipped.
                if (!tab) continue;
                *tab = '\0';
                if (strcmp(line + 1, "SQ") != 0) continue;
                std::map<std::string, std::string> tags;
                // A repeated tag keeps its last value, and an item without ':' becomes a tag with
                // an empty value.
                for (char* field = tab + 1;;) {
                    char* next = strchr(field, '\t');
                    if (next) *next = '\0';
                    char* colon = strchr(field, ':');
                    if (colon) tags[std::string(field, colon)] = colon + 1;
                    else tags[field] = "";
                    if (!next) break;
                    field = next + 1;
                }
                auto sn = tags.find("SN"), ln = tags.find("LN");
                uint32_t length;
                if (sn == tags.end()) {
                    fprintf(stderr, err_fmt(TV_ERRFMT("Missing SN in @SQ header at line %d\n")), r.line());
                    ++headerErrors;
                } else if (ln == tags.end()) {
                    fprintf(stderr, err_fmt(TV_ERRFMT("Missing LN in @SQ header at line %d\n")), r.line());
                    ++headerErrors;
                } else if (!parseU32(ln->second.c_str(), 10, true, length)) {
                    fprintf(stderr, err_fmt(TV_ERRFMT("Invalid LN %s in @SQ header at line %d\n")),
                            ln->second.c_str(), r.line());
                    ++headerErrors;
                } else {
                    // addContig returns the existing place of a name seen before, possibly in
                    // another file. A length still open there (kContigEnd) is filled in; a
                    // different known length is an error.
                    Contig& c = contigs[addContig(sn->second.c_str(), length)];
                    // Body lines may use only contigs declared in this file's header, even if
                    // other loads know more names.
                    declared.insert(sn->second);
                    if (c.length == kContigEnd) {
                        c.length = length;
                    } else if (c.length != length) {
                        fprintf(stderr, err_fmt(TV_ERRFMT("Inconsistent LN in @SQ header at line %d\n")),
                                r.line());
                        ++headerErrors;
                    }
                }
                continue;
            }
            inHeader = false;
            // Header errors are all reported first, then the load stops at the first body line
            // before any region is added.
            if (headerErrors) return false;
        }

        if (line[0] == '#') continue;
        // Only tabs separate fields, so a name may contain spaces, and two tabs in a row give an
        // empty field.
        size_t nf = splitTabs(line, fields);
        if (nf == 0) continue;  // a blank line
        if (nf != 5) {
            fprintf(stderr, err_fmt(TV_ERRFMT("5 tab separated columns expected, got %zu at line %d\n")),
                    nf, r.line());
            return false;
        }
        if (!declared.count(fields[0])) {
            fprintf(stderr, err_fmt(TV_ERRFMT("Cannot find contig %s at line %d\n")), fields[0], r.line());
            return false;
        }
        uint32_t first, last;
        if (!parseU32(fields[1], 10, true, first) || !parseU32(fields[2], 10, true, last) ||
            first == 0 || first - 1 >= last) {
            fprintf(stderr, err_fmt(TV_ERRFMT("Invalid interval [%s,%s] at line %d\n")), fields[1],
                    fields[2], r.line());
            return false;
        }
        bool reverse = strcmp(fields[3], "-") == 0;
        if (!reverse && strcmp(fields[3], "+") != 0) {
            fprintf(stderr, err_fmt(TV_ERRFMT("Invalid strand flag %s at line %d\n")), fields[3], r.line());
            return false;
        }
        // at() finds the name, because every declared name was passed to addContig.
        int place = contigIndex.at(fields[0]);
        // A region that goes past a known contig length only triggers a warning and is still
        // added. Contigs of length kContigEnd are not checked.
        if (contigs[place].length != kContigEnd && last > contigs[place].length)
            fprintf(stderr, "Warning: target out of bound at line %d\n", r.line());
        addTarget(place, first - 1, last, reverse, fields[4]);
    }
    if (r.failed()) {
        readFailed(r, inHeader);
        return false;
    }
    // A file that ends inside its header still has inHeader set, so header errors are rejected
    // here.
    return headerErrors == 0;
}

// The leading '#' lines form the header, and "##contig=<...>" lines among them register contigs
// with an optional length. Each record becomes the region [POS-1, POS-1+len(REF)), or ends at the
// INFO END value when there is one. Records may name contigs the header never declared.
bool IntervalList::loadVcf(IOHandle* in, const char* path) {
    LineReader r(in);
    std::vector<char*> fields;
    bool inHeader = true;
    bool inconsistent = false;
    while (r.next() > 0) {
        char* line = r.text();
        if (inHeader) {
            if (line[0] == '#') {
                char* open = strchr(line, '<');
                char* close = strrchr(line, '>');
                // The '<' must sit right after "##contig=" (offset 9) and the last '>' must follow
                // it.
                if (!startsWith(line, "##contig=<") || open != line + 9 || !close || close < open) continue;
                // key=value pairs between '<' and the last '>'; the first of a key counts.
                std::map<std::string, std::string> tags;
                *close = '\0';
                for (char* item = open + 1;;) {
                    char* comma = strchr(item, ',');
                    if (comma) *comma = '\0';
                    char* eq = strchr(item, '=');
                    // emplace keeps the first value of a repeated key, and an empty item between
                    // commas is skipped.
                    if (*item) tags.emplace(eq ? std::string(item, eq) : std::string(item), eq ? eq + 1 : "");
                    if (!comma) break;
                    item = comma + 1;
                }
                auto id = tags.find("ID");
                if (id == tags.end()) {
                    fprintf(stderr, err_fmt(TV_ERRFMT("Missing ID in contig header at line %d\n")), r.line());
                    return false;
                }
                // A missing or unparsable length leaves kContigEnd, meaning unknown, which a later
                // header line can fill in.
                uint32_t length = kContigEnd;
                auto ln = tags.find("length");
                if (ln != tags.end()) parseU32(ln->second.c_str(), 10, false, length);
                Contig& c = contigs[addContig(id->second.c_str(), length)];
                // A conflicting known length is reported and remembered; the load fails at the
                // first record, or at the end of the file.
                if (c.length == kContigEnd) {
                    c.length = length;
                } else if (length != kContigEnd && c.length != length) {
                    fprintf(stderr, err_fmt(TV_ERRFMT("Inconsistent length in contig header at line %d\n")),
                            r.line());
                    inconsistent = true;
                }
                continue;
            }
            inHeader = false;
            if (inconsistent) return false;
        }

        if (line[0] == '#') continue;
        size_t nf = splitTabs(line, fields);
        if (nf == 0) continue;  // a blank line
        if (nf < 4) {
            fprintf(stderr, err_fmt(TV_ERRFMT("Too few columns at line %d\n")), r.line());
            return false;
        }
        uint32_t pos;
        if (!parseU32(fields[1], 10, true, pos) || pos == 0) {
            fprintf(stderr, err_fmt(TV_ERRFMT("Invalid POS value '%s' at line %d of %s\n")), fields[1],
                    r.line(), path);
            return false;
        }
        // Example: POS 100 with REF "ACG" gives [99,102).
        uint32_t start = pos - 1;
        uint64_t stop = uint64_t(start) + strlen(fields[3]);
        if (nf >= 8) {
            // p starts at the INFO field and then at each ';', which is stepped over before the
            // "END=" test. The first END item wins, and a value above UINT32_MAX is clamped.
            for (const char* p = fields[7]; p; p = strchr(p, ';')) {
                if (*p == ';') ++p;
                if (startsWith(p, "END=")) {
                    unsigned long long value = strtoull(p + 4, nullptr, 10);
                    uint32_t endValue = value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
                    // A 1-based inclusive END equals the 0-based exclusive end. Example: POS 100
                    // with END 150 gives [99,150); END 100 gives one base. A non-numeric END reads
                    // as 0 and is refused.
                    if (endValue < pos) {
                        fprintf(stderr, err_fmt(TV_ERRFMT("Invalid END value %u < %u at line %d\n")),
                                endValue, pos, r.line());
                        return false;
                    }
                    stop = endValue;
                    break;
                }
            }
        }
        // stop is kept in 64 bits so that a long REF cannot wrap, then clamped to kContigEnd.
        addTarget(addContig(fields[0], kContigEnd), start,
                  static_cast<uint32_t>(stop > kContigEnd ? kContigEnd : stop), false, {});
    }
    if (r.failed()) {
        readFailed(r, inHeader);
        return false;
    }
    return !inconsistent;
}

}  // namespace talvoren
