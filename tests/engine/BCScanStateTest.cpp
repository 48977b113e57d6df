// The engine snapshot: its bytes, what it keeps of a device tree, and the
// streams it refuses.

#include "engine/BCScanState.h"

#include "engine/BCDevice.h"
#include "engine/BCFileManager.h"
#include "tests/fuzz/SnapshotHarness.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/MemoryFile.h"
#include "tests/support/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace testsupport;

namespace {

// Tests the engine's scan-state snapshot: BCScanState::Save writes a device tree and its file
// records to a stream, Load builds a separate tree from such a stream against a chosen source
// device, and MatchesSource checks only the stream's header against that source. Each source is a
// disk-image device over bytes in memory, and its file logs every read and can refuse reads at
// chosen offsets, so tests can see exactly which sample reads the header check makes. Every call's
// error is taken from the static BCScanState::LastError right after that call. Hand-made streams
// come from Snap, usually behind a header copied from a real save of the same source, so that only
// the body under test varies. The budget tests change the static load limits and set the defaults
// back afterwards.
constexpr uint64_t kAll = ~uint64_t(0);
// The marker every stream closes with, written through Snap::num like any number; the loader
// refuses a stream that has bytes after it or a changed marker.
constexpr uint64_t kEnd = 0x31444E4550414E53ULL;
// The error text for any failed structure or range check; most refusal tests compare against it,
// and Save's errors carry it after a stage prefix.
const std::string kStructure = "结构或范围校验失败";

// Gives devices back through Release instead of delete, so a DevicePtr holds the reference that
// GetInstance or Load handed out.
struct DeviceDeleter {
    void operator()(IBDevice* device) const
    {
        if (device)
            device->Release();
    }
};
using DevicePtr = std::unique_ptr<BCDevice, DeviceDeleter>;

// A memory file whose reads are logged and may fail at chosen offsets; its
// copies share both, so the log shows the reads of every device made from it.
class SampleFile : public MemoryFile {
public:
    // The read log and the failure set, shared by a file and every copy CreateObj makes of it.
    struct Shared {
        std::vector<std::pair<uint64_t, uint32_t>> reads;
        std::set<uint64_t> failing;
    };

    SampleFile(std::shared_ptr<const std::vector<uint8_t>> bytes, std::shared_ptr<Shared> shared)
        : MemoryFile(u"source.img", bytes), m_bytes(std::move(bytes)), m_shared(std::move(shared))
    {
    }

    // Logs the read as (offset, length) before the failure check, so a refused read still shows in
    // the log; only a read starting exactly at a failing offset is refused with 0 bytes, and one
    // that merely covers it succeeds.
    uint32_t Read(char* buffer, uint32_t length, uint64_t offset) override
    {
        m_shared->reads.emplace_back(offset, length);
        if (m_shared->failing.count(offset))
            return 0;
        return MemoryFile::Read(buffer, length, offset);
    }
    using MemoryFile::Read;
    IBFile* CreateObj() override { return new SampleFile(m_bytes, m_shared); }

private:
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;
    std::shared_ptr<Shared> m_shared;
};

// Byte i is i*7+1+salt modulo 256; since 7 is odd, the values inside any 256-byte run are all
// different, so a read from a wrong offset returns other data. Example: bytes[0]=1, bytes[1]=8,
// bytes[37]=260 mod 256=4.
std::vector<uint8_t> Pattern(size_t size, uint8_t salt = 0)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + 1 + salt);
    return bytes;
}

// A disk image device on bytes in memory, as scanned sources are.
struct Source {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::shared_ptr<SampleFile::Shared> shared = std::make_shared<SampleFile::Shared>();
    DevicePtr device;

    // Opens the image device over a SampleFile on the stack, then clears the log so later checks
    // see only the reads of the code under test and not those of Open.
    explicit Source(std::vector<uint8_t> content)
        : bytes(std::make_shared<const std::vector<uint8_t>>(std::move(content)))
    {
        SampleFile file(bytes, shared);
        device.reset(BCDevice::GetInstance(BDT_ImageFile));
        EXPECT_TRUE(device->Open(&file));
        shared->reads.clear();
    }
    BCDevice* operator->() const { return device.get(); }
    BFileManager* Files() const { return device->GetFileManager(); }
};

// What one Save leaves behind: its result, the bytes written even when it fails, and LastError
// read right after it.
struct Saved {
    bool ok = false;
    std::vector<uint8_t> bytes;
    std::string error;
};

// Each save goes into a fresh, empty MemoryStream, because Save refuses a stream that already
// holds bytes (see SavingRefusals).
Saved SaveOf(BCDevice* device)
{
    MemoryStream stream;
    Saved saved;
    saved.ok = BCScanState::Save(device, &stream);
    saved.bytes = stream.bytes;
    saved.error = BCScanState::LastError();
    return saved;
}

// The result of one Load: the device, or null on refusal, and LastError taken either way.
struct Loaded {
    DevicePtr device;
    std::string error;
};

Loaded LoadOf(const std::vector<uint8_t>& bytes, BCDevice* source)
{
    MemoryStream stream(bytes);
    Loaded loaded;
    loaded.device.reset(BCScanState::Load(&stream, source));
    loaded.error = BCScanState::LastError();
    return loaded;
}

// Lower-case hex, two digits a byte, so a failed comparison prints the whole stream as readable
// text.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string Utf8(BString s)
{
    return s.ToStr();
}

// Snapshot streams made by hand, for what the writer never writes.
struct Snap {
    std::vector<uint8_t> b;
    // When set, every number takes eight little-endian bytes and each name unit is written as such
    // a number, the layout of the first format; otherwise numbers are varints and name units two
    // little-endian bytes.
    bool fixed = false;

    Snap& raw(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        b.insert(b.end(), p, p + n);
        return *this;
    }
    Snap& bytes(std::initializer_list<uint8_t> list) { return raw(list.begin(), list.size()); }
    Snap& num(uint64_t v)
    {
        // Fixed mode: the low byte first, eight bytes whatever the value.
        if (fixed) {
            for (int i = 0; i < 8; ++i)
                b.push_back(uint8_t(v >> (8 * i)));
            return *this;
        }
        // Varint: seven bits a byte, the low group first, the high bit set on every byte but the
        // last. Example: 1000 = 0x3E8 gives e8 07, 239 gives ef 01, and kAll takes ten bytes, nine
        // ff then 01, as in the golden stream.
        do {
            uint8_t byte = v & 0x7F;
            v >>= 7;
            b.push_back(v ? (byte | 0x80) : byte);
        } while (v);
        return *this;
    }
    Snap& str(const std::u16string& s)
    {
        // The length in units comes first; in fixed mode a unit takes eight bytes, so a unit above
        // 0xFFFF can be written to test the reader's bound on it.
        num(s.size());
        for (char16_t c : s) {
            if (fixed)
                num(c);
            else
                bytes({uint8_t(c), uint8_t(c >> 8)});
        }
        return *this;
    }
    // The geometry of a device that fits a source of `size` bytes.
    Snap& device(uint64_t parent, uint64_t size)
    {
        // Fields in order: parent index, size, base, limit, first-cluster offset, cluster size,
        // sector size, two file-system values, file-system type, show name, volume label; base 0
        // and limit equal to size put the window exactly on the source.
        return num(parent).num(size).num(0).num(size).num(0).num(512).num(512).num(0).num(0).num(0).str(u"D").str(
            u"");
    }
    Snap& record(uint64_t parent, uint64_t id, uint32_t attributes)
    {
        // Writes the parent's record index, the name "r", 0 for folders and 1 otherwise, the id,
        // the attributes and zeros in between; the run list is left open for the caller, who
        // writes any nodes and the 239 terminator.
        return num(parent).str(u"r").num(attributes & BFA_Directory ? 0 : 1).num(id).num(0).num(attributes).num(0).num(
            0);
    }
    // A folder's run list is empty: just the terminator 239, written as ef 01.
    Snap& folder(uint64_t parent, uint64_t id) { return record(parent, id, BFA_Directory).num(239); }
    // A device of one root folder and no "NoParentFolder".
    Snap& bare(uint64_t parent, uint64_t size) { return device(parent, size).num(1).num(kAll).folder(kAll, 1); }
};

// The header of a real snapshot of `source`: magic, size, mask, identity.
Snap HeaderFor(BCDevice* source)
{
    // A real save of the same source gives a header that MatchesSource accepts, so the body after
    // it can be made by hand.
    const Saved saved = SaveOf(source);
    EXPECT_TRUE(saved.ok) << saved.error;
    // Skip the 8-byte magic, then each of size, mask and identity by its continuation bits; for
    // the golden source that ends at 8 + 2 + 1 + 10 = 21.
    size_t at = 8;
    for (int field = 0; field < 3; ++field)
        while (saved.bytes[at++] & 0x80) {
        }
    Snap s;
    s.raw(saved.bytes.data(), at);
    return s;
}

// The tree of the golden snapshot: a folder, a file with one extent and a
// file with resident data.
void FillGoldenTree(BFileManager* files)
{
    // Ids and parents put DCIM (10) under root 5, a.jpg under DCIM and r.txt under root; a.jpg
    // gets one extent of 3 clusters at cluster 5, and r.txt a resident run list holding the two
    // bytes "hi".
    files->SetRootID(5);
    files->AddFile(FolderRecord(10, 5, u"DCIM"), BCAFM_Add);
    BFileInfor* photo = FileRecord(11, 10, u"a.jpg", 300, 5, BFA_File | BFA_Deleted);
    photo->runList->SetExtent(5, 3);
    photo->time1 = 132000000000000000ULL;
    photo->time2 = 1;
    files->AddFile(photo, BCAFM_Add);
    BFileInfor* note = FolderRecord(12, 5, u"r.txt", BFA_File);
    note->size = 2;
    note->runList = Resident("hi");
    files->AddFile(note, BCAFM_Add);
}

} // namespace

TEST(BCScanState, GoldenBytes)
{
    // 1000 bytes is less than one 4096-byte sample, which is why the three sample reads below each
    // cover the whole source.
    Source source(Pattern(1000));
    ASSERT_EQ(source->GetSize(), 1000u);
    FillGoldenTree(source.Files());
    const Saved saved = SaveOf(source.device.get());
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_STREQ(BCScanState::LastError(), "");
    // The size 1000 encodes as e8 07, so the header takes 8 + 2 + 1 + 10 = 21 bytes, the offset
    // MatchesSource leaves the stream at.
    const std::string expected = "544b4c534e415032"                      // "TKLSNAP2"
                                 "e807"                                  // source size 1000
                                 "07"                                    // all three samples read
                                 "bdb28ccbe1b9f7ce9901"                  // identity
                                 "01"                                    // one device
                                 "ffffffffffffffffff01"                  // no parent: all ones, ten bytes
                                 "e80700e80700"                          // size, base, limit, first-cluster offset
                                 "80048004000000"                        // cluster, sector, values 0 0, type 0
                                 "074400690073006b0049006d0067"          // show name "DiskImg"
                                 "00044400690073006b00"                  // volume label "Disk"
                                 "0502"                                  // 5 records, "NoParentFolder" at 2
                                 "ffffffffffffffffff01074400690073006b0049006d0067000005ffffffffffffffffff01"
                                 "80010000ef01"                          // root, no run list: 0xEF 0x01
                                 "00044400430049004d00000a0580010000ef01"  // DCIM: folders go first
                                 "000e4e006f0050006100720065006e00740046006f006c0064006500720000"
                                 "feffffffffffffffff010580010000ef01"    // "NoParentFolder"
                                 "000572002e00740078007400020c0510000002026869ef01"  // r.txt, resident "hi"
                                 "010561002e006a0070006700ac020b0a30"    // a.jpg under DCIM, deleted
                                 "8080e8b2cfa9bdea0101"                  // its times
                                 "010503ef01"                            // extent start 5, count 3; end
                                 "d39c8582d5c893a231";                   // "SNAPEND1"
    EXPECT_EQ(Hex(saved.bytes), expected);

    // A source of 1000 bytes is sampled as three reads of all of it.
    source.shared->reads.clear();
    MemoryStream stream(saved.bytes);
    // MatchesSource reads the header alone and compares it with fresh samples of the source.
    EXPECT_TRUE(BCScanState::MatchesSource(&stream, source.device.get()));
    using Read = std::pair<uint64_t, uint32_t>;
    EXPECT_EQ(source.shared->reads, (std::vector<Read>{{0, 1000}, {0, 1000}, {0, 1000}}));
    // Left right after the identity.
    EXPECT_EQ(stream.Tell(), 21u);
}

TEST(BCScanState, SaveLoadSaveKeepsTheWholeTree)
{
    // 256 KiB holds both partitions: the first from 65536 to 196608 and the second from 196608 to
    // 262144.
    Source source(Pattern(256 * 1024));
    BFileManager* files = source.Files();
    FillGoldenTree(files);
    BFileInfor* fragments = FileRecord(13, 10, u"b.mov", 5 * 4096, 20, BFA_File | BFA_Live);
    fragments->runList->next = Extents({{40, 2}, {7, 1}, {1000, 1}});
    files->AddFile(fragments, BCAFM_Add);
    files->ProcessNoParentFolder();

    // CreateChild takes base, limit, cluster size, first-cluster offset and file system, as the
    // checks below read back; the FAT partition's 8192 returns as firstClusterOffset.
    auto* ntfs = static_cast<BCDevice*>(source->CreateChild(65536, 196608, 4096, 0, BFS_NTFS));
    auto* fat = static_cast<BCDevice*>(source->CreateChild(196608, 262144, 2048, 8192, BFS_FAT32));
    ASSERT_TRUE(ntfs && fat);
    auto* inner = static_cast<BCDevice*>(ntfs->CreateChild(65536 + 4096, 131072, 512, 0, BFS_ExFAT));
    ASSERT_TRUE(inner);
    inner->SetFileSystemValues(6, 4096);
    inner->SetVolumeLabel(BString(u"卷标"));
    ntfs->GetFileManager()->SetRootID(5);
    BFileInfor* packed = FileRecord(40, 5, u"压缩.jpg", 8192, 3, BFA_File | BFA_Compressed);
    packed->runList->next = Extent(0, 14);
    ntfs->GetFileManager()->AddFile(packed, BCAFM_Add);
    fat->GetFileManager()->AddFile(FileRecord(3, 2, u"orphan.mp3"), BCAFM_Add);
    fat->GetFileManager()->ProcessNoParentFolder();

    const Saved first = SaveOf(source.device.get());
    ASSERT_TRUE(first.ok) << first.error;
    Loaded loaded = LoadOf(first.bytes, source.device.get());
    ASSERT_TRUE(loaded.device) << loaded.error;
    EXPECT_EQ(loaded.error, "");
    const Saved second = SaveOf(loaded.device.get());
    ASSERT_TRUE(second.ok) << second.error;
    // Equal bytes after one round trip show Load restores every field Save writes, in the same
    // order.
    EXPECT_EQ(Hex(second.bytes), Hex(first.bytes));

    // The restored tree stands by itself once the source is gone.
    source.device.reset();
    BCDevice* disk = loaded.device.get();
    EXPECT_EQ(disk->GetType(), BDT_DiskImage);
    auto* ntfsBack = static_cast<BCDevice*>(disk->GetChild());
    ASSERT_TRUE(ntfsBack);
    auto* fatBack = static_cast<BCDevice*>(ntfsBack->GetBrother());
    ASSERT_TRUE(fatBack);
    auto* innerBack = static_cast<BCDevice*>(ntfsBack->GetChild());
    ASSERT_TRUE(innerBack);
    EXPECT_EQ(innerBack->GetParent(), ntfsBack);
    EXPECT_EQ(Utf8(ntfsBack->GetShowName()), "Partition1(NTFS)");
    EXPECT_EQ(Utf8(fatBack->GetShowName()), "Partition2(FAT32)");
    EXPECT_EQ(Utf8(innerBack->GetVolumeLabel()), "卷标");
    BVolumeBrief brief;
    innerBack->GetVolumeBrief(brief);
    EXPECT_EQ(brief.base, 65536u + 4096);
    EXPECT_EQ(brief.limit, 131072u);
    EXPECT_EQ(brief.clusterSize, 512u);
    EXPECT_EQ(brief.fsValue1, 6u);
    EXPECT_EQ(brief.fsValue2, 4096u);
    EXPECT_EQ(brief.fileSystem, BFS_ExFAT);
    fatBack->GetVolumeBrief(brief);
    EXPECT_EQ(brief.firstClusterOffset, 8192u);
    EXPECT_EQ(fatBack->GetSectorSize(), 512u);

    BFileManager* back = disk->GetFileManager();
    EXPECT_EQ(back->GetRootID(), 5u);
    // Six records: root, DCIM, a.jpg, r.txt, b.mov and NoParentFolder; the records of the NTFS and
    // FAT devices belong to their own managers.
    EXPECT_EQ(back->GetRecordCount(), 6u);
    void* root = nullptr;
    back->GetRoot(root);
    auto* dcim = ChildNamed(static_cast<BFileInfor*>(root), u"DCIM");
    ASSERT_TRUE(dcim);
    EXPECT_EQ(ChildNames(dcim), (std::vector<std::u16string>{u"a.jpg", u"b.mov"}));
    BFileInfor* movie = ChildNamed(dcim, u"b.mov");
    EXPECT_EQ(back->FindIndexed(13), movie);
    // Five clusters from the record's first extent plus 2, 1 and 1 from the chained extents make
    // 9.
    EXPECT_EQ(movie->runList->GetNormalRunListClusterCount(), 5u + 2 + 1 + 1);
    // Data is read through the restored device: cluster 20 of the image.
    std::vector<uint8_t> data(512);
    ASSERT_TRUE(back->ReadFile(movie, 0, data.data(), 512));
    const std::vector<uint8_t> image = Pattern(256 * 1024);
    // Cluster 20 at 512 bytes a cluster starts at byte 10240 of the image.
    EXPECT_EQ(data, std::vector<uint8_t>(image.begin() + 20 * 512, image.begin() + 21 * 512));
    BFileInfor* note = ChildNamed(static_cast<BFileInfor*>(root), u"r.txt");
    ASSERT_TRUE(note);
    ASSERT_TRUE(back->ReadFile(note, 0, data.data(), 2));
    EXPECT_EQ(std::string(data.begin(), data.begin() + 2), "hi");
    // orphan.mp3 was added to the FAT manager, so it is found under the FAT device's
    // NoParentFolder and not under the disk's.
    EXPECT_EQ(ChildNamed(back->GetNoParentFolder(), u"orphan.mp3"), nullptr);
    void* fatRoot = nullptr;
    fatBack->GetFileManager()->GetRoot(fatRoot);
    EXPECT_EQ(ChildNames(fatBack->GetFileManager()->GetNoParentFolder()),
              (std::vector<std::u16string>{u"orphan.mp3"}));
}

// A stopped scan still holds records whose folder never came: they are
// written under "NoParentFolder" with their own sub-trees, and load there.
TEST(BCScanState, ParkedRecordsAreKeptUnderNoParentFolder)
{
    Source source(Pattern(64 * 1024));
    BFileManager* files = source.Files();
    files->SetRootID(5);
    // inner waits for parent 30 and lost for parent 99, neither present at the time, so both are
    // parked; alone.jpg waits for 98 and is parked as a file.
    files->AddFile(FolderRecord(31, 30, u"inner"), BCAFM_Add);
    files->AddFile(FolderRecord(30, 99, u"lost"), BCAFM_Add);
    files->AddFile(FileRecord(22, 98, u"alone.jpg"), BCAFM_Add);
    files->AddFile(FileRecord(23, 5, u"placed.jpg"), BCAFM_Add);
    ASSERT_EQ(files->GetParkedFolders().Count(), 2u);
    ASSERT_EQ(files->GetParkedFiles().Count(), 1u);
    // A parked folder linked below another: it is written with that one's
    // sub-tree, not on its own, though it comes first in the list.
    BFileInfor* inner = files->GetParkedFolders().GetAt(0);
    BFileInfor* lost = files->GetParkedFolders().GetAt(1);
    lost->child = inner;
    inner->parent = lost;
    const Saved first = SaveOf(source.device.get());
    // Unlinked again: the manager frees each parked record by itself.
    lost->child = nullptr;
    inner->parent = nullptr;
    ASSERT_TRUE(first.ok) << first.error;

    Loaded loaded = LoadOf(first.bytes, source.device.get());
    ASSERT_TRUE(loaded.device) << loaded.error;
    BFileManager* back = loaded.device->GetFileManager();
    EXPECT_EQ(back->GetParkedFolders().Count() + back->GetParkedFiles().Count(), 0u);
    BFileInfor* npf = back->GetNoParentFolder();
    ASSERT_TRUE(npf);
    EXPECT_EQ(ChildNames(npf), (std::vector<std::u16string>{u"lost", u"alone.jpg"}));
    EXPECT_EQ(ChildNames(ChildNamed(npf, u"lost")), std::vector<std::u16string>{u"inner"});
    // Six records: root, placed.jpg, NoParentFolder, lost, inner and alone.jpg.
    EXPECT_EQ(back->GetRecordCount(), 6u);

    // Placed now, they stay where they are from the next save on.
    const Saved second = SaveOf(loaded.device.get());
    ASSERT_TRUE(second.ok) << second.error;
    Loaded again = LoadOf(second.bytes, source.device.get());
    ASSERT_TRUE(again.device) << again.error;
    EXPECT_EQ(Hex(SaveOf(again.device.get()).bytes), Hex(second.bytes));

    // A parked record that nothing reaches makes the save fail.
    BFileInfor* alone = files->GetParkedFiles().GetAt(0);
    alone->parent = alone;
    const Saved unreached = SaveOf(source.device.get());
    alone->parent = nullptr;
    EXPECT_EQ(unreached.error, "设备与目录结构：" + kStructure);
}

TEST(BCScanState, TheHeaderMustMatchTheSource)
{
    Source source(Pattern(64 * 1024));
    const Saved saved = SaveOf(source.device.get());
    ASSERT_TRUE(saved.ok);
    // The mask is the byte after the magic and the three-byte size.
    ASSERT_EQ(saved.bytes[11], 7);

    // Runs both entry points on the same bytes and returns MatchesSource's answer, its error and
    // Load's error; the two give the same text for version and mask errors but different texts for
    // size and checksum.
    auto both = [&](std::vector<uint8_t> bytes, BCDevice* against) {
        MemoryStream stream(bytes);
        const bool matches = BCScanState::MatchesSource(&stream, against);
        std::string matchError = BCScanState::LastError();
        Loaded loaded = LoadOf(bytes, against);
        EXPECT_FALSE(loaded.device);
        return std::make_tuple(matches, matchError, loaded.error);
    };
    std::vector<uint8_t> bytes = saved.bytes;
    std::memcpy(bytes.data(), "TKLSNAP3", 8);
    EXPECT_EQ(both(bytes, source.device.get()),
              std::make_tuple(false, std::string("不支持的核心状态版本"), std::string("不支持的核心状态版本")));
    // A mask must hold bit 0 and no bit above the three samples: 6 lacks the first sample, 9 sets
    // a fourth bit and 0 sets none.
    for (uint8_t mask : {6, 9, 0}) {
        bytes = saved.bytes;
        bytes[11] = mask;
        EXPECT_EQ(both(bytes, source.device.get()),
                  std::make_tuple(false, std::string("无效校验样本标记"), std::string("无效校验样本标记")));
    }

    Source larger(Pattern(64 * 1024 + 512));
    EXPECT_EQ(both(saved.bytes, larger.device.get()),
              std::make_tuple(false, std::string("原始源大小不匹配"), std::string("所选原始源大小不匹配")));
    std::vector<uint8_t> changed = Pattern(64 * 1024);
    changed[30720 + 100] ^= 1;  // inside the middle sample
    Source other(changed);
    EXPECT_EQ(both(saved.bytes, other.device.get()),
              std::make_tuple(false, std::string("原始源校验不匹配"), std::string("所选原始源校验不匹配")));
    // Outside the three samples a change goes unseen.
    changed = Pattern(64 * 1024);
    // Byte 20000 falls in no sample window: [0, 4096), [30720, 34816) and [61440, 65536).
    changed[20000] ^= 1;
    Source unseen(changed);
    MemoryStream stream(saved.bytes);
    EXPECT_TRUE(BCScanState::MatchesSource(&stream, unseen.device.get()));
    EXPECT_STREQ(BCScanState::LastError(), "");

    // Too short to hold a magic.
    MemoryStream tiny(std::vector<uint8_t>(7, 'T'));
    EXPECT_FALSE(BCScanState::MatchesSource(&tiny, source.device.get()));
    EXPECT_EQ(std::string(BCScanState::LastError()), kStructure);
    // A null stream is refused by both calls, and Load's error is then the structure error.
    EXPECT_FALSE(BCScanState::MatchesSource(nullptr, source.device.get()));
    EXPECT_EQ(BCScanState::Load(nullptr, source.device.get()), nullptr);
    EXPECT_EQ(std::string(BCScanState::LastError()), kStructure);
}

TEST(BCScanState, UnreadableSamples)
{
    // 64 KiB: samples at 0, 30720 and 61440.
    Source source(Pattern(64 * 1024));
    // Failing exactly the middle sample's offset leaves samples 0 and 2, so bit 1 drops from the
    // mask: 7 becomes 5.
    source.shared->failing = {30720};
    const Saved saved = SaveOf(source.device.get());
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.bytes[11], 5);

    // Checking reads samples 0 and 2 only, so it still matches.
    source.shared->reads.clear();
    Loaded loaded = LoadOf(saved.bytes, source.device.get());
    EXPECT_TRUE(loaded.device) << loaded.error;
    using Read = std::pair<uint64_t, uint32_t>;
    // Only the first two reads are compared, since loading may read the source further once the
    // check is done.
    EXPECT_EQ(std::vector<Read>(source.shared->reads.begin(), source.shared->reads.begin() + 2),
              (std::vector<Read>{{0, 4096}, {61440, 4096}}));

    // A sample in the mask that cannot be read now fails the check.
    source.shared->failing = {61440};
    MemoryStream stream(saved.bytes);
    EXPECT_FALSE(BCScanState::MatchesSource(&stream, source.device.get()));
    EXPECT_EQ(std::string(BCScanState::LastError()), "无法读取原始源的校验样本（设备离线、访问限制或读取失败）");

    // Without the first sample nothing can be saved.
    source.shared->failing = {0};
    const Saved failed = SaveOf(source.device.get());
    EXPECT_FALSE(failed.ok);
    // Save puts the name of the failing stage in front of the sample error.
    EXPECT_EQ(failed.error, "原始源校验：无法读取原始源的校验样本（设备离线、访问限制或读取失败）");
}

TEST(BCScanState, FirstFormatStreamsAreRead)
{
    Source source(Pattern(64 * 1024));
    // The identity over all three samples at 512-byte alignment, as the
    // current format records it for a disk image of 512-byte sectors.
    const Snap header = HeaderFor(source.device.get());
    // A current-format stream with one bare device, to show this header loads before the old
    // format is tried.
    Snap current = header;
    current.num(1).bare(kAll, 64 * 1024).num(kEnd);
    ASSERT_TRUE(LoadOf(current.b, source.device.get()).device);
    // Decodes the three header varints: values[0] the size, values[1] the mask, values[2] the
    // identity; the first format keeps size and identity but has no mask.
    size_t at = 8;
    uint64_t values[3] = {};
    for (uint64_t& v : values)
        for (int shift = 0;; shift += 7) {
            v |= uint64_t(header.b[at] & 0x7F) << shift;
            if (!(header.b[at++] & 0x80))
                break;
        }

    Snap old;
    old.fixed = true;
    // Old layout: magic, size, identity and device count, each number eight bytes wide.
    old.raw("TKLSNAP1", 8).num(values[0]).num(values[2]).num(1);
    // Three records, with NoParentFolder at index 1.
    old.device(kAll, 64 * 1024).num(3).num(1);
    old.folder(kAll, 5).folder(0, BFileManager::NoParentFolderId);
    // A file under root with one extent node (type 1) at cluster 9, one cluster long, then the
    // terminator.
    old.record(0, 7, BFA_File).num(1).num(9).num(1).num(239);
    old.num(kEnd);
    Loaded loaded = LoadOf(old.b, source.device.get());
    ASSERT_TRUE(loaded.device) << loaded.error;
    BFileManager* back = loaded.device->GetFileManager();
    EXPECT_EQ(back->GetRootID(), 5u);
    BFileInfor* file = back->FindIndexed(7);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->runList->StartCluster(), 9u);
    EXPECT_EQ(Utf8(loaded.device->GetShowName()), "D");

    // Fixed-width names hold at most 0x8000 units of at most 0xFFFF.
    for (uint64_t bad : {uint64_t(0x10000), uint64_t(0x8001)}) {
        Snap s;
        s.fixed = true;
        s.raw("TKLSNAP1", 8).num(values[0]).num(values[2]).num(1);
        s.num(kAll).num(64 * 1024).num(0).num(64 * 1024).num(0).num(512).num(512).num(0).num(0).num(0);
        // Name length 1 with a unit of 0x10000 breaks the unit bound and gives the structure
        // error; a length of 0x8001 breaks the length bound and gets the name error.
        if (bad == 0x10000)
            s.num(1).num(bad);
        else
            s.num(bad);
        EXPECT_EQ(LoadOf(s.b, source.device.get()).error, bad == 0x8001 ? "名称过长" : kStructure);
    }
}

TEST(BCScanState, DeviceCountsAndNesting)
{
    Source source(Pattern(64 * 1024));
    const Snap header = HeaderFor(source.device.get());
    // One root device and count-1 others, each naming device 0 as its parent, so 256 devices give
    // 255 children.
    auto flat = [&](uint64_t count) {
        Snap s = header;
        s.num(count);
        for (uint64_t k = 0; k < count; ++k)
            s.bare(k == 0 ? kAll : 0, 4096);
        return s.num(kEnd);
    };
    // No devices at all, or more than 256, is refused.
    EXPECT_EQ(LoadOf(flat(0).b, source.device.get()).error, kStructure);
    EXPECT_EQ(LoadOf(flat(257).b, source.device.get()).error, kStructure);
    Loaded many = LoadOf(flat(256).b, source.device.get());
    ASSERT_TRUE(many.device) << many.error;
    int children = 0;
    for (IBDevice* c = many.device->GetChild(); c; c = c->GetBrother())
        ++children;
    EXPECT_EQ(children, 255);

    // Each device's parent is the one before it, making a chain depth devices deep; 32 loads and
    // 33 is refused.
    auto chain = [&](uint64_t depth) {
        Snap s = header;
        s.num(depth);
        for (uint64_t k = 0; k < depth; ++k)
            s.bare(k == 0 ? kAll : k - 1, 4096);
        return s.num(kEnd);
    };
    EXPECT_TRUE(LoadOf(chain(32).b, source.device.get()).device);
    EXPECT_EQ(LoadOf(chain(33).b, source.device.get()).error, kStructure);

    Snap later = header;
    // The second device names index 1, which is itself: a parent must come earlier in the stream.
    later.num(2).bare(kAll, 4096).bare(1, 4096).num(kEnd);
    EXPECT_EQ(LoadOf(later.b, source.device.get()).error, kStructure);
    Snap notFirst = header;
    // The first device must have no parent, written as all ones; index 0 would point at itself.
    notFirst.num(1).bare(0, 4096).num(kEnd);
    EXPECT_EQ(LoadOf(notFirst.b, source.device.get()).error, kStructure);
}

TEST(BCScanState, DeviceFieldsAreChecked)
{
    const uint64_t size = 64 * 1024;
    Source source(Pattern(size));
    const Snap header = HeaderFor(source.device.get());
    struct Case {
        const char* what;
        uint64_t fields[10];  // size, base, limit, offset, cluster, sector, value 1, value 2, type
        bool loads;
    };
    // Bounds shown by the cases: size and limit at most the source size, base at most limit, size
    // at most limit minus base and at least the first-cluster offset, cluster size 1 to 0x1000000,
    // sector size 1 to 0x10000, the first value within 32 bits, the second at most 0x1000000, and
    // type at most 5.
    const Case cases[] = {
        {"largest values", {size, 0, size, 0, 0x1000000, 0x10000, 0xFFFFFFFF, 0x1000000, 5}, true},
        {"a window inside", {4096, 8192, 12288, 4096, 512, 512, 0, 0, 1}, true},
        {"size above the source", {size + 1, 0, size + 1, 0, 512, 512, 0, 0, 0}, false},
        {"limit past the source", {4096, size - 2048, size + 2048, 0, 512, 512, 0, 0, 0}, false},
        {"size below the offset", {4096, 0, 4096, 4097, 512, 512, 0, 0, 0}, false},
        {"size past the window", {4097, 0, 4096, 0, 512, 512, 0, 0, 0}, false},
        {"limit below base", {0, 8192, 4096, 0, 512, 512, 0, 0, 0}, false},
        {"cluster 0", {size, 0, size, 0, 0, 512, 0, 0, 0}, false},
        {"cluster too large", {size, 0, size, 0, 0x1000001, 512, 0, 0, 0}, false},
        {"sector 0", {size, 0, size, 0, 512, 0, 0, 0, 0}, false},
        {"sector too large", {size, 0, size, 0, 512, 0x10001, 0, 0, 0}, false},
        {"first value past 32 bits", {size, 0, size, 0, 512, 512, 0x100000000ULL, 0, 0}, false},
        {"second value too large", {size, 0, size, 0, 512, 512, 0, 0x1000001, 0}, false},
        {"file system 6", {size, 0, size, 0, 512, 512, 0, 0, 6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Snap s = header;
        s.num(1).num(kAll);
        // Nine fields follow the parent index, which is all ones for this single root device.
        for (int i = 0; i < 9; ++i)
            s.num(c.fields[i]);
        s.str(u"name").str(u"label").num(1).num(kAll).folder(kAll, 1).num(kEnd);
        Loaded loaded = LoadOf(s.b, source.device.get());
        EXPECT_EQ(bool(loaded.device), c.loads) << loaded.error;
        if (loaded.device) {
            BVolumeBrief brief;
            loaded.device->GetVolumeBrief(brief);
            EXPECT_EQ(brief.size, c.fields[0]);
            EXPECT_EQ(brief.base, c.fields[1]);
            EXPECT_EQ(brief.clusterSize, c.fields[4]);
            EXPECT_EQ(loaded.device->GetSectorSize(), c.fields[5]);
            EXPECT_EQ(brief.fsValue1, c.fields[6]);
            EXPECT_EQ(brief.fileSystem, c.fields[8]);
            EXPECT_EQ(Utf8(loaded.device->GetVolumeLabel()), "label");
        } else {
            EXPECT_EQ(loaded.error, kStructure);
        }
    }
}

TEST(BCScanState, RecordsAreChecked)
{
    Source source(Pattern(64 * 1024));
    const Snap header = HeaderFor(source.device.get());
    // One 4096-byte device, then the record count and the NoParentFolder index; records follow,
    // each naming its parent by index.
    auto device = [&](uint64_t count, uint64_t npf) {
        Snap s = header;
        s.num(1).device(kAll, 4096).num(count).num(npf);
        return s;
    };
    const uint32_t file = BFA_File;
    struct Case {
        const char* what;
        Snap snap;
        bool loads;
    };
    std::vector<Case> cases;
    // Root 5, folder 7 under it at index 1 and named as NoParentFolder, and file 8 under that
    // folder.
    cases.push_back({"a tree", device(3, 1).folder(kAll, 5).folder(0, 7).record(1, 8, file).num(239), true});
    cases.push_back({"parent is a file", device(3, kAll).folder(kAll, 5).record(0, 6, file).num(239).record(1, 8, file).num(239), false});
    cases.push_back({"parent comes later", device(3, kAll).folder(kAll, 5).folder(2, 6).folder(0, 7), false});
    cases.push_back({"parent is itself", device(2, kAll).folder(kAll, 5).folder(1, 6), false});
    cases.push_back({"root with a parent", device(1, kAll).folder(0, 5), false});
    cases.push_back({"root is a file", device(1, kAll).record(kAll, 5, file).num(239), false});
    cases.push_back({"no records", device(0, kAll), false});
    cases.push_back({"NoParentFolder past the records", device(1, 1).folder(kAll, 5), false});
    cases.push_back({"NoParentFolder is a file", device(2, 1).folder(kAll, 5).record(0, 6, file).num(239), false});
    {
        Snap s = device(2, kAll).folder(kAll, 5);
        // A record written field by field like record(), but with attributes of 2^32, one past 32
        // bits.
        s.num(0).str(u"x").num(0).num(6).num(5).num(0x100000000ULL).num(0).num(0).num(239);
        cases.push_back({"attributes past 32 bits", s, false});
    }
    for (uint64_t depth : {256, 257}) {
        // depth folders, each under the one before, below root: 256 levels load and 257 are
        // refused.
        Snap s = device(depth + 1, kAll).folder(kAll, 5);
        for (uint64_t i = 1; i <= depth; ++i)
            s.folder(i - 1, 5 + i);
        cases.push_back({depth == 256 ? "depth 256" : "depth 257", s, depth == 256});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The end marker is added here, once each case is fully built.
        c.snap.num(kEnd);
        Loaded loaded = LoadOf(c.snap.b, source.device.get());
        EXPECT_EQ(bool(loaded.device), c.loads) << loaded.error;
        if (!c.loads) {
            EXPECT_EQ(loaded.error, kStructure);
        }
    }
}

TEST(BCScanState, RunNodesAreChecked)
{
    Source source(Pattern(64 * 1024));
    const Snap header = HeaderFor(source.device.get());
    // One file with run nodes of its own, under the root; the device has
    // 512-byte clusters and starts at byte 0.
    auto withRuns = [&](uint32_t attributes, const std::function<void(Snap&)>& runs) {
        // Root at index 0 and one file at index 1 whose run nodes the case writes; the terminator
        // 239 and the end marker close the stream.
        Snap s = header;
        s.num(1).device(kAll, 4096).num(2).num(kAll).folder(kAll, 5).record(0, 6, attributes);
        runs(s);
        return s.num(239).num(kEnd);
    };
    const uint32_t file = BFA_File;
    const uint32_t packed = BFA_File | BFA_Compressed;
    struct Case {
        const char* what;
        uint32_t attributes;
        std::function<void(Snap&)> runs;
        bool loads;
    };
    // Node type 1 is an extent (start, count) and type 2 resident (length, bytes). With 512-byte
    // clusters the byte end start+count must stay below 2^64: 2^55 clusters already reach it, as
    // do (2^55-1)+1 and two runs of 2^54. Compressed runs stop at 0x8000 clusters, 16 MiB. The
    // 0x83 has its continuation bit set, so the count also takes the terminator's bytes and the
    // list never ends.
    const Case cases[] = {
        {"extents", file, [](Snap& s) { s.num(1).num(5).num(3).num(1).num(0).num(2); }, true},
        {"resident", file, [](Snap& s) { s.num(2).num(3).bytes({'a', 'b', 'c'}); }, true},
        {"resident, longest", file, [](Snap& s) { s.num(2).num(0xFFF0).raw(std::string(0xFFF0, 'x').data(), 0xFFF0); }, true},
        {"resident, too long", file, [](Snap& s) { s.num(2).num(0xFFF1).raw(std::string(0xFFF1, 'x').data(), 0xFFF1); }, false},
        {"resident past the stream", file, [](Snap& s) { s.num(2).num(100).bytes({'a'}); }, false},
        {"resident after an extent", file, [](Snap& s) { s.num(1).num(5).num(3).num(2).num(1).bytes({'a'}); }, false},
        {"extent after resident", file, [](Snap& s) { s.num(2).num(1).bytes({'a'}).num(1).num(5).num(3); }, false},
        {"two resident nodes", file, [](Snap& s) { s.num(2).num(1).bytes({'a'}).num(2).num(1).bytes({'b'}); }, false},
        {"resident, compressed", packed, [](Snap& s) { s.num(2).num(1).bytes({'a'}); }, false},
        {"type 3", file, [](Snap& s) { s.num(3).num(5).num(3); }, false},
        {"type 0", file, [](Snap& s) { s.num(0); }, false},
        {"compressed, 16 MiB", packed, [](Snap& s) { s.num(1).num(0).num(0x8000); }, true},
        {"compressed, past 16 MiB", packed, [](Snap& s) { s.num(1).num(0).num(0x8001); }, false},
        {"uncompressed, past 16 MiB", file, [](Snap& s) { s.num(1).num(0).num(0x8001); }, true},
        {"start past 2^64", file, [](Snap& s) { s.num(1).num(uint64_t(1) << 55).num(1); }, false},
        {"end past 2^64", file, [](Snap& s) { s.num(1).num((uint64_t(1) << 55) - 1).num(1); }, false},
        {"lengths past 2^64", file,
         [](Snap& s) { s.num(1).num(0).num(uint64_t(1) << 54).num(1).num(0).num(uint64_t(1) << 54); }, false},
        {"a node that swallows the terminator", file, [](Snap& s) { s.num(1).num(5).bytes({0x83}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded loaded = LoadOf(withRuns(c.attributes, c.runs).b, source.device.get());
        EXPECT_EQ(bool(loaded.device), c.loads) << loaded.error;
        if (!c.loads) {
            EXPECT_EQ(loaded.error, kStructure);
        }
    }

    // At most 0x100000 nodes in one record.
    Snap tooMany = withRuns(file, [](Snap& s) {
        // Each {1,1,1} is an extent of one cluster at cluster 1; 0x100001 of them pass the node
        // cap by one.
        for (int i = 0; i <= 0x100000; ++i)
            s.bytes({1, 1, 1});
    });
    EXPECT_EQ(LoadOf(tooMany.b, source.device.get()).error, kStructure);
}

TEST(BCScanState, NumbersAndNames)
{
    Source source(Pattern(64 * 1024));
    const Snap header = HeaderFor(source.device.get());
    auto named = [&](const std::u16string& name) {
        Snap s = header;
        // The root record written field by field so its name can be any length: parent all ones,
        // the name, then id 5, directory attributes and an empty run list.
        s.num(1).device(kAll, 4096).num(1).num(kAll).num(kAll).str(name).num(0).num(5).num(0).num(BFA_Directory);
        return s.num(0).num(0).num(239).num(kEnd);
    };
    // 0x10000 units is the longest name Load takes; 0x10001 gets the name error.
    Loaded longest = LoadOf(named(std::u16string(0x10000, u'n')).b, source.device.get());
    ASSERT_TRUE(longest.device) << longest.error;
    void* root = nullptr;
    longest.device->GetFileManager()->GetRoot(root);
    EXPECT_EQ(static_cast<BFileInfor*>(root)->name.Length(), 0x10000u);
    EXPECT_EQ(LoadOf(named(std::u16string(0x10001, u'n')).b, source.device.get()).error, "名称过长");
    // ...but no name longer than 0x8000 units is written.
    const Saved tooLong = SaveOf(longest.device.get());
    EXPECT_FALSE(tooLong.ok);
    EXPECT_EQ(tooLong.error, "文件名称和元数据：名称过长");

    // Ten bytes hold 64 bits; a tenth byte above 1 overflows.
    Snap overflow = header;
    // Nine full bytes carry 63 bits and the tenth adds only bit 63, so a tenth byte of 2 would
    // need bit 64; it stands where the device count goes.
    overflow.bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02});
    EXPECT_EQ(LoadOf(overflow.b, source.device.get()).error, "变长整数溢出");

    // The stream ends right after the end marker.
    std::vector<uint8_t> good = named(u"root").b;
    ASSERT_TRUE(LoadOf(good, source.device.get()).device);
    std::vector<uint8_t> longer = good;
    // A single extra byte after the end marker is refused.
    longer.push_back(0);
    EXPECT_EQ(LoadOf(longer, source.device.get()).error, kStructure);
    std::vector<uint8_t> marker = good;
    marker.back() ^= 1;
    EXPECT_EQ(LoadOf(marker, source.device.get()).error, kStructure);
    // Cut anywhere, it is refused.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(LoadOf(std::vector<uint8_t>(good.begin(), good.begin() + n), source.device.get()).device) << n;
}

// What a snapshot may hold in all is capped, so that a small file of very
// compressible bytes cannot make loading allocate without end.
TEST(BCScanState, LoadingKeepsToItsBudget)
{
    const BCScanState::Budget defaults = BCScanState::GetBudget();
    EXPECT_EQ(defaults.runNodes, 16u << 20);
    EXPECT_EQ(defaults.nameUnits, 128u << 20);
    EXPECT_EQ(defaults.residentBytes, 256u << 20);

    Source source(Pattern(64 * 1024));
    const Snap header = HeaderFor(source.device.get());
    // Two devices of one root and two files each: 4 run nodes, 6 resident
    // bytes, 2 + 6 name units ("D" and "r" each).
    Snap s = header;
    // Two devices, the second under the first, each with root 5, file 6 with one extent and file 7
    // with three resident bytes.
    s.num(2);
    for (uint64_t parent : {kAll, uint64_t(0)}) {
        s.device(parent, 4096).num(3).num(kAll).folder(kAll, 5);
        s.record(0, 6, BFA_File).num(1).num(1).num(1).num(239);
        s.record(0, 7, BFA_File).num(2).num(3).bytes({'a', 'b', 'c'}).num(239);
    }
    s.num(kEnd);

    struct Case {
        BCScanState::Budget budget;
        bool loads;
    };
    // Each limit is met exactly in one case and missed by one in the next, which shows the counts
    // add up over both devices: 4 run nodes, 8 name units, 6 resident bytes.
    const Case cases[] = {
        {{4, 100, 100}, true},
        {{3, 100, 100}, false},
        {{100, 8, 100}, true},
        {{100, 7, 100}, false},
        {{100, 100, 6}, true},
        {{100, 100, 5}, false},
    };
    for (const Case& c : cases) {
        // SetBudget changes static limits that Save uses too; the defaults are set back after the
        // loop.
        BCScanState::SetBudget(c.budget);
        Loaded loaded = LoadOf(s.b, source.device.get());
        EXPECT_EQ(bool(loaded.device), c.loads) << c.budget.runNodes << " " << c.budget.nameUnits;
        if (!c.loads) {
            EXPECT_EQ(loaded.error, kStructure);
        }
        // Saving keeps to the same budget: nothing is written that could not
        // be read again.
        if (c.loads) {
            const Saved saved = SaveOf(loaded.device.get());
            EXPECT_TRUE(saved.ok) << saved.error;
        }
    }
    BCScanState::SetBudget(defaults);
    Loaded fine = LoadOf(s.b, source.device.get());
    ASSERT_TRUE(fine.device);
    // Three run nodes are below the four the tree holds, so the save fails in the run-list stage.
    BCScanState::SetBudget({3, 100, 100});
    const Saved over = SaveOf(fine.device.get());
    BCScanState::SetBudget(defaults);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error, "文件数据区段：" + kStructure);

    // The record count is taken before any record is read.
    Snap huge = header;
    // MaxRecords + 1 is refused from the count alone, with no record bytes after it.
    huge.num(1).device(kAll, 4096).num(BCScanState::MaxRecords + 1).num(kAll);
    EXPECT_EQ(LoadOf(huge.b, source.device.get()).error, kStructure);
}

// Without a "NoParentFolder" record the manager makes one when it needs it,
// never handing out a missing folder.
TEST(BCScanState, AMissingNoParentFolderIsMadeWhenNeeded)
{
    Source source(Pattern(64 * 1024));
    Snap s = HeaderFor(source.device.get());
    // A bare device writes all ones as its NoParentFolder index, so this tree has no such folder.
    s.num(1).bare(kAll, 64 * 1024).num(kEnd);
    Loaded loaded = LoadOf(s.b, source.device.get());
    ASSERT_TRUE(loaded.device) << loaded.error;
    BFileManager* files = loaded.device->GetFileManager();
    EXPECT_EQ(files->GetNoParentFolder(), nullptr);
    // Saved again as it is.
    EXPECT_EQ(Hex(SaveOf(loaded.device.get()).bytes), Hex(s.b));

    // Parent 77 never exists, so the file waits until ProcessNoParentFolder makes the folder under
    // root and puts it there.
    files->AddFile(FileRecord(30, 77, u"orphan.jpg"), BCAFM_Add);
    files->ProcessNoParentFolder();
    BFileInfor* npf = files->GetNoParentFolder();
    ASSERT_NE(npf, nullptr);
    EXPECT_EQ(ChildNames(npf), std::vector<std::u16string>{u"orphan.jpg"});
    void* root = nullptr;
    files->GetRoot(root);
    EXPECT_EQ(npf->parent, root);
    EXPECT_TRUE(SaveOf(loaded.device.get()).ok);
}

// A failed load leaves no device behind and the source as it was.
TEST(BCScanState, AFailedLoadChangesNothing)
{
    Source source(Pattern(64 * 1024));
    FillGoldenTree(source.Files());
    source.Files()->ProcessNoParentFolder();
    ASSERT_TRUE(source->CreateChild(4096, 32768, 4096, 0, BFS_NTFS));
    const Saved before = SaveOf(source.device.get());
    ASSERT_TRUE(before.ok);

    // Good up to the last device, whose record is broken.
    Snap s = HeaderFor(source.device.get());
    // Two good bare devices, then a third whose only record is a root with parent 0, which the
    // record checks refuse; the source's tree must still save to the same bytes afterwards.
    s.num(3).bare(kAll, 4096).bare(0, 4096).device(1, 4096).num(1).num(kAll).folder(0, 5).num(kEnd);
    Loaded loaded = LoadOf(s.b, source.device.get());
    EXPECT_FALSE(loaded.device);
    EXPECT_EQ(loaded.error, kStructure);
    EXPECT_EQ(Hex(SaveOf(source.device.get()).bytes), Hex(before.bytes));
}

TEST(BCScanState, SavingRefusals)
{
    Source source(Pattern(64 * 1024));
    FillGoldenTree(source.Files());
    source.Files()->ProcessNoParentFolder();

    // A stream that already holds one byte is refused at the start, as is a null device.
    MemoryStream used(std::vector<uint8_t>{1});
    EXPECT_FALSE(BCScanState::Save(source.device.get(), &used));
    EXPECT_EQ(std::string(BCScanState::LastError()), "初始化：" + kStructure);
    EXPECT_FALSE(BCScanState::Save(nullptr, &used));
    EXPECT_EQ(std::string(BCScanState::LastError()), "初始化：" + kStructure);

    MemoryStream shortWrites;
    // Writes stop after 10 bytes; whatever stage prefix comes first, the error ends with the
    // incomplete read-write text.
    shortWrites.writeLimit = 10;
    EXPECT_FALSE(BCScanState::Save(source.device.get(), &shortWrites));
    const std::string error = BCScanState::LastError();
    EXPECT_EQ(error.substr(error.size() - std::strlen("状态文件读写不完整")), "状态文件读写不完整");

    // A node of a type the format does not know.
    void* root = nullptr;
    source.Files()->GetRoot(root);
    BFileInfor* note = ChildNamed(static_cast<BFileInfor*>(root), u"r.txt");
    ASSERT_TRUE(note);
    // Type 3 is none of the node types Save writes.
    note->runList->type = 3;
    EXPECT_EQ(SaveOf(source.device.get()).error, "文件数据区段：未知数据区段类型");
    note->runList->type = BRLT_Resident;
    // Resident data starts with a 16-bit length in native byte order; 0xFFF1 is one past the
    // 0xFFF0 limit, so the save is refused; the original buffer is put back afterwards.
    uint16_t length = 0xFFF1;
    uint8_t* data = note->runList->data;
    note->runList->data = static_cast<uint8_t*>(std::calloc(0xFFF3, 1));
    std::memcpy(note->runList->data, &length, 2);
    EXPECT_EQ(SaveOf(source.device.get()).error, "文件数据区段：" + kStructure);
    std::free(note->runList->data);
    note->runList->data = data;
    EXPECT_TRUE(SaveOf(source.device.get()).ok);

    // A tree that runs in a circle ends at the depth limit.
    BFileInfor* dcim = ChildNamed(static_cast<BFileInfor*>(root), u"DCIM");
    BFileInfor* child = dcim->child;
    // Making DCIM its own child turns the walk into a loop that only the depth limit stops.
    dcim->child = dcim;
    const Saved circle = SaveOf(source.device.get());
    dcim->child = child;
    EXPECT_EQ(circle.error, "设备与目录结构：" + kStructure);

    // More than 256 devices.
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(source->CreateChild(4096, 8192, 512, 0, BFS_Unknown));
    // 256 added children make 257 devices, one past the cap.
    EXPECT_EQ(SaveOf(source.device.get()).error, "原始源校验：" + kStructure);
}

// The fuzzer's corpus, replayed under the test build's checks; the seeds made
// by the script load.
TEST(BCScanState, FuzzCorpusIsHandled)
{
    int seeds = 0;
    // Each corpus file goes through the harness entry point, which returns nothing, so the test
    // passes as long as no check fails or crashes.
    for (const auto& entry : std::filesystem::directory_iterator(sourcePath("tests/fuzz/corpus/snapshot"))) {
        const std::vector<uint8_t> bytes = readFileBytes(entry.path().string());
        fuzz::SnapshotOneInput(bytes.data(), bytes.size());
        ++seeds;
    }
    EXPECT_GE(seeds, 3);
    const fuzz::SnapshotSource& source = fuzz::SnapshotSourceOnce();
    for (const char* seed : {"one_device", "nested", "legacy"}) {
        const std::vector<uint8_t> bytes = readFileBytes(sourcePath(std::string("tests/fuzz/corpus/snapshot/") + seed));
        // Bit 0 of a seed's first byte picks the header: set takes the first-format header, clear
        // the current one; the rest of the seed is the body.
        std::vector<uint8_t> stream = bytes[0] & 1 ? source.legacyHeader : source.header;
        stream.insert(stream.end(), bytes.begin() + 1, bytes.end());
        Loaded loaded = LoadOf(stream, source.device);
        EXPECT_TRUE(loaded.device) << seed << ": " << loaded.error;
    }
}
