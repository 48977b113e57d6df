#include "engine/scanners/bc_fat32.h"

#include "Recognise.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace testsupport;

namespace {

// (32 reserved + 2 x 8 FAT sectors) x 512 - 2 clusters of 512
constexpr uint64_t kFirstClusterOffset = 48 * 512 - 1024;

TEST(BCFAT32, AnalyzeDbrDerivesTheDataAreaAndFullSize)
{
    Geometry g;
    ASSERT_TRUE(analyze<BCFAT32>(makeFat32Volume(), 512, g));
    EXPECT_EQ(g.clusterSize, 512u);
    EXPECT_EQ(g.firstClusterOffset, kFirstClusterOffset);
    EXPECT_EQ(g.size, 128u * 512);

    Bytes b = makeFat32Volume();
    putLE32(b, 32, 0x00A00000);  // 5 GiB of sectors
    ASSERT_TRUE(analyze<BCFAT32>(b, 512, g));
    EXPECT_EQ(g.size, 5ull << 30) << "not reduced modulo 2^32";

    expectAnalyzeRefuses<BCFAT32>(makeFat32Volume(), 512, {
        {"no sectors per cluster", [](Bytes& v) { v[13] = 0; }},
        {"FAT16 text", [](Bytes& v) { std::memcpy(&v[82], "FAT16", 5); }},
    });
}

TEST(BCFAT32, StrictTrustsAnIntactBackupWithoutReadingTheFATs)
{
    const uint64_t start = 16 * 512;
    Bytes disk = placeOnDisk(makeFat32Volume(), start, 0);
    // FATs gone: the backup copy alone confirms a primary boot sector.
    std::memset(&disk[start + 32 * 512], 0, 16 * 512);
    // The brief comes from the backup's fields.
    disk[start + 6 * 512 + 13] = 2;

    BVolumeBrief brief;
    ASSERT_TRUE(strict<BCFAT32>(disk, 512, start, brief));
    EXPECT_EQ(brief.base, start);
    EXPECT_EQ(brief.clusterSize, 1024u);
    EXPECT_EQ(brief.firstClusterOffset, 48u * 512 - 2048);
    EXPECT_EQ(brief.size, 128u * 512);
    EXPECT_EQ(brief.limit, start + 128 * 512);
    EXPECT_EQ(brief.fsValue2, 0u);
    EXPECT_EQ(brief.fileSystem, BFS_FAT32);

    // The full size of a big volume, read from its backup.
    putLE32(disk, start + 6 * 512 + 32, 0x00A00000);
    ASSERT_TRUE(strict<BCFAT32>(disk, 512, start, brief));
    EXPECT_EQ(brief.size, 5ull << 30);
}

TEST(BCFAT32, StrictPlacesALoneBackupByItsFATs)
{
    const uint64_t start = 16 * 512;
    Bytes disk = placeOnDisk(makeFat32Volume(), start, 0);
    std::memset(&disk[start], 0, 512);  // primary gone

    BVolumeBrief brief;
    ASSERT_TRUE(strict<BCFAT32>(disk, 512, start + 6 * 512, brief));
    EXPECT_EQ(brief.base, start);
    EXPECT_EQ(brief.clusterSize, 512u);
    EXPECT_EQ(brief.firstClusterOffset, kFirstClusterOffset);
    EXPECT_EQ(brief.size, 128u * 512);

    Bytes differing = disk;
    differing[start + 40 * 512 + 8] ^= 1;  // second FAT
    EXPECT_FALSE(strict<BCFAT32>(differing, 512, start + 6 * 512, brief));

    // A backup sector less than six sectors into the device has no volume start.
    Bytes early(disk.begin() + start, disk.end());
    MemoryDevice device(early);
    EXPECT_FALSE(BCFAT32::StrictAnalyzeDbr(&device, 3 * 512, &early[6 * 512], 512, brief));
}

TEST(BCFAT32, StrictConfirmsASectorWithoutBackupByItsFATs)
{
    // A backup field of 0 names the sector itself; it must not confirm itself.
    Fat32Layout layout;
    layout.backupSector = 0;
    Bytes disk = makeFat32Volume(layout);
    BVolumeBrief brief;
    ASSERT_TRUE(strict<BCFAT32>(disk, 512, 0, brief));
    EXPECT_EQ(brief.base, 0u);

    std::memset(&disk[40 * 512], 0, 512);
    EXPECT_FALSE(strict<BCFAT32>(disk, 512, 0, brief));
}

} // namespace
