// The deleted-file scan of NTFS volumes made by mkntfs and ntfs-3g, compared
// with what The Sleuth Kit recorded from the same images, and its behaviour
// on damaged and unreadable MFTs.

#include "MftRecords.h"
#include "NtfsVolume.h"

#include "tests/support/Sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>

using namespace testsupport;

namespace {

struct VolumeCase {
    const char* name;
    uint32_t sectorSize;  // of the device the image is opened as
};

void PrintTo(const VolumeCase& v, std::ostream* os)
{
    *os << v.name << "/" << v.sectorSize;
}

struct ManifestRow {
    std::string path;
    uint64_t size;
    std::string sha256;
    std::string state;
    std::string tskPath;
};

std::vector<ManifestRow> Manifest(const std::string& name)
{
    std::vector<ManifestRow> rows;
    for (const std::string& line : readLines(kNtfsFixtureDir + "reference/" + name + ".manifest.tsv")) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto f = splitTabs(line);
        rows.push_back({f[0], std::stoull(f[1]), f[2], f[3], f[6]});
    }
    return rows;
}

// fls prints names cut at 256 bytes of UTF-8; the manifest knows them whole.
std::string WholePath(const std::string& flsPath, const std::vector<ManifestRow>& manifest)
{
    const std::string cut = "[cut]";
    for (const ManifestRow& row : manifest) {
        if (row.tskPath.size() > cut.size() && row.tskPath.compare(row.tskPath.size() - cut.size(), cut.size(), cut) == 0) {
            const std::string prefix = row.tskPath.substr(0, row.tskPath.size() - cut.size());
            if (flsPath.compare(0, prefix.size(), prefix) == 0)
                return row.path;
        }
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
    const auto manifest = Manifest(name);
    PathSizes files;
    for (const std::string& line : readLines(kNtfsFixtureDir + "reference/" + name + ".fls-d-l.txt")) {
        const auto f = splitTabs(line);
        if (f.size() < 7 || f[0].rfind("-/r", 0) != 0)
            continue;
        std::string path = WholePath(f[1], manifest);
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
    for (const std::string& line : readLines(kNtfsFixtureDir + "reference/" + name + ".fls.txt")) {
        const auto f = splitTabs(line);
        if (f.size() >= 2 && f[0].size() > 3 && f[0][2] == 'd')
            folders[f[1]] = f[0].find(" * ") != std::string::npos;
    }
    return folders;
}

class NtfsFixtureScan : public testing::TestWithParam<VolumeCase> {
protected:
    void SetUp() override
    {
        scan = std::make_unique<NtfsScan>(fixtureImage(GetParam().name), GetParam().sectorSize);
        ASSERT_FALSE(scan->device.bytes.empty());
        ASSERT_TRUE(scan->Run());
        EXPECT_EQ(scan->unreadable, 0u);
    }
    std::unique_ptr<NtfsScan> scan;
};

TEST_P(NtfsFixtureScan, ListsTheDeletedFilesFlsLists)
{
    PathSizes ours;
    for (const FoundEntry& e : scan->Found()) {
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
    for (const FoundEntry& e : scan->Found())
        if (e.directory && e.path != "NoParentFolder")
            ours[e.path] = e.deleted;
    auto fls = FlsFolders(GetParam().name);
    fls.erase("$OrphanFiles");
    EXPECT_EQ(ours, fls);
    EXPECT_TRUE(ours.at("Deleted Folder"));
}

TEST_P(NtfsFixtureScan, DeletedFilesExtractByteExact)
{
    const std::string out = scratchDirectory(std::string("ntfs_extract_") + GetParam().name + "_" +
                                             std::to_string(GetParam().sectorSize));
    std::map<std::string, FoundEntry> byPath;
    for (const FoundEntry& e : scan->Found())
        byPath.emplace(e.path, e);
    int checked = 0;
    for (const ManifestRow& row : Manifest(GetParam().name)) {
        if (row.state != "deleted")
            continue;
        SCOPED_TRACE(row.path);
        auto it = byPath.find(row.path);
        ASSERT_NE(it, byPath.end()) << "not found";
        EXPECT_EQ(it->second.size, row.size);
        std::string error;
        const std::string target = out + "/" + storedPath(row.path);
        ASSERT_TRUE(extractFound(scan->manager, it->second, target, error)) << error;
        const std::vector<uint8_t> bytes = readFileBytes(target);
        EXPECT_EQ(sha256Hex(bytes.data(), bytes.size()), row.sha256);
        ++checked;
    }
    EXPECT_GE(checked, 6);
}

// ------------------------------------------------------------------ faults

// The paths a scan listed.
std::set<std::string> Paths(NtfsScan& scan)
{
    std::set<std::string> paths;
    for (const FoundEntry& e : scan.Found())
        paths.insert(e.path);
    return paths;
}

// ntfs-4k: 4 KiB clusters, the MFT from cluster 4, its bitmap in cluster 2;
// records 80 to 83 are Music, Music/song.mp3, Music/deleted-song.mp3 and
// Music/voice memo.wav.
constexpr uint64_t kMft4k = 4 * 4096;

TEST(BCNTFSDel, UnreadableMftRecordsMakeTheScanIncomplete)
{
    NtfsScan scan(fixtureImage("ntfs-4k"));
    scan.device.badRanges = {{kMft4k + 80 * 1024, kMft4k + 84 * 1024}};
    EXPECT_FALSE(scan.Run()) << "a scan that could not read part of the MFT is not complete";
    EXPECT_EQ(scan.unreadable, 4u) << "only the records on unreadable sectors are lost";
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
    std::vector<uint8_t> image = fixtureImage("ntfs-512");
    ASSERT_GT(image.size(), 5128u * 512);
    const std::vector<uint8_t> whole = image;
    image.resize(5128 * 512);
    NtfsScan scan(image);
    EXPECT_FALSE(scan.Run());
    EXPECT_EQ(scan.unreadable, 8u);
    EXPECT_TRUE(Paths(scan).count("Videos/deleted clip.mp4"));

    NtfsScan complete(whole);
    EXPECT_TRUE(complete.Run());
    EXPECT_EQ(complete.unreadable, 0u);
}

TEST(BCNTFSDel, RecordWithTornSectorsIsSkipped)
{
    std::vector<uint8_t> image = fixtureImage("ntfs-4k");
    const uint64_t record = MftRecordOffset(image, 82);
    ASSERT_EQ(record, kMft4k + 82 * 1024);
    image[record + 1022] ^= 0xFF;  // the second sector's sequence number
    NtfsScan scan(image);
    EXPECT_TRUE(scan.Run());
    const auto paths = Paths(scan);
    EXPECT_FALSE(paths.count("Music/deleted-song.mp3"));
    EXPECT_TRUE(paths.count("Videos/deleted clip.mp4"));
}

TEST(BCNTFSDel, UnreadableBitmapLeavesTheRecordFlagsToDecide)
{
    NtfsScan reference(fixtureImage("ntfs-4k"));
    ASSERT_TRUE(reference.Run());
    NtfsScan scan(fixtureImage("ntfs-4k"));
    scan.device.badRanges = {{2 * 4096, 3 * 4096}};
    EXPECT_TRUE(scan.Run());
    EXPECT_EQ(Paths(scan), Paths(reference));
    EXPECT_FALSE(Paths(scan).count("README.TXT"));
}

TEST(BCNTFSDel, BitmapDecidesOverTheInUseFlag)
{
    // README.TXT (record 64) is in use by its flags; its bitmap bit is
    // cleared, as when the record was freed and not yet rewritten.
    std::vector<uint8_t> image = fixtureImage("ntfs-4k");
    ASSERT_TRUE(image[2 * 4096 + 8] & 1);
    image[2 * 4096 + 8] &= 0xFE;
    NtfsScan scan(image);
    EXPECT_TRUE(scan.Run());
    const FoundEntry* readme = scan.Find("README.TXT");
    ASSERT_NE(readme, nullptr);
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
    NtfsScan scan(fixtureImage("ntfs-4k"));
    // Polled before the extent, before the chunk, and before records 0 and
    // 256 of the chunk: records from 256 on are not read.
    StoppingCallback stopping(4);
    auto* del = new BCNTFSDel(&scan.device, &stopping, &scan.manager);
    del->Scan();
    del->Release();
    const auto paths = Paths(scan);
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
        std::function<void(NtfsScan&)> spoil;
    } cases[] = {
        {"not NTFS", [](NtfsScan& s) { std::fill_n(s.device.bytes.begin(), 512, 0); }},
        {"unreadable boot sector", [](NtfsScan& s) { s.device.badRanges = {{0, 512}}; }},
        {"MFT record 0 unreadable", [](NtfsScan& s) { s.device.badRanges = {{kMft4k, kMft4k + 1024}}; }},
        {"MFT record 0 torn", [](NtfsScan& s) { s.device.bytes[kMft4k + 510] ^= 1; }},
        {"no MFT data in record 0", [](NtfsScan& s) { std::fill_n(s.device.bytes.begin() + kMft4k + 56, 900, 0xFF); }},
        {"a record size NTFS does not have", [](NtfsScan& s) { s.device.bytes[0x40] = 0x03; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NtfsScan scan(fixtureImage("ntfs-4k"));
        c.spoil(scan);
        EXPECT_FALSE(scan.Run());
        EXPECT_TRUE(scan.callback.files.empty());
    }
    NtfsScan scan(fixtureImage("ntfs-4k"));
    auto* del = new BCNTFSDel(&scan.device, &scan.callback, nullptr);
    EXPECT_FALSE(del->Scan());
    EXPECT_EQ(del->GetFileManager(), nullptr);
    del->Release();
}

// Writes `runs` as the MFT's own data runs (record 0 and its fix-up).
void SetMftRuns(std::vector<uint8_t>& image, uint64_t clusterSize, const std::vector<DataRun>& runs)
{
    const uint64_t at = BGetLE64(&image[48]) * clusterSize;
    RecordBytes record(image.begin() + long(at), image.begin() + long(at + 1024));
    ASSERT_TRUE(BCCNTFS::ChangeUpdateArray(reinterpret_cast<BCMFTHead*>(record.data()), 1024));
    for (uint32_t a = BGetLE16(&record[20]); BGetLE32(&record[a]) != 0xFFFFFFFF; a += BGetLE32(&record[a + 4])) {
        if (BGetLE32(&record[a]) != 0x80)
            continue;
        const RecordBytes encoded = EncodeRuns(runs);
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
    NtfsScan reference(fixtureImage("ntfs-512"));
    ASSERT_TRUE(reference.Run());
    std::vector<uint8_t> image = fixtureImage("ntfs-512");
    SetMftRuns(image, 512, {{32, 3}, {35, 755}, {5128, 16}, {1157, 16}, {3221, 28}});
    NtfsScan split(image);
    EXPECT_TRUE(split.Run());
    EXPECT_EQ(Paths(split), Paths(reference));

    // The same records read through the retries after a failed chunk, with
    // an unreadable record in the middle: only that one is lost.
    NtfsScan failing(image);
    failing.device.badRanges = {{32 * 512 + 82 * 1024 + 512, 32 * 512 + 82 * 1024 + 1024}};
    EXPECT_FALSE(failing.Run());
    EXPECT_EQ(failing.unreadable, 1u);
    auto expected = Paths(reference);
    expected.erase("Music/deleted-song.mp3");
    EXPECT_EQ(Paths(failing), expected);
}

// A damaged run list that claims an MFT far larger than the device: what is
// on the device is read, the rest counted at once, nothing reserved for it.
TEST(BCNTFSDel, MftRunsPastTheDeviceAreCountedNotWalked)
{
    std::vector<uint8_t> image = fixtureImage("ntfs-4k");
    SetMftRuns(image, 4096, {{4, 95}, {208, uint64_t(1) << 60}});
    NtfsScan scan(image);
    EXPECT_FALSE(scan.Run());
    EXPECT_GT(scan.unreadable, uint64_t(1) << 40);
    EXPECT_TRUE(Paths(scan).count("Videos/deleted clip.mp4"));
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsFixtureScan,
                         testing::Values(VolumeCase{"ntfs-512", 512}, VolumeCase{"ntfs-4k", 512},
                                         VolumeCase{"ntfs-4kn", 4096}),
                         [](const testing::TestParamInfo<VolumeCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name + "_sector" + std::to_string(info.param.sectorSize);
                         });

} // namespace
