// The VCF line view: splitting a data line in place and walking its INFO and
// sample fields without copying.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "readdata/vcfcache.h"

namespace talvoren {

namespace {

// The value of END in a NUL-terminated INFO column: the text after "END=" at
// the column's start or after a ';', or null when there is none.
const char* findEnd(const char* info) {
    for (const char* p = info; (p = strstr(p, "END=")) != nullptr; p += 4) {
        if (p == info || p[-1] == ';') return p + 4;
    }
    return nullptr;
}

}  // namespace

int VCFCache::Event::parse(char* text) {
    line = text;
    char* tab = strchr(text, '\t');
    if (!tab) return -1;
    *tab = '\0';
    // POS: decimal digits followed by a tab. An empty POS is not readable: it
    // would give a position before the contig and an end before the start.
    char* p = tab + 1;
    uint64_t value = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + uint64_t(*p - '0');
        if (value > 0xffffffffu) return -1;
        ++p;
    }
    if (p == digits || *p != '\t') return -1;
    *p = '\0';
    // POS 0 (a telomere) is held as position 0.
    pos = value > 0 ? uint32_t(value - 1) : 0;
    const uint32_t posValue = uint32_t(value);
    offsets[0] = uint32_t(p + 1 - text);
    columns = 1;
    char* q = p + 1;
    while (columns < 8) {
        char* t = strchr(q, '\t');
        if (!t) break;
        *t = '\0';
        q = t + 1;
        offsets[columns++] = uint32_t(q - text);
    }
    const uint32_t lineEnd = uint32_t(strlen(q) + (q - text)) + 1;
    for (uint32_t k = columns; k <= kEnd; ++k) offsets[k] = lineEnd;

    const char* endText = columns > kInfo ? findEnd(text + offsets[kInfo]) : nullptr;
    if (endText) {
        char* stop = nullptr;
        errno = 0;
        long long v = strtoll(endText, &stop, 10);
        // END must be a whole number from POS on; "." or text after the digits is not.
        if (stop == endText || (*stop != ';' && *stop != '\0') || errno == ERANGE || v < (long long)posValue ||
            v > 0xffffffffLL)
            return -2;
        end = uint32_t(v);
    } else if (offsets[kAlt] == offsets[kRef]) {
        end = pos;
    } else {
        end = pos + (offsets[kAlt] - offsets[kRef] - 1);
    }
    return 0;
}

// For the INFO walk `sampleEnd` is the end of the INFO column. key and value
// of the current entry tell where the next one starts.
VCFCache::FieldIterator::FieldIterator(const Event* ev, int s)
    : event(ev), sample(s), index(-1), sampleEnd(nullptr), key(nullptr), value(nullptr), keyLength(0),
      valueLength(0) {
    if (sample < 0) {
        if (event->columns <= Event::kInfo) return;
        const char* info = event->column(Event::kInfo);
        sampleEnd = info + event->columnLength(Event::kInfo);
        if (info == sampleEnd) return;
        load(info, nullptr);
    } else {
        if (event->columns <= Event::kSample) return;
        const char* lineEnd = event->line + event->offsets[Event::kEnd] - 1;
        const char* col = event->column(Event::kSample);
        for (int i = 0; i < sample; ++i) {
            const char* t = (const char*)memchr(col, '\t', lineEnd - col);
            if (!t) return;
            col = t + 1;
        }
        const char* t = (const char*)memchr(col, '\t', lineEnd - col);
        sampleEnd = t ? t : lineEnd;
        if (event->columnLength(Event::kFormat) == 0) return;
        load(event->column(Event::kFormat), col);
    }
    index = 0;
}

void VCFCache::FieldIterator::load(const char* keyStart, const char* valueStart) {
    key = keyStart;
    if (sample < 0) {
        const char* semi = (const char*)memchr(keyStart, ';', sampleEnd - keyStart);
        const char* entryEnd = semi ? semi : sampleEnd;
        const char* eq = (const char*)memchr(keyStart, '=', entryEnd - keyStart);
        if (eq) {
            keyLength = int32_t(eq - keyStart);
            value = eq + 1;
            valueLength = int32_t(entryEnd - value);
        } else {
            keyLength = int32_t(entryEnd - keyStart);
            value = nullptr;
            valueLength = 0;
        }
        return;
    }
    const char* formatEnd = event->column(Event::kFormat) + event->columnLength(Event::kFormat);
    const char* colon = (const char*)memchr(keyStart, ':', formatEnd - keyStart);
    keyLength = int32_t((colon ? colon : formatEnd) - keyStart);
    // A sample with fewer values than FORMAT has keys gets empty values.
    value = valueStart;
    const char* vc = valueStart < sampleEnd ? (const char*)memchr(valueStart, ':', sampleEnd - valueStart) : nullptr;
    valueLength = valueStart < sampleEnd ? int32_t((vc ? vc : sampleEnd) - valueStart) : 0;
}

void VCFCache::FieldIterator::next() {
    if (index < 0) return;
    if (sample < 0) {
        // The entry ends at its ';' or at the end of the column.
        const char* after = value ? value + valueLength : key + keyLength;
        if (after + 1 >= sampleEnd) {
            index = -1;
            return;
        }
        load(after + 1, nullptr);
    } else {
        const char* formatEnd = event->column(Event::kFormat) + event->columnLength(Event::kFormat);
        const char* afterKey = key + keyLength;
        if (afterKey >= formatEnd) {
            index = -1;
            return;
        }
        const char* afterValue = value + valueLength;
        load(afterKey + 1, afterValue < sampleEnd ? afterValue + 1 : sampleEnd);
    }
    ++index;
}

}  // namespace talvoren
