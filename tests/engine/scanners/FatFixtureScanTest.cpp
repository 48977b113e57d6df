// The FAT32 and exFAT deleted-file scans over the real fixture volumes, each
// opened as an image device and scanned by the scan object the factory makes
// for it: what they list must be what The Sleuth Kit's fls -r -d -p recorded,
// and every deleted file whose data was not overwritten must read back byte
// for byte through the device's file manager.

#include "FixtureScan.h"

#include "engine/scanners/bc_exfatdel.h"
#include "engine/scanners/bc_fat32del.h"
#include "tests/support/ImageScan.h"
#include "tests/support/Sha256.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

using namespace testsupport;

namespace {

// Pairs a fixture's name with the file-system type its device must report; SetUp checks that type
// before any test body runs.
struct ScanCase {
    const char* fixture;
    BFileSystemType fileSystem;
};

// Lets gtest name a failing case by its fixture rather than printing the struct's raw bytes.
void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.fixture;
}

// One fixture opened and scanned once for all the tests that look at it.
struct ScannedFixture {
    ImageScan scan;
    bool opened = false;
    bool result = false;
    // Deleted clusters the scan could not read; it stays 0 when no scan object was made.
    uint64_t unread = 0;
    std::vector<FoundRecord> records;
};

// Keeps one ScannedFixture per fixture name in a function-static map, so the first test for a
// fixture opens and scans it and every later test reuses that result. A failed open or a missing
// scan object returns the slot early, with opened or result false and records empty, and is not
// retried.
ScannedFixture& Scanned(const ScanCase& c)
{
    static std::map<std::string, std::unique_ptr<ScannedFixture>> scanned;
    auto& slot = scanned[c.fixture];
    if (slot)
        return *slot;
    slot = std::make_unique<ScannedFixture>();
    slot->opened = slot->scan.Open(unpackedFixture(kFixtureDir + c.fixture + ".img.gz"));
    if (!slot->opened)
        return *slot;
    slot->result = slot->scan.Scan(BST_Deleted);
    if (!slot->scan.Made())
        return *slot;
    // The static_cast is unchecked: for these fixtures the scan object must derive from
    // BCFatDelScan.
    slot->unread = static_cast<BCFatDelScan*>(slot->scan.ScanObject())->GetUnreadCount();
    slot->records = foundRecords(*slot->scan.Manager());
    return *slot;
}

class FatFixtureScan : public testing::TestWithParam<ScanCase> {
protected:
    // These assertions end the test before its body reads records from a fixture that failed to
    // open or scan.
    void SetUp() override
    {
        ASSERT_TRUE(volume.opened) << GetParam().fixture << " does not open";
        ASSERT_EQ(volume.scan.Device()->GetFileSystemType(), GetParam().fileSystem);
        ASSERT_TRUE(volume.scan.Made()) << "no scan object for " << GetParam().fixture;
    }

    // The scan's deleted records, files or folders.
    std::vector<FoundRecord> Deleted(bool folders) const
    {
        std::vector<FoundRecord> out;
        for (const FoundRecord& f : volume.records)
            if (BFileInfor::IsDelete(f.record) && BFileInfor::IsDirectory(f.record) == folders)
                out.push_back(f);
        return out;
    }

    // Returns the first record that samePath matches. The fls path goes first because only that
    // side may carry the '_' of an erased 8.3 name.
    const FoundRecord* Find(const std::vector<FoundRecord>& in, const std::string& flsPath) const
    {
        for (const FoundRecord& f : in)
            if (samePath(flsPath, f.path))
                return &f;
        return nullptr;
    }

    // Initialised on construction, so Scanned has already run when SetUp checks the result.
    ScannedFixture& volume = Scanned(GetParam());
};

TEST_P(FatFixtureScan, CompletesWithProgressUpToTheLastCluster)
{
    EXPECT_TRUE(volume.result);
    EXPECT_EQ(volume.unread, 0u);
    ASSERT_FALSE(volume.scan.callback.progress.empty());
    const BCProgress last = volume.scan.callback.progress.back();
    // Progress must end at its total, and no report along the way may pass it.
    EXPECT_EQ(last.done, last.total);
    for (const BCProgress& p : volume.scan.callback.progress)
        EXPECT_LE(p.done, p.total);
}

TEST_P(FatFixtureScan, ListsTheDeletedFilesAndFoldersFlsLists)
{
    // Keyed by the manifest's tsk_path column, the form fls uses, so fls entries look up their
    // sizes directly.
    std::map<std::string, uint64_t> sizes;
    for (const ManifestRow& row : manifest(GetParam().fixture))
        sizes[row.tskPath] = row.size;

    const auto files = Deleted(false), folders = Deleted(true);
    size_t flsFiles = 0, flsFolders = 0;
    // Every fls entry must be found among deleted records of its own kind. Only file sizes are
    // compared against the manifest.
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
    // Every fls entry was found, so a larger scan count means extra deleted entries that fls does
    // not list.
    EXPECT_EQ(files.size(), flsFiles) << "the scan lists deleted files fls does not";
    EXPECT_EQ(folders.size(), flsFolders) << "the scan lists deleted folders fls does not";
}

TEST_P(FatFixtureScan, DeletedFilesReadBackByteExact)
{
    const auto files = Deleted(false);
    int checked = 0;
    for (const ManifestRow& row : manifest(GetParam().fixture)) {
        // Rows marked "overwritten" are skipped, because their data cannot match the recorded
        // hash.
        if (row.state != "deleted")
            continue;
        SCOPED_TRACE(row.path);
        const FoundRecord* found = Find(files, row.tskPath);
        ASSERT_NE(found, nullptr);
        // readWhole reads the file in whole clusters, then cuts the buffer to the record's size
        // before hashing.
        const auto bytes = readWhole(*volume.scan.Manager(), found->record, volume.scan.Device()->GetClusterSize());
        EXPECT_EQ(sha256Hex(bytes.data(), bytes.size()), row.sha256);
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatFixtureScan,
                         testing::Values(ScanCase{"fat32", BFS_FAT32}, ScanCase{"exfat", BFS_ExFAT}),
                         [](const auto& info) { return std::string(info.param.fixture); });

// The cluster-use bitmaps: FAT32's from its FAT, exFAT's as the volume keeps it.
TEST(FatBitmaps, AgreeWithTheVolumes)
{
    auto fat32 = fixtureVolume("fat32");
    ASSERT_TRUE(fat32);
    BFileManager fat32Files(fat32.get());
    // The scanner is built directly, without a callback, and Release frees it.
    auto* fat = new BCFat32Del(fat32.get(), nullptr, &fat32Files);
    ASSERT_TRUE(fat->GetBitMap());
    BCBitmap* bits = fat->GetBitmapObject();
    uint32_t free = 0;
    // FAT cluster numbers start at 2. Each clear bit counts as one free cluster.
    for (uint32_t c = 2; c < 80630; ++c) {
        bool used = true;
        ASSERT_TRUE(bits->GetPos(c, used));
        free += !used;
    }
    EXPECT_EQ(free, 497u) << "the free count fsstat read from the FS information sector";
    fat->Release();

    auto exfat = fixtureVolume("exfat");
    ASSERT_TRUE(exfat);
    BFileManager exfatFiles(exfat.get());
    auto* ex = new BCExFatDel(exfat.get(), nullptr, &exfatFiles);
    ASSERT_TRUE(ex->GetBitMap());
    // The heap holds clusters 2 to 3585; the root folder is cluster 5.
    bool used = false;
    // exFAT's bitmap starts at cluster 2, so cluster N is bit N-2. For example, the root folder in
    // cluster 5 is bit 3.
    EXPECT_TRUE(ex->GetBitmapObject()->GetPos(5 - 2, used));
    EXPECT_TRUE(used);
    // The last heap cluster is bit 3583, the final bit of 3585-2+1 = 3584.
    EXPECT_TRUE(ex->GetBitmapObject()->GetPos(3585 - 2, used));
    EXPECT_EQ(ex->GetBitmapObject()->BitCount(), 3584u) << "one bit for every cluster";
    ex->Release();
}

} // namespace
