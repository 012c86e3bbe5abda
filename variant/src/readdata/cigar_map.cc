/*
 * Both functions walk a CIGAR from the caller's cursor, consuming whole operations until one
 * contains the target, and return the mapped position. The cursor is left at the start of that
 * operation, so a later call with a larger target resumes there. d is the distance still to cover
 * on the axis being walked.
 */
#include "readdata/cigar_map.h"

#include "readdata/bam_record.h"

namespace talvoren {

int cigarRef2Read(const cigar_u32* cigar, int count, int& opIndex, int& refPos, int& readPos,
                  int targetRef, bool stopBeforeInsertion) {
    int d = targetRef - refPos;
    for (; opIndex < count; ++opIndex) {
        const int len = static_cast<int>(cigar_oplen(cigar[opIndex]));
        switch (cigar_op(cigar[opIndex])) {
            case CIGAR_M:
            case CIGAR_EQ:
            case CIGAR_X:
                // Target inside this match: cursor ref 100, read 0 and a 10M with target 104 gives
                // read offset 4.
                if (len > d) return readPos + d;
                refPos += len;
                readPos += len;
                d -= len;
                break;
            case CIGAR_I:
                // Without the flag the insertion is passed, so the offset lands after the inserted
                // bases.
                if (d == 0 && stopBeforeInsertion) return readPos;
                readPos += len;
                break;
            case CIGAR_D:
            case CIGAR_N:
                // The read does not advance across the gap, so readPos is the first read base
                // after it.
                if (len > d) return readPos;
                refPos += len;
                d -= len;
                break;
            case CIGAR_S:
                readPos += len;
                break;
            default:  // H, P and codes above 8 take no room
                break;
        }
    }
    // Beyond the last operation the remaining distance is added as if aligned.
    return readPos + d;
}

int cigarRead2Ref(const cigar_u32* cigar, int count, int& opIndex, int& refPos, int& readPos,
                  int targetRead, bool stopAtDeletion) {
    int d = targetRead - readPos;
    for (; opIndex < count; ++opIndex) {
        const int len = static_cast<int>(cigar_oplen(cigar[opIndex]));
        switch (cigar_op(cigar[opIndex])) {
            case CIGAR_M:
            case CIGAR_EQ:
            case CIGAR_X:
                if (len > d) return refPos + d;
                refPos += len;
                readPos += len;
                d -= len;
                break;
            case CIGAR_I:
            case CIGAR_S:
                if (len > d) return refPos;
                readPos += len;
                d -= len;
                break;
            case CIGAR_D:
                // Without the flag the deletion is crossed, so the target maps to the reference
                // position after it.
                if (d == 0 && stopAtDeletion) return refPos;
                refPos += len;
                break;
            // A skipped region is always crossed, never stopped at.
            case CIGAR_N:
                refPos += len;
                break;
            default:
                break;
        }
    }
    return refPos + d;
}

}  // namespace talvoren
