// The raw FAT analyser over real volumes, through the factory: a file-system
// scan of the FAT16 fixture (which the deep scan's FAT parser runs) lists
// what fls -r -d -p recorded and reads its deleted files back byte for byte;
// a structures-only scan of a FAT32 volume re-formatted with another cluster
// size finds the old volume's geometry and reads back every old file whose
// clusters the new format left alone; so does a structures scan of an exFAT
// card formatted again with another cluster size and heap.

#include "FixtureScan.h"

#include "engine/BCFileManager.h"
#include "engine/scanners/bc_beep.h"
#include "tests/support/ImageScan.h"
#include "tests/support/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

using namespace testsupport;

namespace {

// The scan's entries on the child volume named `child`, with paths below it.
std::vector<FoundEntry> OnChild(ImageScan& scan, const std::string& child)
{
    std::vector<FoundEntry> out;
    for (FoundEntry& e : scan.Listing())
        if (e.path.rfind(child + "/", 0) == 0) {
            e.path = e.path.substr(child.size() + 1);
            out.push_back(e);
        }
    return out;
}

std::string Sha(const FoundEntry& e)
{
    BCDevice* volume = dynamic_cast<BCDevice*>(e.record->owner->GetDevice());
    const auto bytes = readWhole(*e.record->owner, e.record, volume->GetClusterSize());
    return sha256Hex(bytes.data(), bytes.size());
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int VolumeCount(ImageScan& scan)
{
    int volumes = 0;
    for (IBDevice* child = scan.Device()->GetChild(); child; child = child->GetBrother())
        ++volumes;
    return volumes;
}

// The volume of the old geometry a scan of a re-formatted volume inferred:
// clusters of `clusterSize`, cluster 2 at device offset `heap`.
BCDevice* OldVolume(ImageScan& scan, uint32_t clusterSize, uint64_t heap)
{
    BCDevice* old = nullptr;
    for (IBDevice* child = scan.Device()->GetChild(); child; child = child->GetBrother())
        if (child->GetClusterSize() == clusterSize)
            old = dynamic_cast<BCDevice*>(child);
    if (!old)
        return nullptr;
    BVolumeBrief brief;
    old->GetVolumeBrief(brief);
    EXPECT_EQ(brief.base + brief.firstClusterOffset + 2 * clusterSize, heap);
    return old;
}

// The files of the old volume; the new volume's one file (`newName`) is the
// new volume's.
std::vector<FoundEntry> OldFiles(ImageScan& scan, BCDevice* old, const std::string& newName)
{
    std::vector<FoundEntry> files;
    for (FoundEntry& e : OnChild(scan, std::string(old->GetShowName().ToStr())))
        if (!e.directory)
            files.push_back(e);
    bool newFile = false;
    for (const FoundEntry& e : scan.Listing())
        newFile |= BaseName(e.path) == newName && e.record->owner != old->GetFileManager();
    EXPECT_TRUE(newFile);
    return files;
}

struct RawCase {
    const char* fixture;
    BFileSystemType fileSystem;
    BScanType type;
    // Bytes of nothing before the volume: the volume then lies on a disk
    // image with no partition table.
    uint64_t before;
    // Deleted files fls lists that may be found out of place (see below).
    int astray;
};

void PrintTo(const RawCase& c, std::ostream* os)
{
    *os << c.fixture << " type " << c.type << " at " << c.before;
}

class RawFatScan : public testing::TestWithParam<RawCase> {};

// The image to open: the fixture itself, or the fixture between two stretches of zeros.
std::string ImageOf(const RawCase& c)
{
    const std::string volume = unpackedFixture(kFixtureDir + c.fixture + ".img.gz");
    if (!c.before || volume.empty())
        return volume;
    const std::string path = scratchDirectory(std::string("raw-disk-") + c.fixture) + "/disk.img";
    std::vector<uint8_t> bytes(c.before);
    const std::vector<uint8_t> data = readFileBytes(volume);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize(bytes.size() + c.before);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// The deleted files and folders fls -r -d -p lists are found in the volume
// the boot sector describes, with their sizes; those deleted last read back
// byte for byte.
TEST_P(RawFatScan, ListsTheDeletedFilesFlsListsAndReadsThemBack)
{
    const RawCase c = GetParam();
    ImageScan scan;
    ASSERT_TRUE(scan.Open(ImageOf(c)));
    EXPECT_TRUE(scan.Scan(c.type));
    ASSERT_TRUE(scan.Made());
    auto* deep = dynamic_cast<BCDeep*>(scan.ScanObject());
    ASSERT_NE(deep, nullptr);
    const BCProgress last = scan.callback.progress.back();
    EXPECT_EQ(last.done, last.total);

    BCDevice* volume = nullptr;
    int volumes = 0;
    for (IBDevice* child = scan.Device()->GetChild(); child; child = child->GetBrother(), ++volumes)
        volume = dynamic_cast<BCDevice*>(child);
    ASSERT_EQ(volumes, 1);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->GetFileSystemType(), c.fileSystem);
    BVolumeBrief brief;
    volume->GetVolumeBrief(brief);
    EXPECT_EQ(brief.base, c.before);
    const std::vector<FoundEntry> found = OnChild(scan, std::string(volume->GetShowName().ToStr()));

    std::map<std::string, ManifestRow> rows;
    for (const ManifestRow& row : manifest(c.fixture))
        rows[row.tskPath] = row;
    // Raw sectors do not say which cluster follows which: an entry split
    // between two clusters of a fragmented folder can be filed out of place
    // or lose a piece of its name (exFAT folders' later clusters are found
    // through the FAT; FAT folders' are not). Such a file must still be
    // found, with its size and bytes.
    int files = 0, readBack = 0, astray = 0;
    for (const FlsEntry& entry : flsDeleted(c.fixture)) {
        SCOPED_TRACE(entry.path);
        const FoundEntry* hit = nullptr;
        for (const FoundEntry& e : found)
            if (e.directory == entry.folder && samePath(entry.path, e.path))
                hit = &e;
        if (entry.folder) {
            EXPECT_NE(hit, nullptr) << "folder not listed";
            continue;
        }
        ++files;
        ASSERT_TRUE(rows.count(entry.path)) << "not in the manifest";
        const ManifestRow& row = rows[entry.path];
        if (!hit) {
            ++astray;
            for (const FoundEntry& e : found)
                if (!e.directory && e.size == row.size && (row.state != "deleted" || Sha(e) == row.sha256))
                    hit = &e;
            ASSERT_NE(hit, nullptr) << "not found";
        }
        EXPECT_EQ(hit->size, row.size);
        if (row.state == "deleted") {
            EXPECT_EQ(Sha(*hit), row.sha256);
            ++readBack;
        }
    }
    EXPECT_GT(files, 20);
    EXPECT_GT(readBack, 20);
    EXPECT_LE(astray, c.astray);
}

// FAT16's file-system scan is the deep scan with the FAT parser alone.
INSTANTIATE_TEST_SUITE_P(Fixtures, RawFatScan,
                         testing::Values(RawCase{"fat16", BFS_FAT16, BST_Deleted, 0, 0},
                                         RawCase{"fat16", BFS_FAT16, BST_DeepStructure, 1 << 20, 0},
                                         RawCase{"exfat", BFS_ExFAT, BST_DeepStructure, 0, 1},
                                         RawCase{"exfat", BFS_ExFAT, BST_DeepStructure, 3 << 20, 1}),
                         [](const auto& info) {
                             return std::string(info.param.fixture) + "_type" + std::to_string(info.param.type) +
                                    (info.param.before ? "_on_disk" : "");
                         });

TEST(RawFatScan, Fat16FileSystemScanIsTheFatParser)
{
    ImageScan scan;
    ASSERT_TRUE(scan.Open(unpackedFixture(kFixtureDir + "fat16.img.gz")));
    ASSERT_EQ(scan.Device()->GetFileSystemType(), BFS_FAT16);
    scan.Scan(BST_Deleted);
    auto* deep = dynamic_cast<BCDeep*>(scan.ScanObject());
    ASSERT_NE(deep, nullptr) << "FAT16 is read by the deep scan's FAT parser";
    ASSERT_EQ(deep->GetParserCount(), 1u);
    EXPECT_EQ(deep->m_ParserTypes[0], BCPT_FAT);
    EXPECT_EQ(scan.Device()->GetChild()->GetClusterSize(), 2048u);
}

TEST(RawFatReformat, Fat32ShowsTheOldFilesInTheOldGeometry)
{
    ImageScan scan;
    ASSERT_TRUE(scan.Open(unpackedFixture(kFixtureDir + "fat32-reformat.img.gz")));
    ASSERT_EQ(scan.Device()->GetFileSystemType(), BFS_FAT32);
    ASSERT_EQ(scan.Device()->GetClusterSize(), 512u) << "the new format's clusters";
    EXPECT_TRUE(scan.Scan(BST_DeepStructure));
    ASSERT_TRUE(scan.Made());

    // The device itself (the new volume) and the old volume, inferred from
    // where its folders lie: 1 KiB clusters, cluster 2 at sector 1112 as
    // fsstat recorded before the re-format.
    EXPECT_EQ(VolumeCount(scan), 2);
    BCDevice* old = OldVolume(scan, 1024, 1112u * 512);
    ASSERT_NE(old, nullptr) << "no volume of the old geometry";
    const std::vector<FoundEntry> files = OldFiles(scan, old, "NEW.TXT");

    int intact = 0, named = 0;
    for (const std::string& line : readLines(kFixtureDir + "reference/fat32-reformat.intact.tsv")) {
        const auto f = splitTabs(line);
        if (line.empty() || line[0] == '#' || f.size() < 5 || f[4] != "yes")
            continue;
        // The old root directory lay where the new FATs are: its own files are gone.
        if (f[0].find('/') == std::string::npos)
            continue;
        SCOPED_TRACE(f[0]);
        ++intact;
        const uint64_t size = std::stoull(f[1]);
        bool same = false;
        for (const FoundEntry& e : files) {
            if (e.size != size || Sha(e) != f[2])
                continue;
            same = true;
            // Deleted entries without a long name read 'D' for their erased first byte.
            named += lowered(BaseName(e.path)) == lowered(BaseName(f[0])) ||
                     lowered(BaseName(e.path)).substr(1) == lowered(BaseName(f[0])).substr(1);
            break;
        }
        EXPECT_TRUE(same) << "not found byte-exact";
    }
    EXPECT_GT(intact, 40);
    // Names whose long-name entries straddle two clusters of a folder lose a piece.
    EXPECT_GE(named, intact - 4);
}

// What became of each old file of exfat-reformat after the new format, as
// the scan must show it. Files not listed here are intact (intact.tsv) and
// come back byte for byte at their old folder path.
struct OldFileFate {
    const char* path;
    const char* fate;  // "gone": not found; "chain lost": found, its bytes not whole
    const char* why;
};

const OldFileFate kReformattedExfat[] = {
    {"FILLER.BIN", "gone", "named in the old root directory, which the new format zeroed"},
    {"MISC/EARLY.JPG", "gone", "its folder and its clusters lay where the new format zeroed"},
    {"MISC/early notes.txt", "gone", "its folder and its clusters lay where the new format zeroed"},
    {"frag/fragmented.jpg", "chain lost", "its clusters were chained in the old FAT, which the new format zeroed"},
};

// The old folder path below the old root: the root-level folders' names lay
// in the old root directory, so the last two components are compared.
bool SameOldPath(const std::string& found, const std::string& old)
{
    const auto tail = [](const std::string& path, int parts) {
        size_t at = path.size();
        for (int k = 0; k < parts && at != std::string::npos && at > 0; ++k)
            at = path.rfind('/', at - 1);
        return at == std::string::npos ? path : path.substr(at + 1);
    };
    const bool nested = std::count(old.begin(), old.end(), '/') >= 2;
    return nested ? tail(found, 2) == tail(old, 2) : BaseName(found) == BaseName(old);
}

class RawExfatReformat : public testing::TestWithParam<BScanType> {};

TEST_P(RawExfatReformat, ShowsTheOldFilesInTheOldGeometry)
{
    ImageScan scan;
    ASSERT_TRUE(scan.Open(unpackedFixture(kFixtureDir + "exfat-reformat.img.gz")));
    ASSERT_EQ(scan.Device()->GetFileSystemType(), BFS_ExFAT);
    ASSERT_EQ(scan.Device()->GetClusterSize(), 128u * 1024) << "the new format's clusters";
    scan.Scan(GetParam());
    ASSERT_TRUE(scan.Made());

    // The old volume, inferred from where its folders lie: 32 KiB clusters,
    // its heap (cluster 2) at sector 256 as mkfs.exfat laid it out.
    BCDevice* old = OldVolume(scan, 32 * 1024, 256u * 512);
    ASSERT_NE(old, nullptr) << "no volume of the old geometry";
    const std::vector<FoundEntry> files = OldFiles(scan, old, "NEW.JPG");

    std::map<std::string, std::string> fates;
    for (const OldFileFate& f : kReformattedExfat)
        fates[f.path] = f.fate;
    int exact = 0;
    for (const std::string& line : readLines(kFixtureDir + "reference/exfat-reformat.intact.tsv")) {
        const auto f = splitTabs(line);
        if (line.empty() || line[0] == '#' || f.size() < 6)
            continue;
        SCOPED_TRACE(f[0]);
        const uint64_t size = std::stoull(f[1]);
        const FoundEntry* named = nullptr;
        for (const FoundEntry& e : files)
            if (SameOldPath(e.path, f[0]) && e.size == size)
                named = &e;
        const auto fate = fates.find(f[0]);
        if (fate == fates.end()) {
            ASSERT_EQ(f[4], "yes") << "overwritten by " << f[5] << " but not in the table";
            ASSERT_NE(named, nullptr) << "not found at its old path";
            EXPECT_EQ(Sha(*named), f[2]) << "not byte-exact";
            EXPECT_EQ(named->deleted, f[3] == "deleted");
            ++exact;
        } else if (fate->second == std::string("gone")) {
            EXPECT_EQ(f[4], "no");
            EXPECT_EQ(named, nullptr);
        } else {
            // Read as one run from its first cluster, never past the volume.
            ASSERT_NE(named, nullptr);
            EXPECT_NE(Sha(*named), f[2]);
        }
    }
    EXPECT_GE(exact, 15);
}

// Type 2 adds carving to the structures; what carving finds again stays a
// duplicate beside the file found by structure, which keeps its place.
INSTANTIATE_TEST_SUITE_P(Scans, RawExfatReformat, testing::Values(BST_DeepStructure, BST_DeepAll),
                         [](const auto& info) { return "type" + std::to_string(info.param); });

} // namespace
