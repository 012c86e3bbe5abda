#pragma once
// A resumable walk along one read's CIGAR (cigar_map.h) as used by the clip
// builders: targets must not decrease between calls on one cursor.

#include "readdata/cigar_map.h"
#include "readdata/read.h"

namespace talvoren {

struct ReadCursor {
    // A walk from the read's first operation, its pos standing for reference
    // position `start` (the read's own pos unless a builder moved the read).
    explicit ReadCursor(const Read& r) : ReadCursor(r, r.pos) {}
    ReadCursor(const Read& r, Locus start)
        : cigar(r.cigar), count(r.cigar_count), refPos(static_cast<int>(start)) {}

    int ref2read(Locus target, bool stopBeforeInsertion) {
        return cigarRef2Read(cigar, count, opIndex, refPos, readPos, static_cast<int>(target),
                             stopBeforeInsertion);
    }
    Locus read2ref(int target, bool stopAtDeletion) {
        return static_cast<Locus>(cigarRead2Ref(cigar, count, opIndex, refPos, readPos, target, stopAtDeletion));
    }
    // Whether the cursor stands on an operation of that code.
    bool onOp(uint32_t op) const { return opIndex < count && cigar_op(cigar[opIndex]) == op; }
    int opLength() const { return static_cast<int>(cigar_oplen(cigar[opIndex])); }
    // After mapping eloc with ref2read: moves eloc back to the start of a
    // deletion that it lies in or right after, so a clip never ends inside or at
    // the edge of one.
    void backOffDeletion(Locus& eloc) const {
        if (static_cast<Locus>(refPos) < eloc) {
            if (onOp(CIGAR_D)) eloc = static_cast<Locus>(refPos);
        } else if (static_cast<Locus>(refPos) == eloc && opIndex > 0 && opIndex <= count &&
                   cigar_op(cigar[opIndex - 1]) == CIGAR_D) {
            eloc -= cigar_oplen(cigar[opIndex - 1]);
        }
    }

    const cigar_u32* cigar;
    int count;
    int opIndex = 0;
    int refPos;
    int readPos = 0;
};

}  // namespace talvoren
