/*
 * Checks a bitmap that joins the byte chunks added to it, in order, into one run of bits, where
 * bit n is bit n%8 of byte n/8. The tests cover reads and writes across chunk boundaries,
 * positions past the end, the memory and device-range kinds each accepting only their own Add
 * overload, and the static single-byte GetBit/SetBit helpers.
 */
#include "engine/BCBitmap.h"

#include <gtest/gtest.h>

namespace {

TEST(BCBitmap, BitsSpanChunksInOrder)
{
    BCBitmap bitmap(BBT_Memory);
    uint8_t first[2] = {0x00, 0x00};
    uint8_t empty[1] = {0xFF};
    uint8_t second[3] = {0x01, 0x80, 0x00};
    ASSERT_TRUE(bitmap.Add(first, 2));
    // A zero-length chunk still succeeds but adds no bits, so position 16 is the first bit of
    // `second`.
    ASSERT_TRUE(bitmap.Add(empty, 0));
    ASSERT_TRUE(bitmap.Add(second, 3));
    // The three chunks hold 2 + 0 + 3 = 5 bytes, and 5 × 8 gives 40 bits.
    EXPECT_EQ(bitmap.BitCount(), 40u);

    bool value = false;
    ASSERT_TRUE(bitmap.GetPos(16, value));  // bit 0 of the second chunk's first byte
    EXPECT_TRUE(value);
    // Position 31 is byte 3 overall, which is second[1] = 0x80, and its bit 7 is the high bit. So
    // bits count from the least significant end.
    ASSERT_TRUE(bitmap.GetPos(31, value));
    EXPECT_TRUE(value);
    ASSERT_TRUE(bitmap.GetPos(17, value));
    EXPECT_FALSE(value);

    EXPECT_TRUE(bitmap.SetPos(9, true));  // byte 1 of the first chunk becomes 0x02
    EXPECT_EQ(first[1], 0x00);            // the bitmap holds its own copy
    ASSERT_TRUE(bitmap.GetPos(9, value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(bitmap.SetPos(9, false));
    ASSERT_TRUE(bitmap.GetPos(9, value));
    EXPECT_FALSE(value);
}

TEST(BCBitmap, BitsPastTheEndHaveADefinedAnswer)
{
    BCBitmap bitmap(BBT_Memory);
    bool value = true;
    EXPECT_FALSE(bitmap.GetPos(0, value));  // empty bitmap
    EXPECT_FALSE(value);

    uint8_t bytes[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bitmap.Add(bytes, 5);
    value = true;
    EXPECT_FALSE(bitmap.GetPos(40, value));
    EXPECT_FALSE(value);
    EXPECT_TRUE(bitmap.SetPos(40, false));  // changes nothing
    // The largest position fails without wrapping around to a small one.
    EXPECT_FALSE(bitmap.GetPos(UINT32_MAX, value));
}

TEST(BCBitmap, KindsAcceptOnlyTheirOwnOperations)
{
    BCBitmap ranges(BBT_DeviceRanges);
    uint8_t byte = 0xFF;
    bool value = false;
    // A device-range bitmap rejects byte chunks and bit access. It accepts only the overload that
    // takes a null buffer, 4096 and 512.
    EXPECT_FALSE(ranges.Add(&byte, 1));
    EXPECT_FALSE(ranges.GetPos(0, value));
    EXPECT_FALSE(ranges.SetPos(0, true));
    EXPECT_TRUE(ranges.Add(nullptr, 4096, 512));

    BCBitmap memory(BBT_Memory);
    EXPECT_FALSE(memory.Add(nullptr, 4096, 512));

    EXPECT_TRUE(BCBitmap::GetBit(0x80, 7));
    // A bit index of 8 is outside a byte and reads as false.
    EXPECT_FALSE(BCBitmap::GetBit(0x80, 8));
    uint8_t b = 0;
    EXPECT_TRUE(BCBitmap::SetBit(b, 3, true));
    EXPECT_EQ(b, 0x08);
    EXPECT_FALSE(BCBitmap::SetBit(b, 8, true));
    // A negative index is rejected like one too large, and `b` keeps the 0x08 set before.
    EXPECT_FALSE(BCBitmap::SetBit(b, -1, true));
    EXPECT_EQ(b, 0x08);
}

} // namespace
