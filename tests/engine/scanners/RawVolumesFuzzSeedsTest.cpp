// The raw-volumes fuzzer's seeds, replayed in every test run (and so under
// the sanitizers); the lost volumes among them are rebuilt as they were made,
// so that the fuzzer starts from inputs that reach the geometry inference.

#include "tests/fuzz/RawVolumesHarness.h"

#include "RawDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace testsupport;

namespace {

Bytes Seed(const std::string& name)
{
    return readFileBytes(sourcePath("tests/fuzz/corpus/raw-volumes/" + name));
}

TEST(RawVolumesFuzz, SeedsAreHandled)
{
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sourcePath("tests/fuzz/corpus/raw-volumes"))) {
        const Bytes bytes = readFileBytes(entry.path().string());
        fuzz::RawVolumesOneInput(bytes.data(), bytes.size());
        ++seeds;
    }
    EXPECT_GE(seeds, 6);
}

TEST(RawVolumesFuzz, LostVolumeSeedsAreRebuilt)
{
    const Bytes fat = Seed("lost-fat32");
    const Bytes fatBytes(fat.begin() + 1, fat.end());
    RawDevice fatDevice(fatBytes, BDT_VolumeImage, "raw-seed-fat");
    ASSERT_NE(fatDevice.device, nullptr);
    auto* fat32 = new BCFat32Format(fatDevice.device, &fatDevice.callback);
    fatDevice.Feed(fat32, fatBytes, 0, uint32_t(fatBytes.size() / 512));
    ASSERT_EQ(fat32->Volumes().Count(), 1u);
    EXPECT_EQ(fat32->Volumes().Volumes()[0].clusterSize, 512u);
    EXPECT_EQ(fat32->Volumes().Volumes()[0].base, 8192u);
    fat32->AnalyzeFinish(false);
    fat32->Release();

    const Bytes ex = Seed("lost-exfat");
    const Bytes exBytes(ex.begin() + 1, ex.end());
    RawDevice exDevice(exBytes, BDT_VolumeImage, "raw-seed-exfat");
    ASSERT_NE(exDevice.device, nullptr);
    auto* exfat = new BCExfatFormat(exDevice.device, &exDevice.callback);
    exDevice.Feed(exfat, exBytes, 0, uint32_t(exBytes.size() / 512));
    ASSERT_EQ(exfat->Volumes().Count(), 1u);
    EXPECT_EQ(exfat->Volumes().Volumes()[0].clusterSize, 8192u);
    exfat->AnalyzeFinish(false);
    exfat->Release();
}

// make_raw_volumes_seeds.py: an exFAT volume formatted over an older one
// whose folders lie where 512-byte clusters from byte 31744 put them.
TEST(RawVolumesFuzz, ReformattedExfatSeedGivesTheOldGeometry)
{
    const Bytes seed = Seed("reformatted-exfat");
    const Bytes bytes(seed.begin() + 1, seed.end());
    RawDevice raw(bytes, BDT_VolumeImage, "raw-seed-reformatted-exfat");
    ASSERT_NE(raw.device, nullptr);
    ASSERT_EQ(raw.device->GetFileSystemType(), BFS_ExFAT);
    auto* exfat = new BCExfatFormat(raw.device, &raw.callback);
    ASSERT_TRUE(exfat->IsKnownVolume());
    raw.Feed(exfat, bytes, 0, uint32_t(bytes.size() / 512));
    exfat->AnalyzeFinish(false);
    ASSERT_EQ(exfat->Volumes().Count(), 2u);
    const BVolumeBrief old = exfat->Volumes().Volumes()[1];
    EXPECT_EQ(old.clusterSize, 512u);
    EXPECT_EQ(old.base + old.firstClusterOffset, 31744u);
    std::vector<std::string> paths;
    for (const FoundEntry& e : listFound(*old.device->GetFileManager()))
        if (!e.directory) {
            // The folder that named A and B has no name: the last two parts.
            const size_t cut = e.path.rfind('/', e.path.rfind('/') - 1);
            paths.push_back(cut == std::string::npos ? e.path : e.path.substr(cut + 1));
        }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"A/photo.jpg", "B/clip.mp4"}));
    exfat->Release();
}

// Two folders that each fit some geometry alone, or tie, give none.
TEST(RawVolumesFuzz, OneFolderOrATieGivesNoGeometry)
{
    BCExfatFormat::Geometry best{};
    const std::vector<BCExfatFormat::Geometry> none;
    EXPECT_FALSE(BCExfatFormat::BestGeometry({300}, {31744 + 300 * 512}, 1 << 20, 512, none, best));
    EXPECT_TRUE(BCExfatFormat::BestGeometry({300, 400}, {31744 + 300 * 512, 31744 + 400 * 512}, 1 << 20, 512, none,
                                            best));
    EXPECT_EQ(best.clusterSize, 512u);
    EXPECT_EQ(best.clusterZero, 31744u);
    EXPECT_EQ(best.folders, 2u);
    // The volume's own geometry is not an old one.
    EXPECT_FALSE(BCExfatFormat::BestGeometry({300, 400}, {31744 + 300 * 512, 31744 + 400 * 512}, 1 << 20, 512,
                                             {{31744, 512, 0}}, best));
}

// make_raw_volumes_seeds.py: folder PHOTOS goes on in a cluster after
// folder OTHER, its last photo's long name split between the two clusters.
// Read along the folder's chain, the name is whole and the photo PHOTOS's.
TEST(RawVolumesFuzz, Fat32NameSplitBetweenChainedClustersIsJoined)
{
    const Bytes seed = Seed("fat32-split-name");
    const Bytes bytes(seed.begin() + 1, seed.end());
    RawDevice raw(bytes, BDT_VolumeImage, "raw-seed-fat32-split-name");
    ASSERT_NE(raw.device, nullptr);
    ASSERT_EQ(raw.device->GetFileSystemType(), BFS_FAT32);
    auto* fat = new BCFat32Format(raw.device, &raw.callback);
    ASSERT_TRUE(fat->IsKnownVolume());
    raw.Feed(fat, bytes, 0, uint32_t(bytes.size() / 512));
    // The later cluster was read with its folder: it is claimed.
    EXPECT_TRUE(raw.lastClaims[48 + 5 - 2]);
    fat->AnalyzeFinish(false);
    std::vector<std::string> paths;
    for (const FoundEntry& e : listFound(*fat->Volumes().Volumes()[0].device->GetFileManager()))
        if (!e.directory) {
            const size_t cut = e.path.rfind('/', e.path.rfind('/') - 1);
            paths.push_back(cut == std::string::npos ? e.path : e.path.substr(cut + 1));
        }
    std::sort(paths.begin(), paths.end());
    ASSERT_EQ(paths.size(), 14u);
    EXPECT_EQ(paths[0], "PHOTOS/IMG_0001.JPG");
    EXPECT_EQ(paths[13], "PHOTOS/a long photo name that is split.jpg");
    fat->Release();
}

} // namespace
