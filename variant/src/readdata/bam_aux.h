#pragma once
// Auxiliary fields of a record and the 4-bit base codes.
//
// A field is two tag characters, a type character and the value. A "type
// pointer" points at a field's type character inside the record. Walks over
// the block skip fields by the size of their (upper-cased) type and never pass
// the block's end.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readdata/bam_record.h"

namespace talvoren {

// Type pointer of the first field with that tag, or null.
uint8_t* bam_aux_get(const bam1_t* b, const char tag[2]);
// Appends tag, type and n value bytes; 0, or -1 when the buffer cannot grow.
int bam_aux_append(bam1_t* b, const char tag[2], char type, int n, const uint8_t* value);
// Replaces the field's type and value in place, or appends it when absent.
int bam_aux_update(bam1_t* b, const char tag[2], char type, int n, const uint8_t* value);
// Removes the field whose type pointer is given.
void bam_aux_del(bam1_t* b, uint8_t* typePtr);
// Removes the PG field if there is one.
void bam_strip_pg(bam1_t* b);
// Pointers to the start (tag characters) of every field, in block order.
void bam_aux_list(const bam1_t* b, std::vector<uint8_t*>& out);

int32_t bam_aux2i(const uint8_t* typePtr);
float bam_aux2f(const uint8_t* typePtr);
double bam_aux2d(const uint8_t* typePtr);
char bam_aux2A(const uint8_t* typePtr);
const char* bam_aux2Z(const uint8_t* typePtr);

// Prints one field (given by its start) as "XX:T:value"; the printed length.
int bam_aux_format(char* buf, size_t size, const uint8_t* field);
int bam_aux_format_unbounded(char* buf, const uint8_t* field);
// A copy of the block with the BI and BD strings shortened by head and tail
// characters (malloc'd, its size through outSize), or the block itself when
// it holds neither tag.
uint8_t* bam_aux_trim_bi_bd(uint8_t* aux, int size, int* outSize, int head, int tail);
// Three-way order of two field values (type pointers, each may be null).
int bam_aux_value_cmp(const uint8_t* a, const uint8_t* b);

// Bytes that the value after a type pointer takes, bounded by `end`; the
// value is cut short (and the walk should stop) when it would pass `end`.
size_t bam_aux_value_size(const uint8_t* typePtr, const uint8_t* end);

// Base codes: indexes into "=ACMGRSVTWYHKDBN".
extern const char kBaseLetters[17];
extern const char kBaseLettersComplement[17];
// Letter -> code, and letter -> code of its complement; 15 for anything else.
extern const uint8_t (&kBaseCode)[256];
extern const uint8_t (&kBaseCodeComplement)[256];

// Writes n letters from packed bases; with reverse, the reverse complement.
void bam_seq_decode(int n, const uint8_t* packed, char* out, bool reverse);
// Packs n letters (first base in the high nibble); with reverse, the reverse
// complement.
void bam_seq_encode(int n, uint8_t* out, const char* letters, bool reverse);

}  // namespace talvoren
