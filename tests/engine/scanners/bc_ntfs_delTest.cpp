// The deleted-file scan of NTFS volumes made by mkntfs and ntfs-3g, compared
// with what The Sleuth Kit recorded from the same images, and its behaviour
// on damaged and unreadable MFTs.

#include "MftRecords.h"
#include "NtfsVolume.h"

#include "tests/support/Sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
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
        EXPECT_EQ(sha256Hex(readFileBytes(target)), row.sha256);
        ++checked;
    }
    EXPECT_GE(checked, 6);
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
