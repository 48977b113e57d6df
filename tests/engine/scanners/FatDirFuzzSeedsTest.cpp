// The FAT-entry and exFAT-set fuzzers' seeds, replayed in every test run (and
// so under the sanitizers); the built volumes among them scan to what they were
// built to hold, so that the fuzzers start from inputs that reach deep.

#include "tests/fuzz/FatDirHarness.h"

#include "FixtureScan.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

namespace {

int Replay(const std::string& corpus, void (*oneInput)(const uint8_t*, size_t))
{
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sourcePath("tests/fuzz/corpus/" + corpus))) {
        const std::vector<uint8_t> bytes = readFileBytes(entry.path().string());
        oneInput(bytes.data(), bytes.size());
        ++seeds;
    }
    return seeds;
}

// The seed `name` as the harness's tiny volume, scanned.
template <typename Scanner>
std::vector<std::string> ScanSeed(const std::string& corpus, bool exfat)
{
    Bytes input = readFileBytes(sourcePath("tests/fuzz/corpus/" + corpus + "/volume"));
    Bytes bytes = fuzz::TinyBootSector(exfat, fuzz::TinySectors(input.size()));
    bytes.insert(bytes.end(), input.begin(), input.end());
    bytes.resize((bytes.size() + 511) / 512 * 512 + 512, 0);
    ScannedVolume v = scanBytes<Scanner>(bytes);
    EXPECT_TRUE(v.result);
    return foundPaths(*v.manager);
}

TEST(FatDirFuzz, SeedsAreHandled)
{
    EXPECT_GE(Replay("fat-dir", &fuzz::FatDirOneInput), 4);
    EXPECT_GE(Replay("exfat-dir", &fuzz::ExFatDirOneInput), 3);

    EXPECT_EQ(ScanSeed<BCFat32Del>("fat-dir", false),
              (std::vector<std::string>{"DCIM", "DCIM/Beach photo number one at sunset.jpg", "DONE",
                                        "DONE/DOTO.JPG", "DONE/DUB", "DONE/DUB/CLIP.MP4", "DOTES.TXT"}));
    EXPECT_EQ(ScanSeed<BCExFatDel>("exfat-dir", true),
              (std::vector<std::string>{"Folder", "Folder/deleted folder",
                                        "Folder/deleted folder/in the deleted folder.mp4",
                                        "a name that takes three entries", "photo-16-del.jpg"}));
}

} // namespace
