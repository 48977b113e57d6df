/*
 * Checks BCExFat's exFAT boot-sector and directory-entry decoding against volumes built by the
 * test support helpers. The boot-sector tests run analyze and strict on a boot sector and check
 * three things: the cluster size and data offset derived from the cluster shift, refusal of bad
 * signatures and overflowing fields, and how a main or backup boot sector is placed by finding the
 * root directory. The entry tests build raw directory data with SetData and pass it through
 * DecodeSets. DecodeSets calls BCExFat::AnalyzeDirItem again and again, advancing by each call's
 * consumed count until a nonzero result, and the tests then check which sets became records.
 */
#include "engine/scanners/bc_exfat.h"

#include "Recognise.h"

#include "engine/BFileInfor.h"
#include "tests/support/FoundFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace testsupport;

namespace {

TEST(BCExFat, AnalyzeDbrDecodesTheClusterShift)
{
    struct Case {
        uint32_t sectorSize;
        uint8_t shift;
        uint32_t clusterSize;
    } cases[] = {
        {512, 0, 512},
        {512, 2, 2048},
        {4096, 3, 32768},
        {512, 22, 1u << 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sectorSize << " << " << int(c.shift));
        // The buffer is one whole sector of the case's size. Only its first 512 bytes are the boot
        // sector, so the 4096-byte case has a zero tail.
        Bytes b(c.sectorSize, 0);
        Bytes boot = makeExFatVolume();
        std::memcpy(b.data(), boot.data(), 512);
        // Byte 109 holds the cluster shift, so the cluster size is the sector size shifted left by
        // it: 4096 << 3 = 32768, and 512 << 22 = 2^31.
        b[109] = c.shift;
        Geometry g;
        ASSERT_TRUE(analyze<BCExFat>(b, c.sectorSize, g));
        EXPECT_EQ(g.clusterSize, c.clusterSize);
        // cluster heap at sector 32, minus two clusters (wrapping for huge clusters)
        EXPECT_EQ(g.firstClusterOffset, 32ull * c.sectorSize - 2ull * c.clusterSize);
        // The volume length is a count of sectors, 96 here, so the byte size grows with the sector
        // size.
        EXPECT_EQ(g.size, 96ull * c.sectorSize);
    }
}

TEST(BCExFat, AnalyzeDbrRefusesShiftsAndSizesThatOverflow)
{
    // Each spoil is applied to a fresh copy of the volume. At 512-byte sectors a shift of 23 gives
    // 2^32, which is past 32 bits. A length of 2^56 sectors times 512 is 2^65 bytes.
    expectAnalyzeRefuses<BCExFat>(makeExFatVolume(), 512, {
        {"no 55 AA", [](Bytes& b) { b[510] = 0; }},
        {"other name", [](Bytes& b) { std::memcpy(&b[3], "NTFS ", 5); }},
        {"shift of 32", [](Bytes& b) { b[109] = 32; }},
        {"shift of 255", [](Bytes& b) { b[109] = 255; }},
        {"cluster size of 2^32", [](Bytes& b) { b[109] = 23; }},
        {"volume length past 64 bits of bytes", [](Bytes& b) { putLE64(b, 72, uint64_t(1) << 56); }},
    });
    // The file system name is still accepted with different letter case.
    Bytes lower = makeExFatVolume();
    std::memcpy(&lower[3], "exFat", 5);
    Geometry g;
    EXPECT_TRUE(analyze<BCExFat>(lower, 512, g));
}

TEST(BCExFat, StrictPlacesMainAndBackupBootSectorByTheRootDirectory)
{
    const uint64_t start = 100 * 512;
    const Bytes disk = placeOnDisk(makeExFatVolume(), start, 0);
    // Sector 0 is the main boot sector and sector 12 the backup. Both must give the same base,
    // because the base comes from where the root directory is found, not from the sector that was
    // handed in.
    for (uint64_t sector : {0, 12}) {
        SCOPED_TRACE(sector);
        BVolumeBrief brief;
        ASSERT_TRUE(strict<BCExFat>(disk, 512, start + sector * 512, brief));
        EXPECT_EQ(brief.device, nullptr);
        EXPECT_EQ(brief.base, start);
        EXPECT_EQ(brief.size, 96u * 512);
        EXPECT_EQ(brief.limit, start + 96 * 512);
        // 32 sectors to the cluster heap minus two 2048-byte clusters: 16384 - 4096 = 12288.
        EXPECT_EQ(brief.firstClusterOffset, 32u * 512 - 4096);
        EXPECT_EQ(brief.clusterSize, 2048u);
        // 4 is the root directory's cluster, the cluster that the root offset in the next test is
        // computed from.
        EXPECT_EQ(brief.fsValue1, 4u);
        EXPECT_EQ(brief.fsValue2, 0u);
        EXPECT_EQ(brief.fileSystem, BFS_ExFAT);
    }
}

TEST(BCExFat, StrictRefusesWithoutARootDirectory)
{
    // Heap offset 12288 plus 4 clusters of 2048 gives byte 20480, where the root directory starts.
    const uint64_t root = 32 * 512 + 2 * 2048;
    // The root's third entry, at +64, is the up-case entry. Root clusters 0 and 1 lie below the
    // first heap cluster, 2.
    const Spoil spoils[] = {
        {"no up-case entry", [&](Bytes& b) { b[root + 64] = 0; }},
        {"root cluster 0", [](Bytes& b) { putLE32(b, 96, 0); }},
        {"root cluster 1", [](Bytes& b) { putLE32(b, 96, 1); }},
    };
    for (const Spoil& spoil : spoils) {
        SCOPED_TRACE(spoil.what);
        Bytes b = spoiled(makeExFatVolume(), spoil);
        BVolumeBrief brief;
        EXPECT_FALSE(strict<BCExFat>(b, 512, 0, brief));
    }

    // A root directory found further back than the sector is from the device
    // start would put the volume before it.
    Bytes b = makeExFatVolume();
    // Wipes the real root's first three entries, so that only the planted copy below can be found.
    std::memset(&b[root], 0, 96);
    // 20480 - 10240 = 10240, which is 20 sectors ahead of the real root.
    const uint64_t early = root - 20 * 512;
    // These are the volume label, allocation bitmap and up-case entries that mark a root
    // directory.
    b[early] = 0x83, b[early + 32] = 0x81, b[early + 64] = 0x82;
    MemoryDevice device(b);
    BVolumeBrief brief;
    // The root is found 20 sectors earlier than the boot sector at byte 1536 predicts. That would
    // put the base 17 sectors before the device start, so the volume is refused.
    EXPECT_FALSE(BCExFat::StrictAnalyzeDbr(&device, 3 * 512, b.data(), 512, brief));
    // A 1024-byte buffer on a 512-byte-sector device is refused before any search.
    EXPECT_FALSE(BCExFat::StrictAnalyzeDbr(&device, 0, b.data(), 1024, brief)) << "not one device sector";
}

// ---- Directory entry sets ----

// Directory data built set by set.
struct SetData {
    Bytes bytes;
    // Each set takes a file entry, a stream entry and one name entry per 15 characters rounded up.
    // For example, 16 characters gives 2 + 2 = 4 entries, or 128 bytes.
    void Add(const ExFatSet& set)
    {
        const size_t at = bytes.size();
        bytes.resize(at + 32 * (2 + (set.name.size() + 14) / 15));
        putExFatSet(bytes, at, set);
    }
    // Appends one 32-byte entry with only its type byte set.
    void AddEntry(uint8_t type)
    {
        bytes.resize(bytes.size() + 32);
        bytes[bytes.size() - 32] = type;
    }
};

// The device has no bytes. It gives only the cluster size and the declared size that the decoder
// checks set fields against.
MemoryDevice SetDevice()
{
    MemoryDevice device;
    device.clusterSize = 4096;
    device.declaredSize = 1ull << 30;
    return device;
}

// last is the result of the final call and lastConsumed its consumed count. records and
// dataLengths line up index by index.
struct DecodedSets {
    std::vector<OwnedRecord> records;
    std::vector<uint64_t> dataLengths;
    int last = 0;
    uint32_t lastConsumed = 0;
};

DecodedSets DecodeSets(IBDevice* device, const Bytes& data, bool allEntries)
{
    DecodedSets out;
    uint32_t position = 0;
    while (position < data.size()) {
        uint32_t consumed = 0;
        uint64_t dataLength = 0;
        BFileInfor* r = nullptr;
        // A result of 0 yields a record and the bytes used. The tests show -1 for an
        // end-of-directory or invalid entry, and 1 for a set cut off by the end of the data.
        out.last = BCExFat::AnalyzeDirItem(device, data.data() + position, uint32_t(data.size() - position),
                                           consumed, &r, allEntries, &dataLength);
        out.lastConsumed = consumed;
        if (out.last != 0)
            break;
        out.records.emplace_back(r);
        out.dataLengths.push_back(dataLength);
        position += consumed;
    }
    return out;
}

TEST(BCExFatEntries, NormalModeReportsFoldersAndDeletedFiles)
{
    MemoryDevice device = SetDevice();
    SetData d;
    d.AddEntry(0x83);
    d.AddEntry(0x81);
    d.AddEntry(0x82);
    d.AddEntry(0xA0); // volume GUID, as Windows may write it
    d.Add({u"live.jpg", true, false, 10, 5000, 5000});
    d.Add({u"photo-16-del.jpg", false, false, 20, 9000, 12288, 0x03});
    d.Add({u"Folder", true, true, 30, 4096, 8192});
    d.Add({u"gone", false, true, 40, 4096, 4096});
    d.Add({u"plain-15-chars.", false, false, 50, 1, 4096, 0x01});
    d.AddEntry(0x00);

    const DecodedSets out = DecodeSets(&device, d.bytes, false);
    // Only four records come out: the 0x83, 0x81, 0x82 and 0xA0 entries and the live file are
    // passed over in normal mode.
    EXPECT_EQ(out.last, -1) << "the end-of-directory entry";
    ASSERT_EQ(out.records.size(), 4u);
    const BFileInfor* photo = out.records[0].get();
    EXPECT_EQ(Name(photo), u"photo-16-del.jpg") << "16 characters, two name entries";
    EXPECT_EQ(photo->attributes, uint32_t(BFA_File | BFA_Deleted | BFA_Fragment));
    EXPECT_EQ(photo->id, 20u);
    EXPECT_EQ(photo->size, 9000u) << "the valid data length";
    ASSERT_NE(photo->runList, nullptr);
    EXPECT_EQ(photo->runList->StartCluster(), 20u);
    EXPECT_EQ(photo->runList->ClusterCount(), 3u);
    EXPECT_EQ(photo->time1, localMidnight(2023, 7, 15));
    EXPECT_EQ(photo->time2, localMidnight(2024, 1, 2)) << "modified is the last-modified date";

    EXPECT_EQ(Name(out.records[1].get()), u"Folder");
    EXPECT_EQ(out.records[1]->attributes, uint32_t(BFA_Directory));
    // A folder's size is 0 and it has no run list. Its stream length still comes back through
    // dataLengths.
    EXPECT_EQ(out.records[1]->size, 0u) << "whatever its stream says";
    EXPECT_EQ(out.records[1]->runList, nullptr);
    EXPECT_EQ(out.dataLengths[1], 8192u);
    EXPECT_EQ(out.records[2]->attributes, uint32_t(BFA_Directory | BFA_Deleted));

    EXPECT_EQ(Name(out.records[3].get()), u"plain-15-chars.") << "15 characters, one name entry";
    EXPECT_EQ(out.records[3]->attributes, uint32_t(BFA_File | BFA_Deleted)) << "only allocation possible";
}

TEST(BCExFatEntries, AllEntriesModeReportsEverySetInItsOwnState)
{
    MemoryDevice device = SetDevice();
    SetData d;
    d.Add({u"live.jpg", true, false, 10, 5000, 5000});
    d.Add({u"Folder", true, true, 30, 4096, 4096});
    d.Add({u"gone.jpg", false, false, 40, 5000, 5000});
    d.Add({u"Gone folder", false, true, 50, 4096, 4096});
    // With allEntries set, live files and folders are reported too.
    const DecodedSets out = DecodeSets(&device, d.bytes, true);
    ASSERT_EQ(out.records.size(), 4u);
    EXPECT_EQ(out.records[0]->attributes, uint32_t(BFA_File));
    EXPECT_EQ(out.records[1]->attributes, uint32_t(BFA_Directory));
    EXPECT_EQ(out.records[2]->attributes, uint32_t(BFA_File | BFA_Deleted));
    EXPECT_EQ(out.records[3]->attributes, uint32_t(BFA_Directory | BFA_Deleted));
}

TEST(BCExFatEntries, SetsCutByTheEndOfTheDataWaitForTheNextCluster)
{
    MemoryDevice device = SetDevice();
    SetData d;
    d.Add({u"first.jpg", false, false, 10, 100, 4096});
    const size_t cutAt = d.bytes.size();
    d.Add({u"a name of thirty-one characters", false, false, 20, 100, 4096});
    const size_t whole = d.bytes.size();

    // Each cut keeps the first set plus one to four of the five entries of the 31-character set: 2
    // fixed entries + 3 name entries.
    for (size_t end = cutAt + 32; end < whole; end += 32) {
        SCOPED_TRACE(end);
        const Bytes cut(d.bytes.begin(), d.bytes.begin() + long(end));
        const DecodedSets out = DecodeSets(&device, cut, false);
        EXPECT_EQ(out.last, 1);
        ASSERT_EQ(out.records.size(), 1u);
        // Consumed is the offset where the cut set begins within the call's data, here 0.
        EXPECT_EQ(out.lastConsumed, 0u) << "the cut set starts where the call did";
    }
    // A set that ends exactly with the data is whole: it is not left behind.
    const DecodedSets out = DecodeSets(&device, d.bytes, false);
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(Name(out.records[1].get()), u"a name of thirty-one characters");
}

TEST(BCExFatEntries, EntryTypes)
{
    MemoryDevice device = SetDevice();
    // Entry types that are skipped over, so the following set is still decoded.
    for (uint8_t type : {0x03, 0x20, 0x21, 0x22, 0x60, 0x61, 0x81, 0x82, 0x83, 0xA0, 0xA1, 0xA2, 0xE0, 0xE1, 0x40,
                         0x41, 0xC0, 0xC1}) {
        SetData d;
        d.AddEntry(type);
        d.Add({u"gone.jpg", false, false, 10, 100, 4096});
        EXPECT_EQ(DecodeSets(&device, d.bytes, false).records.size(), 1u) << std::hex << int(type);
    }
    // Entry types that end the walk with -1. 0xFF & 0x7F is 0x7F.
    for (uint8_t type : {0x00, 0x01, 0x02, 0x80, 0x84, 0x86, 0x9F, 0xFF & 0x7F}) {
        SetData d;
        d.AddEntry(type);
        d.Add({u"gone.jpg", false, false, 10, 100, 4096});
        EXPECT_EQ(DecodeSets(&device, d.bytes, false).last, -1) << std::hex << int(type);
    }
    // A file entry must be followed by its stream extension.
    SetData d;
    d.Add({u"gone.jpg", false, false, 10, 100, 4096});
    // Byte 32 is the second entry's type. Changing it means the file entry is no longer followed
    // by its stream extension.
    d.bytes[32] = 0x41;
    EXPECT_EQ(DecodeSets(&device, d.bytes, false).last, -1);
}

} // namespace
