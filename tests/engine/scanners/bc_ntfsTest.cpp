/*
 * Tests the NTFS boot-sector recogniser on volumes built in memory. It checks how AnalyzeDbr turns
 * the sectors-per-cluster byte into a cluster size, and which boot sectors and devices it refuses.
 * It checks how StrictAnalyzeDbr places a volume from its primary or backup boot sector, provided
 * the MFT's own record is there. It also checks which header faults CheckMFT catches in a
 * 1024-byte record.
 */
#include "engine/scanners/bc_ntfs.h"

#include "Recognise.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace testsupport;

namespace {

TEST(BCCNTFS, AnalyzeDbrDecodesEveryClusterCoding)
{
    // code is the byte at offset 13 of the boot sector. Past 0x80 its cluster size is the sector
    // size shifted left by 0x100 minus code: for 0xF8 that is 8, so 512 << 8 = 131072.
    struct Case {
        uint32_t sectorSize;
        uint8_t code;
        uint32_t clusterSize;
    } cases[] = {
        {512, 1, 512},
        {512, 8, 4096},
        {512, 0x80, 65536},
        {4096, 1, 4096},
        // Above 0x80 the byte is a negative exponent of sectors: mkntfs -c 131072
        // writes 0xF8, -c 2097152 writes 0xF4.
        {512, 0xF8, 131072},
        {512, 0xF4, 2097152},
        {4096, 0xF8, 1048576},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sector " << c.sectorSize << " code " << int(c.code));
        // Room for the MFT's record in cluster 1.
        const uint64_t sectors = 2 * uint64_t(c.clusterSize) / c.sectorSize + 1;
        const Bytes volume = makeNtfsVolume({c.sectorSize, c.code, sectors, 1});
        Geometry g;
        ASSERT_TRUE(analyze<BCCNTFS>(volume, c.sectorSize, g));
        EXPECT_EQ(g.clusterSize, c.clusterSize);
        EXPECT_EQ(g.firstClusterOffset, 0u);
        // The volume's size is its sector count times the sector size, taken from the boot sector
        // alone.
        EXPECT_EQ(g.size, sectors * c.sectorSize);
        BVolumeBrief brief;
        ASSERT_TRUE(strict<BCCNTFS>(volume, c.sectorSize, sectors * c.sectorSize, brief));
        EXPECT_EQ(brief.clusterSize, c.clusterSize);
        EXPECT_EQ(brief.base, 0u);
    }
}

TEST(BCCNTFS, AnalyzeDbrRefusesUnusableBootSectors)
{
    // Each spoil is applied to a fresh copy of a good volume, and analysis must fail on it.
    expectAnalyzeRefuses<BCCNTFS>(makeNtfsVolume(), 512, {
        {"no 55 AA", [](Bytes& b) { b[510] = 0; }},
        {"other OEM text", [](Bytes& b) { std::memcpy(&b[3], "NTFX", 4); }},
        {"no sectors per cluster", [](Bytes& b) { b[13] = 0; }},
        {"cluster exponent past 32 bits", [](Bytes& b) { b[13] = 0x81; }},
        {"cluster exponent of 32", [](Bytes& b) { b[13] = 0xE0; }},
        {"cluster size past 32 bits", [](Bytes& b) { b[13] = 0xE9; }},  // 512 << 23
        {"sector count past 64 bits of bytes", [](Bytes& b) { putLE64(b, 40, uint64_t(1) << 60); }},
    });

    Bytes lower = makeNtfsVolume();
    std::memcpy(&lower[3], "ntfs", 4);
    Geometry g;
    EXPECT_TRUE(analyze<BCCNTFS>(lower, 512, g)) << "the OEM text is compared without regard to case";
}

TEST(BCCNTFS, RecognisersRefuseDevicesTheyCannotRead)
{
    uint32_t clusterSize;
    uint64_t first, size;
    EXPECT_FALSE(BCCNTFS::AnalyzeDbr(nullptr, clusterSize, first, size));
    // Sector sizes of 0, 256 and 1 MiB are all refused, even on a good volume.
    for (uint32_t sectorSize : {0u, 256u, 1u << 20}) {
        Geometry g;
        EXPECT_FALSE(analyze<BCCNTFS>(makeNtfsVolume(), sectorSize, g)) << sectorSize;
    }
    Geometry g;
    EXPECT_FALSE(analyze<BCCNTFS>(Bytes(100, 0), 512, g)) << "a device shorter than a sector";

    const Bytes volume = makeNtfsVolume();
    MemoryDevice device(volume);
    BVolumeBrief brief;
    EXPECT_FALSE(BCCNTFS::StrictAnalyzeDbr(&device, 0, nullptr, 512, brief));
    EXPECT_FALSE(BCCNTFS::StrictAnalyzeDbr(&device, 0, volume.data(), 511, brief));
    EXPECT_FALSE(BCCNTFS::StrictAnalyzeDbr(nullptr, 0, volume.data(), 512, brief));
}

TEST(BCCNTFS, StrictFindsTheVolumeFromPrimaryAndBackupBootSector)
{
    const NtfsLayout layout;  // 96 counted sectors of 512 bytes, 4 KiB clusters, MFT at cluster 4
    const uint64_t start = 64 * 512;
    const uint64_t size = layout.totalSectors * 512;
    Bytes disk = placeOnDisk(makeNtfsVolume(layout), start, 4096);

    // The backup boot sector lies just past the counted sectors, at start + size. Both positions
    // must report the same base.
    for (uint64_t at : {start, start + size}) {
        SCOPED_TRACE(at);
        BVolumeBrief brief;
        // Preset to 7 so the test shows strict analysis clears these values to 0.
        brief.fsValue1 = brief.fsValue2 = 7;
        ASSERT_TRUE(strict<BCCNTFS>(disk, 512, at, brief));
        EXPECT_EQ(brief.device, nullptr);
        EXPECT_EQ(brief.base, start);
        EXPECT_EQ(brief.size, size);
        EXPECT_EQ(brief.limit, start + size);
        EXPECT_EQ(brief.firstClusterOffset, 0u);
        EXPECT_EQ(brief.clusterSize, 4096u);
        EXPECT_EQ(brief.fsValue1, 0u);
        EXPECT_EQ(brief.fsValue2, 0u);
        EXPECT_EQ(brief.flag, 0);
        EXPECT_EQ(brief.fileSystem, BFS_NTFS);
    }

    // The backup alone still finds its volume once the primary is gone.
    std::memset(&disk[start], 0, 512);
    BVolumeBrief brief;
    ASSERT_TRUE(strict<BCCNTFS>(disk, 512, start + size, brief));
    EXPECT_EQ(brief.base, start);
}

TEST(BCCNTFS, StrictNeedsTheMFTsOwnRecord)
{
    const uint64_t mft = 4 * 4096;
    const Spoil spoils[] = {
        {"no record there", [&](Bytes& b) { std::memset(&b[mft], 0, 1024); }},
        {"record 1, not 0", [&](Bytes& b) { putLE32(b, mft + 44, 1); }},
        {"MFT cluster times cluster size past 64 bits", [](Bytes& b) { putLE64(b, 48, uint64_t(1) << 62); }},
    };
    for (const Spoil& spoil : spoils) {
        SCOPED_TRACE(spoil.what);
        Bytes b = spoiled(makeNtfsVolume(), spoil);
        // The spoiled boot sector is the backup too, so both readings fail.
        std::memcpy(&b[96 * 512], &b[0], 512);
        BVolumeBrief brief;
        EXPECT_FALSE(strict<BCCNTFS>(b, 512, 0, brief));
        EXPECT_FALSE(strict<BCCNTFS>(b, 512, 96 * 512, brief));
    }

    // A boot sector nearer the device start than its volume is long cannot
    // be a backup: no position below zero is read.
    const Bytes b = makeNtfsVolume();
    MemoryDevice device(b);
    BVolumeBrief brief;
    // Taken as a backup at byte 512, a 96-sector volume would start below zero, so the sector is
    // refused.
    EXPECT_FALSE(BCCNTFS::StrictAnalyzeDbr(&device, 512, b.data(), 512, brief));
}

TEST(BCCNTFS, CheckMFTLooksOnlyAtTheFirst1024Bytes)
{
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        bool valid;
    } cases[] = {
        {"as built", [](Bytes&) {}, true},
        {"no FILE", [](Bytes& b) { b[0] = 'X'; }, false},
        {"first attribute past 512", [](Bytes& b) { putLE16(b, 20, 520); }, false},
        {"first attribute not standard information", [](Bytes& b) { putLE32(b, 56, 0x20); }, false},
        {"second attribute not a file name", [](Bytes& b) { putLE32(b, 56 + 0x60, 0x80); }, false},
        {"second attribute beyond the record", [](Bytes& b) { putLE32(b, 60, 0xFFFFFFF0); }, false},
        {"second attribute's type crossing byte 1024", [](Bytes& b) { putLE32(b, 60, 1022 - 56); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = makeNtfsVolume();
        // The record is copied so that CheckMFT sees only these 1024 bytes.
        Bytes record(b.begin() + 4 * 4096, b.begin() + 4 * 4096 + 1024);
        c.spoil(record);
        EXPECT_EQ(BCCNTFS::CheckMFT(reinterpret_cast<const BCMFTHead*>(record.data())), c.valid);
    }
    // A null record is refused, not read.
    EXPECT_FALSE(BCCNTFS::CheckMFT(nullptr));
}

} // namespace
