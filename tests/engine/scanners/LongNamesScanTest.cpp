// Long names on a real FAT32 volume whose long-name sets were damaged after
// mtools wrote them (fat32-longnames, see make-fat-longnames.sh): the
// deleted-file scan and the structures-only deep scan give each photo the
// name recorded in reference/fat32-longnames.expected.tsv (its long name when
// the set is whole, its 8.3 name when a piece is missing, out of order or
// another checksum's) and read it back byte for byte.

#include "FixtureScan.h"

#include "tests/support/ImageScan.h"
#include "tests/support/Sha256.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

struct Expected {
    std::string folder, name;
    uint64_t size;
    std::string sha256;
    bool deleted;
};

std::vector<Expected> ExpectedNames()
{
    std::vector<Expected> out;
    for (const std::string& line : readLines(kFixtureDir + "reference/fat32-longnames.expected.tsv")) {
        const auto f = splitTabs(line);
        if (line.empty() || line[0] == '#' || f.size() < 5)
            continue;
        out.push_back({f[0].substr(0, f[0].find('/')), f[4], std::stoull(f[1]), f[2], f[3] == "deleted"});
    }
    return out;
}

// A found path ends in folder/name; an erased 8.3 name shows 'D' for its
// first byte.
bool EndsWith(const std::string& path, const Expected& e, bool anyFolder)
{
    const auto parts = splitAt(path, '/');
    if (parts.size() < 2 || (!anyFolder && parts[parts.size() - 2] != e.folder))
        return false;
    const std::string& name = parts.back();
    if (name == e.name)
        return true;
    return e.deleted && e.name.find('~') != std::string::npos && !name.empty() && name.substr(1) == e.name.substr(1);
}

class LongNamesScan : public testing::TestWithParam<BScanType> {};

TEST_P(LongNamesScan, BrokenSetsGiveTheShortNameAndWholeOnesTheLongName)
{
    ImageScan scan;
    ASSERT_TRUE(scan.Open(unpackedFixture(kFixtureDir + "fat32-longnames.img.gz")));
    ASSERT_EQ(scan.Device()->GetFileSystemType(), BFS_FAT32);
    scan.Scan(GetParam());
    ASSERT_TRUE(scan.Made());
    const std::vector<FoundEntry> found = scan.Listing();

    const std::vector<Expected> expected = ExpectedNames();
    ASSERT_EQ(expected.size(), 8u);
    // "photos" continues in a second cluster after "deleted" starts: the
    // deep scan reads it along the folder's chain, so every photo is found
    // in its own folder, and the set split between the two clusters is
    // joined before it is judged.
    int checked = 0, astray = 0;
    for (const Expected& e : expected) {
        // The deleted-file scan lists deleted files only.
        if (GetParam() == BST_Deleted && !e.deleted)
            continue;
        SCOPED_TRACE(e.folder + "/" + e.name);
        const FoundEntry* hit = nullptr;
        for (const FoundEntry& f : found)
            if (!f.directory && EndsWith(f.path, e, false))
                hit = &f;
        for (const FoundEntry& f : found)
            if (!hit && !f.directory && EndsWith(f.path, e, true) && f.size == e.size) {
                hit = &f;
                ++astray;
            }
        if (!hit) {
            ADD_FAILURE() << "not found";
            continue;
        }
        EXPECT_EQ(hit->deleted, e.deleted);
        EXPECT_EQ(hit->size, e.size);
        const auto bytes = readWhole(*hit->record->owner, hit->record, scan.Device()->GetClusterSize());
        EXPECT_EQ(sha256Hex(bytes.data(), bytes.size()), e.sha256);
        ++checked;
    }
    EXPECT_GE(checked, 3);
    EXPECT_EQ(astray, 0);
}

INSTANTIATE_TEST_SUITE_P(Scans, LongNamesScan, testing::Values(BST_Deleted, BST_DeepStructure),
                         [](const auto& info) { return info.param == BST_Deleted ? "deleted" : "deep"; });

} // namespace
