#pragma once
// Translating positions between the reference and the read along a CIGAR.
//
// The cursor (opIndex, refPos, readPos) belongs to the caller and stands at
// the start of an operation: a walk over a record starts at (0, pos, 0), and
// later calls with increasing targets resume where the previous one stopped.

#include <cstdint>

#include "readdata/bam_record.h"

namespace talvoren {

// The read offset aligned to reference position targetRef. A position inside
// a deletion maps to the first read base after it; with stopBeforeInsertion
// an insertion at the target gives the offset before the inserted bases.
int cigarRef2Read(const cigar_u32* cigar, int count, int& opIndex, int& refPos, int& readPos,
                  int targetRef, bool stopBeforeInsertion);

// The reference position of read offset targetRead. Inserted and soft-clipped
// bases map to the position after the bases before them; with stopAtDeletion
// a deletion right at the target gives the position before it.
int cigarRead2Ref(const cigar_u32* cigar, int count, int& opIndex, int& refPos, int& readPos,
                  int targetRead, bool stopAtDeletion);

}  // namespace talvoren
