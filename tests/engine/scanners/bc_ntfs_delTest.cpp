// The deleted-file scan of NTFS volumes made by mkntfs and ntfs-3g, compared
// with what The Sleuth Kit recorded from the same images, and its behaviour
// on damaged and unreadable MFTs.

#include "FixtureScan.h"
#include "MftRecords.h"

#include "engine/scanners/bc_ntfs_del.h"
#include "tests/support/ImageScan.h"
#include "tests/support/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <set>

using namespace testsupport;

namespace {

// fls prints names cut at 256 bytes of UTF-8; the manifest knows them whole.
std::string WholePath(const std::string& flsPath, const std::vector<ManifestRow>& rows)
{
    const std::string cut = "[cut]";
    for (const ManifestRow& row : rows) {
        const std::string& t = row.tskPath;
        if (t.size() > cut.size() && t.compare(t.size() - cut.size(), cut.size(), cut) == 0 &&
            flsPath.compare(0, t.size() - cut.size(), t, 0, t.size() - cut.size()) == 0)
            return row.path;
    }
    return flsPath;
}

using PathSizes = std::multiset<std::pair<std::string, uint64_t>>;

// The deleted files of `fls -r -d -p -l`. Files without a parent are under
// "$OrphanFiles", ours under "NoParentFolder". Left out: TSK's "OrphanFile-N"
// entries, MFT records without any name (16 to 23, reserved), and empty
// files (a filler that found no room): the scan reports neither, there is
// nothing in them to recover.
PathSizes FlsDeletedFiles(const std::string& name)
{
    const auto rows = manifest(name);
    PathSizes files;
    for (const std::string& line : readLines(kFixtureDir + "reference/" + name + ".fls-d-l.txt")) {
        const auto f = splitTabs(line);
        if (f.size() < 7 || f[0].rfind("-/r", 0) != 0)
            continue;
        std::string path = WholePath(f[1], rows);
        const uint64_t size = std::stoull(f[6]);
        if (path.rfind("$OrphanFiles/OrphanFile-", 0) == 0 || size == 0)
            continue;
        if (path.rfind("$OrphanFiles/", 0) == 0)
            path = "NoParentFolder/" + path.substr(13);
        files.emplace(path, size);
    }
    return files;
}

// Every folder of `fls -r -p`, with whether it is deleted.
std::map<std::string, bool> FlsFolders(const std::string& name)
{
    std::map<std::string, bool> folders;
    for (const std::string& line : readLines(kFixtureDir + "reference/" + name + ".fls.txt")) {
        const auto f = splitTabs(line);
        if (f.size() >= 2 && f[0].size() > 3 && f[0][2] == 'd')
            folders[f[1]] = f[0].find(" * ") != std::string::npos;
    }
    folders.erase("$OrphanFiles");
    return folders;
}

struct VolumeCase {
    const char* name;
    // 0: opened as an image device and scanned by the factory's scan object,
    // as the probe does; else a memory device with sectors of this size (a
    // volume of 4096-byte sectors, which an image device cannot be).
    uint32_t sectorSize;
};

void PrintTo(const VolumeCase& v, std::ostream* os)
{
    *os << v.name;
}

// One fixture scanned once for all the tests that look at it.
struct ScannedNtfs {
    ImageScan image;
    ScannedVolume memory;
    bool result = false;
    uint64_t unread = ~uint64_t(0);
    BFileManager* manager = nullptr;
    std::vector<FoundEntry> entries;
};

ScannedNtfs& Scanned(const VolumeCase& c)
{
    static std::map<std::string, std::unique_ptr<ScannedNtfs>> scanned;
    auto& slot = scanned[c.name];
    if (slot)
        return *slot;
    slot = std::make_unique<ScannedNtfs>();
    if (c.sectorSize == 0) {
        if (!slot->image.Open(unpackedFixture(kFixtureDir + c.name + ".img.gz")))
            return *slot;
        slot->result = slot->image.Scan(BST_Deleted);
        if (slot->image.Made())
            slot->unread = static_cast<BCNTFSDel*>(slot->image.ScanObject())->GetUnreadCount();
        slot->manager = slot->image.Manager();
    } else {
        slot->memory.device = fixtureVolume(c.name, c.sectorSize);
        if (!slot->memory.device)
            return *slot;
        slot->memory.Scan<BCNTFSDel>();
        slot->result = slot->memory.result;
        slot->unread = slot->memory.unread;
        slot->manager = slot->memory.manager.get();
    }
    slot->entries = listFound(*slot->manager);
    return *slot;
}

class NtfsFixtureScan : public testing::TestWithParam<VolumeCase> {
protected:
    void SetUp() override
    {
        ASSERT_NE(volume.manager, nullptr) << GetParam().name << " was not scanned";
        EXPECT_TRUE(volume.result);
        EXPECT_EQ(volume.unread, 0u);
    }
    ScannedNtfs& volume = Scanned(GetParam());
};

TEST_P(NtfsFixtureScan, ListsTheDeletedFilesFlsLists)
{
    PathSizes ours;
    for (const FoundEntry& e : volume.entries) {
        if (!e.directory) {
            EXPECT_TRUE(e.deleted) << e.path << ": a live file is reported";
            ours.emplace(e.path, e.size);
        }
    }
    const PathSizes fls = FlsDeletedFiles(GetParam().name);
    ASSERT_GT(fls.size(), 5u);
    PathSizes missing, extra;
    std::set_difference(fls.begin(), fls.end(), ours.begin(), ours.end(), std::inserter(missing, missing.end()));
    std::set_difference(ours.begin(), ours.end(), fls.begin(), fls.end(), std::inserter(extra, extra.end()));
    for (const auto& [path, size] : missing)
        ADD_FAILURE() << "fls lists " << path << " (" << size << " bytes), the scan does not";
    for (const auto& [path, size] : extra)
        ADD_FAILURE() << "the scan lists " << path << " (" << size << " bytes), fls does not";
}

TEST_P(NtfsFixtureScan, ListsEveryFolderFlsLists)
{
    std::map<std::string, bool> ours;
    for (const FoundEntry& e : volume.entries)
        if (e.directory && e.path != "NoParentFolder")
            ours[e.path] = e.deleted;
    EXPECT_EQ(ours, FlsFolders(GetParam().name));
    EXPECT_TRUE(ours.at("Deleted Folder"));
}

// Through the probe's own extraction: compressed, sparse, resident and
// fragmented files among them.
TEST_P(NtfsFixtureScan, DeletedFilesExtractByteExact)
{
    const std::string out = scratchDirectory(std::string("ntfs_extract_") + GetParam().name);
    std::map<std::string, FoundEntry> byPath;
    for (const FoundEntry& e : volume.entries)
        byPath.emplace(e.path, e);
    int checked = 0;
    for (const ManifestRow& row : manifest(GetParam().name)) {
        if (row.state != "deleted")
            continue;
        SCOPED_TRACE(row.path);
        auto it = byPath.find(row.path);
        ASSERT_NE(it, byPath.end()) << "not found";
        EXPECT_EQ(it->second.size, row.size);
        std::string error;
        const std::string target = out + "/" + storedPath(row.path);
        ASSERT_TRUE(extractFound(*volume.manager, it->second, target, error)) << error;
        const std::vector<uint8_t> bytes = readFileBytes(target);
        EXPECT_EQ(sha256Hex(bytes.data(), bytes.size()), row.sha256);
        ++checked;
    }
    EXPECT_GE(checked, 6);
}

// ------------------------------------------------------------------ faults

// The paths a scan listed.
std::set<std::string> Paths(ScannedVolume& scan)
{
    std::set<std::string> paths;
    for (const FoundEntry& e : listFound(*scan.manager))
        paths.insert(e.path);
    return paths;
}

// A scan of a copy of the fixture `name`, changed by `change`, on a device
// that `prepare` may spoil.
ScannedVolume ScanFixture(const std::string& name, const std::function<void(Bytes&)>& change = {},
                          const std::function<void(MemoryDevice&)>& prepare = {})
{
    Bytes bytes = fixtureBytes(name);
    if (change)
        change(bytes);
    return scanBytes<BCNTFSDel>(bytes, prepare);
}

// ntfs-4k: 4 KiB clusters, the MFT from cluster 4, its bitmap in cluster 2;
// records 80 to 83 are Music, Music/song.mp3, Music/deleted-song.mp3 and
// Music/voice memo.wav.
constexpr uint64_t kMft4k = 4 * 4096;

TEST(BCNTFSDel, UnreadableMftRecordsMakeTheScanIncomplete)
{
    ScannedVolume scan = ScanFixture("ntfs-4k", {}, [](MemoryDevice& d) {
        d.badRanges = {{kMft4k + 80 * 1024, kMft4k + 84 * 1024}};
    });
    EXPECT_FALSE(scan.result) << "a scan that could not read part of the MFT is not complete";
    EXPECT_EQ(scan.unread, 4u) << "only the records on unreadable sectors are lost";
    const auto paths = Paths(scan);
    EXPECT_FALSE(paths.count("Music/deleted-song.mp3"));
    // What lies before and after the bad sectors is still listed.
    EXPECT_TRUE(paths.count("照片/删除的照片.jpg"));
    EXPECT_TRUE(paths.count("Videos/deleted clip.mp4"));
    EXPECT_TRUE(paths.count("filler/fill-122.bin"));
    EXPECT_TRUE(paths.count("Deleted Folder/子文件夹/clip.mp4"));
}

TEST(BCNTFSDel, MftPastTheEndOfATruncatedImageIsCounted)
{
    // ntfs-512: the MFT's second extent (16 clusters of 512 bytes, records
    // 379 to 386) starts at cluster 5128; the image ends there.
    ScannedVolume scan = ScanFixture("ntfs-512", [](Bytes& b) { b.resize(5128 * 512); });
    EXPECT_FALSE(scan.result);
    EXPECT_EQ(scan.unread, 8u);
    EXPECT_TRUE(Paths(scan).count("Videos/deleted clip.mp4"));
}

TEST(BCNTFSDel, RecordWithTornSectorsIsSkipped)
{
    ScannedVolume scan = ScanFixture("ntfs-4k", [](Bytes& b) {
        ASSERT_EQ(MftRecordOffset(b, 82), kMft4k + 82 * 1024);
        b[kMft4k + 82 * 1024 + 1022] ^= 0xFF;  // the second sector's sequence number
    });
    EXPECT_TRUE(scan.result);
    const auto paths = Paths(scan);
    EXPECT_FALSE(paths.count("Music/deleted-song.mp3"));
    EXPECT_TRUE(paths.count("Videos/deleted clip.mp4"));
}

TEST(BCNTFSDel, UnreadableBitmapLeavesTheRecordFlagsToDecide)
{
    ScannedVolume reference = ScanFixture("ntfs-4k");
    ASSERT_TRUE(reference.result);
    ScannedVolume scan = ScanFixture("ntfs-4k", {}, [](MemoryDevice& d) { d.badRanges = {{2 * 4096, 3 * 4096}}; });
    EXPECT_TRUE(scan.result);
    EXPECT_EQ(Paths(scan), Paths(reference));
    EXPECT_FALSE(Paths(scan).count("README.TXT"));
}

TEST(BCNTFSDel, BitmapDecidesOverTheInUseFlag)
{
    // README.TXT (record 64) is in use by its flags; its bitmap bit is
    // cleared, as when the record was freed and not yet rewritten.
    ScannedVolume scan = ScanFixture("ntfs-4k", [](Bytes& b) {
        ASSERT_TRUE(b[2 * 4096 + 8] & 1);
        b[2 * 4096 + 8] &= 0xFE;
    });
    EXPECT_TRUE(scan.result);
    const auto entries = listFound(*scan.manager);
    auto readme = std::find_if(entries.begin(), entries.end(), [](const FoundEntry& e) { return e.path == "README.TXT"; });
    ASSERT_NE(readme, entries.end());
    EXPECT_EQ(readme->size, 3000u);
    EXPECT_FALSE(readme->deleted);
    EXPECT_EQ(readme->record->attributes, uint32_t(BFA_Live));
}

// Stops on its `stopAt`-th poll.
class StoppingCallback : public RecordingCallback {
public:
    explicit StoppingCallback(int stopAt) : stopAt(stopAt) {}
    bool IsStop() override { return ++polls >= stopAt; }
    int stopAt;
    int polls = 0;
};

TEST(BCNTFSDel, StopKeepsWhatWasFoundAndSendsTheLastProgress)
{
    auto device = fixtureVolume("ntfs-4k");
    ASSERT_TRUE(device);
    BFileManager manager(device.get());
    // Polled before the extent, before the chunk, and before records 0 and
    // 256 of the chunk: records from 256 on are not read.
    StoppingCallback stopping(4);
    auto* del = new BCNTFSDel(device.get(), &stopping, &manager);
    del->Scan();
    del->Release();
    std::set<std::string> paths;
    for (const FoundEntry& e : listFound(manager))
        paths.insert(e.path);
    EXPECT_TRUE(paths.count("notes.txt"));
    EXPECT_TRUE(paths.count("filler/fill-111.bin"));   // record 255
    EXPECT_FALSE(paths.count("filler/fill-114.bin"));  // record 258
    ASSERT_FALSE(stopping.progress.empty());
    const BCProgress last = stopping.progress.back();
    EXPECT_EQ(last.phase, uint32_t(BCPH_Scanning));
    EXPECT_EQ(last.done, last.total);
    EXPECT_EQ(last.total, 95u + 4 + 4);  // the MFT's runs (istat shows the last one cut to the data size)
}

TEST(BCNTFSDel, VolumesItCannotScanAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(MemoryDevice&)> spoil;
    } cases[] = {
        {"not NTFS", [](MemoryDevice& d) { std::fill_n(d.bytes.begin(), 512, 0); }},
        {"unreadable boot sector", [](MemoryDevice& d) { d.badRanges = {{0, 512}}; }},
        {"MFT record 0 unreadable", [](MemoryDevice& d) { d.badRanges = {{kMft4k, kMft4k + 1024}}; }},
        {"MFT record 0 torn", [](MemoryDevice& d) { d.bytes[kMft4k + 510] ^= 1; }},
        {"no MFT data in record 0", [](MemoryDevice& d) { std::fill_n(d.bytes.begin() + kMft4k + 56, 900, 0xFF); }},
        {"a record size NTFS does not have", [](MemoryDevice& d) { d.bytes[0x40] = 0x03; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScannedVolume scan = ScanFixture("ntfs-4k", {}, c.spoil);
        EXPECT_FALSE(scan.result);
        EXPECT_TRUE(scan.callback.files.empty());
    }
    auto device = fixtureVolume("ntfs-4k");
    RecordingCallback callback;
    auto* del = new BCNTFSDel(device.get(), &callback, nullptr);
    EXPECT_FALSE(del->Scan());
    EXPECT_EQ(del->GetFileManager(), nullptr);
    del->Release();
}

// Writes `runs` as the MFT's own data runs (record 0 and its fix-up).
void SetMftRuns(Bytes& image, uint64_t clusterSize, const std::vector<DataRun>& runs)
{
    const uint64_t at = BGetLE64(&image[48]) * clusterSize;
    Bytes record(image.begin() + long(at), image.begin() + long(at + 1024));
    ASSERT_TRUE(BCCNTFS::ChangeUpdateArray(reinterpret_cast<BCMFTHead*>(record.data()), 1024));
    for (uint32_t a = BGetLE16(&record[20]); BGetLE32(&record[a]) != 0xFFFFFFFF; a += BGetLE32(&record[a + 4])) {
        if (BGetLE32(&record[a]) != 0x80)
            continue;
        const Bytes encoded = EncodeRuns(runs);
        const uint32_t runsAt = a + BGetLE16(&record[a + 32]), end = a + BGetLE32(&record[a + 4]);
        ASSERT_LE(runsAt + encoded.size(), end) << "no room for the runs";
        std::fill(record.begin() + runsAt, record.begin() + end, 0);
        std::copy(encoded.begin(), encoded.end(), record.begin() + runsAt);
        break;
    }
    ProtectRecord(record, 1024, BGetLE16(&image[at + 510]));
    std::copy(record.begin(), record.end(), image.begin() + long(at));
}

// With 512-byte clusters a record takes two: an extent of an odd number of
// clusters ends in the middle of a record, which the next extent completes.
TEST(BCNTFSDel, RecordsStraddlingTwoExtentsAreRead)
{
    ScannedVolume reference = ScanFixture("ntfs-512");
    ASSERT_TRUE(reference.result);
    const auto split = [](Bytes& b) { SetMftRuns(b, 512, {{32, 3}, {35, 755}, {5128, 16}, {1157, 16}, {3221, 28}}); };
    ScannedVolume scan = ScanFixture("ntfs-512", split);
    EXPECT_TRUE(scan.result);
    EXPECT_EQ(Paths(scan), Paths(reference));

    // The same records read through the retries after a failed chunk, with
    // an unreadable record in the middle: only that one is lost.
    ScannedVolume failing = ScanFixture("ntfs-512", split, [](MemoryDevice& d) {
        d.badRanges = {{32 * 512 + 82 * 1024 + 512, 32 * 512 + 82 * 1024 + 1024}};
    });
    EXPECT_FALSE(failing.result);
    EXPECT_EQ(failing.unread, 1u);
    auto expected = Paths(reference);
    expected.erase("Music/deleted-song.mp3");
    EXPECT_EQ(Paths(failing), expected);
}

// A deleted file whose folder's record is gone is listed under the orphan
// folder. (fls still names such a folder from its parent's index entries and
// lists the files beneath it; the scan knows folders only by their records.)
TEST(BCNTFSDel, FilesWhoseFolderIsGoneAreOrphans)
{
    // Record 128 is "Deleted Folder/子文件夹", holding clip.mp4 and NOTE.TXT.
    const auto lose = [](Bytes& b) { std::memcpy(&b[MftRecordOffset(b, 128)], "BAAD", 4); };
    ScannedVolume scan = ScanFixture("ntfs-4k", lose);
    EXPECT_TRUE(scan.result);
    const auto paths = Paths(scan);
    EXPECT_FALSE(paths.count("Deleted Folder/子文件夹"));
    EXPECT_TRUE(paths.count("NoParentFolder/clip.mp4"));
    EXPECT_TRUE(paths.count("NoParentFolder/NOTE.TXT"));
    EXPECT_TRUE(paths.count("Deleted Folder/photo.jpg"));
}

// A damaged run list that claims an MFT far larger than the device: what is
// on the device is read, the rest counted at once, nothing reserved for it.
TEST(BCNTFSDel, MftRunsPastTheDeviceAreCountedNotWalked)
{
    ScannedVolume scan = ScanFixture("ntfs-4k", [](Bytes& b) { SetMftRuns(b, 4096, {{4, 95}, {208, uint64_t(1) << 60}}); });
    EXPECT_FALSE(scan.result);
    EXPECT_GT(scan.unread, uint64_t(1) << 40);
    EXPECT_TRUE(Paths(scan).count("Videos/deleted clip.mp4"));
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsFixtureScan,
                         testing::Values(VolumeCase{"ntfs-512", 0}, VolumeCase{"ntfs-4k", 0},
                                         VolumeCase{"ntfs-4kn", 4096}),
                         [](const testing::TestParamInfo<VolumeCase>& info) {
                             return testIdentifier(info.param.name);
                         });

} // namespace
