// Volumes made by the real formatting tools, recognised as the device object
// would recognise them and as a deep scan meets their boot sectors. The
// expected geometry was recorded from The Sleuth Kit 4.11.1 (fsstat: sector
// and cluster size, start of the cluster area or heap, backup boot sector)
// on images made with exactly these commands; for 128 KiB NTFS clusters, which
// that fsstat refuses, from ntfsinfo -m. The images are made at test time in
// the build tree's scratch directory; a case whose tool is missing is skipped.

#include "Recognise.h"

#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

using namespace testsupport;

namespace {

struct RealVolume {
    const char* name;
    const char* tool;
    const char* options;
    unsigned megabytes;
    uint32_t sectorSize;
    BFileSystemType fileSystem;
    uint32_t clusterSize;
    uint64_t firstClusterOffset;
    uint64_t size;
    uint64_t backupBootSector;  // byte offset; 0: the file system keeps none
};

void PrintTo(const RealVolume& v, std::ostream* os)
{
    *os << v.name;
}

// An unlabelled exFAT volume sends fsstat into an endless loop
// (sleuthkit issue 2673), hence the label.
const RealVolume kVolumes[] = {
    {"ntfs_c512", "mkntfs", "-F -f -Q -q -c 512", 16, 512, BFS_NTFS, 512, 0, 32767 * 512ull, 32767 * 512ull},
    {"ntfs_c4096", "mkntfs", "-F -f -Q -q -c 4096", 16, 512, BFS_NTFS, 4096, 0, 32767 * 512ull, 32767 * 512ull},
    {"ntfs_s4096", "mkntfs", "-F -f -Q -q -s 4096 -c 4096", 16, 4096, BFS_NTFS, 4096, 0, 4095 * 4096ull,
     4095 * 4096ull},
    {"ntfs_c131072", "mkntfs", "-F -f -Q -q -c 131072", 64, 512, BFS_NTFS, 131072, 0, 131071 * 512ull,
     131071 * 512ull},
    {"fat16", "mkfs.fat", "-F 16", 16, 512, BFS_FAT16, 2048, 100 * 512 - 2 * 2048, 32768 * 512ull, 0},
    {"fat16_s4096", "mkfs.fat", "-F 16 -S 4096 -s 1", 32, 4096, BFS_FAT16, 4096, 13 * 4096 - 2 * 4096,
     8192 * 4096ull, 0},
    {"fat32", "mkfs.fat", "-F 32", 40, 512, BFS_FAT32, 512, 1292 * 512 - 2 * 512, 81920 * 512ull, 6 * 512},
    {"exfat", "mkfs.exfat", "-L ORLENVUE", 16, 512, BFS_ExFAT, 4096, 4096 * 512 - 2 * 4096, 32768 * 512ull,
     12 * 512},
};

class RealVolumes : public testing::TestWithParam<RealVolume> {};

TEST_P(RealVolumes, RecognisedWithTheReferenceGeometry)
{
    const RealVolume& v = GetParam();
    const std::string tool = findTool(v.tool);
    if (tool.empty())
        GTEST_SKIP() << v.tool << " is not installed: cannot make the " << v.name << " volume";
    const std::string image = scratchDirectory(std::string("real_volumes_") + v.name) + "/volume.img";
    ASSERT_TRUE(runQuietly("truncate -s " + std::to_string(v.megabytes) + "M '" + image + "'"));
    ASSERT_TRUE(runQuietly(tool + " " + v.options + " '" + image + "'")) << v.tool << " failed";

    // The image as a volume device.
    MemoryDevice device(readFileBytes(image), v.sectorSize);
    ASSERT_EQ(device.bytes.size(), v.megabytes << 20);
    uint32_t clusterSize = 0;
    uint64_t first = 0, size = 0;
    ASSERT_EQ(recognise(&device, clusterSize, first, size), v.fileSystem);
    EXPECT_EQ(clusterSize, v.clusterSize);
    EXPECT_EQ(first, v.firstClusterOffset);
    EXPECT_EQ(size, v.size);

    // The same volume 1 MiB into a disk, met by a deep scan at its boot
    // sector and, with the primary zeroed, at its backup.
    const uint64_t start = 1 << 20;
    MemoryDevice disk(std::vector<uint8_t>(start, 0), v.sectorSize);
    disk.bytes.insert(disk.bytes.end(), device.bytes.begin(), device.bytes.end());
    std::vector<uint64_t> offsets = {start};
    if (v.backupBootSector)
        offsets.push_back(start + v.backupBootSector);
    for (uint64_t offset : offsets) {
        SCOPED_TRACE(offset);
        BVolumeBrief brief;
        ASSERT_TRUE(strictAnalyze(v.fileSystem, &disk, offset, &disk.bytes[offset], int(v.sectorSize), brief));
        EXPECT_EQ(brief.base, start);
        EXPECT_EQ(brief.size, v.size);
        EXPECT_EQ(brief.clusterSize, v.clusterSize);
        EXPECT_EQ(brief.firstClusterOffset, v.firstClusterOffset);
        EXPECT_EQ(brief.fileSystem, v.fileSystem);
        std::memset(&disk.bytes[start], 0, v.sectorSize);
    }
}

INSTANTIATE_TEST_SUITE_P(MadeByTools, RealVolumes, testing::ValuesIn(kVolumes),
                         [](const testing::TestParamInfo<RealVolume>& info) { return info.param.name; });

} // namespace
