/*
 * Replays every file in the recognisers' fuzz corpus through the fuzz harness, then checks that
 * the corpus holds exactly one file per table row. For each row, the seed's first byte picks the
 * sector size and the rest becomes a memory device. The strict recogniser for the row's file
 * system must then accept the sector at the row's offset and report that file system.
 */
#include "tests/fuzz/RecognisersHarness.h"

#include "Recognise.h"

#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

namespace {

// The fuzzer's seeds, replayed in every test run (and so under the
// sanitizers); each is a volume its own recogniser accepts.
TEST(Recognisers, FuzzSeedsAreHandled)
{
    const struct {
        const char* seed;
        BFileSystemType fileSystem;
        uint64_t offset;  // of the sector a deep scan would meet first
    } seeds[] = {
        {"ntfs", BFS_NTFS, 0},
        {"ntfs_backup_only", BFS_NTFS, 2048 + 24 * 512},
        {"ntfs_4096", BFS_NTFS, 0},
        {"fat16", BFS_FAT16, 0},
        {"fat32", BFS_FAT32, 0},
        {"exfat", BFS_ExFAT, 0},
        {"hfsp", BFS_HFSP, 1024},
    };
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sourcePath("tests/fuzz/corpus/recognisers"))) {
        const std::vector<uint8_t> bytes = readFileBytes(entry.path().string());
        ASSERT_FALSE(bytes.empty());
        fuzz::RecognisersOneInput(bytes.data(), bytes.size());
        ++files;
    }
    // An added or removed seed file with no matching table row makes this check fail.
    EXPECT_EQ(files, int(std::size(seeds)));

    for (const auto& s : seeds) {
        SCOPED_TRACE(s.seed);
        const std::vector<uint8_t> bytes = readFileBytes(sourcePath(std::string("tests/fuzz/corpus/recognisers/") + s.seed));
        ASSERT_FALSE(bytes.empty());
        // A first byte of 1 gives 4096-byte sectors; any other value gives 512.
        const uint32_t sectorSize = bytes[0] == 1 ? 4096 : 512;
        // Counts the flag byte too: ntfs_backup_only at 2048 + 24 * 512 = 14336 needs at least
        // 14849 bytes.
        ASSERT_GE(bytes.size(), 1 + s.offset + sectorSize);
        MemoryDevice device(std::vector<uint8_t>(bytes.begin() + 1, bytes.end()), sectorSize);
        BVolumeBrief brief;
        EXPECT_TRUE(strictAnalyze(s.fileSystem, &device, s.offset, &device.bytes[s.offset], int(sectorSize), brief));
        EXPECT_EQ(brief.fileSystem, s.fileSystem);
    }
}

} // namespace
