/*
 * Checks BCFAT16's boot-sector analysis on volumes from makeFat16Volume. The tests cover the
 * cluster size, data offset and size derived from the BPB fields, and the boot sectors it refuses.
 * They also check that the strict check requires two distinct, matching FAT copies and a buffer of
 * one device sector.
 */
#include "engine/scanners/bc_fat16.h"

#include "Recognise.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace testsupport;

namespace {

TEST(BCFAT16, AnalyzeDbrDerivesTheDataArea)
{
    struct Case {
        const char* what;
        Fat16Layout layout;
        uint32_t clusterSize;
        uint64_t firstClusterOffset;
        uint64_t size;
    } cases[] = {
        // (4 reserved + 2 x 4 FAT sectors) x 512 + 512 entries x 32 - 2 clusters
        {"16-bit sector count", {}, 2048, 6144 + 16384 - 4096, 128 * 512},
        {"32-bit sector count", {512, 4, 4, 2, 512, 4, 0, 200}, 2048, 6144 + 16384 - 4096, 200 * 512},
        // 100 entries fill 3200 bytes, so the data area starts after 7 whole sectors.
        {"root directory ending inside a sector", {512, 4, 4, 2, 100, 4, 128, 0}, 2048, 6144 + 3584 - 4096, 128 * 512},
        {"4096-byte sectors", {4096, 1, 1, 2, 512, 4, 64, 0}, 4096, 9 * 4096 + 16384 - 8192, 64 * 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Geometry g;
        // Each layout's own sector size is passed with its volume, so the 4096-byte case is read
        // in 4096-byte sectors.
        ASSERT_TRUE(analyze<BCFAT16>(makeFat16Volume(c.layout), c.layout.sectorSize, g));
        EXPECT_EQ(g.clusterSize, c.clusterSize);
        EXPECT_EQ(g.firstClusterOffset, c.firstClusterOffset);
        EXPECT_EQ(g.size, c.size);
    }
}

TEST(BCFAT16, AnalyzeDbrRefusesOtherAndUnusableBootSectors)
{
    expectAnalyzeRefuses<BCFAT16>(makeFat16Volume(), 512, {
        {"no 55 AA", [](Bytes& b) { b[511] = 0; }},
        {"FAT12", [](Bytes& b) { std::memcpy(&b[54], "FAT12", 5); }},
        {"no sectors per cluster", [](Bytes& b) { b[13] = 0; }},
    });
}

TEST(BCFAT16, StrictNeedsTwoMatchingFATs)
{
    const Fat16Layout layout;
    const uint64_t start = 40 * 512;
    // The FATs follow the 4 reserved sectors and take 4 sectors each.
    const uint64_t fat1 = start + 4 * 512, fat2 = fat1 + 4 * 512;
    const Bytes disk = placeOnDisk(makeFat16Volume(layout), start, 0);

    BVolumeBrief brief;
    ASSERT_TRUE(strict<BCFAT16>(disk, 512, start, brief));
    EXPECT_EQ(brief.device, nullptr);
    EXPECT_EQ(brief.base, start);
    EXPECT_EQ(brief.size, 128u * 512);
    EXPECT_EQ(brief.limit, start + 128 * 512);
    EXPECT_EQ(brief.firstClusterOffset, 6144u + 16384 - 4096);
    EXPECT_EQ(brief.clusterSize, 2048u);
    EXPECT_EQ(brief.fsValue2, 0u);
    EXPECT_EQ(brief.fileSystem, BFS_FAT16);

    // The copies must match, yet identical zeroed copies are still refused as a repeating pattern.
    // A FAT length of 0 at byte 22 would make both copies the same sector.
    const Spoil spoils[] = {
        {"copies differ", [&](Bytes& b) { b[fat2 + 100] ^= 1; }},
        {"a repeating pattern", [&](Bytes& b) { std::memset(&b[fat1], 0, 512), std::memset(&b[fat2], 0, 512); }},
        {"no FAT length: one sector compared with itself", [&](Bytes& b) { putLE16(b, start + 22, 0); }},
    };
    for (const Spoil& spoil : spoils) {
        SCOPED_TRACE(spoil.what);
        Bytes b = spoiled(disk, spoil);
        EXPECT_FALSE(strict<BCFAT16>(b, 512, start, brief));
    }

    MemoryDevice device(disk);
    // A 1024-byte buffer is refused on a device whose sector is 512 bytes.
    EXPECT_FALSE(BCFAT16::StrictAnalyzeDbr(&device, start, &disk[start], 1024, brief)) << "not one device sector";
}

} // namespace
