// The FAT32 and exFAT deleted-file scans over the real fixture volumes: what
// they list must be what The Sleuth Kit's fls -r -d -p recorded, and every
// deleted file whose data was not overwritten must read back byte for byte.

#include "FixtureScan.h"

#include "engine/scanners/bc_exfatdel.h"
#include "engine/scanners/bc_fat32del.h"
#include "tests/support/Sha256.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

using namespace testsupport;

namespace {

struct ScanCase {
    const char* fixture;
    BFileSystemType fileSystem;
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.fixture;
}

class FatFixtureScan : public testing::TestWithParam<ScanCase> {
protected:
    void SetUp() override
    {
        volume.device = fixtureVolume(GetParam().fixture);
        ASSERT_TRUE(volume.device) << GetParam().fixture << " does not unpack";
        ASSERT_EQ(volume.device->fileSystem, GetParam().fileSystem);
        if (GetParam().fileSystem == BFS_FAT32)
            volume.Scan<BCFat32Del>();
        else
            volume.Scan<BCExFatDel>();
        records = foundRecords(*volume.manager);
    }

    // The scan's deleted records, files or folders.
    std::vector<FoundRecord> Deleted(bool folders) const
    {
        std::vector<FoundRecord> out;
        for (const FoundRecord& f : records)
            if (BFileInfor::IsDelete(f.record) && BFileInfor::IsDirectory(f.record) == folders)
                out.push_back(f);
        return out;
    }

    const FoundRecord* Find(const std::vector<FoundRecord>& in, const std::string& flsPath) const
    {
        for (const FoundRecord& f : in)
            if (samePath(flsPath, f.path))
                return &f;
        return nullptr;
    }

    ScannedVolume volume;
    std::vector<FoundRecord> records;
};

TEST_P(FatFixtureScan, CompletesWithProgressUpToTheLastCluster)
{
    EXPECT_TRUE(volume.result);
    EXPECT_EQ(volume.unread, 0u);
    ASSERT_FALSE(volume.callback.progress.empty());
    const BCProgress last = volume.callback.progress.back();
    EXPECT_EQ(last.done, last.total);
    for (const BCProgress& p : volume.callback.progress)
        EXPECT_LE(p.done, p.total);
}

TEST_P(FatFixtureScan, ListsTheDeletedFilesAndFoldersFlsLists)
{
    std::map<std::string, uint64_t> sizes;
    for (const ManifestRow& row : manifest(GetParam().fixture))
        sizes[row.tskPath] = row.size;

    const auto files = Deleted(false), folders = Deleted(true);
    size_t flsFiles = 0, flsFolders = 0;
    for (const FlsEntry& entry : flsDeleted(GetParam().fixture)) {
        SCOPED_TRACE(entry.path);
        const FoundRecord* found = Find(entry.folder ? folders : files, entry.path);
        ASSERT_NE(found, nullptr) << "not listed";
        if (entry.folder) {
            ++flsFolders;
            continue;
        }
        ++flsFiles;
        ASSERT_TRUE(sizes.count(entry.path)) << "not in the manifest";
        EXPECT_EQ(found->record->size, sizes[entry.path]);
    }
    EXPECT_EQ(files.size(), flsFiles) << "the scan lists deleted files fls does not";
    EXPECT_EQ(folders.size(), flsFolders) << "the scan lists deleted folders fls does not";
}

TEST_P(FatFixtureScan, DeletedFilesReadBackByteExact)
{
    const auto files = Deleted(false);
    int checked = 0;
    for (const ManifestRow& row : manifest(GetParam().fixture)) {
        if (row.state != "deleted")
            continue;
        SCOPED_TRACE(row.path);
        const FoundRecord* found = Find(files, row.tskPath);
        ASSERT_NE(found, nullptr);
        const auto bytes = readWhole(*volume.manager, found->record, volume.device->clusterSize);
        EXPECT_EQ(sha256Hex(bytes.data(), bytes.size()), row.sha256);
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatFixtureScan,
                         testing::Values(ScanCase{"fat32", BFS_FAT32}, ScanCase{"exfat", BFS_ExFAT}),
                         [](const auto& info) { return std::string(info.param.fixture); });

} // namespace
