#include "engine/scanners/bc_fat32_format.h"

#include "RawDevice.h"

#include "engine/BFileInfor.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testsupport;

namespace {

constexpr uint64_t kF = 524288 - 40960;  // cluster 10 at 512 KiB, 4 KiB clusters

// A folder's first sector: "." (its own cluster), ".." and `entries`.
void putFolder(Bytes& b, size_t at, uint32_t own, uint32_t parent, const std::vector<FatEntry>& entries = {})
{
    putFatEntry(b, at, {".          ", 0x10, own});
    putFatEntry(b, at + 32, {"..         ", 0x10, parent});
    for (size_t i = 0; i < entries.size(); ++i)
        putFatEntry(b, at + 64 + 32 * i, entries[i]);
}

// Folders at clusters 10, 11, 13, 14, 20 and 21 of a lost FAT32 geometry
// (4 KiB clusters, cluster 0 at kF); folder 20 holds a deleted photo at
// cluster 30 and a file whose cluster lies below its folder's.
Bytes lostGeometry()
{
    Bytes b(2 << 20);
    putFolder(b, kF + 10 * 4096, 10, 2, {{"SUB        ", 0x10, 20}});
    for (uint32_t c : {11u, 13u, 14u, 21u})
        putFolder(b, kF + c * 4096, c, 10);
    putFolder(b, kF + 20 * 4096, 20, 10,
              {{"\xE5HOTO   JPG", 0x20, 30, 5000}, {"LOW     TXT", 0x20, 5, 100}});
    for (size_t i = 0; i < 5000; ++i)
        b[kF + 30 * 4096 + i] = uint8_t(i * 7);
    return b;
}

TEST(BCFat32Format, InfersALostGeometryFromFolderPositionsOnAVolume)
{
    const Bytes bytes = lostGeometry();
    RawDevice raw(bytes, BDT_VolumeImage, "fat-infer");
    ASSERT_NE(raw.device, nullptr);
    auto* fat = new BCFat32Format(raw.device, &raw.callback);
    EXPECT_FALSE(fat->IsKnownVolume());
    raw.Feed(fat, bytes, 0, 4096);
    ASSERT_EQ(fat->Volumes().Count(), 1u);
    const BVolumeBrief volume = fat->Volumes().Volumes()[0];
    EXPECT_EQ(volume.clusterSize, 4096u);
    EXPECT_EQ(volume.base, kF);
    EXPECT_EQ(volume.firstClusterOffset, 0u);
    EXPECT_EQ(volume.fileSystem, BFS_FAT32);
    fat->AnalyzeFinish(false);
    fat->Release();

    // The file below its folder's cluster goes to the root; the photo stays
    // in its folder and reads back from cluster 30 of the old geometry.
    const auto paths = RawDevice::Paths(volume.device);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "LOW.TXT"), paths.end());
    BFileInfor* photo = nullptr;
    for (const FoundEntry& e : listFound(*volume.device->GetFileManager()))
        if (e.path.size() >= 13 && e.path.substr(e.path.size() - 13) == "SUB/DHOTO.JPG")
            photo = e.record;
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->parentId, 20u);
    std::vector<uint8_t> data(8192);
    ASSERT_TRUE(volume.device->GetFileManager()->ReadFile(photo, 0, data.data(), 8192));
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 5000, bytes.begin() + kF + 30 * 4096));
}

TEST(BCFat32Format, InfersNoGeometryOnADisk)
{
    const Bytes bytes = lostGeometry();
    RawDevice raw(bytes, BDT_ImageFile, "fat-infer-disk");
    ASSERT_NE(raw.device, nullptr);
    auto* fat = new BCFat32Format(raw.device, &raw.callback);
    raw.Feed(fat, bytes, 0, 4096);
    EXPECT_EQ(fat->Volumes().Count(), 0u);
    fat->AnalyzeFinish(false);
    fat->Release();
    EXPECT_EQ(raw.device->GetChild(), nullptr);
}

TEST(BCFat32Format, InconsistentFolderPositionsInferNothing)
{
    Bytes bytes = lostGeometry();
    // Folder 13 moved by one sector: the slopes no longer agree.
    std::fill(bytes.begin() + kF + 13 * 4096, bytes.begin() + kF + 13 * 4096 + 512, 0);
    putFolder(bytes, kF + 13 * 4096 + 512, 13, 10);
    RawDevice raw(bytes, BDT_VolumeImage, "fat-infer-bad");
    ASSERT_NE(raw.device, nullptr);
    auto* fat = new BCFat32Format(raw.device, &raw.callback);
    raw.Feed(fat, bytes, 0, 4096);
    EXPECT_EQ(fat->Volumes().Count(), 0u);
    EXPECT_TRUE(fat->Observations().empty()) << "an attempt on six observations empties them";
    fat->AnalyzeFinish(false);
    fat->Release();
}

TEST(BCFat32Format, OldFoldersWithClustersSmallerThanTheNewFormatsAreRead)
{
    // A FAT32 volume with 32 KiB clusters over an old one with 512-byte
    // clusters: the old start clusters times the new cluster size lie far
    // past the device's end, yet they are the old volume's clusters.
    Fat32Layout layout;
    layout.sectorsPerCluster = 64;
    layout.totalSectors = 4096;
    Bytes bytes = makeFat32Volume(layout);
    bytes.resize(2 << 20);
    constexpr uint64_t F = 524288 - 100 * 512;
    // A folder of the new volume, at its cluster 5: its data area starts less
    // than two clusters into the volume (48 sectors), so cluster 0 lies before it.
    putFolder(bytes, 48 * 512 + 3 * 32768, 5, 2, {{"NEW     TXT", 0x20, 6, 100}});
    putFolder(bytes, F + 100 * 512, 100, 2, {{"SUB        ", 0x10, 110}});
    for (uint32_t c : {101u, 103u, 104u, 111u})
        putFolder(bytes, F + c * 512, c, 100);
    putFolder(bytes, F + 110 * 512, 110, 100, {{"\xE5HOTO   JPG", 0x20, 2000, 5000}});
    for (size_t i = 0; i < 5000; ++i)
        bytes[F + 2000 * 512 + i] = uint8_t(i * 11 + 5);
    RawDevice raw(bytes, BDT_ImageFile, "fat-reformat-larger");
    ASSERT_NE(raw.device, nullptr);
    ASSERT_EQ(raw.device->GetFileSystemType(), BFS_FAT32);
    ASSERT_EQ(raw.device->GetClusterSize(), 32768u);
    auto* fat = new BCFat32Format(raw.device, &raw.callback);
    EXPECT_TRUE(fat->IsKnownVolume());
    raw.Feed(fat, bytes, 0, 4096);
    ASSERT_EQ(fat->Volumes().Count(), 2u);
    const BVolumeBrief old = fat->Volumes().Volumes()[1];
    EXPECT_EQ(old.clusterSize, 512u);
    EXPECT_EQ(old.base, F);
    const BVolumeBrief self = fat->Volumes().Volumes()[0];
    fat->AnalyzeFinish(false);
    fat->Release();

    const std::vector<FoundEntry> newFiles = RawDevice::Files(self.device);
    ASSERT_EQ(newFiles.size(), 1u);
    const std::vector<FoundEntry> files = RawDevice::Files(old.device);
    ASSERT_EQ(files.size(), 1u);
    std::vector<uint8_t> data(5120);
    ASSERT_TRUE(old.device->GetFileManager()->ReadFile(files[0].record, 0, data.data(), 5120));
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 5000, bytes.begin() + F + 2000 * 512));
}

// A FAT16 volume 1 MiB into a disk, with a deleted photo in its root.
Bytes fat16OnDisk()
{
    Bytes volume = makeFat16Volume();
    volume.resize(128 * 512);
    const size_t root = (4 + 2 * 4) * 512;  // after the reserved sectors and the FATs
    putFatEntry(volume, root, {"DISKLABEL  ", 0x08});
    putFatEntry(volume, root + 32, {"\xE5HOTO   JPG", 0x20, 3, 3000});
    const size_t cluster3 = root + 512 * 32 + 2048;
    for (size_t i = 0; i < 3000; ++i)
        volume[cluster3 + i] = uint8_t(i * 13 + 1);
    return placeOnDisk(volume, 1 << 20, 1 << 20);
}

TEST(BCFat32Format, EntriesFoundBeforeTheirVolumeWaitAndOneBootSectorMakesOneVolume)
{
    const Bytes bytes = fat16OnDisk();
    RawDevice raw(bytes, BDT_ImageFile, "fat-pending");
    ASSERT_NE(raw.device, nullptr);
    auto* fat = new BCFat32Format(raw.device, &raw.callback);
    // The root directory first, then the boot sector, seen twice.
    raw.Feed(fat, bytes, (1 << 20) + 12 * 512, 32);
    EXPECT_EQ(raw.lastClaims[0], 1) << "directory sectors are claimed";
    EXPECT_EQ(fat->Volumes().Count(), 0u);
    EXPECT_EQ(fat->Volumes().PendingList().size(), 1u);
    raw.Feed(fat, bytes, 1 << 20, 4);
    raw.Feed(fat, bytes, 1 << 20, 4);
    ASSERT_EQ(fat->Volumes().Count(), 1u);
    const BVolumeBrief volume = fat->Volumes().Volumes()[0];
    EXPECT_EQ(volume.base, uint64_t(1) << 20);
    EXPECT_EQ(volume.fileSystem, BFS_FAT16);
    fat->AnalyzeFinish(false);
    fat->Release();

    const std::vector<FoundEntry> files = RawDevice::Files(volume.device);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "DHOTO.JPG");
    std::vector<uint8_t> data(4096);
    ASSERT_TRUE(volume.device->GetFileManager()->ReadFile(files[0].record, 0, data.data(), 4096));
    const size_t cluster3 = (1 << 20) + (12 + 32) * 512 + 2048;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 3000, bytes.begin() + cluster3));
}

TEST(BCFat32Format, AStopDropsWhatWaits)
{
    const Bytes bytes = fat16OnDisk();
    RawDevice raw(bytes, BDT_ImageFile, "fat-stop");
    ASSERT_NE(raw.device, nullptr);
    auto* fat = new BCFat32Format(raw.device, &raw.callback);
    raw.Feed(fat, bytes, (1 << 20) + 12 * 512, 32);
    raw.callback.stop = true;
    raw.Feed(fat, bytes, 1 << 20, 4);
    EXPECT_EQ(fat->Volumes().Count(), 0u);
    EXPECT_TRUE(fat->Volumes().PendingList().empty());
    fat->AnalyzeFinish(false);
    fat->Release();
}

} // namespace
