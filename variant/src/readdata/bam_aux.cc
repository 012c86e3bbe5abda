/*
 * Reads and edits the aux fields of BAM records, and packs or unpacks their 4-bit base codes. An
 * aux field is two tag bytes, a type byte and a value. bam_aux_value_size measures a value, and
 * walk_aux uses it to step through a record's whole fields, stopping at a truncated one; lookup,
 * listing and trimming all use this walk. Update and delete edit the record's data in place with
 * memmove and keep aux_len and data_len in step. The base tables are built at compile time from
 * the two 16-letter alphabets.
 */
#include "readdata/bam_aux.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvoren {

const char kBaseLetters[17] = "=ACMGRSVTWYHKDBN";
const char kBaseLettersComplement[17] = "=TGKCYWBASRDMHVN";

namespace {

struct BaseCodeTables {
    uint8_t forward[256];
    uint8_t complement[256];
    constexpr BaseCodeTables() : forward(), complement() {
        const char fwd[] = "=ACMGRSVTWYHKDBN";
        const char comp[] = "=TGKCYWBASRDMHVN";
        // Any character outside the alphabet maps to 15, the code of N.
        for (int c = 0; c < 256; ++c) forward[c] = complement[c] = 15;
        for (int i = 0; i < 16; ++i) {
            int complementCode = 0;
            for (int k = 0; k < 16; ++k)
                if (fwd[k] == comp[i]) complementCode = k;
            const unsigned char upper = static_cast<unsigned char>(fwd[i]);
            const unsigned char lower =
                upper >= 'A' && upper <= 'Z' ? static_cast<unsigned char>(upper + 32) : upper;
            forward[upper] = forward[lower] = static_cast<uint8_t>(i);
            complement[upper] = complement[lower] = static_cast<uint8_t>(complementCode);
        }
    }
};
constexpr BaseCodeTables kCodeTables;

// Value classes for comparisons: 1 integers, 2 f, 3 d, 4 A, 5 Z and H, 0 other.
struct ValueClassTable {
    uint8_t cls[128];
    constexpr ValueClassTable() : cls() {
        const char* groups[] = {"cCsSiI", "f", "d", "A", "ZH"};
        for (int g = 0; g < 5; ++g)
            for (const char* p = groups[g]; *p; ++p) cls[static_cast<int>(*p)] = static_cast<uint8_t>(g + 1);
    }
};
constexpr ValueClassTable kValueClass;

int value_class(uint8_t type) { return type < 128 ? kValueClass.cls[type] : 0; }

int element_size(uint8_t subtype) {
    // toupper gives signed and unsigned subtypes the same size, so 'c' and 'C' are both 1.
    switch (std::toupper(subtype)) {
        case 'C':
        case 'A':
            return 1;
        case 'S':
            return 2;
        case 'I':
        case 'F':
            return 4;
        default:
            return 0;
    }
}

template <class T>
T load(const uint8_t* p) {
    // memcpy reads the value whatever its alignment, since aux values sit at arbitrary offsets in
    // data.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool is_bi_bd(const uint8_t* field) {
    return field[0] == 'B' && (field[1] == 'I' || field[1] == 'D');
}

// Calls fn(fieldStart, fieldSize) for every whole field of [p, end); fn
// returns false to stop.
template <class Fn>
void walk_aux(const uint8_t* p, const uint8_t* end, Fn fn) {
    while (end - p >= 3) {
        const size_t size = 3 + bam_aux_value_size(p + 2, end);
        // A value that would run past end ends the walk, so fn only ever sees whole fields.
        if (size > static_cast<size_t>(end - p)) return;
        if (!fn(p, size)) return;
        p += size;
    }
}

const uint8_t* data_end(const bam1_t* b) { return b->data + b->data_len; }

}  // namespace

const uint8_t (&kBaseCode)[256] = kCodeTables.forward;
const uint8_t (&kBaseCodeComplement)[256] = kCodeTables.complement;

size_t bam_aux_value_size(const uint8_t* typePtr, const uint8_t* end) {
    const uint8_t* value = typePtr + 1;
    if (value > end) return 0;
    const size_t room = static_cast<size_t>(end - value);
    size_t size;
    switch (std::toupper(*typePtr)) {
        case 'A':
        case 'C':
            size = 1;
            break;
        case 'S':
            size = 2;
            break;
        case 'I':
        case 'F':
            size = 4;
            break;
        case 'D':
            size = 8;
            break;
        case 'Z':
        case 'H': {
            const void* nul = std::memchr(value, 0, room);
            // Without a NUL the string runs to the block's end; the walk stops there.
            size = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - value) + 1 : room + 1;
            break;
        }
        case 'B': {
            // A B value needs a subtype byte and a 4-byte count; room+1 marks it as overrunning
            // the block.
            if (room < 5) return room + 1;
            const int64_t count = load<int32_t>(value + 1);
            // A negative count is made larger than any block. Otherwise, count 3 of subtype 's'
            // gives 6 bytes and a size of 11.
            const int64_t elements = count < 0 ? INT64_MAX / 8 : count * element_size(value[0]);
            size = 5 + static_cast<size_t>(elements);
            if (elements > static_cast<int64_t>(room)) return room + 1;
            break;
        }
        default:
            size = 0;
            break;
    }
    return size;
}

uint8_t* bam_aux_get(const bam1_t* b, const char tag[2]) {
    const uint8_t* found = nullptr;
    // The first field with the tag wins; the result points at its type byte.
    walk_aux(bam1_aux(b), data_end(b), [&](const uint8_t* p, size_t) {
        if (p[0] == static_cast<uint8_t>(tag[0]) && p[1] == static_cast<uint8_t>(tag[1])) {
            found = p + 2;
            return false;
        }
        return true;
    });
    return const_cast<uint8_t*>(found);
}

int bam_aux_append(bam1_t* b, const char tag[2], char type, int n, const uint8_t* value) {
    // n is the value's byte count, and the field adds 3 for tag and type; data_len must stay
    // within int32.
    if (n < 0 || int64_t(b->data_len) + n + 3 > INT32_MAX) return -1;
    if (bam_grow(b, size_t(b->data_len) + n + 3) < 0) return -1;
    uint8_t* p = b->data + b->data_len;
    p[0] = static_cast<uint8_t>(tag[0]);
    p[1] = static_cast<uint8_t>(tag[1]);
    p[2] = static_cast<uint8_t>(type);
    if (n) std::memcpy(p + 3, value, n);
    b->aux_len += n + 3;
    b->data_len += n + 3;
    return 0;
}

int bam_aux_update(bam1_t* b, const char tag[2], char type, int n, const uint8_t* value) {
    uint8_t* typePtr = bam_aux_get(b, tag);
    if (!typePtr) return bam_aux_append(b, tag, type, n, value);
    if (n < 0) return -1;
    // The field is kept as an offset and re-derived from b->data after bam_grow, so it stays
    // correct if growing moves the buffer.
    const size_t fieldOffset = static_cast<size_t>(typePtr - 2 - b->data);
    const int64_t oldSize = 3 + int64_t(bam_aux_value_size(typePtr, data_end(b)));
    // Replacing an 'i' field (7 bytes) with the Z value "abcde" plus its NUL (n 6) gives diff 2.
    const int64_t diff = int64_t(n) + 3 - oldSize;
    if (int64_t(b->data_len) + diff > INT32_MAX) return -1;
    if (diff > 0 && bam_grow(b, size_t(b->data_len + diff)) < 0) return -1;
    uint8_t* field = b->data + fieldOffset;
    const size_t tailOffset = fieldOffset + oldSize;
    // The tail is shifted by diff before the new value is written; memmove is used because the old
    // and new places overlap.
    std::memmove(field + 3 + n, b->data + tailOffset, b->data_len - tailOffset);
    field[2] = static_cast<uint8_t>(type);
    if (n) std::memcpy(field + 3, value, n);
    b->aux_len += static_cast<int32_t>(diff);
    b->data_len += static_cast<int32_t>(diff);
    return 0;
}

void bam_aux_del(bam1_t* b, uint8_t* typePtr) {
    uint8_t* field = typePtr - 2;
    const size_t size = 3 + bam_aux_value_size(typePtr, data_end(b));
    uint8_t* tail = field + size;
    // A truncated last field is clamped to the data's end, so only bytes that exist are removed.
    if (tail > data_end(b)) tail = const_cast<uint8_t*>(data_end(b));
    std::memmove(field, tail, data_end(b) - tail);
    const int32_t removed = static_cast<int32_t>(tail - field);
    b->aux_len -= removed;
    b->data_len -= removed;
}

void bam_strip_pg(bam1_t* b) {
    if (uint8_t* p = bam_aux_get(b, "PG")) bam_aux_del(b, p);
}

void bam_aux_list(const bam1_t* b, std::vector<uint8_t*>& out) {
    out.clear();
    walk_aux(bam1_aux(b), data_end(b), [&](const uint8_t* p, size_t) {
        out.push_back(const_cast<uint8_t*>(p));
        return true;
    });
}

int32_t bam_aux2i(const uint8_t* p) {
    if (!p) return 0;
    // Each type is read at its own width and signedness and widened to int32.
    switch (*p) {
        case 'c':
            return load<int8_t>(p + 1);
        case 'C':
            return load<uint8_t>(p + 1);
        case 's':
            return load<int16_t>(p + 1);
        case 'S':
            return load<uint16_t>(p + 1);
        case 'i':
        case 'I':
            return load<int32_t>(p + 1);
        default:
            return 0;
    }
}

float bam_aux2f(const uint8_t* p) { return p && *p == 'f' ? load<float>(p + 1) : 0.0f; }
double bam_aux2d(const uint8_t* p) { return p && *p == 'd' ? load<double>(p + 1) : 0.0; }
char bam_aux2A(const uint8_t* p) { return p && *p == 'A' ? static_cast<char>(p[1]) : 0; }
const char* bam_aux2Z(const uint8_t* p) {
    return p && (*p == 'Z' || *p == 'H') ? reinterpret_cast<const char*>(p + 1) : nullptr;
}

int bam_aux_format(char* buf, size_t size, const uint8_t* field) {
    const char t0 = static_cast<char>(field[0]), t1 = static_cast<char>(field[1]);
    const char type = static_cast<char>(field[2]);
    const uint8_t* p = field + 2;
    int r;
    switch (type) {
        case 'A':
            r = std::snprintf(buf, size, "%c%c:%c:%c", t0, t1, type, static_cast<char>(p[1]));
            break;
        case 'c':
        case 'C':
        case 's':
        case 'S':
        case 'i':
        case 'I':
            r = std::snprintf(buf, size, "%c%c:i:%d", t0, t1, bam_aux2i(p));
            break;
        case 'f':
            r = std::snprintf(buf, size, "%c%c:%c:%f", t0, t1, type, static_cast<double>(bam_aux2f(p)));
            break;
        case 'd':
            r = std::snprintf(buf, size, "%c%c:%c:%lf", t0, t1, type, bam_aux2d(p));
            break;
        case 'Z':
        case 'H':
            r = std::snprintf(buf, size, "%c%c:%c:%s", t0, t1, type, bam_aux2Z(p));
            break;
        case 'B':
            // B arrays are not expanded; a dash stands for their values.
            r = std::snprintf(buf, size, "%c%c:%c:-", t0, t1, type);
            break;
        default:
            if (size) buf[0] = 0;
            return 0;
    }
    if (r < 0) return 0;
    if (size == 0) return 0;
    // The result is the length written without the NUL, capped at size-1 when cut: "XY:i:12345"
    // into 8 bytes gives 7.
    return static_cast<size_t>(r) < size ? r : static_cast<int>(size - 1);
}

int bam_aux_format_unbounded(char* buf, const uint8_t* field) {
    // The longest text is a Z string; every other type fits in a few dozen bytes.
    const uint8_t type = field[2];
    size_t size = 64;
    if (type == 'Z' || type == 'H') size += std::strlen(reinterpret_cast<const char*>(field + 3));
    return bam_aux_format(buf, size, field);
}

uint8_t* bam_aux_trim_bi_bd(uint8_t* aux, int size, int* outSize, int head, int tail) {
    const uint8_t* end = aux + size;
    uint8_t* copy = nullptr;
    uint8_t* out = nullptr;
    if (head < 0) head = 0;
    if (tail < 0) tail = 0;
    walk_aux(aux, end, [&](const uint8_t* p, size_t fieldSize) {
        const bool trim = is_bi_bd(p) && (p[2] == 'Z' || p[2] == 'H');
        // Nothing is copied until the first field that needs trimming. Without such a field the
        // input is returned and outSize is left as it was.
        if (!copy) {
            if (!trim) return true;
            // Trimming only shrinks, so the input's size is enough. The caller can tell a new
            // block from aux by comparing the pointers.
            copy = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
            if (!copy) return false;
            // The fields before the first trimmed one are copied unchanged.
            std::memcpy(copy, aux, p - aux);
            out = copy + (p - aux);
        }
        if (!trim) {
            std::memcpy(out, p, fieldSize);
            out += fieldSize;
            return true;
        }
        std::memcpy(out, p, 3);
        out += 3;
        // walk_aux passes a Z or H field only when its NUL lies inside the block, so fieldSize is
        // at least 4.
        const size_t len = fieldSize - 4;  // without tag, type and NUL
        // A value "ABCDEFG" with head 2 and tail 1 keeps "CDEF". When head plus tail reaches the
        // length, the value becomes empty.
        if (size_t(head) + size_t(tail) < len) {
            const size_t keep = len - head - tail;
            std::memcpy(out, p + 3 + head, keep);
            out += keep;
        }
        *out++ = 0;
        return true;
    });
    if (!copy) return aux;
    *outSize = static_cast<int>(out - copy);
    return copy;
}

int bam_aux_value_cmp(const uint8_t* a, const uint8_t* b) {
    if (!a && !b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    const int ca = value_class(*a), cb = value_class(*b);
    // Different classes order by class number, so an integer sorts before an 'A' value and that
    // before a string; types of class 0 sort first.
    if (ca != cb) return ca - cb;
    switch (ca) {
        case 4:
            return static_cast<int>(a[1]) - static_cast<int>(b[1]);
        case 5:
            return std::strcmp(reinterpret_cast<const char*>(a + 1), reinterpret_cast<const char*>(b + 1));
        case 1: {
            const int64_t d = int64_t(bam_aux2i(a)) - bam_aux2i(b);
            // The 64-bit difference is clamped to ±INT_MAX, since INT32_MAX minus -1 would
            // overflow int.
            return d < 0 ? (d < -INT_MAX ? -INT_MAX : int(d)) : (d > INT_MAX ? INT_MAX : int(d));
        }
        default:
            return 0;
    }
}

void bam_seq_decode(int n, const uint8_t* packed, char* out, bool reverse) {
    if (reverse) {
        // Reverse complement: output i is the complement of base n-1-i.
        for (int i = 0; i < n; ++i) out[i] = kBaseLettersComplement[bam1_seqi(packed, n - 1 - i)];
    } else {
        for (int i = 0; i < n; ++i) out[i] = kBaseLetters[bam1_seqi(packed, i)];
    }
}

void bam_seq_encode(int n, uint8_t* out, const char* letters, bool reverse) {
    const uint8_t* table = reverse ? kCodeTables.complement : kCodeTables.forward;
    // Two bases go in each byte, the first in the high nibble: "AC" packs to 1<<4|2, which is
    // 0x12.
    for (int i = 0; i + 1 < n; i += 2) {
        const int a = reverse ? n - 1 - i : i;
        const int b = reverse ? n - 2 - i : i + 1;
        // In reverse, the first byte gets the complements of letters n-1 and n-2.
        out[i >> 1] = static_cast<uint8_t>(table[static_cast<uint8_t>(letters[a])] << 4 |
                                           table[static_cast<uint8_t>(letters[b])]);
    }
    if (n & 1) {
        const int a = reverse ? 0 : n - 1;
        // An odd last base sits alone in the high nibble with a zero low nibble; in reverse that
        // base is letters[0].
        out[n >> 1] = static_cast<uint8_t>(table[static_cast<uint8_t>(letters[a])] << 4);
    }
}

}  // namespace talvoren
