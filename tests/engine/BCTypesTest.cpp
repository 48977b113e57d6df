/*
 * A table test of how BIsDiskType, BIsVolumeType and BIsImageType classify each BDeviceType value,
 * and which volume type BVolumeTypeOf maps it to. Type 0 matches no kind and maps to itself.
 */
#include "engine/BCTypes.h"

#include <gtest/gtest.h>

namespace {

TEST(BCTypes, DeviceKinds)
{
    struct Case {
        BDeviceType type;
        bool disk, volume, image;
        BDeviceType volumeOf;
    };
    const Case cases[] = {
        {1, true, false, false, 2},  {2, false, true, false, 2},   {3, true, false, false, 4},
        {4, false, true, false, 4},  {5, true, false, false, 5},   {6, false, true, false, 6},
        {7, false, false, true, 9},  {8, true, false, true, 9},    {9, false, true, true, 9},
        {10, true, false, false, 11}, {11, false, true, false, 11}, {0, false, false, false, 0},
    };
    for (const Case& c : cases) {
        // Each failure message names the type value of the row that failed.
        EXPECT_EQ(BIsDiskType(c.type), c.disk) << c.type;
        EXPECT_EQ(BIsVolumeType(c.type), c.volume) << c.type;
        EXPECT_EQ(BIsImageType(c.type), c.image) << c.type;
        EXPECT_EQ(BVolumeTypeOf(c.type), c.volumeOf) << c.type;
    }
}

} // namespace
