/*
 * Tests the partition-table reader against disks built in memory. Disk keeps the raw bytes and
 * writes MBR/EBR slots and GPT headers with their entry arrays at fixed byte offsets. It hands
 * them to ReadDriveLayout through a read callback that logs each offset asked for. Entries turns
 * the resulting layout into "number:start+length" text in 512-byte units, so most checks compare a
 * single string. The cases cover MBR numbering with logical partitions, extended chains that loop
 * or run away, clipping at the disk end, GPT fields, fallback to the backup GPT, out-of-range
 * entry arrays, disks with no table, and an image fixture.
 */
#include "platform/PartitionTable.h"

#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using platform::DriveLayout;
using platform::PartitionStyle;

// Writes the low `bytes` bytes of value, least significant first; for example, 0x1234 with bytes 2
// gives 34 12.
void PutLe(uint8_t* p, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// One GPT entry to write; first and last are inclusive LBAs, so {0xAF, 256, 511} covers 256
// sectors.
struct GptPart {
    uint8_t typeByte; // first byte of the type GUID; the rest stays zero
    uint64_t first;
    uint64_t last;
    // With the default empty name, the name bytes of the entry stay zero.
    const char16_t* name = u"";
};

// A disk held in memory, with tables written by hand.
struct Disk {
    // The disk is sectors * sectorSize zero bytes, so every sector starts with no signature and no
    // table.
    explicit Disk(uint64_t sectors, uint32_t sectorSize = 512) : bytes(sectors * sectorSize), sector(sectorSize) {}

    std::vector<uint8_t> bytes;
    uint32_t sector;
    // Byte offsets the reader asked for, in order; the chain tests use the count to bound how much
    // a walk reads.
    std::vector<uint64_t> reads;

    // No bounds check: lba must lie inside the disk.
    uint8_t* At(uint64_t lba) { return bytes.data() + lba * sector; }

    // An MBR or EBR slot; the sector gets the 55 AA signature.
    void Slot(uint64_t lba, int i, uint8_t type, uint32_t start, uint32_t count, uint8_t boot = 0)
    {
        // The slot table starts at byte 446, with 16 bytes per slot, so slot 3 starts at 494. Byte
        // 0 is the boot flag, byte 4 the type, then the start LBA at 8 and the sector count at 12,
        // both little-endian.
        uint8_t* p = At(lba) + 446 + 16 * i;
        p[0] = boot;
        p[4] = type;
        PutLe(p + 8, start, 4);
        PutLe(p + 12, count, 4);
        // The signature is rewritten on every call, so any sector that gets a slot reads as a
        // table.
        At(lba)[510] = 0x55;
        At(lba)[511] = 0xAA;
    }

    // A GPT header at `lba` with its entry array at `entries`, CRCs correct.
    void Gpt(uint64_t lba, uint64_t alternate, uint64_t entries, const std::vector<GptPart>& parts,
             uint32_t count = 128, uint32_t entrySize = 128)
    {
        // The array holds count * entrySize zero bytes; slots past parts stay all zero.
        std::vector<uint8_t> array(size_t(count) * entrySize);
        for (size_t i = 0; i < parts.size(); ++i) {
            uint8_t* e = array.data() + i * entrySize;
            e[0] = parts[i].typeByte;
            // Entry i gets unique-GUID byte i + 1, so the first entry's GUID prints as
            // 00000001-0000-...
            e[16] = uint8_t(i + 1); // unique GUID
            PutLe(e + 32, parts[i].first, 8);
            PutLe(e + 40, parts[i].last, 8);
            // The name is stored as UTF-16LE from byte 56, at most 36 code units (72 bytes), so it
            // fits a 128-byte entry.
            for (int k = 0; parts[i].name[k] && k < 36; ++k)
                PutLe(e + 56 + 2 * k, parts[i].name[k], 2);
        }
        // With count 0 the array is empty and nothing is copied to At(entries).
        if (!array.empty())
            std::memcpy(At(entries), array.data(), array.size());
        uint8_t* h = At(lba);
        // Zeroing the header first leaves the reserved bytes and the header CRC field at zero
        // before the CRCs are taken.
        std::memset(h, 0, sector);
        std::memcpy(h, "EFI PART", 8);
        // Revision 1.0 and a 92-byte header size, the span the header CRC below covers.
        PutLe(h + 8, 0x00010000, 4);
        PutLe(h + 12, 92, 4);
        PutLe(h + 24, lba, 8);
        PutLe(h + 32, alternate, 8);
        // The first usable LBA is 34 and the last is the disk's sector count minus 34; on a
        // 1000-sector disk that is 966.
        PutLe(h + 40, 34, 8);
        PutLe(h + 48, bytes.size() / sector - 34, 8);
        // Byte 56 opens the disk GUID, which is why diskGuid prints as 00000042-0000-...
        h[56] = 0x42;
        PutLe(h + 72, entries, 8);
        PutLe(h + 80, count, 4);
        PutLe(h + 84, entrySize, 4);
        // The array CRC has to be stored before the header CRC, because the header CRC covers the
        // field at 88; the field at 16 is still zero from the memset.
        PutLe(h + 88, platform::GptCrc32(array.data(), array.size()), 4);
        PutLe(h + 16, platform::GptCrc32(h, 92), 4);
    }

    // A protective MBR is a single 0xEE slot starting at LBA 1 and spanning the rest of the disk.
    void ProtectiveMbr() { Slot(0, 0, 0xEE, 1, uint32_t(bytes.size() / sector - 1)); }

    bool Layout(DriveLayout& layout)
    {
        // The length is compared with the bytes left rather than adding offset + length, so a huge
        // offset from a bad table cannot overflow; any read past the end fails.
        auto read = [this](uint64_t offset, void* buffer, size_t length) {
            reads.push_back(offset);
            if (offset > bytes.size() || length > bytes.size() - offset)
                return false;
            std::memcpy(buffer, bytes.data() + offset, length);
            return true;
        };
        return platform::ReadDriveLayout(read, bytes.size(), sector, layout);
    }
};

// number:offset:length of every entry, in order.
std::string Entries(const DriveLayout& layout)
{
    // Offsets and lengths are divided by 512 whatever the sector size, so the 4096-byte disk test
    // checks its fields directly.
    std::string text;
    for (const auto& e : layout.partitions)
        text += (text.empty() ? "" : " ") + std::to_string(e.number) + ":" + std::to_string(e.offset / 512) + "+" +
                std::to_string(e.length / 512);
    return text;
}

TEST(PartitionTable, MbrNumbersSlotsThenLogicalsInChainOrder)
{
    Disk disk(4096);
    disk.Slot(0, 0, 0x07, 64, 64, 0x80);
    disk.Slot(0, 1, 0x0F, 1024, 2048);  // extended (LBA) container
    disk.Slot(0, 3, 0xEF, 3200, 100);   // slot 3 stays empty
    disk.Slot(1024, 0, 0x83, 16, 100);  // first logical, relative to its EBR
    disk.Slot(1024, 1, 0x05, 512, 600); // link, relative to the container
    disk.Slot(1536, 0, 0x0B, 16, 200);
    DriveLayout layout;
    ASSERT_TRUE(disk.Layout(layout));
    EXPECT_EQ(layout.style, PartitionStyle::Mbr);
    // Primaries are numbered by slot, so empty slot 2 leaves no number 3. The first logical sits
    // at its EBR 1024 + 16 = 1040. The link 512 is relative to the container at 1024, giving the
    // EBR at 1536 and a logical at 1552.
    EXPECT_EQ(Entries(layout), "1:64+64 2:1024+2048 4:3200+100 5:1040+100 6:1552+200");
    EXPECT_TRUE(layout.partitions[0].bootable);
    EXPECT_EQ(layout.partitions[4].mbrType, 0x0B);
}

// Each chain has two real EBRs whose second link then points somewhere bad; the walk must keep the
// two logicals it found and stop.
TEST(PartitionTable, ExtendedChainsThatLoopOrLeaveTheContainerEnd)
{
    struct Case {
        const char* what;
        uint32_t link; // where the second EBR's link points, relative to the container
        const char* expected;
    };
    const Case cases[] = {
        {"back to the first EBR", 0, "2:1024+2048 5:1040+10 6:1552+10"},
        {"to itself", 512, "2:1024+2048 5:1040+10 6:1552+10"},
        {"past the container", 4000, "2:1024+2048 5:1040+10 6:1552+10"},
        {"past the disk", 0xFFFFFF00u, "2:1024+2048 5:1040+10 6:1552+10"},
    };
    for (const Case& c : cases) {
        Disk disk(4096);
        disk.Slot(0, 1, 0x05, 1024, 2048);
        disk.Slot(1024, 0, 0x83, 16, 10);
        disk.Slot(1024, 1, 0x05, 512, 100);
        disk.Slot(1536, 0, 0x83, 16, 10);
        disk.Slot(1536, 1, 0x05, c.link, 100);
        DriveLayout layout;
        ASSERT_TRUE(disk.Layout(layout)) << c.what;
        EXPECT_EQ(Entries(layout), c.expected) << c.what;
        // At most four reads: the MBR, the two EBRs and no more than one read for the bad link.
        EXPECT_LE(disk.reads.size(), 4u) << c.what;
    }
}

TEST(PartitionTable, LongChainStopsAfterItsLinkLimit)
{
    // 400 EBRs, each linking to the next: only the first 256 are followed.
    Disk disk(1 + 400 * 2 + 8);
    // Here the container is slot 0, so it is entry 1. EBR i sits at 1 + 2i with its logical right
    // after it, and link 2(i + 1) relative to the container at 1 reaches the next EBR.
    disk.Slot(0, 0, 0x05, 1, 400 * 2);
    for (uint32_t i = 0; i < 400; ++i) {
        disk.Slot(1 + 2 * i, 0, 0x83, 1, 1);
        disk.Slot(1 + 2 * i, 1, 0x05, 2 * (i + 1), 2);
    }
    DriveLayout layout;
    ASSERT_TRUE(disk.Layout(layout));
    ASSERT_EQ(layout.partitions.size(), 1u + 256u);
    // The 256 logicals are numbered 5 to 260.
    EXPECT_EQ(layout.partitions.back().number, 5u + 255u);
}

TEST(PartitionTable, PartitionsPastTheDiskEndAreClippedOrDropped)
{
    Disk disk(1000);
    // 100 + 2000 runs past the 1000-sector disk and is cut to 1000 - 100 = 900 sectors.
    disk.Slot(0, 0, 0x07, 100, 2000);              // runs past the end: clipped
    disk.Slot(0, 1, 0x07, 1000, 10);               // starts at the end: dropped
    disk.Slot(0, 2, 0x07, 0xFFFFFFFF, 0xFFFFFFFF); // far out: dropped
    DriveLayout layout;
    ASSERT_TRUE(disk.Layout(layout));
    EXPECT_EQ(Entries(layout), "1:100+900");

    Disk gpt(1000);
    gpt.ProtectiveMbr();
    // Entry 1 (100..5000) is cut to 100+900, entry 2 starts past the end, and entry 3 ends before
    // it starts; entry 4 (400..409) keeps 10 sectors and its index number.
    gpt.Gpt(1, 999, 2, {{0xAF, 100, 5000}, {0xAF, 2000, 2100}, {0xAF, 300, 200}, {0xAF, 400, 409}});
    ASSERT_TRUE(gpt.Layout(layout));
    EXPECT_EQ(Entries(layout), "1:100+900 4:400+10");
}

TEST(PartitionTable, GptEntriesKeepIndexNumbersNamesAndGuids)
{
    // Sectors of 4096 bytes: entry 256..511 gives offset and length 256 * 4096 bytes.
    Disk disk(2048, 4096);
    disk.ProtectiveMbr();
    // The middle entry has a zero type and is left out, so the third entry keeps number 3 rather
    // than becoming 2.
    disk.Gpt(1, 2047, 2, {{0xAF, 256, 511, u"Photos"}, {0, 0, 0}, {0x28, 600, 700, u"x"}});
    DriveLayout layout;
    ASSERT_TRUE(disk.Layout(layout));
    EXPECT_EQ(layout.style, PartitionStyle::Gpt);
    ASSERT_EQ(layout.partitions.size(), 2u);
    EXPECT_EQ(layout.partitions[0].number, 1u);
    EXPECT_EQ(layout.partitions[0].offset, 256u * 4096);
    EXPECT_EQ(layout.partitions[0].length, 256u * 4096);
    EXPECT_EQ(layout.partitions[0].name, u"Photos");
    EXPECT_EQ(layout.partitions[0].uniqueGuid.ToString(), "00000001-0000-0000-0000-000000000000");
    EXPECT_EQ(layout.partitions[1].number, 3u);
    EXPECT_EQ(layout.diskGuid.ToString(), "00000042-0000-0000-0000-000000000000");
}

TEST(PartitionTable, DamagedGptFallsBackToItsBackupOrIsRefused)
{
    const std::vector<GptPart> parts = {{0xAF, 100, 199}};
    struct Case {
        const char* what;
        void (*damage)(Disk&);
        bool ok;
    };
    // The primary header is at 1 with its array at 2; the backup is at 999 with its array at 967,
    // 32 sectors before it (128 * 128 bytes / 512). Each case flips a CRC byte or a byte inside an
    // array.
    const Case cases[] = {
        {"primary header CRC", [](Disk& d) { d.At(1)[16] ^= 1; }, true},
        {"primary entry array CRC", [](Disk& d) { d.At(2)[40] ^= 1; }, true},
        {"both headers",
         [](Disk& d) {
             d.At(1)[16] ^= 1;
             d.At(999)[16] ^= 1;
         },
         false},
        {"primary header, backup array",
         [](Disk& d) {
             // With the primary header broken and the backup array not matching its CRC, neither
             // copy is usable.
             d.At(1)[16] ^= 1;
             d.At(967)[40] ^= 1;
         },
         false},
    };
    for (const Case& c : cases) {
        Disk disk(1000);
        disk.ProtectiveMbr();
        disk.Gpt(999, 1, 967, parts);
        disk.Gpt(1, 999, 2, parts);
        c.damage(disk);
        DriveLayout layout;
        EXPECT_EQ(disk.Layout(layout), c.ok) << c.what;
        // A refused disk leaves no partitions in the layout.
        EXPECT_EQ(Entries(layout), c.ok ? "1:100+100" : "") << c.what;
    }
}

TEST(PartitionTable, GptCountsAndSizesOutOfRangeAreRefused)
{
    struct Case {
        uint32_t count;
        uint32_t entrySize;
    };
    // Each header is otherwise valid, CRC included; the array would be huge,
    // run past the disk, or have entries too small to hold a name.
    const Case cases[] = {{0xFFFFFFFF, 128}, {4096, 0x10000}, {64, 0}, {64, 100}, {64, 130}, {2000, 128}};
    for (const Case& c : cases) {
        Disk disk(256);
        disk.ProtectiveMbr();
        // Count 0 writes no array, and the header starts out valid.
        disk.Gpt(1, 255, 2, {}, 0, 128);
        // Rewrite the count and size, then the header CRC.
        PutLe(disk.At(1) + 80, c.count, 4);
        PutLe(disk.At(1) + 84, c.entrySize, 4);
        // The CRC field is zeroed before recomputing, because the CRC is taken with that field as
        // zero.
        PutLe(disk.At(1) + 16, 0, 4);
        PutLe(disk.At(1) + 16, platform::GptCrc32(disk.At(1), 92), 4);
        DriveLayout layout;
        EXPECT_FALSE(disk.Layout(layout)) << c.count << " x " << c.entrySize;
    }
}

TEST(PartitionTable, SectorsWithoutATableAreRaw)
{
    DriveLayout layout;
    Disk blank(64);
    ASSERT_TRUE(blank.Layout(layout));
    EXPECT_EQ(layout.style, PartitionStyle::Raw);

    // A FAT boot sector ends in 55 AA too; its code sits where the slots are.
    Disk superfloppy(64);
    std::memset(superfloppy.At(0) + 446, 0x31, 64);
    superfloppy.At(0)[510] = 0x55;
    superfloppy.At(0)[511] = 0xAA;
    ASSERT_TRUE(superfloppy.Layout(layout));
    EXPECT_EQ(layout.style, PartitionStyle::Raw);
    EXPECT_TRUE(layout.partitions.empty());

    // 100 bytes is less than one 512-byte sector, so the layout cannot be read at all.
    Disk tiny(0);
    tiny.bytes.resize(100);
    EXPECT_FALSE(tiny.Layout(layout));
}

TEST(PartitionTable, SfdiskGptWithDamagedPrimaryReadsFromBackup)
{
    const std::string path = testsupport::unpackedFixture("tests/platform/fixtures/gpt.img.gz");
    // An empty path means the fixture could not be unpacked.
    ASSERT_FALSE(path.empty());
    std::ifstream in(path, std::ios::binary);
    Disk disk(0);
    disk.bytes.assign(std::istreambuf_iterator<char>(in), {});
    DriveLayout intact;
    ASSERT_TRUE(disk.Layout(intact));
    // LBA 2 holds the primary entry array; after the flip the reader must take the same three
    // partitions from the backup.
    disk.At(2)[0] ^= 0xFF; // the primary entry array no longer matches its CRC
    DriveLayout backup;
    ASSERT_TRUE(disk.Layout(backup));
    EXPECT_EQ(Entries(backup), Entries(intact));
    EXPECT_EQ(Entries(intact), "1:2048+4096 2:6144+2048 3:8192+6144");
}

} // namespace
