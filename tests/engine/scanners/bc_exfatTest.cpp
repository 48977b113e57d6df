#include "engine/scanners/bc_exfat.h"

#include "Recognise.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace testsupport;

namespace {

TEST(BCExFat, AnalyzeDbrDecodesTheClusterShift)
{
    struct Case {
        uint32_t sectorSize;
        uint8_t shift;
        uint32_t clusterSize;
    } cases[] = {
        {512, 0, 512},
        {512, 2, 2048},
        {4096, 3, 32768},
        {512, 22, 1u << 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sectorSize << " << " << int(c.shift));
        Bytes b(c.sectorSize, 0);
        Bytes boot = makeExFatVolume();
        std::memcpy(b.data(), boot.data(), 512);
        b[109] = c.shift;
        Geometry g;
        ASSERT_TRUE(analyze<BCExFat>(b, c.sectorSize, g));
        EXPECT_EQ(g.clusterSize, c.clusterSize);
        // cluster heap at sector 32, minus two clusters (wrapping for huge clusters)
        EXPECT_EQ(g.firstClusterOffset, 32ull * c.sectorSize - 2ull * c.clusterSize);
        EXPECT_EQ(g.size, 96ull * c.sectorSize);
    }
}

TEST(BCExFat, AnalyzeDbrRefusesShiftsAndSizesThatOverflow)
{
    expectAnalyzeRefuses<BCExFat>(makeExFatVolume(), 512, {
        {"no 55 AA", [](Bytes& b) { b[510] = 0; }},
        {"other name", [](Bytes& b) { std::memcpy(&b[3], "NTFS ", 5); }},
        {"shift of 32", [](Bytes& b) { b[109] = 32; }},
        {"shift of 255", [](Bytes& b) { b[109] = 255; }},
        {"cluster size of 2^32", [](Bytes& b) { b[109] = 23; }},
        {"volume length past 64 bits of bytes", [](Bytes& b) { putLE64(b, 72, uint64_t(1) << 56); }},
    });
    Bytes lower = makeExFatVolume();
    std::memcpy(&lower[3], "exFat", 5);
    Geometry g;
    EXPECT_TRUE(analyze<BCExFat>(lower, 512, g));
}

TEST(BCExFat, StrictPlacesMainAndBackupBootSectorByTheRootDirectory)
{
    const uint64_t start = 100 * 512;
    const Bytes disk = placeOnDisk(makeExFatVolume(), start, 0);
    for (uint64_t sector : {0, 12}) {
        SCOPED_TRACE(sector);
        BVolumeBrief brief;
        ASSERT_TRUE(strict<BCExFat>(disk, 512, start + sector * 512, brief));
        EXPECT_EQ(brief.device, nullptr);
        EXPECT_EQ(brief.base, start);
        EXPECT_EQ(brief.size, 96u * 512);
        EXPECT_EQ(brief.limit, start + 96 * 512);
        EXPECT_EQ(brief.firstClusterOffset, 32u * 512 - 4096);
        EXPECT_EQ(brief.clusterSize, 2048u);
        EXPECT_EQ(brief.fsValue1, 4u);
        EXPECT_EQ(brief.fsValue2, 0u);
        EXPECT_EQ(brief.fileSystem, BFS_ExFAT);
    }
}

TEST(BCExFat, StrictRefusesWithoutARootDirectory)
{
    const uint64_t root = 32 * 512 + 2 * 2048;
    const Spoil spoils[] = {
        {"no up-case entry", [&](Bytes& b) { b[root + 64] = 0; }},
        {"root cluster 0", [](Bytes& b) { putLE32(b, 96, 0); }},
        {"root cluster 1", [](Bytes& b) { putLE32(b, 96, 1); }},
    };
    for (const Spoil& spoil : spoils) {
        SCOPED_TRACE(spoil.what);
        Bytes b = spoiled(makeExFatVolume(), spoil);
        BVolumeBrief brief;
        EXPECT_FALSE(strict<BCExFat>(b, 512, 0, brief));
    }

    // A root directory found further back than the sector is from the device
    // start would put the volume before it.
    Bytes b = makeExFatVolume();
    std::memset(&b[root], 0, 96);
    const uint64_t early = root - 20 * 512;
    b[early] = 0x83, b[early + 32] = 0x81, b[early + 64] = 0x82;
    MemoryDevice device(b);
    BVolumeBrief brief;
    EXPECT_FALSE(BCExFat::StrictAnalyzeDbr(&device, 3 * 512, b.data(), 512, brief));
    EXPECT_FALSE(BCExFat::StrictAnalyzeDbr(&device, 0, b.data(), 1024, brief)) << "not one device sector";
}

} // namespace
