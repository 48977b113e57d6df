#include "engine/scanners/bc_ntfs_format.h"

#include "FixtureScan.h"
#include "MftRecords.h"

#include "engine/BCFile.h"
#include "engine/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "engine/scanners/bc_beep.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/ImageScan.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/Sha256.h"
#include "tests/fuzz/NtfsRawHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace testsupport;

namespace {

struct Format {
    BCNTFSFormat* format;
    explicit Format(IBDevice* device) : format(new BCNTFSFormat(device, nullptr)) {}
    ~Format() { format->Release(); }
    BCNTFSFormat* operator->() { return format; }
};

std::vector<std::pair<uint64_t, uint64_t>> Gaps(BCNTFSFormat* format, uint64_t limit)
{
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
    uint64_t cursor = 0, start = 0, end = 0;
    while (format->GetNextUnallocatedRange(cursor, limit, start, end))
        gaps.emplace_back(start, end);
    return gaps;
}

// Writes `bytes` into a sparse image file at `at`; the file is `size` long.
std::string WriteImage(const std::string& name, const Bytes& bytes, uint64_t at, uint64_t size)
{
    const std::string path = scratchDirectory(name) + "/disk.img";
    std::ofstream out(path, std::ios::binary);
    out.seekp(std::streamoff(at));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.seekp(std::streamoff(size - 1));
    out.put('\0');
    return path;
}

// The found files by their path below the volume child's folder.
std::map<std::string, BFileInfor*> FilesUnder(ImageScan& scan, const std::string& child)
{
    std::map<std::string, BFileInfor*> files;
    for (const FoundEntry& e : scan.Listing())
        if (!e.directory && e.path.rfind(child + "/", 0) == 0)
            files[e.path.substr(child.size() + 1)] = e.record;
    return files;
}

std::string ContentHash(BFileInfor* r)
{
    const std::vector<uint8_t> bytes = readWhole(*r->owner, r, 512);
    return bytes.size() == r->size ? sha256Hex(bytes.data(), bytes.size()) : "unreadable";
}

// The manifest's files whose content the fixture still holds.
std::vector<ManifestRow> KeptFiles(const std::string& name)
{
    std::vector<ManifestRow> kept;
    for (const ManifestRow& row : manifest(name))
        if (row.state == "live" || row.state == "deleted")
            kept.push_back(row);
    return kept;
}

// Every file of the fixture whose content it still holds was found at its
// path and reads back byte for byte.
void ExpectKeptFiles(const std::map<std::string, BFileInfor*>& files, const std::string& fixture)
{
    for (const ManifestRow& row : KeptFiles(fixture)) {
        SCOPED_TRACE(row.path);
        auto it = files.find(row.path);
        ASSERT_NE(it, files.end());
        EXPECT_EQ(ContentHash(it->second), row.sha256);
    }
}

// Opens `image`, an NTFS volume, and runs a structures-only deep scan of
// it; the scan's NTFS analyser, null when it was not made.
BCNTFSFormat* StructureScan(ImageScan& scan, const std::string& image)
{
    if (!scan.Open(image) || scan.Device()->GetFileSystemType() != BFS_NTFS)
        return nullptr;
    EXPECT_TRUE(scan.Scan(BST_DeepStructure));
    auto* deep = dynamic_cast<BCDeep*>(scan.ScanObject());
    return deep && deep->m_ParserTypes[0] == BCPT_NTFS ? static_cast<BCNTFSFormat*>(deep->GetParser(0)) : nullptr;
}

std::string OnlyChildName(ImageScan& scan)
{
    IBDevice* child = scan.Device()->GetChild();
    return child && !child->GetBrother() ? utf8(child->GetShowName()) : "";
}

} // namespace

TEST(BCNTFSFormat, AllocatedRangesMergeAndAnswerQueries)
{
    MemoryDevice device(Bytes(16384));
    Format format(&device);
    EXPECT_FALSE(format->IsKnownVolume());
    format->AddAllocatedRange(4096, 8192);
    format->AddAllocatedRange(0, 4096);
    format->AddAllocatedRange(100, 100);
    format->BuildAllocatedRangeIndex();
    ASSERT_EQ(format->AllocatedRanges().size(), 1u);
    EXPECT_TRUE(format->IsRangeFullyAllocated(0, 8192));
    EXPECT_FALSE(format->IsRangeFullyAllocated(0, 8193));
    EXPECT_FALSE(format->IsRangeFullyAllocated(0, 0));
    EXPECT_FALSE(format->IsRangeFullyAllocated(UINT64_MAX - 1, 4));

    Format other(&device);
    other->AddAllocatedRange(200, 300);
    other->AddAllocatedRange(0, 100);
    other->BuildAllocatedRangeIndex();
    EXPECT_EQ(Gaps(other.format, 1000), (std::vector<std::pair<uint64_t, uint64_t>>{{100, 200}, {300, 1000}}));
    EXPECT_EQ(Gaps(other.format, 250), (std::vector<std::pair<uint64_t, uint64_t>>{{100, 200}}));
    // Gaps of 100 and 700 bytes, 800 in all: not below a quarter of 1000.
    EXPECT_FALSE(other->ShouldUseSparseRawScan(1000, 100));
    Format sparse(&device);
    sparse->AddAllocatedRange(0, 3000);
    sparse->AddAllocatedRange(3100, 4000);
    sparse->BuildAllocatedRangeIndex();
    EXPECT_TRUE(sparse->ShouldUseSparseRawScan(4000, 100));
    // Free ranges shorter than a buffer on average.
    EXPECT_FALSE(sparse->ShouldUseSparseRawScan(4000, 101));

    // The sectors a range touches are claimed, each once.
    Format marks(&device);
    marks->AddAllocatedRange(512 + 10, 2048);
    marks->AddAllocatedRange(3584, 100000);
    marks->BuildAllocatedRangeIndex();
    BCAnalyzeBuffer buffer(512, 8);
    marks->MarkAllocatedSectors(0, &buffer);
    marks->MarkAllocatedSectors(0, &buffer);
    std::string claimed;
    for (uint32_t i = 0; i < 8; ++i)
        claimed += buffer.IsScanedSecter(i) ? '1' : '0';
    EXPECT_EQ(claimed, "01110001");
    EXPECT_EQ(buffer.GetScanedSecterCount(), 4u);
}

TEST(BCNTFSFormat, SparseRunsAndDeletedFilesOccupyNothing)
{
    MemoryDevice device(Bytes(1 << 20));
    device.clusterSize = 4096;
    Format format(&device);
    BFileInfor* live = FileRecord(40, 5, u"a.jpg", 3 * 4096);
    BCRunList::FreeAllNode(live->runList);
    live->runList = Extents({{10, 2}, {0, 5}, {250, 10}});
    BFileInfor* gone = FileRecord(41, 5, u"b.jpg", 4096, 100, BFA_File | BFA_Deleted);
    format->AddAllocatedRangesFromFile(live);
    format->AddAllocatedRangesFromFile(gone);
    format->BuildAllocatedRangeIndex();
    const auto& ranges = format->AllocatedRanges();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].start, 40960u);
    EXPECT_EQ(ranges[0].end, 49152u);
    // Cut at the device's end.
    EXPECT_EQ(ranges[1].start, 250u * 4096);
    EXPECT_EQ(ranges[1].end, 1u << 20);
    BFileInfor::FreeFileInfor(live);
    BFileInfor::FreeFileInfor(gone);
}

// A volume on a disk whose partition table is gone: its boot sector makes a
// child volume, and the MFT records found in raw sectors go into it. The
// volume is placed so that README.TXT's record (64) starts in the last
// sector of the first scan buffer and is read from the device whole.
TEST(BCNTFSFormat, LostVolumeIsRebuiltFromRawSectors)
{
    const Bytes volume = fixtureBytes("ntfs-512");
    ASSERT_FALSE(volume.empty());
    const uint64_t record64 = MftRecordOffset(volume, 64);
    ASSERT_NE(record64, 0u);
    const uint64_t base = BCDeep::BufferBytes - 512 - record64;
    ASSERT_EQ(base % 512, 0u);
    const std::string image = WriteImage("ntfs_format_lost", volume, base, base + volume.size() + (1 << 20));

    ImageScan scan;
    ASSERT_TRUE(scan.Open(image));
    ASSERT_EQ(scan.Device()->GetFileSystemType(), BFS_Unknown);
    EXPECT_TRUE(scan.Scan(BST_DeepStructure));
    const std::string child = OnlyChildName(scan);
    ASSERT_FALSE(child.empty());
    BVolumeBrief brief;
    static_cast<BCDevice*>(scan.Device()->GetChild())->GetVolumeBrief(brief);
    EXPECT_EQ(brief.base, base);
    EXPECT_EQ(brief.fileSystem, BFS_NTFS);
    EXPECT_EQ(brief.clusterSize, 512u);

    auto files = FilesUnder(scan, child);
    ExpectKeptFiles(files, "ntfs-512");
    // The file system's own files (records 0 to 23) are never listed.
    for (const auto& [path, record] : files) {
        EXPECT_GT(record->id, BCNTFSFormat::LastMetadataRecord) << path;
        EXPECT_NE(path.find("$MFT"), 0u);
    }
}

// A known volume whose MFT cannot be read (its first record is torn) is
// searched sector by sector instead, into the same volume.
TEST(BCNTFSFormat, UnreadableMftFallsBackToRawSectors)
{
    Bytes volume = fixtureBytes("ntfs-512");
    ASSERT_FALSE(volume.empty());
    const uint64_t mft = MftRecordOffset(volume, 0);
    ASSERT_NE(mft, 0u);
    volume[mft + 510] ^= 0xFF;
    const std::string image = WriteImage("ntfs_format_torn", volume, 0, volume.size());

    ImageScan scan;
    BCNTFSFormat* format = StructureScan(scan, image);
    ASSERT_TRUE(format);
    EXPECT_FALSE(format->IsKnownVolume());
    const std::string child = OnlyChildName(scan);
    ASSERT_FALSE(child.empty());
    auto files = FilesUnder(scan, child);
    ExpectKeptFiles(files, "ntfs-512");
}

// A volume device whose boot sectors are both gone: the MFT's own record
// (and its mirror, which names the same start) gives the volume, which runs to
// the device's end, and every record of it is filed.
TEST(BCNTFSFormat, VolumeWithoutBootSectorsIsFoundFromItsMft)
{
    Bytes volume = fixtureBytes("ntfs-512");
    ASSERT_FALSE(volume.empty());
    std::fill(volume.begin(), volume.begin() + 512, 0);
    std::fill(volume.end() - 512, volume.end(), 0);
    const std::string image = WriteImage("ntfs_format_headless", volume, 0, volume.size());

    BFile file{BString(image.c_str())};
    BCDevice* device = BCDevice::GetInstance(BDT_VolumeImage);
    ASSERT_TRUE(device->Open(&file));
    ASSERT_EQ(device->GetFileSystemType(), BFS_Unknown);
    RecordingCallback callback;
    IBScan* scan = BCRecovery::CreateScanObject(device, &callback, BST_DeepStructure, BFS_Unknown);
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->Scan());
    BCRecovery::DeleteScanObject(scan);
    std::vector<BCDevice*> ntfs;
    for (IBDevice* child = device->GetChild(); child; child = child->GetBrother())
        if (child->GetFileSystemType() == BFS_NTFS)
            ntfs.push_back(static_cast<BCDevice*>(child));
    ASSERT_EQ(ntfs.size(), 1u);
    BVolumeBrief brief;
    ntfs[0]->GetVolumeBrief(brief);
    EXPECT_EQ(brief.base, 0u);
    EXPECT_EQ(brief.limit, volume.size());
    EXPECT_EQ(brief.clusterSize, 512u);
    std::map<std::string, BFileInfor*> files;
    for (const FoundEntry& e : listFound(*ntfs[0]->GetFileManager()))
        if (!e.directory)
            files[e.path] = e.record;
    ExpectKeptFiles(files, "ntfs-512");
    device->Release();
}

// An image whose boot sector claims far more than the file holds is read as
// far as the file goes: the scan ends at once, incomplete, with the files of
// the part that exists.
TEST(BCNTFSFormat, ImageClaimingMoreThanItHoldsIsReadAsFarAsItGoes)
{
    Bytes volume = fixtureBytes("ntfs-512");
    ASSERT_FALSE(volume.empty());
    volume.resize(1 << 20);
    putLE64(volume, 40, uint64_t(1) << 40);
    const std::string image = WriteImage("ntfs_format_forged_size", volume, 0, volume.size());

    ImageScan scan;
    ASSERT_TRUE(scan.Open(image));
    ASSERT_EQ(scan.Device()->GetSize(), uint64_t(1) << 49);
    ASSERT_TRUE(scan.Scan(BST_DeepStructure) == false && scan.Made());
    auto files = FilesUnder(scan, OnlyChildName(scan));
    EXPECT_TRUE(files.count("README.TXT"));
}

// A quick format writes a new boot sector and a new, small MFT over the old
// one: the old files' records lie past its end, in what is now free space.
// They still show, and every old file whose clusters the new volume does not
// use reads back byte for byte.
TEST(BCNTFSFormat, QuickFormattedVolumeStillShowsTheOldFiles)
{
    const std::string mkntfs = findTool("mkntfs");
    if (mkntfs.empty())
        GTEST_SKIP() << "mkntfs (package ntfs-3g) is not installed";
    const Bytes old = fixtureBytes("ntfs-512");
    ASSERT_FALSE(old.empty());
    const std::string image = WriteImage("ntfs_format_quick", old, 0, old.size());
    ASSERT_TRUE(runQuietly("'" + mkntfs + "' -Q -F -c 512 -L formatted '" + image + "'"));
    ASSERT_NE(readFileBytes(image), old);

    ImageScan scan;
    BCNTFSFormat* format = StructureScan(scan, image);
    ASSERT_TRUE(format);
    ASSERT_TRUE(format->IsKnownVolume());
    const std::string child = OnlyChildName(scan);
    ASSERT_FALSE(child.empty());

    auto files = FilesUnder(scan, child);
    const std::vector<ManifestRow> kept = KeptFiles("ntfs-512");
    size_t exact = 0, reused = 0;
    for (const ManifestRow& row : kept) {
        SCOPED_TRACE(row.path);
        auto it = files.find(row.path);
        ASSERT_NE(it, files.end());
        bool overwritten = false;
        for (BCRunList* n = it->second->runList; n; n = n->next)
            if (n->type == BRLT_Extent && n->ClusterCount() && n->StartCluster()) {
                const uint64_t start = n->StartCluster() * 512, end = start + n->ClusterCount() * 512;
                for (const auto& r : format->AllocatedRanges())
                    overwritten = overwritten || (r.start < end && start < r.end);
            }
        if (overwritten) {
            ++reused;
            continue;
        }
        EXPECT_EQ(ContentHash(it->second), row.sha256);
        ++exact;
    }
    EXPECT_EQ(exact + reused, kept.size());
    EXPECT_GT(exact, kept.size() * 9 / 10);
}

// The fuzzer's seeds, replayed in every test run (and so under the sanitizers).
TEST(NtfsRawFuzz, SeedsAreHandled)
{
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sourcePath("tests/fuzz/corpus/ntfs-raw"))) {
        const std::vector<uint8_t> bytes = readFileBytes(entry.path().string());
        fuzz::NtfsRawOneInput(bytes.data(), bytes.size());
        ++seeds;
    }
    EXPECT_GE(seeds, 4);
}
