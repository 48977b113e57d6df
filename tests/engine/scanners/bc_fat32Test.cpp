/*
 * Checks BCFAT32 in several areas: boot-sector analysis, the strict check using the backup copy at
 * sector 6 and the FAT comparison, and decoding of FAT directory entries. Entry decoding covers
 * short and long names, plausibility checks, normal and all-entries modes, broken long-name sets,
 * refusal of non-directory data, and sets cut at the end of the data. Other tests cover
 * CRepairHighPart's completion of deleted start clusters, GetNextCluster's end-of-chain rules, and
 * directory checks on fixture images. DirData builds raw entry bytes, and DecodeAll calls
 * AnalyzeDirItem repeatedly, advancing by each consumed count until a nonzero result. The FAT16
 * fixture results are compared with fls listings.
 */
#include "engine/scanners/bc_fat32.h"

#include "FixtureScan.h"
#include "Recognise.h"

#include "engine/BCSmallFunction.h"
#include "engine/BFileInfor.h"
#include "tests/support/FoundFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>

using namespace testsupport;

namespace {

// (32 reserved + 2 x 8 FAT sectors) x 512 - 2 clusters of 512
constexpr uint64_t kFirstClusterOffset = 48 * 512 - 1024;

TEST(BCFAT32, AnalyzeDbrDerivesTheDataAreaAndFullSize)
{
    Geometry g;
    // A cluster of 512 bytes at a sector size of 512 means one sector per cluster.
    ASSERT_TRUE(analyze<BCFAT32>(makeFat32Volume(), 512, g));
    EXPECT_EQ(g.clusterSize, 512u);
    EXPECT_EQ(g.firstClusterOffset, kFirstClusterOffset);
    EXPECT_EQ(g.size, 128u * 512);

    Bytes b = makeFat32Volume();
    putLE32(b, 32, 0x00A00000);  // 5 GiB of sectors
    ASSERT_TRUE(analyze<BCFAT32>(b, 512, g));
    // 0x00A00000 sectors is 10,485,760; times 512 this is 5 GiB, so the product must be formed in
    // 64 bits.
    EXPECT_EQ(g.size, 5ull << 30) << "not reduced modulo 2^32";

    expectAnalyzeRefuses<BCFAT32>(makeFat32Volume(), 512, {
        {"no sectors per cluster", [](Bytes& v) { v[13] = 0; }},
        {"FAT16 text", [](Bytes& v) { std::memcpy(&v[82], "FAT16", 5); }},
    });
}

TEST(BCFAT32, StrictTrustsAnIntactBackupWithoutReadingTheFATs)
{
    const uint64_t start = 16 * 512;
    Bytes disk = placeOnDisk(makeFat32Volume(), start, 0);
    // FATs gone: the backup copy alone confirms a primary boot sector.
    std::memset(&disk[start + 32 * 512], 0, 16 * 512);
    // The brief comes from the backup's fields.
    disk[start + 6 * 512 + 13] = 2;

    BVolumeBrief brief;
    // Byte 13 of the backup says 2 sectors per cluster, so the cluster is 1024 bytes and the data
    // offset is 48 × 512 − 2 × 1024.
    ASSERT_TRUE(strict<BCFAT32>(disk, 512, start, brief));
    EXPECT_EQ(brief.base, start);
    EXPECT_EQ(brief.clusterSize, 1024u);
    EXPECT_EQ(brief.firstClusterOffset, 48u * 512 - 2048);
    EXPECT_EQ(brief.size, 128u * 512);
    EXPECT_EQ(brief.limit, start + 128 * 512);
    EXPECT_EQ(brief.fsValue2, 0u);
    EXPECT_EQ(brief.fileSystem, BFS_FAT32);

    // The full size of a big volume, read from its backup.
    putLE32(disk, start + 6 * 512 + 32, 0x00A00000);
    ASSERT_TRUE(strict<BCFAT32>(disk, 512, start, brief));
    EXPECT_EQ(brief.size, 5ull << 30);
}

TEST(BCFAT32, StrictPlacesALoneBackupByItsFATs)
{
    const uint64_t start = 16 * 512;
    Bytes disk = placeOnDisk(makeFat32Volume(), start, 0);
    std::memset(&disk[start], 0, 512);  // primary gone

    BVolumeBrief brief;
    // The buffer handed in is the backup at volume sector 6. The base is still the volume start,
    // six sectors back.
    ASSERT_TRUE(strict<BCFAT32>(disk, 512, start + 6 * 512, brief));
    EXPECT_EQ(brief.base, start);
    EXPECT_EQ(brief.clusterSize, 512u);
    EXPECT_EQ(brief.firstClusterOffset, kFirstClusterOffset);
    EXPECT_EQ(brief.size, 128u * 512);

    Bytes differing = disk;
    // Sector 40 is the second FAT (32 reserved + 8). A single flipped bit means a lone backup is
    // not confirmed.
    differing[start + 40 * 512 + 8] ^= 1;  // second FAT
    EXPECT_FALSE(strict<BCFAT32>(differing, 512, start + 6 * 512, brief));

    // A backup sector less than six sectors into the device has no volume start.
    Bytes early(disk.begin() + start, disk.end());
    MemoryDevice device(early);
    // Six sectors back from byte 1536 would fall before the device start.
    EXPECT_FALSE(BCFAT32::StrictAnalyzeDbr(&device, 3 * 512, &early[6 * 512], 512, brief));
}

TEST(BCFAT32, StrictConfirmsASectorWithoutBackupByItsFATs)
{
    // A backup field of 0 names the sector itself; it must not confirm itself.
    Fat32Layout layout;
    layout.backupSector = 0;
    Bytes disk = makeFat32Volume(layout);
    BVolumeBrief brief;
    ASSERT_TRUE(strict<BCFAT32>(disk, 512, 0, brief));
    EXPECT_EQ(brief.base, 0u);

    // Zeroing the second FAT's first sector leaves the two copies different, and without a backup
    // nothing else confirms the volume.
    std::memset(&disk[40 * 512], 0, 512);
    EXPECT_FALSE(strict<BCFAT32>(disk, 512, 0, brief));
}

// ---- Directory entries ----

// Directory data built entry by entry.
struct DirData {
    Bytes bytes;
    void Add(const FatEntry& e)
    {
        bytes.resize(bytes.size() + 32);
        putFatEntry(bytes, bytes.size() - 32, e);
    }
    void AddNamed(const std::u16string& name, const FatEntry& e, bool deletedName = false)
    {
        const size_t at = bytes.size();
        // One long entry per 13 characters rounded up: 30 characters takes 3 entries before the
        // short entry.
        bytes.resize(at + 32 * ((name.size() + 12) / 13));
        putLongName(bytes, at, name, e.name, deletedName);
        Add(e);
    }
};

// A volume device of 512-byte clusters, large enough for every test cluster.
MemoryDevice EntryDevice()
{
    // 64 KiB of bytes in 512-byte clusters, with a declared size of 1 GiB for the start-cluster
    // checks.
    MemoryDevice device(Bytes(64 * 1024));
    device.clusterSize = 512;
    device.declaredSize = 1ull << 30;
    return device;
}

// Every record the decoder gives for `data`, in order, and its last result.
struct Decoded {
    std::vector<OwnedRecord> records;
    int last = 0;
    uint32_t lastConsumed = 0;
};

// repair may be null; the all-entries tests pass none.
Decoded DecodeAll(IBDevice* device, const Bytes& data, bool allEntries, CRepairHighPart* repair)
{
    Decoded out;
    uint32_t position = 0;
    while (position < data.size()) {
        uint32_t consumed = 0;
        BFileInfor* r = nullptr;
        out.last = BCFAT32::AnalyzeDirItem(device, data.data() + position, uint32_t(data.size() - position),
                                           consumed, &r, allEntries, repair);
        out.lastConsumed = consumed;
        if (out.last != 0)
            break;
        out.records.emplace_back(r);
        position += consumed;
    }
    return out;
}

TEST(BCFAT32Entries, ShortNames)
{
    const struct {
        const char* bytes;
        const char* name;
    } cases[] = {
        {"README     ", "README"},
        {"PHOTOS  OLD", "PHOTOS.OLD"},
        {"\xE5ILE    TXT", "DILE.TXT"},
        {"A B     C D", "A.C"},
    };
    // Each field ends at its first space, so "A B     C D" keeps only "A" and "C". A leading 0xE5
    // deleted mark reads as 'D'.
    for (const auto& c : cases) {
        ShortItem entry{};
        std::memcpy(entry.bytes, c.bytes, 11);
        EXPECT_EQ(utf8(BCFAT32::GetsShortItemFileName(&entry)), c.name);
    }
}

TEST(BCFAT32Entries, LongNamePiecesEndAtTheirTerminator)
{
    Bytes b(32 * 2);
    // 17 characters take two pieces. The last piece, stored first at byte 0, holds "defg"; the
    // piece at byte 32 holds the first 13.
    putLongName(b, 0, u"0123456789abcdefg", "SHORT   TXT");
    EXPECT_EQ(utf8(BCFAT32::GetLongItemStr(reinterpret_cast<const LongItem*>(&b[32]))), "0123456789abc");
    EXPECT_EQ(utf8(BCFAT32::GetLongItemStr(reinterpret_cast<const LongItem*>(&b[0]))), "defg");
    // A first character of 0xFFFF gives an empty piece.
    putLE16(b, 1, 0xFFFF);
    EXPECT_EQ(BCFAT32::GetLongItemStr(reinterpret_cast<const LongItem*>(&b[0])).Length(), 0u);
}

TEST(BCFAT32Entries, CheckShortItem)
{
    const struct {
        const char* what;
        std::function<void(FatEntry&)> change;
        bool plausible;
    } cases[] = {
        {"a file", [](FatEntry&) {}, true},
        {"a folder", [](FatEntry& e) { e.name = "FOLDER     ", e.attributes = 0x10; }, true},
        {"no creation or access date, as cameras write", [](FatEntry& e) { e.created = e.accessed = 0; }, true},
        {"attribute above 0x3F", [](FatEntry& e) { e.attributes = 0x40; }, false},
        {"a folder with an extension", [](FatEntry& e) { e.attributes = 0x10; }, false},
        {"an extension with '_'", [](FatEntry& e) { e.name = "FILE    TX_"; }, false},
        {"no last-write date", [](FatEntry& e) { e.written = 0; }, false},
        {"last-write month 0", [](FatEntry& e) { e.written = fatDate(2021, 0, 3); }, false},
        {"creation day 0", [](FatEntry& e) { e.created = fatDate(2021, 3, 0); }, false},
        {"access month 0", [](FatEntry& e) { e.accessed = fatDate(2021, 0, 3); }, false},
    };
    // Each case starts from a plausible file entry and changes one field. Missing creation and
    // access dates are allowed, but a missing last-write date is not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FatEntry e{"FILE    TXT"};
        c.change(e);
        Bytes b(32);
        putFatEntry(b, 0, e);
        EXPECT_EQ(BCFAT32::CheckShortItem(b.data()), c.plausible);
    }
    const struct {
        int at;
        uint16_t time;
    } badTimes[] = {{22, 24 << 11}, {14, 60 << 5}, {22, 30}};
    for (const auto& t : badTimes) {
        Bytes b(32);
        putFatEntry(b, 0, FatEntry{"FILE    TXT"});
        putLE16(b, t.at, t.time);
        EXPECT_FALSE(BCFAT32::CheckShortItem(b.data())) << t.at << " " << t.time;
    }
}

TEST(BCFAT32Entries, NormalModeReportsFoldersAndDeletedFiles)
{
    MemoryDevice device = EntryDevice();
    DirData d;
    d.Add({"ORLENVUE   ", 0x08});
    d.Add({".          ", 0x10, 40});
    d.Add({"..         ", 0x10, 0});
    d.Add({"LIVE    TXT", 0x20, 50, 100});
    d.AddNamed(u"Holiday photo of the beach.jpg", {"\xE5OLIDA~1JPG", 0x20, 60, 1025}, true);
    d.Add({"\xE5MPTY   TXT", 0x20, 0, 0});
    d.Add({"SUB        ", 0x10, 70});
    d.Add({"\xE5ONE       ", 0x10, 80});
    d.Add({"\xE5IDDEN  JPG", 0x22, 90, 4096});  // hidden + archive, as a virus leaves photos
    CRepairHighPart repair(&device);

    // Of nine entries, only four are reported. The label, ".", "..", the live file and the deleted
    // empty file with no cluster and no size are all passed over in normal mode.
    const Decoded out = DecodeAll(&device, d.bytes, false, &repair);
    ASSERT_EQ(out.records.size(), 4u);
    // The first character is skipped because it stands for the deleted mark.
    EXPECT_EQ(Name(out.records[3].get()).substr(1), u"IDDEN.JPG");
    EXPECT_EQ(out.records[3]->attributes, uint32_t(BFA_File | BFA_Deleted));
    const BFileInfor* photo = out.records[0].get();
    EXPECT_EQ(Name(photo), u"Holiday photo of the beach.jpg");
    EXPECT_EQ(photo->attributes, uint32_t(BFA_File | BFA_Deleted));
    EXPECT_EQ(photo->id, 60u);
    EXPECT_EQ(photo->size, 1025u);
    ASSERT_NE(photo->runList, nullptr);
    EXPECT_EQ(photo->runList->StartCluster(), 60u);
    // 1025 bytes over 512-byte clusters rounds up to 3 clusters.
    EXPECT_EQ(photo->runList->ClusterCount(), 3u);
    EXPECT_EQ(photo->time1, localMidnight(2020, 5, 17));
    EXPECT_EQ(photo->time2, localMidnight(2021, 6, 18)) << "modified is the last-write date";

    EXPECT_EQ(Name(out.records[1].get()), u"SUB");
    EXPECT_EQ(out.records[1]->attributes, uint32_t(BFA_Directory));
    EXPECT_EQ(out.records[1]->size, 0u);
    EXPECT_EQ(out.records[1]->runList, nullptr);
    // The 0xE5 deleted mark is shown as 'D'.
    EXPECT_EQ(Name(out.records[2].get()), u"DONE");
    EXPECT_EQ(out.records[2]->attributes, uint32_t(BFA_Directory | BFA_Deleted));
}

TEST(BCFAT32Entries, AllEntriesModeReportsEveryEntryInItsOwnState)
{
    MemoryDevice device = EntryDevice();
    DirData d;
    d.Add({"LIVE    TXT", 0x20, 50, 100});
    d.Add({"EMPTY   TXT", 0x20, 0, 0});
    d.Add({"SUB        ", 0x10, 70});
    d.Add({"\xE5ONE    TXT", 0x20, 90, 100});
    d.Add({"\xE5ONE       ", 0x10, 80});
    // Five entries give four records: even in all-entries mode the empty file with cluster 0 and
    // size 0 is left out.
    const Decoded out = DecodeAll(&device, d.bytes, true, nullptr);
    ASSERT_EQ(out.records.size(), 4u);
    EXPECT_EQ(Name(out.records[0].get()), u"LIVE.TXT");
    EXPECT_EQ(out.records[0]->attributes, uint32_t(BFA_File));
    EXPECT_EQ(out.records[1]->attributes, uint32_t(BFA_Directory));
    EXPECT_EQ(out.records[2]->attributes, uint32_t(BFA_File | BFA_Deleted));
    EXPECT_EQ(out.records[3]->attributes, uint32_t(BFA_Directory | BFA_Deleted));
}

// Long-name pieces count only as a whole set in order whose checksum is the
// short entry's; otherwise the 8.3 name stands, in the case its flags ask for.
// A deleted set has lost its sequence numbers: its pieces must agree on one
// checksum and the name must end in the last one (or, filling it exactly,
// carry the short name's extension).
TEST(BCFAT32Entries, BrokenLongNameSetsGiveTheShortName)
{
    // 37 characters: three pieces, at 0 (the last, 0x43), 32 and 64; the short entry at 96.
    const std::u16string longName = u"debian_logo_for_the_holiday_album.jpg";
    const struct {
        const char* what;
        bool deleted;
        std::function<void(Bytes&)> damage;
        std::u16string expected;
    } cases[] = {
        {"intact", false, [](Bytes&) {}, longName},
        {"last piece zeroed", false, [](Bytes& b) { std::memset(&b[0], 0, 32); }, u"DEBIAN~1.JPG"},
        {"middle piece zeroed", false, [](Bytes& b) { std::memset(&b[32], 0, 32); }, u"DEBIAN~1.JPG"},
        {"first piece's sequence", false, [](Bytes& b) { b[64] = 0x03; }, u"DEBIAN~1.JPG"},
        {"pieces swapped", false, [](Bytes& b) { std::swap_ranges(&b[0], &b[32], &b[32]); }, u"DEBIAN~1.JPG"},
        {"checksum", false, [](Bytes& b) { b[32 + 13] ^= 1; }, u"DEBIAN~1.JPG"},
        {"checksum, case flags", false, [](Bytes& b) { b[32 + 13] ^= 1; b[96 + 12] = 0x18; }, u"debian~1.jpg"},
        {"extension lower case", false, [](Bytes& b) { b[0] = 0; b[96 + 12] = 0x10; }, u"DEBIAN~1.jpg"},
        {"deleted, intact", true, [](Bytes&) {}, longName},
        {"deleted, last piece zeroed", true, [](Bytes& b) { std::memset(&b[0], 0, 32); }, u"DEBIAN~1.JPG"},
        {"deleted, checksums disagree", true, [](Bytes& b) { b[0 + 13] ^= 1; }, u"DEBIAN~1.JPG"},
        {"deleted, terminator in a middle piece", true, [](Bytes& b) { putLE16(b, 32 + 1, 0); },
         u"DEBIAN~1.JPG"},
    };
    // The second set must decode whatever happens to the first, so damage to one set never
    // swallows the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDevice device = EntryDevice();
        DirData d;
        // A deleted short name replaces its first byte with 0xE5 and the long-name pieces are
        // marked deleted.
        d.AddNamed(longName, {c.deleted ? "\xE5" "EBIAN~1JPG" : "DEBIAN~1JPG", 0x20, 60, 1000}, c.deleted);
        d.AddNamed(u"the next photo.png", {"THENEX~1PNG", 0x20, 70, 1000});
        c.damage(d.bytes);
        const Decoded out = DecodeAll(&device, d.bytes, true, nullptr);
        ASSERT_EQ(out.records.size(), 2u);
        std::u16string expected = c.expected;
        // When the short name stands in for a deleted file, its first character is the 'D' that
        // the 0xE5 mark reads as.
        if (c.deleted && expected != longName)
            expected[0] = u'D';
        EXPECT_EQ(Name(out.records[0].get()), expected);
        EXPECT_EQ(Name(out.records[1].get()), u"the next photo.png");
    }

    // A deleted name that fills its last piece exactly has no terminator: it
    // stands when its extension is the short entry's.
    MemoryDevice device = EntryDevice();
    DirData d;
    // 26 characters fill two 13-character pieces exactly, leaving no terminator. The short entry's
    // "JPE" is accepted as the ".jpeg" extension.
    const std::u16string exact = u"photo_of_the_sea_2024.jpeg";  // 26 characters, two full pieces
    d.AddNamed(exact, {"\xE5HOTO_~1JPE", 0x20, 80, 1000}, true);
    const Decoded out = DecodeAll(&device, d.bytes, true, nullptr);
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(Name(out.records[0].get()), exact);
}

TEST(BCFAT32Entries, DataThatIsNoDirectoryIsRefused)
{
    MemoryDevice device = EntryDevice();
    const FatEntry bad{"FILE    T_T"};
    const FatEntry good{"\xE5ILE    TXT", 0x20, 9, 10};

    DirData three;
    for (int i = 0; i < 3; ++i)
        three.Add(bad);
    three.Add(good);
    // Three implausible entries before a good one are tolerated, and the good entry still yields
    // its record.
    EXPECT_EQ(DecodeAll(&device, three.bytes, false, nullptr).records.size(), 1u);

    DirData four;
    for (int i = 0; i < 4; ++i)
        four.Add(bad);
    four.Add(good);
    // A fourth implausible entry ends the walk with -1.
    EXPECT_EQ(DecodeAll(&device, four.bytes, false, nullptr).last, -1);

    // A start cluster past the device's end makes an entry implausible too.
    DirData far;
    for (int i = 0; i < 4; ++i)
        far.Add({"\xE5ILE    TXT", 0x20, 0x00800000 + uint32_t(i), 10});
    EXPECT_EQ(DecodeAll(&device, far.bytes, false, nullptr).last, -1);

    // The longest name, 255 characters, takes 20 long entries; no name takes 21.
    DirData longest;
    // 255 characters need (255 + 12) / 13 = 20 long entries.
    longest.AddNamed(std::u16string(255, u'x'), good, true);
    const Decoded named = DecodeAll(&device, longest.bytes, false, nullptr);
    ASSERT_EQ(named.records.size(), 1u);
    EXPECT_EQ(named.records[0]->name.Length(), 255u);
    DirData longRun;
    longRun.bytes.assign(21 * 32, 0);
    for (int i = 0; i < 21; ++i)
        longRun.bytes[i * 32 + 11] = 0x0F;
    longRun.Add(good);
    EXPECT_EQ(DecodeAll(&device, longRun.bytes, false, nullptr).last, -1) << "21 long entries before a short one";
}

TEST(BCFAT32Entries, LongEntriesAtTheEndAreLeftForTheNextCluster)
{
    MemoryDevice device = EntryDevice();
    DirData d;
    d.Add({"LIVE    TXT", 0x20, 50, 100});
    const size_t longAt = d.bytes.size();
    d.AddNamed(u"A name long enough for three entries.jpg", {"\xE5NAME~1 JPG", 0x20, 60, 10}, true);
    d.bytes.resize(d.bytes.size() - 32); // its short entry lies in the next cluster
    const Decoded out = DecodeAll(&device, d.bytes, false, nullptr);
    // The call consumes the live entry, 32 bytes, and stops at the long entries, whose short entry
    // is missing. It returns 1 so that they are read again with the next cluster.
    EXPECT_EQ(out.last, 1);
    EXPECT_TRUE(out.records.empty());
    EXPECT_EQ(out.lastConsumed, longAt);
}

TEST(CRepairHighPart, CompletesDeletedStartClustersFromTheOnesBefore)
{
    MemoryDevice device = EntryDevice();
    CRepairHighPart repair(&device);
    uint32_t cluster = 0x0400;
    // With no cluster seen yet, the low half stays as it is.
    repair.RepairFile(cluster, 100);
    EXPECT_EQ(cluster, 0x0400u) << "nothing seen yet";

    repair.UpdateCluster(0x12345);
    cluster = 0x0400;
    repair.RepairFile(cluster, 512 * 3);
    // The high half, 0x0001, comes from 0x12345. 1536 bytes is 3 clusters, so the file's end,
    // 0x10403, becomes the newest seen cluster.
    EXPECT_EQ(cluster, 0x10400u);
    EXPECT_EQ(repair.Recent().GetAt(repair.Recent().Count() - 1), 0x10403u) << "its end is recorded";

    for (uint32_t i = 0; i < 15; ++i)
        repair.UpdateCluster(i);
    // Only the last 10 clusters are kept: after 0 to 14, the oldest left is 5.
    EXPECT_EQ(repair.Recent().Count(), 10u);
    EXPECT_EQ(repair.Recent().GetAt(0), 5u);
}

TEST(CRepairHighPart, FindsADeletedFolderByItsDotEntry)
{
    // Cluster n lies at n x 512: the folder's "." entry names it.
    MemoryDevice device(Bytes((0x20010 + 1) * 512));
    device.clusterSize = 512;
    const uint32_t real = 0x20010;
    // The "." entry of cluster 0x20010 names that cluster itself, which is what confirms the
    // completed value.
    putFatEntry(device.bytes, size_t(real) * 512, {".          ", 0x10, real});
    CRepairHighPart repair(&device);
    uint32_t cluster = 0x0010;
    repair.RepairDir(cluster);
    EXPECT_EQ(cluster, real);
    EXPECT_EQ(repair.Recent().GetAt(repair.Recent().Count() - 1), real);

    uint32_t nowhere = 0x0011;
    repair.UpdateCluster(0x5);
    repair.RepairDir(nowhere);
    // No cluster with the low half 0x0011 holds a "." entry naming itself, so the value is left
    // unchanged.
    EXPECT_EQ(nowhere, 0x0011u) << "no candidate fits";
}

// FAT32 ignores the top 4 bits and ends at 0, 1 and from 0x0FFFFFF7 up. FAT16 ends from 0xFFF7 up.
// exFAT uses all 32 bits and ends at 0 and from 0xFFFFFFF7 up.
TEST(BCFAT32Chain, FollowsEachFileSystemsRules)
{
    const struct {
        BFileSystemType type;
        uint32_t value;
        BCFatStep step;
        uint32_t next;
    } cases[] = {
        {BFS_FAT32, 0x00000005, BCFatStep::Next, 5},
        {BFS_FAT32, 0xF0000005, BCFatStep::Next, 5},
        {BFS_FAT32, 0x0FFFFFF6, BCFatStep::Next, 0x0FFFFFF6},
        {BFS_FAT32, 0, BCFatStep::End, 0},
        {BFS_FAT32, 1, BCFatStep::End, 0},
        {BFS_FAT32, 0x0FFFFFF7, BCFatStep::End, 0},
        {BFS_FAT32, 0x0FFFFFF8, BCFatStep::End, 0},
        {BFS_FAT32, 0x0FFFFFFF, BCFatStep::End, 0},
        {BFS_FAT32, 0xFFFFFFFF, BCFatStep::End, 0},
        {BFS_FAT16, 0x1234, BCFatStep::Next, 0x1234},
        {BFS_FAT16, 0xFFF7, BCFatStep::End, 0},
        {BFS_FAT16, 0xFFF8, BCFatStep::End, 0},
        {BFS_FAT16, 0xFFFF, BCFatStep::End, 0},
        {BFS_ExFAT, 0x0FFFFFFF, BCFatStep::Next, 0x0FFFFFFF},
        {BFS_ExFAT, 0xFFFFFFF6, BCFatStep::Next, 0xFFFFFFF6},
        {BFS_ExFAT, 0xFFFFFFF7, BCFatStep::End, 0},
        {BFS_ExFAT, 0xFFFFFFFF, BCFatStep::End, 0},
        {BFS_ExFAT, 0, BCFatStep::End, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << std::hex << c.value);
        // The FAT at byte 1024; cluster 200 lies in its second sector (FAT32)
        // or first (FAT16).
        MemoryDevice device(Bytes(4096));
        // FAT32 entry 200 sits at 1024 + 800 = 1824, in the FAT's second sector; FAT16 entry 200
        // sits at 1424, in the first.
        const uint64_t at = 1024 + 200 * (c.type == BFS_FAT16 ? 2 : 4);
        c.type == BFS_FAT16 ? putLE16(device.bytes, at, uint16_t(c.value)) : putLE32(device.bytes, at, c.value);
        // 77 is a marker: End must overwrite it with 0.
        uint32_t next = 77;
        EXPECT_EQ(BCFAT32::GetNextCluster(&device, 1024, 200, next, c.type), c.step);
        EXPECT_EQ(next, c.next);
    }

    MemoryDevice device(Bytes(4096));
    device.badRanges.push_back({1024 + 512, 1024 + 1024});
    uint32_t next;
    // With the default type, cluster 200's entry at 1824 lies in the unreadable second sector.
    // Cluster 100's entry at 1424 is readable and holds 0, which ends the chain.
    EXPECT_EQ(BCFAT32::GetNextCluster(&device, 1024, 200, next), BCFatStep::Unreadable);
    EXPECT_EQ(BCFAT32::GetNextCluster(&device, 1024, 100, next), BCFatStep::End);
}

// Cluster `cluster` of a fixture volume.
Bytes ClusterOf(MemoryDevice& device, uint32_t cluster)
{
    // Reads the cluster at byte cluster × clusterSize of the device.
    Bytes bytes(device.clusterSize);
    EXPECT_TRUE(device.ReadEx(uint64_t(cluster) * device.clusterSize, bytes.data(), device.clusterSize));
    return bytes;
}

TEST(BCFAT32Entries, DirectoryStartTestsOnARealVolume)
{
    auto device = fixtureVolume("fat32");
    ASSERT_TRUE(device);
    // fat32's root (cluster 2) has no "." entry; "Many photos" (cluster 769) does.
    uint32_t parent = 0, own = 0;
    bool label = false;
    const Bytes root = ClusterOf(*device, 2), photos = ClusterOf(*device, 769);
    EXPECT_FALSE(BCFAT32::CheckDirBegin(root.data(), uint32_t(root.size()), parent, own));
    ASSERT_TRUE(BCFAT32::CheckDirBegin(photos.data(), uint32_t(photos.size()), parent, own));
    EXPECT_EQ(own, 769u);
    EXPECT_EQ(parent, 0u);
    EXPECT_TRUE(BCFAT32::CheckDirItems(photos.data(), uint32_t(photos.size()), label));
    EXPECT_FALSE(label);

    // Every long name there carries the checksum of the short entry after it.
    int checked = 0;
    for (size_t at = 32; at < photos.size(); at += 32) {
        // Picks each live short entry that follows a long entry. The long entry's byte 13 is the
        // checksum it must match.
        if (photos[at - 32 + 11] == 0x0F && photos[at + 11] != 0x0F && photos[at] != 0xE5) {
            uint8_t sum;
            EXPECT_EQ(BCFAT32::GetCheckSum(&photos[at], sum), photos[at - 32 + 13]);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    const Bytes data = ClusterOf(*device, 867);
    EXPECT_FALSE(BCFAT32::CheckDirItems(data.data(), uint32_t(data.size()), label)) << "a JPEG's cluster";

    // A root that starts with its label (only its write time and date set);
    // a deleted entry after its long name.
    DirData d;
    // A label entry with only its last-write date, at byte 24, set.
    d.bytes.assign(32, 0);
    std::memcpy(d.bytes.data(), "ORLENVUE   ", 11);
    d.bytes[11] = 0x08;
    putLE16(d.bytes, 24, fatDate(2022, 2, 2));
    d.Add({"KEEP    TXT", 0x20, 5, 10});
    d.AddNamed(u"gone.jpg", {"\xE5ONE    JPG", 0x20, 6, 10}, true);
    ASSERT_TRUE(BCFAT32::CheckDirItems(d.bytes.data(), uint32_t(d.bytes.size()), label));
    EXPECT_TRUE(label);
    // Without the label entry the rest still reads as directory data, and the label flag stays
    // false.
    d.bytes.erase(d.bytes.begin(), d.bytes.begin() + 32);
    label = false;
    EXPECT_TRUE(BCFAT32::CheckDirItems(d.bytes.data(), uint32_t(d.bytes.size()), label));
    EXPECT_FALSE(label);
}

// FAT16 shares the entries: its root area and a folder read through its
// FAT16 chain give the deleted files fls lists there.
TEST(BCFAT32Entries, Fat16FoldersDecodeAsFlsListsThem)
{
    auto device = fixtureVolume("fat16");
    ASSERT_TRUE(device);
    ASSERT_EQ(device->fileSystem, BFS_FAT16);
    const uint8_t* boot = device->bytes.data();
    // Bytes 14, 16 and 22 give the reserved sectors, FAT count and FAT length. The root area
    // follows the FATs and holds the number of 32-byte entries given at byte 17.
    const uint64_t fatOffset = uint64_t(BGetLE16(boot + 14)) * 512;
    const uint64_t rootOffset = fatOffset + uint64_t(boot[16]) * BGetLE16(boot + 22) * 512;
    const Bytes rootArea(device->bytes.begin() + long(rootOffset),
                         device->bytes.begin() + long(rootOffset + BGetLE16(boot + 17) * 32));

    CRepairHighPart repair(device.get());
    std::set<std::string> found;
    uint32_t photos = 0;
    for (const OwnedRecord& r : DecodeAll(device.get(), rootArea, false, &repair).records) {
        if (BFileInfor::IsDelete(r.get()))
            found.insert(utf8(r->name));
        if (Name(r.get()) == u"Many photos")
            photos = uint32_t(r->id);
    }
    ASSERT_NE(photos, 0u);
    Bytes folder;
    int clusters = 0;
    // Follows the folder's FAT16 chain, appending each cluster until GetNextCluster returns
    // anything but Next.
    for (uint32_t c = photos;; ++clusters) {
        const Bytes bytes = ClusterOf(*device, c);
        folder.insert(folder.end(), bytes.begin(), bytes.end());
        uint32_t next;
        if (BCFAT32::GetNextCluster(device.get(), fatOffset, c, next, BFS_FAT16) != BCFatStep::Next)
            break;
        c = next;
    }
    // clusters counts the Next steps, so a value above zero means at least two clusters.
    EXPECT_GT(clusters, 0) << "the folder spans several clusters";
    for (const OwnedRecord& r : DecodeAll(device.get(), folder, false, &repair).records)
        if (BFileInfor::IsDelete(r.get()))
            found.insert("Many photos/" + utf8(r->name));

    std::set<std::string> expected;
    // Only root entries and entries under "Many photos" are expected, matching the two areas
    // decoded above.
    for (const FlsEntry& e : flsDeleted("fat16"))
        if (e.path.find('/') == std::string::npos || e.path.rfind("Many photos/", 0) == 0)
            expected.insert(e.path);
    // The counts must agree, and each fls path must match some decoded path through samePath.
    ASSERT_EQ(found.size(), expected.size());
    for (const std::string& path : expected) {
        bool listed = false;
        for (const std::string& f : found)
            listed = listed || samePath(path, f);
        EXPECT_TRUE(listed) << path;
    }
}

} // namespace
