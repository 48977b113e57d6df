// The exFAT deleted-file scan's walk over hand-built volumes: FAT chains that
// end by exFAT's own values, folders without a FAT chain read as far as they
// reach, deleted folders, and unreadable clusters.

#include "engine/scanners/bc_exfatdel.h"

#include "FixtureScan.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testsupport;

namespace {

// 256 sectors of 512 bytes, 2 KiB clusters: clusters 2 to 57, the FAT at
// sector 24, the heap at sector 32, the root folder at cluster 4.
struct ExFatVolume {
    static constexpr uint64_t kFat = 24 * 512;
    static constexpr uint64_t kFirstCluster = 32 * 512 - 2 * 2048;
    static constexpr int kEntries = 2048 / 32;
    Bytes bytes;

    ExFatVolume()
    {
        ExFatLayout layout;
        layout.volumeSectors = 256;
        bytes = makeExFatVolume(layout);
        Fat(4, 0xFFFFFFFF);
    }
    static size_t At(uint32_t cluster, int entry = 0) { return kFirstCluster + cluster * 2048 + entry * 32; }
    void Fat(uint32_t cluster, uint32_t value) { putLE32(bytes, kFat + cluster * 4, value); }
    // Returns the entry after the set.
    int Set(uint32_t cluster, int entry, const ExFatSet& set)
    {
        return entry + int(putExFatSet(bytes, At(cluster, entry), set));
    }
    // Live files from entry `from` on, so that the folder goes on into its next cluster.
    void Fill(uint32_t cluster, int from)
    {
        while (from + 3 <= kEntries)
            from = Set(cluster, from, {u"live.jpg", true, false, 50, 100, 2048});
        for (; from < kEntries; ++from)
            bytes[At(cluster, from)] = 0xA1; // padding
    }
    ScannedVolume Scan(const std::function<void(MemoryDevice&)>& prepare = {}) const
    {
        return scanBytes<BCExFatDel>(bytes, prepare);
    }
};

const ExFatSet kDeletedPhoto{u"photo.jpg", false, false, 40, 3000, 4096};

TEST(BCExFatDel, RefusesAVolumeThatIsNotExFat)
{
    ScannedVolume v = scanBytes<BCExFatDel>(makeFat32Volume());
    EXPECT_FALSE(v.result);
    EXPECT_TRUE(v.callback.files.empty());
}

TEST(BCExFatDel, FollowsTheFatToItsEnd)
{
    for (uint32_t end : {0xFFFFFFFFu, 0xFFFFFFF7u, 0u}) {
        SCOPED_TRACE(end);
        ExFatVolume vol;
        vol.Fill(4, 3);
        vol.Fat(4, 9);
        vol.Fat(9, end);
        vol.Set(9, 0, kDeletedPhoto);
        ScannedVolume v = vol.Scan();
        EXPECT_TRUE(v.result);
        EXPECT_EQ(v.unread, 0u) << "the end of the chain is no cluster to read";
        EXPECT_EQ(foundPaths(*v.manager), (std::vector<std::string>{"photo.jpg"}));
    }
}

TEST(BCExFatDel, FoldersWithoutAChainEndWhereTheirEntrySays)
{
    ExFatVolume vol;
    // "one" lies in cluster 10 alone, "two" right after it in cluster 11.
    int next = vol.Set(4, 3, {u"one", true, true, 10, 2048, 2048, 0x03});
    vol.Set(4, next, {u"two", true, true, 11, 2048, 2048, 0x01});
    vol.Fat(11, 0xFFFFFFFF);
    vol.Fill(10, 0);
    vol.Set(11, 0, kDeletedPhoto);
    ScannedVolume v = vol.Scan();
    EXPECT_TRUE(v.result);
    EXPECT_EQ(foundPaths(*v.manager), (std::vector<std::string>{"one", "two", "two/photo.jpg"}));

    // A deleted folder of two clusters, read one after the other.
    ExFatVolume gone;
    gone.Set(4, 3, {u"gone", false, true, 20, 4096, 4096, 0x01});
    gone.Set(20, 0, {u"a.jpg", false, false, 41, 100, 2048});
    gone.Fill(20, 3);
    gone.Set(21, 0, {u"b.jpg", false, false, 42, 100, 2048});
    gone.Fill(21, 3);
    gone.Set(22, 0, {u"c.jpg", false, false, 43, 100, 2048});
    ScannedVolume g = gone.Scan();
    const auto paths = foundPaths(*g.manager);
    EXPECT_TRUE(std::count(paths.begin(), paths.end(), "gone/a.jpg"));
    EXPECT_TRUE(std::count(paths.begin(), paths.end(), "gone/b.jpg"));
    EXPECT_FALSE(std::count(paths.begin(), paths.end(), "gone/c.jpg")) << "past the folder's end";
}

TEST(BCExFatDel, UnreadableClustersAreCountedAndTheScanIsIncomplete)
{
    ExFatVolume vol;
    int next = vol.Set(4, 3, {u"broken", true, true, 10, 2048, 2048, 0x03});
    vol.Set(4, next, {u"fine", true, true, 11, 2048, 2048, 0x03});
    vol.Set(11, 0, kDeletedPhoto);
    ScannedVolume v = vol.Scan([](MemoryDevice& d) { d.badRanges.push_back({ExFatVolume::At(10), ExFatVolume::At(11)}); });
    EXPECT_FALSE(v.result);
    EXPECT_EQ(v.unread, 1u);
    EXPECT_EQ(foundPaths(*v.manager), (std::vector<std::string>{"broken", "fine", "fine/photo.jpg"}));

    vol.Fill(4, next + 3);
    ScannedVolume fat = vol.Scan([](MemoryDevice& d) {
        d.badRanges.push_back({ExFatVolume::kFat, ExFatVolume::kFat + 512});
    });
    EXPECT_FALSE(fat.result);
    EXPECT_EQ(fat.unread, 1u) << "the root's FAT sector";
}

} // namespace
