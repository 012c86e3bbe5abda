/*
 * Reads ar archives member by member from one stdio stream. open checks the mode, then writes or
 * checks the eight-byte magic. next skips whatever the previous member left unread, parses the
 * next 60-byte header and resolves its name: either a short name or an offset into the GNU
 * long-name table, which it keeps for later members. read serves the current member's data. left_
 * ties next and read together: it counts the member's unconsumed bytes, pad included, and -1 marks
 * a failure that readable refuses from then on.
 */
#include "readdata/archive_file.h"

#include <cerrno>
#include <cstring>

namespace talvoren {

namespace {

constexpr char kMagic[] = "!<arch>\n";
constexpr size_t kMagicLength = 8;
constexpr size_t kHeaderLength = 60;

// Decimal field, left-aligned and blank-padded: a leading blank gives 0;
// otherwise up to `width` digits ended by a blank or the field's end. False for
// anything else.
bool parse_decimal(const char* field, int width, long long* value) {
    *value = 0;
    if (field[0] == ' ') return true;
    int i = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) *value = *value * 10 + (field[i] - '0');
    if (i == 0) return false;
    // With width 10, "123       " gives 123 and true; "12x" stops at 'x' and gives false.
    return i == width || field[i] == ' ';
}

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::open(const char* path, const char* mode) {
    if (!mode || !mode[0] || mode[1]) {
        errno = EINVAL;
        return nullptr;
    }
    bool writing = mode[0] != 'r';
    errno = 0;
    FILE* f = fopen(path, writing ? "wb" : "rb");
    if (!f) return nullptr;
    if (writing) {
        if (fwrite(kMagic, 1, kMagicLength, f) != kMagicLength) {
            // fwrite can fail without setting errno, so EIO keeps errno nonzero for the caller.
            int e = errno ? errno : EIO;
            fclose(f);
            errno = e;
            return nullptr;
        }
    } else {
        char magic[kMagicLength];
        errno = 0;
        size_t got = fread(magic, 1, kMagicLength, f);
        if (got != kMagicLength || memcmp(magic, kMagic, kMagicLength) != 0) {
            // A file shorter than the magic, or with other bytes there, is EINVAL; only a real
            // read error keeps its own errno.
            int e = (got == kMagicLength || errno == 0) ? EINVAL : errno;
            fclose(f);
            errno = e;
            return nullptr;
        }
    }
    return std::unique_ptr<ArchiveFile>(new ArchiveFile(f, writing));
}

ArchiveFile::~ArchiveFile() { close(); }

int ArchiveFile::close() {
    long_names_.reset();
    long_names_length_ = 0;
    if (!file_) return 0;
    int r = fclose(file_);
    file_ = nullptr;
    return r;
}

int ArchiveFile::fail() {
    left_ = -1;
    return -1;
}

bool ArchiveFile::readable(const ArchiveMember* member) {
    if (writing_) {
        errno = EINVAL;
        return false;
    }
    if (!member) {
        errno = EFAULT;
        return false;
    }
    return left_ >= 0 && file_;
}

int ArchiveFile::next(ArchiveMember* member) {
    if (!readable(member)) return -1;
    for (;;) {
        if (left_ > 0) {
            // Skips what read left of the previous member, pad included, so the stream sits at the
            // next header.
            if (fseek(file_, left_, SEEK_CUR) != 0) return fail();
            left_ = 0;
        }
        char hdr[kHeaderLength];
        errno = 0;
        size_t got = fread(hdr, 1, kHeaderLength, file_);
        if (got == 0 && !ferror(file_)) {
            pad_ = 0;
            *member = ArchiveMember{};
            return 0;
        }
        if (got != kHeaderLength) {
            if (!ferror(file_)) errno = EINVAL;  // header cut short
            return fail();
        }
        long long size;
        // The header's last two bytes must be a backquote and a newline. The size field starts at
        // byte 48 and must stay below 2^31 so that it fits the int member size.
        if (hdr[58] != 0x60 || hdr[59] != 0x0a || !parse_decimal(hdr + 48, 10, &size) ||
            size >= (1LL << 31)) {
            errno = EINVAL;
            return fail();
        }
        // Data is padded to an even length: size 5 gives left_ 6 and pad_ 1.
        left_ = long(size + (size & 1));
        pad_ = int(size & 1);

        const char* name = nullptr;
        int name_length = 0;
        if (hdr[0] != '/') {
            memcpy(short_name_, hdr, sizeof short_name_);
            const void* slash = memchr(short_name_, '/', sizeof short_name_);
            name = short_name_;
            // A short name ends at its first '/', so "foo.o/" gives length 5. Without a slash all
            // 16 bytes count, trailing blanks included.
            name_length = slash ? int(static_cast<const char*>(slash) - short_name_) : 16;
        } else if (hdr[1] == ' ') {
            // Its data is skipped by the seek at the top of the loop, since left_ is already set.
            continue;  // symbol table
        } else if (hdr[1] == '/') {
            // Long-name table: kept for the members that follow.
            long_names_.reset(new char[size_t(size) + 1]);
            long_names_length_ = size_t(size);
            if (size > 0 && fread(long_names_.get(), 1, size_t(size), file_) != size_t(size)) {
                if (!ferror(file_)) errno = EINVAL;
                return fail();
            }
            long_names_[size] = '\0';
            left_ = pad_;
            continue;
        } else {
            int i = 1;
            long long off = 0;
            for (; i < 16 && hdr[i] >= '0' && hdr[i] <= '9'; ++i) off = off * 10 + (hdr[i] - '0');
            // "/123" names the entry at offset 123 of the long-name table. A slash without digits,
            // or digits followed by anything but a blank, is some other special member and is
            // skipped.
            if (i == 1 || (i < 16 && hdr[i] != ' ')) continue;  // special member
            if (!long_names_ || size_t(off) >= long_names_length_) {
                errno = EINVAL;
                return fail();
            }
            const char* start = long_names_.get() + off;
            const char* nl = static_cast<const char*>(memchr(start, '\n', long_names_length_ - off));
            // The entry must end in "/\n" with at least one byte before the slash: "lib.o/\n" at
            // the offset gives a name of length 5.
            if (!nl || nl == start || nl[-1] != '/' || nl - 1 == start) {
                errno = EINVAL;
                return fail();
            }
            name = start;
            name_length = int(nl - 1 - start);
        }

        long long date;
        member->mtime = parse_decimal(hdr + 16, 12, &date) ? long(date) : -1;
        member->name = name;
        member->name_length = name_length;
        member->size = int(size);
        return 0;
    }
}

ssize_t ArchiveFile::read(ArchiveMember* member, void* buf, size_t n) {
    if (!readable(member)) return -1;
    // room leaves out the pad byte. For size 5, left_ 6 and pad_ 1 give room 5; after those 5
    // bytes room is 0 and read returns 0, while next still skips the pad.
    size_t room = left_ > pad_ ? size_t(left_ - pad_) : 0;
    size_t k = n < room ? n : room;
    if (k == 0) return 0;
    errno = 0;
    if (fread(buf, 1, k, file_) != k) {
        if (!ferror(file_)) errno = EINVAL;  // member data cut short
        return fail();
    }
    left_ -= long(k);
    return ssize_t(k);
}

}  // namespace talvoren
