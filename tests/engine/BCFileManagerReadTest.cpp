#include "engine/BCFileManager.h"

#include "tests/fuzz/ReadFileHarness.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/Lznt1Writer.h"
#include "tests/support/MemoryDevice.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

namespace {

using namespace testsupport;

constexpr uint64_t Cluster = 4096;

// The byte a test device holds at a device position: differs from cluster to
// cluster and within one, so that a read from the wrong place shows.
uint8_t At(uint64_t position)
{
    return uint8_t((position >> 12) * 31 + position * 7 + (position >> 32));
}

std::vector<uint8_t> Expected(uint64_t position, size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = At(position + i);
    return bytes;
}

struct RecordDeleter {
    void operator()(BFileInfor* r) const { BFileInfor::FreeFileInfor(r); }
};
using Record = std::unique_ptr<BFileInfor, RecordDeleter>;

Record FileOf(BCRunList* runs, uint64_t size, uint32_t attributes = BFA_File)
{
    Record r(BFileInfor::MakeFileInfor());
    r->attributes = attributes;
    r->size = size;
    r->runList = runs;
    return r;
}

class ReadFileTest : public ::testing::Test {
protected:
    // A device of `clusters` clusters starting at device position `origin`.
    void Fill(uint64_t origin, uint64_t clusters)
    {
        device.origin = origin;
        device.bytes.resize(clusters * Cluster);
        for (size_t i = 0; i < device.bytes.size(); ++i)
            device.bytes[i] = At(origin + i);
    }
    void SetUp() override
    {
        device.fileSystem = BFS_NTFS;
        Fill(0, 600);
    }
    bool Read(const Record& r, uint64_t offset, std::vector<uint8_t>& buffer)
    {
        return fm.ReadFile(r.get(), offset, buffer.data(), uint32_t(buffer.size()));
    }

    MemoryDevice device;
    BFileManager fm{&device};
};

TEST_F(ReadFileTest, ExtentsAreReadInFileOrder)
{
    auto r = FileOf(Extents({{100, 10}, {500, 10}}), 20 * Cluster);
    std::vector<uint8_t> buffer(65536);
    device.logReads = true;
    ASSERT_TRUE(Read(r, 8192, buffer));
    auto expected = Expected(102 * Cluster, 32768);
    auto second = Expected(500 * Cluster, 32768);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(device.reads, (std::vector<std::pair<uint64_t, uint32_t>>{{102 * Cluster, 32768}, {500 * Cluster, 32768}}));
}

TEST_F(ReadFileTest, BadArgumentsAndReadsPastTheEnd)
{
    auto r = FileOf(Extents({{100, 2}}), 2 * Cluster);
    std::vector<uint8_t> buffer(Cluster, 0xEE);
    EXPECT_FALSE(fm.ReadFile(r.get(), 100, buffer.data(), 4096));
    EXPECT_FALSE(fm.ReadFile(r.get(), 0, buffer.data(), 4000));
    EXPECT_FALSE(fm.ReadFile(r.get(), 0, nullptr, 4096));
    // Past the last extent and past the file's size: nothing to serve.
    EXPECT_TRUE(Read(r, 4 * Cluster, buffer));
    EXPECT_EQ(buffer, std::vector<uint8_t>(Cluster, 0xEE));
    auto none = FileOf(nullptr, 10);
    EXPECT_FALSE(Read(none, 0, buffer));
    device.clusterSize = 0;
    EXPECT_FALSE(Read(r, 0, buffer));
}

TEST_F(ReadFileTest, RunListShorterThanTheFileFails)
{
    auto r = FileOf(Extents({{100, 8}, {200, 2}}), 12 * Cluster);
    std::vector<uint8_t> whole(12 * Cluster);
    EXPECT_FALSE(Read(r, 0, whole)) << "two clusters of the file have no data: not padded";
    EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.begin() + 4096), Expected(100 * Cluster, 4096));
    std::vector<uint8_t> tail(2 * Cluster);
    EXPECT_FALSE(Read(r, 10 * Cluster, tail));
    std::vector<uint8_t> head(10 * Cluster);
    EXPECT_TRUE(Read(r, 0, head));
    // The last cluster holds the end of the file: reading it whole is fine.
    r->size = 10 * Cluster - 100;
    EXPECT_TRUE(Read(r, 0, whole));
}

TEST_F(ReadFileTest, ResidentDataHonoursTheOffset)
{
    std::string content(300, ' ');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char('A' + i % 26);
    auto r = FileOf(Resident(content), 300);
    std::vector<uint8_t> buffer(4096, 0xEE);
    ASSERT_TRUE(Read(r, 0, buffer));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 300), content);
    EXPECT_EQ(buffer[300], 0xEE);

    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_TRUE(Read(r, 100, buffer));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 200), content.substr(100));
    EXPECT_EQ(buffer[200], 0xEE);

    std::vector<uint8_t> small(50);
    ASSERT_TRUE(Read(r, 250, small));
    EXPECT_EQ(std::string(small.begin(), small.end()), content.substr(250));
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_TRUE(Read(r, 4096, buffer));
    EXPECT_EQ(buffer[0], 0xEE);

    r->size = 400;  // the record holds less than the file
    EXPECT_FALSE(Read(r, 0, buffer));
}

TEST_F(ReadFileTest, SparseRunsReadAsZerosOnNtfsOnly)
{
    auto r = FileOf(Extents({{0, 2}, {100, 1}}), 3 * Cluster, BFA_File | BFA_Sparse);
    std::vector<uint8_t> buffer(3 * Cluster);
    device.logReads = true;
    ASSERT_TRUE(Read(r, 0, buffer));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8192), std::vector<uint8_t>(8192, 0));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 8192, buffer.end()), Expected(100 * Cluster, 4096));
    EXPECT_EQ(device.reads.size(), 1u) << "the boot sector is never read as file data";

    // Elsewhere cluster 0 is a cluster like any other (a carved file at the
    // start of a device).
    device.fileSystem = BFS_FAT32;
    ASSERT_TRUE(Read(r, 0, buffer));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8192), Expected(0, 8192));
}

TEST_F(ReadFileTest, FailedDeviceReadFails)
{
    auto r = FileOf(Extents({{100, 4}}), 4 * Cluster);
    device.badRanges.push_back({102 * Cluster, 103 * Cluster});
    std::vector<uint8_t> buffer(4 * Cluster);
    EXPECT_FALSE(Read(r, 0, buffer));
    std::vector<uint8_t> head(2 * Cluster);
    EXPECT_TRUE(Read(r, 0, head));
}

// A run past the end of the device is missing data, not the zeros a bounded
// read would give there.
TEST_F(ReadFileTest, RunPastTheDeviceEndFails)
{
    Fill(0, 600);
    auto r = FileOf(Extents({{590, 20}}), 20 * Cluster);
    std::vector<uint8_t> buffer(20 * Cluster);
    EXPECT_FALSE(Read(r, 0, buffer));
    auto inside = FileOf(Extents({{580, 20}}), 20 * Cluster);
    ASSERT_TRUE(Read(inside, 0, buffer));
    EXPECT_EQ(buffer, Expected(580 * Cluster, buffer.size()));
}

TEST_F(ReadFileTest, RunArithmeticIsSixtyFourBit)
{
    device.declaredSize = 1ULL << 50;
    // A run of exactly 4 GiB: a 32-bit product would make it empty.
    auto big = FileOf(Extents({{10, 1ULL << 20}, {50, 1}}), (1ULL << 32) + Cluster);
    std::vector<uint8_t> buffer(Cluster);
    ASSERT_TRUE(Read(big, 1ULL << 32, buffer));
    EXPECT_EQ(buffer, Expected(50 * Cluster, Cluster));

    // Clusters and offsets past 2^32.
    const uint64_t far = 1ULL << 32;  // cluster number; byte position 2^44
    Fill(far * Cluster, 8);
    auto r = FileOf(Extents({{far, 8}}), 8 * Cluster);
    std::vector<uint8_t> two(2 * Cluster);
    ASSERT_TRUE(Read(r, 4 * Cluster, two));
    EXPECT_EQ(two, Expected((far + 4) * Cluster, two.size()));
    // A start cluster whose byte position passes 2^64 is no data, not a
    // wrapped-around position.
    auto wrapped = FileOf(Extents({{1ULL << 62, 1}}), Cluster);
    device.logReads = true;
    EXPECT_FALSE(Read(wrapped, 0, buffer));
    EXPECT_TRUE(device.reads.empty());
}

// ---------------------------------------------------------------- compression units

constexpr uint64_t UnitClusters = 16;

enum class Unit { Sparse, Raw, Packed };

// Lays a compressed file out on the device: each unit's stored clusters in the
// pieces `split` gives (cluster counts, placed apart from each other), then
// the unit's sparse rest.
struct CompressedLayout {
    std::vector<uint8_t> plain;
    BCRunList* runs = nullptr;
    std::vector<std::pair<uint64_t, uint64_t>> packedAt;  // per packed unit: first cluster, stored clusters
};

std::vector<uint8_t> UnitContent(Unit kind, uint64_t unitBytes, uint32_t seed)
{
    std::vector<uint8_t> bytes(unitBytes, 0);
    std::mt19937 rng(seed);
    if (kind == Unit::Raw) {
        for (auto& b : bytes)
            b = uint8_t(rng());
    } else if (kind == Unit::Packed) {
        // Text with some variety: compresses to a few clusters.
        const std::string words[] = {"photo ", "holiday ", "IMG_", "2021 ", "beach ", "\n", "sunset "};
        size_t i = 0;
        while (i < bytes.size())
            for (char c : words[rng() % 7])
                if (i < bytes.size())
                    bytes[i++] = uint8_t(c);
    }
    return bytes;
}

CompressedLayout LayOut(MemoryDevice& device, const std::vector<std::pair<Unit, std::vector<uint64_t>>>& units,
                        uint64_t cluster)
{
    CompressedLayout layout;
    BCRunList** tail = &layout.runs;
    auto add = [&](uint64_t start, uint64_t count) {
        *tail = Extent(start, count);
        tail = &(*tail)->next;
    };
    uint64_t next = 40;  // first free cluster
    const uint64_t unitBytes = UnitClusters * cluster;
    uint32_t seed = 1;
    for (const auto& [kind, split] : units) {
        const auto plain = UnitContent(kind, unitBytes, seed++);
        layout.plain.insert(layout.plain.end(), plain.begin(), plain.end());
        if (kind == Unit::Sparse) {
            add(0, UnitClusters);
            continue;
        }
        std::vector<uint8_t> stored = kind == Unit::Raw ? plain : Lznt1Compress(plain);
        const uint64_t clusters = (stored.size() + cluster - 1) / cluster;
        EXPECT_TRUE(kind == Unit::Raw ? clusters == UnitClusters : clusters < UnitClusters);
        stored.resize(clusters * cluster, 0);
        if (kind == Unit::Packed)
            layout.packedAt.emplace_back(next, clusters);
        uint64_t placed = 0;
        for (size_t i = 0; placed < clusters; ++i) {
            const uint64_t n = i < split.size() ? std::min(split[i], clusters - placed) : clusters - placed;
            if (device.bytes.size() < (next + n) * cluster)
                device.bytes.resize((next + n) * cluster);
            std::copy(stored.begin() + long(placed * cluster), stored.begin() + long((placed + n) * cluster),
                      device.bytes.begin() + long(next * cluster));
            add(next, n);
            placed += n;
            next += n + 3;  // pieces of one unit lie apart
        }
        if (clusters < UnitClusters)
            add(0, UnitClusters - clusters);
    }
    return layout;
}

class CompressedReadTest : public ReadFileTest {
protected:
    void SetUp() override
    {
        device.fileSystem = BFS_NTFS;
        device.bytes.assign(40 * Cluster, 0xCC);
    }
};

TEST_F(CompressedReadTest, UnitsOfEveryKind)
{
    const auto layout = LayOut(device,
                               {{Unit::Packed, {}},
                                {Unit::Raw, {5, 11}},
                                {Unit::Sparse, {}},
                                {Unit::Packed, {1, 1}},
                                {Unit::Raw, {}}},
                               Cluster);
    auto r = FileOf(layout.runs, layout.plain.size(), BFA_File | BFA_Compressed);
    std::vector<uint8_t> whole(layout.plain.size());
    ASSERT_TRUE(Read(r, 0, whole));
    EXPECT_EQ(whole, layout.plain);

    // Cluster by cluster, and across unit edges from the middle of a unit.
    for (uint64_t at = 0; at < layout.plain.size(); at += Cluster) {
        std::vector<uint8_t> one(Cluster);
        ASSERT_TRUE(Read(r, at, one)) << at;
        EXPECT_TRUE(std::equal(one.begin(), one.end(), layout.plain.begin() + long(at))) << at;
    }
    std::vector<uint8_t> across(20 * Cluster);
    ASSERT_TRUE(Read(r, 10 * Cluster, across));
    EXPECT_TRUE(std::equal(across.begin(), across.end(), layout.plain.begin() + long(10 * Cluster)));

    // Past the run list but inside the file: reported, not padded.
    r->size += Cluster;
    std::vector<uint8_t> tail(2 * Cluster);
    EXPECT_FALSE(Read(r, layout.plain.size() - Cluster, tail));
}

// Data of 4 clusters with a sparse rest, then 16 clusters of data: the second
// unit was stored as it is and is copied, not decoded.
TEST_F(CompressedReadTest, UnitWithoutSparsePartIsCopied)
{
    const auto layout = LayOut(device, {{Unit::Packed, {}}, {Unit::Raw, {}}}, Cluster);
    ASSERT_LE(layout.packedAt[0].second, 4u);
    auto r = FileOf(layout.runs, layout.plain.size(), BFA_File | BFA_Compressed);
    std::vector<uint8_t> second(UnitClusters * Cluster);
    ASSERT_TRUE(Read(r, UnitClusters * Cluster, second));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), layout.plain.begin() + long(UnitClusters * Cluster)));
}

TEST_F(CompressedReadTest, DamagedUnitFailsAlone)
{
    const auto layout = LayOut(device, {{Unit::Raw, {}}, {Unit::Packed, {}}}, Cluster);
    // A back-reference as the first token of the unit's first chunk.
    const uint64_t at = layout.packedAt[0].first * Cluster;
    device.bytes[at + 2] = 0x01;
    auto r = FileOf(layout.runs, layout.plain.size(), BFA_File | BFA_Compressed);
    std::vector<uint8_t> unit(UnitClusters * Cluster);
    EXPECT_FALSE(Read(r, UnitClusters * Cluster, unit));
    ASSERT_TRUE(Read(r, 0, unit));
    EXPECT_TRUE(std::equal(unit.begin(), unit.end(), layout.plain.begin()));
}

TEST_F(CompressedReadTest, SmallClustersMakeSmallUnits)
{
    const uint64_t cluster = 512;
    device.clusterSize = uint32_t(cluster);
    const auto layout = LayOut(device, {{Unit::Packed, {1}}, {Unit::Sparse, {}}, {Unit::Raw, {3}}}, cluster);
    auto r = FileOf(layout.runs, layout.plain.size() - 100, BFA_File | BFA_Compressed);
    std::vector<uint8_t> whole(layout.plain.size());
    ASSERT_TRUE(Read(r, 0, whole));
    EXPECT_EQ(whole, layout.plain);
}

// A hostile run list cannot make a unit larger than 16 clusters.
TEST_F(CompressedReadTest, HugeExtentIsReadUnitByUnit)
{
    Fill(0, 200);
    device.declaredSize = 1ULL << 60;
    auto r = FileOf(Extents({{100, 1ULL << 40}, {0, 5}}), 1ULL << 40, BFA_File | BFA_Compressed);
    std::vector<uint8_t> buffer(2 * UnitClusters * Cluster);
    ASSERT_TRUE(Read(r, 0, buffer));
    EXPECT_EQ(buffer, Expected(100 * Cluster, buffer.size()));
}

// ---------------------------------------------------------------- a volume written by ntfs-3g

struct FixtureFile {
    std::string path;
    uint64_t size = 0;
    uint32_t crc = 0;
    bool compressed = false;
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // start cluster (0 for a hole), count
};

std::vector<FixtureFile> FixtureFiles(const std::string& reference)
{
    std::vector<FixtureFile> files;
    for (const std::string& line : readLines(reference)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "file") {
            FixtureFile f;
            std::string crc, sha;
            int compressed = 0;
            in >> f.path >> f.size >> crc >> sha >> compressed;
            f.crc = uint32_t(std::stoul(crc, nullptr, 16));
            f.compressed = compressed != 0;
            files.push_back(f);
        } else if (kind == "run" && !files.empty()) {
            std::string lcn, count;
            in >> lcn >> count;
            files.back().runs.emplace_back(lcn == "hole" ? 0 : std::stoull(lcn, nullptr, 16), std::stoull(count, nullptr, 16));
        }
    }
    return files;
}

uint32_t Crc(const std::vector<uint8_t>& bytes, uint64_t size)
{
    return uint32_t(crc32(0, bytes.data(), uInt(size)));
}

// Compressed units of every kind, one spanning two extents, a short last
// unit, and a sparse file, as ntfs-3g wrote them; the run lists as ntfsinfo
// reported them.
TEST_F(ReadFileTest, FilesWrittenByNtfs3g)
{
    const std::string image = unpackedFixture("tests/engine/fixtures/ntfs_compressed.img.gz");
    ASSERT_FALSE(image.empty());
    std::ifstream in(image, std::ios::binary);
    device.origin = 0;
    device.bytes.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(device.bytes.size(), 8u << 20);
    const auto files = FixtureFiles("tests/engine/fixtures/ntfs_compressed.txt");
    ASSERT_EQ(files.size(), 4u);
    for (const FixtureFile& f : files) {
        SCOPED_TRACE(f.path);
        BCRunList* runs = nullptr;
        BCRunList** tail = &runs;
        for (auto [start, count] : f.runs) {
            *tail = Extent(start, count);
            tail = &(*tail)->next;
        }
        auto r = FileOf(runs, f.size, BFA_File | (f.compressed ? BFA_Compressed : BFA_Sparse));
        const uint64_t rounded = (f.size + Cluster - 1) / Cluster * Cluster;
        // In one read, and in reads of three clusters that start anywhere in
        // a unit.
        std::vector<uint8_t> whole(rounded);
        ASSERT_TRUE(Read(r, 0, whole));
        EXPECT_EQ(Crc(whole, f.size), f.crc);
        std::vector<uint8_t> pieces(rounded);
        for (uint64_t at = 0; at < rounded; at += 3 * Cluster) {
            std::vector<uint8_t> piece(std::min<uint64_t>(3 * Cluster, rounded - at));
            ASSERT_TRUE(Read(r, at, piece)) << at;
            std::copy(piece.begin(), piece.end(), pieces.begin() + long(at));
        }
        EXPECT_EQ(Crc(pieces, f.size), f.crc);
    }
}

// The fuzzer's seeds, replayed in every test run (and so under the sanitizers).
TEST(ReadFileFuzz, SeedsAreHandled)
{
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sourcePath("tests/fuzz/corpus/readfile"))) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        fuzz::ReadFileOneInput(bytes.data(), bytes.size());
        ++seeds;
    }
    EXPECT_GE(seeds, 4);
}

} // namespace
