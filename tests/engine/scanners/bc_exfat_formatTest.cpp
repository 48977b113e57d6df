#include "engine/scanners/bc_exfat_format.h"

#include "RawDevice.h"

#include "engine/BFileInfor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace testsupport;

namespace {

constexpr size_t kVolumeSector = 100;

// An exFAT volume (2 KiB clusters, root at cluster 4) at sector 100 of a
// disk; its root holds a deleted photo at cluster 6, and an entry set lies at
// sector 10, before the volume.
Bytes exfatOnDisk()
{
    Bytes volume = makeExFatVolume();
    const size_t root = (32 + 2 * 4) * 512;
    putExFatSet(volume, root + 96, {u"gone.jpg", false, false, 6, 3000, 3000});
    for (size_t i = 0; i < 3000; ++i)
        volume[(32 + 4 * 4) * 512 + i] = uint8_t(i * 5 + 3);
    Bytes disk = placeOnDisk(volume, kVolumeSector * 512, 64 * 1024);
    putExFatSet(disk, 10 * 512, {u"stray.jpg", false, false, 9, 100, 100});
    return disk;
}

TEST(BCExfatFormat, BootSectorMakesAVolumeAndItsEntrySetsAreFiledAtOnce)
{
    const Bytes bytes = exfatOnDisk();
    RawDevice raw(bytes, BDT_ImageFile, "exfat-raw");
    ASSERT_NE(raw.device, nullptr);
    auto* exfat = new BCExfatFormat(raw.device, &raw.callback);
    EXPECT_FALSE(exfat->IsKnownVolume());
    raw.Feed(exfat, bytes, 0, 256);
    ASSERT_EQ(exfat->Volumes().Count(), 1u);
    const BVolumeBrief volume = exfat->Volumes().Volumes()[0];
    EXPECT_EQ(volume.base, kVolumeSector * 512);
    EXPECT_EQ(volume.device->GetFileManager()->GetRootID(), 4u);
    // The backup boot sector is claimed; the entry set before any volume is not.
    EXPECT_EQ(raw.lastClaims[kVolumeSector + 12], 1);
    EXPECT_EQ(raw.lastClaims[10], 0);
    exfat->AnalyzeFinish(false);
    exfat->Release();

    const std::vector<FoundEntry> files = RawDevice::Files(volume.device);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "gone.jpg");
    EXPECT_TRUE(files[0].deleted);
    std::vector<uint8_t> data(4096);
    ASSERT_TRUE(volume.device->GetFileManager()->ReadFile(files[0].record, 0, data.data(), 4096));
    const size_t cluster6 = (kVolumeSector + 32 + 4 * 4) * 512;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 3000, bytes.begin() + cluster6));
}

TEST(BCExfatFormat, BootSectorOnTheBuffersLastSectorClaimsNothingFurther)
{
    const Bytes bytes = exfatOnDisk();
    RawDevice raw(bytes, BDT_ImageFile, "exfat-last");
    ASSERT_NE(raw.device, nullptr);
    auto* exfat = new BCExfatFormat(raw.device, &raw.callback);
    raw.Feed(exfat, bytes, 0, kVolumeSector + 1);
    EXPECT_EQ(exfat->Volumes().Count(), 1u);
    EXPECT_EQ(std::count(raw.lastClaims.begin(), raw.lastClaims.end(), 1), 0);
    exfat->AnalyzeFinish(false);
    exfat->Release();
}

TEST(BCExfatFormat, UpcaseTableAndRootRebuildALostVolume)
{
    // The up-case table at o, the root directory 4 chunks of 16 sectors later.
    constexpr size_t o = 256 * 1024;
    Bytes bytes(o + 64 * 1024);
    std::memcpy(&bytes[o], g_ExFat512, 512);
    const size_t root = o + 4 * 16 * 512;
    bytes[root] = 0x83;
    bytes[root + 32] = 0x81;
    putLE64(bytes, root + 56, 4096);
    bytes[root + 64] = 0x82;
    putLE32(bytes, root + 84, 5);
    RawDevice raw(bytes, BDT_VolumeImage, "exfat-upcase");
    ASSERT_NE(raw.device, nullptr);
    auto* exfat = new BCExfatFormat(raw.device, &raw.callback);
    raw.Feed(exfat, bytes, 0, uint32_t(bytes.size() / 512));
    ASSERT_EQ(exfat->Volumes().Count(), 1u);
    const BVolumeBrief volume = exfat->Volumes().Volumes()[0];
    EXPECT_EQ(volume.clusterSize, 32768u);
    EXPECT_EQ(volume.base, o - 163840);
    EXPECT_EQ(volume.fileSystem, BFS_ExFAT);
    EXPECT_EQ(volume.device->GetFileManager()->GetRootID(), 6u);
    // 1 GiB by its bitmap, cut at the device's end.
    EXPECT_EQ(volume.limit, bytes.size());
    exfat->AnalyzeFinish(false);
    exfat->Release();
}

TEST(BCExfatFormat, RecommendedUpcaseTableIsWhatFormattersWrite)
{
    // The fixture's up-case table starts with the 512 bytes the analyser seeks.
    const Bytes volume = readFileBytes(unpackedFixture("tests/engine/scanners/fixtures/exfat.img.gz"));
    ASSERT_FALSE(volume.empty());
    EXPECT_NE(std::search(volume.begin(), volume.end(), g_ExFat512, g_ExFat512 + 512), volume.end());
}

} // namespace
