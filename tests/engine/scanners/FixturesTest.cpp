// The committed file-system fixtures unpack whole and hold the volume their references describe, so that a
// broken archive or a fixture remade without its references fails here rather than deep in a scanner test.

#include "engine/BCSmallFunction.h"
#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kDir = "tests/engine/scanners/fixtures/";

enum class Family { NTFS, FAT16, FAT32, ExFAT };

struct FixtureCase {
    const char* name;
    Family family;
    uint64_t imageSize;
    uint32_t clusterSize;
    size_t signatureAt; // the file-system name in the boot sector
    const char* signature;
    int recoverableDeleted = 11; // at least this many deleted files whose data TSK reads back whole
};

const FixtureCase kFixtures[] = {
    {"ntfs-512", Family::NTFS, 20u << 20, 512, 3, "NTFS    "},
    {"ntfs-4k", Family::NTFS, 20u << 20, 4096, 3, "NTFS    "},
    {"ntfs-4kn", Family::NTFS, 16u << 20, 4096, 3, "NTFS    ", 6},
    {"fat16", Family::FAT16, 16u << 20, 2048, 54, "FAT16   "},
    {"fat32", Family::FAT32, 40u << 20, 512, 82, "FAT32   "},
    {"exfat", Family::ExFAT, 16u << 20, 4096, 3, "EXFAT   "},
};

void PrintTo(const FixtureCase& f, std::ostream* os)
{
    *os << f.name;
}

std::array<uint8_t, 512> BootSector(const std::string& path)
{
    std::array<uint8_t, 512> sector{};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(sector.data()), sector.size());
    return sector;
}

bool HasText(const std::array<uint8_t, 512>& sector, size_t at, const std::string& text)
{
    return std::string(reinterpret_cast<const char*>(sector.data()) + at, text.size()) == text;
}

// Cluster size as each family codes it in its boot sector.
uint64_t ClusterSize(const std::array<uint8_t, 512>& s, Family family)
{
    const uint64_t sector = BGetLE16(&s[11]);
    switch (family) {
    case Family::NTFS:
        return s[13] <= 0x80 ? sector * s[13] : uint64_t(1) << (256 - s[13]);
    case Family::FAT16:
    case Family::FAT32:
        return sector * s[13];
    case Family::ExFAT:
        return s[108] + s[109] < 32 ? uint64_t(1) << (s[108] + s[109]) : 0;
    }
    return 0;
}

// The "Cluster Size: N" line of the fsstat output recorded with the fixture.
uint64_t RecordedClusterSize(const std::string& name)
{
    const std::string key = "Cluster Size: ";
    for (const std::string& line : testsupport::readLines(kDir + "reference/" + name + ".fsstat.txt"))
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(key.size()));
    return 0;
}

class Fixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(Fixtures, UnpacksToTheRecordedVolume)
{
    const FixtureCase& f = GetParam();
    const std::string image = testsupport::unpackedFixture(kDir + f.name + ".img.gz");
    ASSERT_FALSE(image.empty()) << f.name << ".img.gz does not unpack";
    EXPECT_EQ(std::filesystem::file_size(image), f.imageSize);

    const auto boot = BootSector(image);
    EXPECT_EQ(BGetLE16(&boot[510]), 0xAA55);
    EXPECT_TRUE(HasText(boot, f.signatureAt, f.signature));
    EXPECT_EQ(ClusterSize(boot, f.family), f.clusterSize);
    EXPECT_EQ(RecordedClusterSize(f.name), f.clusterSize);
}

TEST_P(Fixtures, ManifestRowsAreComplete)
{
    const FixtureCase& f = GetParam();
    const auto lines = testsupport::readLines(kDir + "reference/" + f.name + ".manifest.tsv");
    ASSERT_GT(lines.size(), 1u);
    int recoverableDeleted = 0;
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto fields = testsupport::splitTabs(line); // path size sha256 state tags tsk_addr tsk_path tsk_icat
        ASSERT_EQ(fields.size(), 8u) << line;
        EXPECT_EQ(fields[1].find_first_not_of("0123456789"), std::string::npos) << line;
        EXPECT_EQ(fields[2].size(), 64u) << line;
        EXPECT_TRUE(fields[3] == "live" || fields[3] == "deleted" || fields[3] == "overwritten") << line;
        if (fields[3] == "deleted" && fields[7] == "same")
            ++recoverableDeleted;
    }
    EXPECT_GE(recoverableDeleted, f.recoverableDeleted);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Fixtures, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<FixtureCase>& info) {
                             return testsupport::testIdentifier(info.param.name);
                         });

} // namespace
