// The FAT32 deleted-file scan's walk over hand-built volumes: FAT chains that
// end, loop or leave the volume, unreadable clusters, folders that do not
// point to themselves, deleted folders read on from cluster to cluster, long
// names across cluster boundaries, and stopping.

#include "engine/scanners/bc_fat32del.h"

#include "FixtureScan.h"

#include "engine/scanners/bc_exfatdel.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testsupport;

namespace {

// 256 sectors of 512 bytes, one sector a cluster: clusters 2 to 209, the
// FAT at sector 32, the root folder at cluster 2 (one cluster).
struct Fat32Volume {
    static constexpr uint64_t kFat = 32 * 512;
    static constexpr uint64_t kFirstCluster = 48 * 512 - 1024;
    Bytes bytes;

    Fat32Volume()
    {
        Fat32Layout layout;
        layout.totalSectors = 256;
        bytes = makeFat32Volume(layout);
        for (uint32_t c = 2; c < 32; ++c)
            Fat(c, 0);
        Fat(2, 0x0FFFFFFF);
    }
    static size_t At(uint32_t cluster, int entry = 0) { return kFirstCluster + cluster * 512 + entry * 32; }
    void Fat(uint32_t cluster, uint32_t value) { putLE32(bytes, kFat + cluster * 4, value); }
    // Live files from entry `from` to the end of the cluster: a folder's data
    // ends at its first unused entry, so only a full cluster leads on to the next.
    void Fill(uint32_t cluster, int from, const FatEntry& filler = {"LIVE    TXT", 0x20, 50, 100})
    {
        for (int i = from; i < 16; ++i)
            Entry(cluster, i, filler);
    }
    void Entry(uint32_t cluster, int index, const FatEntry& e) { putFatEntry(bytes, At(cluster, index), e); }
    // A live folder of one cluster: its "." and ".." entries and its end of chain.
    void Folder(uint32_t cluster, uint32_t parent)
    {
        Entry(cluster, 0, {".          ", 0x10, cluster});
        Entry(cluster, 1, {"..         ", 0x10, parent});
        Fat(cluster, 0x0FFFFFFF);
    }
    ScannedVolume Scan(const std::function<void(MemoryDevice&)>& prepare = {}) const
    {
        return scanBytes<BCFat32Del>(bytes, prepare);
    }
};

const FatEntry kDeletedPhoto{"\xE5HOTO   JPG", 0x20, 100, 1000};

TEST(BCFat32Del, RefusesAVolumeThatIsNotFat32)
{
    ScannedVolume v = scanBytes<BCFat32Del>(makeExFatVolume());
    EXPECT_FALSE(v.result);
    EXPECT_TRUE(v.callback.files.empty());
    EXPECT_TRUE(v.callback.progress.empty());
}

TEST(BCFat32Del, ListsFoldersAndDeletedFilesThroughTheFat)
{
    Fat32Volume vol;
    vol.Entry(2, 0, {"LIVE    TXT", 0x20, 50, 100});
    vol.Entry(2, 1, {"DCIM       ", 0x10, 10});
    vol.Entry(2, 2, kDeletedPhoto);
    // DCIM spans clusters 10 and 11; the entry's reserved top bits are ignored.
    vol.Folder(10, 0);
    vol.Fill(10, 2);
    vol.Fat(10, 0xF000000B);
    vol.Fat(11, 0x0FFFFFF8);
    vol.Entry(11, 0, {"\xE5MG_0002JPG", 0x20, 120, 3000});
    ScannedVolume v = vol.Scan();
    EXPECT_TRUE(v.result);
    EXPECT_EQ(foundPaths(*v.manager), (std::vector<std::string>{"DCIM", "DCIM/DMG_0002.JPG", "DHOTO.JPG"}));
    EXPECT_EQ(v.callback.files.size(), 2u);

    // Progress names the highest folder cluster read, then the end.
    std::vector<uint64_t> done;
    for (const BCProgress& p : v.callback.progress)
        if (p.phase == BCPH_Scanning)
            done.push_back(p.done);
    const uint64_t total = v.callback.progress.back().total;
    EXPECT_EQ(total, 210u);
    EXPECT_EQ(done, (std::vector<uint64_t>{2, 10, 11, total}));
}

TEST(BCFat32Del, ChainsThatLoopOrLeaveTheVolumeEnd)
{
    const struct {
        const char* what;
        uint32_t afterTen;
    } cases[] = {
        {"back to itself", 10},
        {"back to an earlier cluster", 2},
        {"past the last cluster", 210},
        {"free", 0},
        {"bad", 0x0FFFFFF7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fat32Volume vol;
        vol.Entry(2, 0, {"DCIM       ", 0x10, 10});
        vol.Folder(10, 0);
        vol.Entry(10, 2, kDeletedPhoto);
        vol.Fill(10, 3);
        vol.Fat(10, c.afterTen);
        ScannedVolume v = vol.Scan([](MemoryDevice& d) { d.logReads = true; });
        EXPECT_TRUE(v.result);
        EXPECT_EQ(v.unread, 0u);
        EXPECT_EQ(foundPaths(*v.manager), (std::vector<std::string>{"DCIM", "DCIM/DHOTO.JPG"}));
        const auto reads = std::count_if(v.device->reads.begin(), v.device->reads.end(),
                                         [](const auto& r) { return r.first == Fat32Volume::At(10); });
        EXPECT_EQ(reads, 1) << "each folder cluster is read once";
    }
}

TEST(BCFat32Del, UnreadableClustersAreCountedAndTheScanIsIncomplete)
{
    Fat32Volume vol;
    vol.Entry(2, 0, {"BROKEN     ", 0x10, 10});
    vol.Entry(2, 1, {"FINE       ", 0x10, 12});
    vol.Folder(10, 0);
    vol.Folder(12, 0);
    vol.Entry(12, 2, kDeletedPhoto);

    ScannedVolume v = vol.Scan([](MemoryDevice& d) { d.badRanges.push_back({Fat32Volume::At(10), Fat32Volume::At(11)}); });
    EXPECT_FALSE(v.result);
    EXPECT_EQ(v.unread, 1u);
    EXPECT_EQ(foundPaths(*v.manager), (std::vector<std::string>{"BROKEN", "FINE", "FINE/DHOTO.JPG"})) << "the walk goes on";

    // A FAT sector that cannot be read leaves the rest of a chain unknown:
    // the root is full, so its chain is asked for.
    vol.Fill(2, 2);
    ScannedVolume fat = vol.Scan([](MemoryDevice& d) {
        d.badRanges.push_back({Fat32Volume::kFat, Fat32Volume::kFat + 512});
    });
    EXPECT_FALSE(fat.result);
    EXPECT_EQ(fat.unread, 1u);
    EXPECT_EQ(foundPaths(*fat.manager), (std::vector<std::string>{"BROKEN", "FINE", "FINE/DHOTO.JPG"}));
}

TEST(BCFat32Del, EntersOnlyFoldersThatNameThemselves)
{
    Fat32Volume vol;
    vol.Entry(2, 0, {"STRAY      ", 0x10, 10});
    vol.Entry(2, 1, {"TWIN       ", 0x10, 12});
    vol.Entry(2, 2, {"TWIN2      ", 0x10, 12});
    vol.Folder(10, 0);
    vol.Entry(10, 0, {".          ", 0x10, 11}); // names another cluster
    vol.Entry(10, 2, kDeletedPhoto);
    vol.Folder(12, 0);
    vol.Entry(12, 2, {"\xE5IDEO   MP4", 0x20, 130, 5000});
    ScannedVolume v = vol.Scan([](MemoryDevice& d) { d.logReads = true; });
    EXPECT_EQ(foundPaths(*v.manager), (std::vector<std::string>{"STRAY", "TWIN", "TWIN/DIDEO.MP4"}))
        << "the second entry for cluster 12 is the same folder";
    const auto reads = std::count_if(v.device->reads.begin(), v.device->reads.end(),
                                     [](const auto& r) { return r.first == Fat32Volume::At(12); });
    EXPECT_EQ(reads, 1);
}

TEST(BCFat32Del, DeletedFoldersReadOnUntilAnotherFolderStarts)
{
    Fat32Volume vol;
    vol.Entry(2, 0, {"\xE5ONE       ", 0x10, 20});
    vol.Entry(2, 1, {"LIVE       ", 0x10, 22});
    // The deleted folder: its chain is gone; it spans 20 and 21.
    vol.Entry(20, 0, {".          ", 0x10, 20});
    vol.Entry(20, 1, {"..         ", 0x10, 0});
    vol.Entry(20, 2, {"KEPT    TXT", 0x20, 140, 10});
    // Everything in a deleted folder is reported; empty files are not.
    const FatEntry empty{"\xE5MPTY   TXT", 0x20, 0, 0};
    vol.Fill(20, 3, empty);
    vol.Entry(21, 0, {"\xE5OST    TXT", 0x20, 141, 10});
    vol.Fill(21, 1, empty);
    // Cluster 22 starts the live folder that follows it on disk.
    vol.Folder(22, 0);
    vol.Entry(22, 2, kDeletedPhoto);
    ScannedVolume v = vol.Scan();
    EXPECT_EQ(foundPaths(*v.manager), (std::vector<std::string>{"DONE", "DONE/DOST.TXT", "DONE/KEPT.TXT", "LIVE",
                                                  "LIVE/DHOTO.JPG"}));
}

TEST(BCFat32Del, JoinsLongNamesAcrossClusters)
{
    Fat32Volume vol;
    vol.Entry(2, 0, {"PHOTOS     ", 0x10, 10});
    vol.Folder(10, 0);
    vol.Fat(10, 11);
    vol.Fat(11, 0x0FFFFFFF);
    // Cluster 10 holds live files only, then the first two long-name entries
    // of a deleted file whose last long entry and short entry open cluster 11.
    for (int i = 2; i < 14; ++i)
        vol.Entry(10, i, {"LIVE    TXT", 0x20, 50, 100});
    const std::u16string name = u"A long name for a photo on the beach.jpg"; // four pieces
    Bytes pieces(4 * 32);
    putLongName(pieces, 0, name, "\xE5LONGN~1JPG", true);
    std::copy(pieces.begin(), pieces.begin() + 64, vol.bytes.begin() + long(Fat32Volume::At(10, 14)));
    std::copy(pieces.begin() + 64, pieces.end(), vol.bytes.begin() + long(Fat32Volume::At(11, 0)));
    vol.Entry(11, 2, {"\xE5LONGN~1JPG", 0x20, 150, 2000});
    ScannedVolume v = vol.Scan();
    EXPECT_EQ(foundPaths(*v.manager), (std::vector<std::string>{"PHOTOS", "PHOTOS/A long name for a photo on the beach.jpg"}));
}

TEST(BCFat32Del, StopsWhenAsked)
{
    Fat32Volume vol;
    vol.Entry(2, 0, kDeletedPhoto);
    vol.Entry(2, 1, {"DCIM       ", 0x10, 10});
    vol.Folder(10, 0);
    vol.Entry(10, 2, {"\xE5MG_0002JPG", 0x20, 120, 3000});
    ScannedVolume v;
    v.device = volumeDevice(vol.bytes);
    v.callback.filter = [&](void*) {
        v.callback.stop = true;
        return false;
    };
    v.Scan<BCFat32Del>();
    EXPECT_EQ(v.callback.files.size(), 1u) << "DCIM is not walked";
    ASSERT_FALSE(v.callback.progress.empty());
    EXPECT_EQ(v.callback.progress.back().done, v.callback.progress.back().total);
}

} // namespace
