// The raw-volumes fuzzer's seeds, replayed in every test run (and so under
// the sanitizers); the lost volumes among them are rebuilt as they were made,
// so that the fuzzer starts from inputs that reach the geometry inference.

#include "tests/fuzz/RawVolumesHarness.h"

#include "RawDevice.h"

#include <gtest/gtest.h>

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

} // namespace
