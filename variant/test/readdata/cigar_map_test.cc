/*
 * Checks cigarRef2Read and cigarRead2Ref, which translate a target coordinate by walking a parsed
 * CIGAR from a cursor made of an op index, a reference position and a read position. Each case
 * starts the cursor at op 0, reference 100 and read 0. The last test shows that a call leaves the
 * cursor partway through the CIGAR, so a later call resumes from there.
 */
#include "readdata/cigar_map.h"

#include <gtest/gtest.h>

#include "readdata/record_fixture.h"

namespace talvoren {
namespace {

struct MapCase {
    const char* cigar;
    int target;
    bool stop;
    int expected;
};

TEST(CigarMap, RefToRead) {
    // Soft clips shift only the read side, so in 5S10M reference 100 is read 5. Past the alignment
    // end the walk keeps extending, so reference 112 gives read 17. In 5M3I5M the stop flag gives
    // 5, the insertion's start, instead of 8.
    const MapCase cases[] = {
        {"5S10M", 100, false, 5},  {"5S10M", 109, false, 14}, {"5S10M", 112, false, 17},
        {"5M2D5M", 106, false, 5}, {"5M3I5M", 105, false, 8}, {"5M3I5M", 105, true, 5},
        {"5M100N5M", 150, false, 5}, {"3H2P5M", 102, false, 2}, {"5M", 99, false, -1},
    };
    for (const MapCase& c : cases) {
        const auto cig = test::parse_cigar(c.cigar);
        int op = 0, ref = 100, read = 0;
        EXPECT_EQ(cigarRef2Read(cig.data(), int(cig.size()), op, ref, read, c.target, c.stop), c.expected)
            << c.cigar << " " << c.target;
    }
}

TEST(CigarMap, ReadToRef) {
    const MapCase cases[] = {
        {"5S10M", 2, false, 100},  {"5S10M", 7, false, 102},  {"5S10M", 16, false, 111},
        {"5M2D5M", 5, false, 107}, {"5M2D5M", 5, true, 105},  {"5M3I5M", 5, false, 105},
        {"5M3I5M", 7, false, 105}, {"5M3I5M", 8, false, 105}, {"5M100N5M", 6, false, 206},
    };
    for (const MapCase& c : cases) {
        const auto cig = test::parse_cigar(c.cigar);
        int op = 0, ref = 100, read = 0;
        EXPECT_EQ(cigarRead2Ref(cig.data(), int(cig.size()), op, ref, read, c.target, c.stop), c.expected)
            << c.cigar << " " << c.target;
    }
}

TEST(CigarMap, CursorResumes) {
    const auto cig = test::parse_cigar("5M2D5M");
    int op = 0, ref = 100, read = 0;
    EXPECT_EQ(cigarRef2Read(cig.data(), 3, op, ref, read, 103, false), 3);
    EXPECT_EQ(op, 0);
    // The walk to 108 leaves the cursor at the third op, reference 107 and read 5, just past the
    // 2D.
    EXPECT_EQ(cigarRef2Read(cig.data(), 3, op, ref, read, 108, false), 6);
    EXPECT_EQ(op, 2);
    EXPECT_EQ(ref, 107);
    EXPECT_EQ(read, 5);
    EXPECT_EQ(cigarRead2Ref(cig.data(), 3, op, ref, read, 9, false), 111);
    EXPECT_EQ(op, 2);
}

}  // namespace
}  // namespace talvoren
