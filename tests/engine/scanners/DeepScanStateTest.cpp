// A structures-only deep scan of healthy volumes marks files live or deleted
// as their own entries say: on the FAT32, exFAT and NTFS fixtures every file
// that both the scan and fls -r -p (deleted marked '*') list has the state fls
// gives it.

#include "FixtureScan.h"

#include "tests/support/ImageScan.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace testsupport;

namespace {

// path -> the states fls lists files at that path with (true = deleted).
std::map<std::string, std::set<bool>> FlsFileStates(const std::string& fixture)
{
    std::map<std::string, std::set<bool>> out;
    for (const std::string& line : readLines(kFixtureDir + "reference/" + fixture + ".fls.txt")) {
        const auto fields = splitTabs(line);
        if (fields.size() != 2 || line.find("/r ") != 1 || fields[1].rfind("$OrphanFiles", 0) == 0)
            continue;
        out[lowered(fields[1])].insert(fields[0].find(" * ") != std::string::npos);
    }
    return out;
}

class DeepScanState : public testing::TestWithParam<const char*> {};

TEST_P(DeepScanState, FilesAreLiveOrDeletedAsFlsSays)
{
    const std::string fixture = GetParam();
    ImageScan scan;
    ASSERT_TRUE(scan.Open(unpackedFixture(kFixtureDir + fixture + ".img.gz")));
    EXPECT_TRUE(scan.Scan(BST_DeepStructure));
    ASSERT_TRUE(scan.Made());
    const auto fls = FlsFileStates(fixture);

    int live = 0, deleted = 0;
    for (const FoundEntry& e : scan.Listing()) {
        if (e.directory)
            continue;
        // Below the volume's own folder.
        const size_t slash = e.path.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = e.path.substr(slash + 1);
        auto hit = fls.find(lowered(path));
        if (hit == fls.end()) {
            // An erased 8.3 name: fls shows '_' where the scan shows 'D'.
            for (auto it = fls.begin(); it != fls.end() && hit == fls.end(); ++it)
                if (samePath(it->first, path))
                    hit = it;
        }
        if (hit == fls.end())
            continue;
        SCOPED_TRACE(path);
        EXPECT_TRUE(hit->second.count(e.deleted)) << "fls lists it " << (e.deleted ? "live" : "deleted");
        ++(e.deleted ? deleted : live);
    }
    EXPECT_GT(live, 20);
    EXPECT_GT(deleted, 10);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DeepScanState, testing::Values("fat32", "exfat", "ntfs-512"), [](const auto& info) {
    std::string name = info.param;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
});

} // namespace
