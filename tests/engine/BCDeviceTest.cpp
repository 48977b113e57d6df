// Devices opened from the committed volumes and disks made by the real tools,
// with the geometry The Sleuth Kit recorded for them; image copies with their
// trailer; volumes found inside disk images.

#include "engine/BCDevice.h"

#include "engine/BCFile.h"
#include "engine/BCFileManager.h"
#include "engine/BCSmallFunction.h"
#include "platform/DeviceMap.h"
#include "tests/fuzz/ImageTrailerHarness.h"
#include "tests/engine/scanners/Recognise.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/MemoryFile.h"
#include "tests/support/ScopedStorage.h"
#include "tests/support/VolumeBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

constexpr uint64_t MiB = 1 << 20;
const std::string kFixtures = "tests/engine/scanners/fixtures/";

std::string Utf8(BString text)
{
    return text.ToStr();
}

BString Text(const std::string& path)
{
    return BString(path.c_str());
}

// The stream truncates any existing file, so the file holds exactly `bytes` afterwards.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Releases a device at the end of a scope.
struct DeviceDeleter {
    // Devices are released through Release rather than deleted. A null pointer is skipped.
    void operator()(IBDevice* device) const
    {
        if (device)
            device->Release();
    }
};
using DevicePtr = std::unique_ptr<IBDevice, DeviceDeleter>;

// A device of `type` opened from the file at `path`; null when it does not open.
DevicePtr OpenDevice(const std::string& path, BDeviceType type)
{
    // `file` goes out of scope on return while the device lives on.
    BFile file(Text(path));
    DevicePtr device(BCDevice::GetInstance(type));
    // When Open fails, reset hands the device to the deleter and the caller gets null.
    if (!device->Open(&file))
        device.reset();
    return device;
}

// Reaches members only BCDevice declares. This relies on GetInstance having returned a BCDevice.
BCDevice* AsDevice(const DevicePtr& device)
{
    return static_cast<BCDevice*>(device.get());
}

// What fsstat recorded for a fixture, as the device's geometry.
struct Reference {
    uint32_t sectorSize = 0;
    uint32_t clusterSize = 0;
    uint64_t firstClusterOffset = 0;
    uint64_t size = 0;
    uint64_t backupBootSector = 0;  // byte offset; 0: none listed
};

// Parses the fsstat text line by line. Leading '*' and spaces are stripped, each line is split at
// ": ", and only the first Sector Size and Cluster Size are kept. The cluster area or heap start
// sector, the end of the total range (or else of the first layout range) and the backup boot
// sector are then turned into bytes.
Reference ReadReference(const std::string& name)
{
    Reference r;
    uint64_t clusterArea = 0, lastSector = 0, layoutLast = 0;
    for (const std::string& raw : readLines(kFixtures + "reference/" + name + ".fsstat.txt")) {
        // For a line made only of '*' and spaces, find_first_not_of gives npos. The min clamps it
        // to the length, so substr yields an empty line instead of throwing.
        const std::string line = raw.substr(std::min(raw.find_first_not_of("* "), raw.size()));
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        // stoull reads the leading digits from `at` and ignores whatever follows them.
        const auto number = [&](size_t at) { return std::stoull(value.substr(at)); };
        // Reads the number after " - ": "0 - 81919" gives 81919.
        const auto rangeEnd = [&] { return number(value.find(" - ") + 3); };
        if (key == "Sector Size" && !r.sectorSize)
            r.sectorSize = uint32_t(number(0));
        else if (key == "Cluster Size" && !r.clusterSize)
            r.clusterSize = uint32_t(number(0));
        else if (key == "Cluster Area" || key == "Cluster Heap")
            clusterArea = number(0);
        else if (key == "Total Sector Range" || key == "Total Range")
            lastSector = rangeEnd();
        else if (key == "Range" && !layoutLast)
            layoutLast = rangeEnd();
        else if (key.rfind("Backup Boot Sector", 0) == 0)
            r.backupBootSector = number(0);
    }
    // Last sector plus one, times the sector size. For example, 81919 with 512-byte sectors gives
    // 81920 × 512 = 40 MiB.
    r.size = ((lastSector ? lastSector : layoutLast) + 1) * r.sectorSize;
    // Gives where cluster 0 would lie, because cluster numbering starts at 2. A heap at sector
    // 2048 with 512-byte sectors and 4096-byte clusters gives 1048576 − 8192 = 1040384. Without a
    // cluster area line the offset is 0.
    r.firstClusterOffset = clusterArea ? clusterArea * r.sectorSize - 2ull * r.clusterSize : 0;
    // The backup is listed as a sector number. A value of 0, meaning none was listed, stays 0.
    r.backupBootSector *= r.sectorSize;
    return r;
}

struct FixtureCase {
    const char* name;
    BFileSystemType fileSystem;
    const char* showName;
    bool backupOnFile;  // NTFS keeps its backup past the counted sectors
};

// Makes gtest print a case by its fixture name instead of its raw bytes.
void PrintTo(const FixtureCase& f, std::ostream* os)
{
    *os << f.name;
}

const FixtureCase kVolumes[] = {
    {"ntfs-512", BFS_NTFS, "PartitionImg(NTFS)", true},  {"ntfs-4k", BFS_NTFS, "PartitionImg(NTFS)", true},
    {"fat16", BFS_FAT16, "PartitionImg(FAT16)", false},  {"fat32", BFS_FAT32, "PartitionImg(FAT32)", false},
    {"exfat", BFS_ExFAT, "PartitionImg(ExFAT)", false},
};

class FixtureVolumes : public testing::TestWithParam<FixtureCase> {
protected:
    void SetUp() override
    {
        image = unpackedFixture(kFixtures + GetParam().name + ".img.gz");
        ASSERT_FALSE(image.empty());
        reference = ReadReference(GetParam().name);
        // A zero cluster size means the reference file was not parsed, and every geometry check
        // would then be meaningless.
        ASSERT_NE(reference.clusterSize, 0u);
    }

    std::string image;
    Reference reference;
};

TEST_P(FixtureVolumes, ImageFilesAreRecognisedWithTheReferenceGeometry)
{
    const FixtureCase& f = GetParam();
    DevicePtr device = OpenDevice(image, BDT_ImageFile);
    ASSERT_TRUE(device);
    // The generic image kind is resolved from the data at sector 0 into a volume image.
    EXPECT_EQ(device->GetType(), BDT_VolumeImage);
    EXPECT_EQ(device->GetFileSystemType(), f.fileSystem);
    EXPECT_EQ(device->GetClusterSize(), reference.clusterSize);
    EXPECT_EQ(device->GetFirstClusterOffset(), reference.firstClusterOffset);
    EXPECT_EQ(device->GetSize(), reference.size);
    EXPECT_EQ(device->GetSectorSize(), reference.sectorSize);
    EXPECT_EQ(Utf8(device->GetShowName()), f.showName);
    EXPECT_EQ(Utf8(device->GetVolumeLabel()), "Partition");
    EXPECT_EQ(Utf8(device->GetName()), "NoName");
    EXPECT_EQ(Utf8(device->GetImgName()), std::string(f.name) + ".img");
    // The name is compared without regard to case, along with base 0 and the reference geometry.
    EXPECT_TRUE(device->Compare(Text(std::string(f.name) + ".IMG"), 0, reference.size, reference.clusterSize,
                                reference.firstClusterOffset));

    // Cluster 2 read through the device is cluster 2 of the file.
    const std::vector<uint8_t> bytes = readFileBytes(image);
    std::vector<uint8_t> cluster(reference.clusterSize);
    // ReadEx offsets count from the first cluster offset. Reading at 2 × cluster size therefore
    // has to match the file at firstClusterOffset + 2 × cluster size.
    ASSERT_TRUE(device->ReadEx(2ull * reference.clusterSize, cluster.data(), uint32_t(cluster.size())));
    const uint64_t at = reference.firstClusterOffset + 2ull * reference.clusterSize;
    EXPECT_TRUE(std::equal(cluster.begin(), cluster.end(), bytes.begin() + long(at)));
}

// A copy of a failing disk often stops short: the boot sector still claims the
// whole volume, and what lies past the copy's end must read as missing, not
// as zeros.
TEST_P(FixtureVolumes, ATruncatedImageReadsNothingPastItsEnd)
{
    std::vector<uint8_t> bytes = readFileBytes(image);
    // Half the file, rounded down to a multiple of 4096. The cut falls on a 4096-byte boundary, so
    // the three reads below sit just before it, across it and past it.
    const uint64_t kept = bytes.size() / 2 / 4096 * 4096;
    bytes.resize(kept);
    const std::string path = scratchDirectory(std::string("Truncated-") + GetParam().name) + "/cut.img";
    WriteFile(path, bytes);
    DevicePtr device = OpenDevice(path, BDT_ImageFile);
    ASSERT_TRUE(device);
    // The size still comes from the boot sector, not from the shorter file.
    ASSERT_EQ(device->GetSize(), reference.size);
    std::vector<uint8_t> buffer(8192);
    // The last 8192 bytes before the cut read whole. The read that crosses the cut fails, and so
    // does one wholly past it.
    EXPECT_TRUE(device->Read(kept - 8192, buffer.data(), 8192, true));
    EXPECT_FALSE(device->Read(kept - 4096, buffer.data(), 8192, true));
    EXPECT_FALSE(device->Read(kept + 4096, buffer.data(), 4096, true));
}

// FAT16 keeps no backup boot sector.
class BackupBootSectors : public FixtureVolumes {};

TEST_P(BackupBootSectors, AreFoundWhenThePrimaryIsZeroed)
{
    const FixtureCase& f = GetParam();
    // NTFS keeps its backup just past the volume's counted size. The others use the offset fsstat
    // listed.
    const uint64_t backup = f.backupOnFile ? reference.size : reference.backupBootSector;
    ASSERT_NE(backup, 0u);
    std::vector<uint8_t> bytes = readFileBytes(image);
    // Only the first sector is zeroed, so the backup elsewhere in the file survives.
    std::fill(bytes.begin(), bytes.begin() + reference.sectorSize, 0);
    const std::string copy = scratchDirectory(std::string("DeviceBackup_") + f.name) + "/zeroed.img";
    WriteFile(copy, bytes);

    // Nothing at sector 0: the image is taken as a disk...
    DevicePtr disk = OpenDevice(copy, BDT_ImageFile);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->GetType(), BDT_DiskImage);
    EXPECT_EQ(Utf8(disk->GetShowName()), "DiskImg");
    EXPECT_EQ(Utf8(disk->GetVolumeLabel()), "Disk");
    EXPECT_EQ(disk->GetFileSystemType(), BFS_Unknown);
    // As a disk image, its size is the whole file.
    EXPECT_EQ(disk->GetSize(), bytes.size());

    // ...in which a deep scan meets the backup and makes the volume a child.
    BVolumeBrief brief;
    // The strict analysis is given the backup sector's bytes and its offset. It places the volume
    // at base 0 with the reference geometry, even though the backup lies elsewhere.
    ASSERT_TRUE(strictAnalyze(f.fileSystem, disk.get(), backup, &bytes[backup], int(reference.sectorSize), brief));
    EXPECT_EQ(brief.base, 0u);
    EXPECT_EQ(brief.size, reference.size);
    EXPECT_EQ(brief.clusterSize, reference.clusterSize);
    EXPECT_EQ(brief.firstClusterOffset, reference.firstClusterOffset);
    // The brief's base and limit become the child's window on the disk image.
    IBDevice* volume = disk->CreateChild(brief.base, brief.limit, brief.clusterSize, brief.firstClusterOffset,
                                         brief.fileSystem);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->GetType(), BDT_VolumeImage);
    EXPECT_EQ(volume->GetSize(), reference.size);
    EXPECT_EQ(volume->GetFileSystemType(), f.fileSystem);
    std::vector<uint8_t> cluster(reference.clusterSize);
    ASSERT_TRUE(volume->ReadEx(2ull * reference.clusterSize, cluster.data(), uint32_t(cluster.size())));
    const uint64_t at = reference.firstClusterOffset + 2ull * reference.clusterSize;
    EXPECT_TRUE(std::equal(cluster.begin(), cluster.end(), bytes.begin() + long(at)));
}

std::string CaseName(const testing::TestParamInfo<FixtureCase>& info)
{
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(MadeByTools, FixtureVolumes, testing::ValuesIn(kVolumes), CaseName);
// kVolumes[2] is FAT16, which has no backup to find, so it is left out.
INSTANTIATE_TEST_SUITE_P(MadeByTools, BackupBootSectors,
                         testing::Values(kVolumes[0], kVolumes[1], kVolumes[3], kVolumes[4]), CaseName);

TEST(BCDevice, AHandBuiltHfsPlusImageIsAVolumeImage)
{
    const std::string path = scratchDirectory("DeviceHfsp") + "/hfsp.img";
    WriteFile(path, makeHfspVolume());
    DevicePtr device = OpenDevice(path, BDT_ImageFile);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetType(), BDT_VolumeImage);
    EXPECT_EQ(Utf8(device->GetShowName()), "PartitionImg(HFSP)");
    EXPECT_EQ(device->GetClusterSize(), 4096u);
    EXPECT_EQ(device->GetSize(), 16u * 4096);

    // Kind 9 keeps its kind and names its file system even when none is found.
    const std::string blank = scratchDirectory("DeviceBlank") + "/blank.img";
    WriteFile(blank, std::vector<uint8_t>(64 * 1024, 0));
    DevicePtr volume = OpenDevice(blank, BDT_VolumeImage);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->GetType(), BDT_VolumeImage);
    EXPECT_EQ(Utf8(volume->GetShowName()), "PartitionImg(Unknown)");
    // With no file system found, the cluster size falls back to 512.
    EXPECT_EQ(volume->GetClusterSize(), 512u);
    EXPECT_EQ(volume->GetSize(), 64u * 1024);
}

// ------------------------------------------------------------ windows

TEST(BCDevice, ReadsStayInsideTheWindowAndNeverWrite)
{
    const std::string path = scratchDirectory("DeviceReads") + "/data.img";
    std::vector<uint8_t> bytes(8192);
    // Each byte differs from its neighbours, so a read from the wrong offset shows up as a
    // mismatch.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    WriteFile(path, bytes);
    DevicePtr disk = OpenDevice(path, BDT_ImageFile);
    ASSERT_TRUE(disk);
    // The window runs from 1024 to 5120, so the child's size is 5120 − 1024 = 4096.
    IBDevice* child = disk->CreateChild(1024, 5120, 512, 0, BFS_Unknown);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetSize(), 4096u);

    std::vector<uint8_t> buffer(512, 0xCC);
    // A bounded read starting 100 bytes before the window's end gets those 100 bytes from the
    // file. The remaining 412 are zeroed, and the read still succeeds.
    ASSERT_TRUE(child->Read(4096 - 100, buffer.data(), 512, true));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, bytes.begin() + 1024 + 4096 - 100));
    EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.end(), [](uint8_t b) { return b == 0; }));
    // A bounded read that starts at the window's end fails.
    EXPECT_FALSE(child->Read(4096, buffer.data(), 512, true));
    // Unbounded reads may run past the window, but where the file ends the
    // read fails (a truncated image is not zeros) and leaves no stale bytes.
    std::fill(buffer.begin(), buffer.end(), 0xCC);
    // Offset 7068 in the child is file offset 8092, 100 bytes before the file ends. The 100 bytes
    // are returned, the rest of the buffer is zeroed, and the read reports failure.
    EXPECT_FALSE(child->Read(8192 - 1024 - 100, buffer.data(), 512, false));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, bytes.end() - 100));
    EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(child->Read(8192, buffer.data(), 512, false));
    // An offset near the top of the range fails instead of wrapping to a small file offset.
    EXPECT_FALSE(child->Read(UINT64_MAX - 10, buffer.data(), 512, false));

    std::vector<uint8_t> junk(512, 0xEE);
    // Writes are refused on the disk and on the child, and the file on disk stays byte for byte as
    // written.
    EXPECT_FALSE(disk->Write(0, junk.data(), 512, false));
    EXPECT_FALSE(child->Write(0, junk.data(), 512, true));
    EXPECT_EQ(readFileBytes(path), bytes);

    // After Close, reads fail. Once IsDevcieExist has been called, the same read succeeds again.
    child->Close();
    EXPECT_FALSE(child->Read(0, buffer.data(), 512, true));
    EXPECT_TRUE(child->IsDevcieExist());
    EXPECT_TRUE(child->Read(0, buffer.data(), 512, true));
}

TEST(BCDevice, ChildrenAreNamedCountedMergedAndClearedWithTheirParent)
{
    const std::string path = scratchDirectory("DeviceChildren") + "/disk.img";
    WriteFile(path, std::vector<uint8_t>(64 * 1024, 0));
    DevicePtr disk = OpenDevice(path, BDT_ImageFile);
    ASSERT_TRUE(disk);
    // Children are named "PartitionN(file system)", with N counting the parent's children in
    // creation order.
    IBDevice* first = disk->CreateChild(4096, 8192, 1024, 0, BFS_NTFS);
    // The limit lies far beyond the parent, and the child is cut at the parent's 64 KiB end.
    IBDevice* second = disk->CreateChild(8192, 1 << 30, 512, 4096, BFS_FAT32);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Utf8(first->GetShowName()), "Partition1(NTFS)");
    EXPECT_EQ(Utf8(second->GetShowName()), "Partition2(FAT32)");
    EXPECT_EQ(disk->GetChild(), first);
    EXPECT_EQ(first->GetBrother(), second);
    EXPECT_EQ(second->GetParent(), disk.get());
    // Cut at the parent's end; found on the parent's file.
    EXPECT_EQ(second->GetSize(), 64u * 1024 - 8192);
    // A child compares against its parent's file name, ignoring case, at its own base.
    EXPECT_TRUE(second->Compare(Text("DISK.img"), 8192, 64 * 1024, 512, 4096));
    EXPECT_EQ(first->GetType(), BDT_VolumeImage);
    // No window, no volume.
    EXPECT_EQ(disk->CreateChild(8192, 8192, 512, 0, BFS_NTFS), nullptr);
    // Neither a window of zero length (base 8192 = limit 8192) nor a base past the parent's 64 KiB
    // end gives a child.
    EXPECT_EQ(disk->CreateChild(1 << 20, 2 << 20, 512, 0, BFS_NTFS), nullptr);
    // Linking a child twice changes nothing.
    disk->SetChild(second);
    // `second` is already the last child, and linking it again does not make it its own brother.
    EXPECT_EQ(second->GetBrother(), nullptr);

    // Without merging the same geometry is a new child; with it, the old one,
    // unless it is the carving device.
    IBDevice* third = disk->CreateChild(4096, 8192, 1024, 0, BFS_NTFS);
    EXPECT_NE(third, first);
    EXPECT_EQ(Utf8(third->GetShowName()), "Partition3(NTFS)");
    // From here on, a request with an existing child's geometry and file system returns that
    // child.
    AsDevice(disk)->EnableResumeMerge();
    EXPECT_EQ(disk->CreateChild(8192, 1 << 30, 512, 4096, BFS_FAT32), second);
    // Same window but a different file system is a new child, which takes number 4. That is why
    // `fresh` below is number 5.
    EXPECT_NE(disk->CreateChild(8192, 1 << 30, 512, 4096, BFS_NTFS), second);
    first->SetShowName(BString(u"Deep"));
    third->SetShowName(BString(u"deep"));
    // After `first` and `third` are renamed "Deep" and "deep", their geometry no longer brings
    // either one back: a new child is made.
    IBDevice* fresh = disk->CreateChild(4096, 8192, 1024, 0, BFS_NTFS);
    EXPECT_NE(fresh, first);
    EXPECT_NE(fresh, third);
    EXPECT_EQ(Utf8(fresh->GetShowName()), "Partition5(NTFS)");

    // A clone has the window but not the geometry, and no links.
    DevicePtr clone(second->Clone());
    // The clone keeps the window and the show name, but its cluster size is 0 and it has no
    // parent.
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetSize(), second->GetSize());
    EXPECT_EQ(clone->GetParent(), nullptr);
    EXPECT_EQ(clone->GetClusterSize(), 0u);
    EXPECT_EQ(Utf8(clone->GetShowName()), "Partition2(FAT32)");
    EXPECT_TRUE(clone->Compare(Text("disk.img"), 8192, 64 * 1024, 0, 0));

    // ClearFile removes every child, so numbering starts again at 1.
    disk->ClearFile();
    EXPECT_EQ(disk->GetChild(), nullptr);
    IBDevice* again = disk->CreateChild(4096, 8192, 1024, 0, BFS_Unknown);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Utf8(again->GetShowName()), "Partition1(Unknown)");
}

TEST(BCDevice, FoundFilesMergeOnResumeAndGoWithTheirDevice)
{
    const std::string path = scratchDirectory("DeviceFiles") + "/disk.img";
    WriteFile(path, std::vector<uint8_t>(64 * 1024, 0));
    DevicePtr disk = OpenDevice(path, BDT_ImageFile);
    ASSERT_TRUE(disk);
    // A device's file manager points back at that device.
    ASSERT_NE(AsDevice(disk)->GetFileManager(), nullptr);
    EXPECT_EQ(AsDevice(disk)->GetFileManager()->GetDevice(), disk.get());
    auto* volume = static_cast<BCDevice*>(disk->CreateChild(4096, 32768, 4096, 0, BFS_NTFS));
    ASSERT_NE(volume, nullptr);
    BFileManager* files = volume->GetFileManager();
    files->SetRootID(5);
    // This first record is added while merging is still off.
    files->AddFile(FileRecord(37, 5, u"a.jpg", 100, 2), BCAFM_Add);

    // Switched on from the top, merging reaches the volumes' files.
    AsDevice(disk)->EnableResumeMerge();
    // Merging was switched on at the disk, yet it applies to the volume's file manager. The same
    // record with size 5000 updates the file already there instead of adding a second one.
    files->AddFile(FileRecord(37, 5, u"a.jpg", 5000, 2), BCAFM_Add);
    void* root = nullptr;
    ASSERT_TRUE(files->GetRoot(root));
    BFileInfor* a = ChildNamed(static_cast<BFileInfor*>(root), u"a.jpg");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size, 5000u);
    // The root holds the merged a.jpg and one extra entry, named by the trailing comment.
    EXPECT_EQ(ChildNames(static_cast<BFileInfor*>(root)).size(), 2u);  // with NoParentFolder
    // Merging also returns the existing volume for its own geometry.
    EXPECT_EQ(disk->CreateChild(4096, 32768, 4096, 0, BFS_NTFS), volume);

    // Cleared: the volumes and their files go, and merging is off.
    disk->ClearFile();
    EXPECT_EQ(disk->GetChild(), nullptr);
    IBDevice* first = disk->CreateChild(4096, 32768, 4096, 0, BFS_NTFS);
    // After ClearFile, merging is off again: the same geometry twice gives two different children.
    EXPECT_NE(disk->CreateChild(4096, 32768, 4096, 0, BFS_NTFS), first);
}

TEST(BCDevice, KindsAndNames)
{
    struct Case {
        BDeviceType type;
        bool volumeKind;
        BDeviceType volume;
        bool imageKind;
        BDeviceType image;
    };
    // Each row gives a numeric kind and the expected result of each mapping. When a mapping
    // answers false, the kind is left unchanged in every row.
    const Case cases[] = {
        {0, false, 0, false, 0},      {1, true, 2, true, 8},   {2, true, 2, true, 9},   {3, true, 4, true, 8},
        {5, false, 5, true, 8},       {6, false, 6, true, 9},  {7, true, 9, false, 7},  {8, true, 9, false, 8},
        {10, true, 11, true, 8},      {11, true, 11, true, 9}, {12, false, 12, false, 12},
    };
    // Each call rewrites its argument, so `t` is reset before the second mapping.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        BDeviceType t = c.type;
        EXPECT_EQ(BCDevice::GetVolumeType(t), c.volumeKind);
        EXPECT_EQ(t, c.volume);
        t = c.type;
        EXPECT_EQ(BCDevice::TransformType(t), c.imageKind);
        EXPECT_EQ(t, c.image);
    }
    DevicePtr device(BCDevice::GetInstance(BDT_Volume));
    EXPECT_EQ(Utf8(device->GetFileSystemName(BFS_Unknown)), "Unknown");
    EXPECT_EQ(Utf8(device->GetFileSystemName(BFS_HFSP)), "HFSP");
    // A file-system value with no name gives an empty string.
    EXPECT_EQ(Utf8(device->GetFileSystemName(7)), "");
    // A device that was never opened does not exist, cannot save, and gives neither children nor
    // clones.
    EXPECT_FALSE(device->IsDevcieExist());
    EXPECT_FALSE(device->Save(nullptr));
    EXPECT_EQ(device->CreateChild(0, 512, 512, 0, BFS_NTFS), nullptr);
    EXPECT_EQ(device->Clone(), nullptr);
}

// ----------------------------------------------------- disks and volumes

class DeviceMapDevices : public testing::Test {
protected:
    void SetUp() override
    {
        ntfs = unpackedFixture(kFixtures + "ntfs-4k.img.gz");
        fat32 = unpackedFixture(kFixtures + "fat32.img.gz");
        ASSERT_FALSE(ntfs.empty());
        ASSERT_FALSE(fat32.empty());
        auto map = std::make_shared<platform::DeviceMap>();
        map->AddDisk(3, ntfs);
        map->AddDisk(12, fat32, 0, 0, 512, platform::DriveKind::Removable);
        map->AddVolume(u'D', 3, 0, 20 * MiB, "");
        // G: starts halfway into disk 12's 40 MiB and spans 1 MiB of data that has no file system
        // at its start.
        map->AddVolume(u'G', 12, 20 * MiB, 1 * MiB, "");
        scope = std::make_unique<ScopedStorage>(map);
    }

    std::string ntfs, fat32;
    std::unique_ptr<ScopedStorage> scope;
};

TEST_F(DeviceMapDevices, DisksAreNamedByTheirNumber)
{
    for (int number : {3, 12}) {
        SCOPED_TRACE(number);
        DevicePtr disk = OpenDevice("\\\\.\\PhysicalDrive" + std::to_string(number), BDT_PhysicalDisk);
        ASSERT_TRUE(disk);
        EXPECT_EQ(Utf8(disk->GetShowName()), "Disk " + std::to_string(number));
        EXPECT_EQ(Utf8(disk->GetName()), "PhysicalDrive" + std::to_string(number));
        EXPECT_EQ(disk->GetType(), BDT_PhysicalDisk);
        EXPECT_EQ(disk->GetFileSystemType(), BFS_Unknown);
        // A whole disk has no file system and reports 512 for its cluster size. Its size is the
        // backing file's length.
        EXPECT_EQ(disk->GetClusterSize(), 512u);
        EXPECT_EQ(disk->GetSize(), fs::file_size(number == 3 ? ntfs : fat32));
        EXPECT_TRUE(disk->Compare(Text("physicaldrive" + std::to_string(number)), 0, disk->GetSize(), 512, 0));
        EXPECT_TRUE(disk->IsDevcieExist());
    }
    // No disk 4 is mapped, so the open fails.
    EXPECT_FALSE(OpenDevice("\\\\.\\PhysicalDrive4", BDT_PhysicalDisk));
}

TEST_F(DeviceMapDevices, VolumesAreRecognisedAndLabelled)
{
    DevicePtr d = OpenDevice("\\\\.\\D:", BDT_Volume);
    ASSERT_TRUE(d);
    const Reference r = ReadReference("ntfs-4k");
    EXPECT_EQ(d->GetType(), BDT_Volume);
    EXPECT_EQ(d->GetFileSystemType(), BFS_NTFS);
    EXPECT_EQ(d->GetClusterSize(), r.clusterSize);
    EXPECT_EQ(d->GetFirstClusterOffset(), 0u);
    EXPECT_EQ(d->GetSize(), r.size);
    // A recognised volume shows the label read from its file system, while its name stays the
    // drive letter.
    EXPECT_EQ(Utf8(d->GetShowName()), "ORLENVUE");
    EXPECT_EQ(Utf8(d->GetName()), "D:");
    EXPECT_EQ(Utf8(d->GetFileSystemName(BFS_Unknown)), "NTFS");

    // Nothing recognisable: cluster = sector, no first-cluster offset, no label.
    DevicePtr g = OpenDevice("\\\\.\\G:", BDT_Volume);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->GetFileSystemType(), BFS_Unknown);
    EXPECT_EQ(g->GetClusterSize(), 512u);
    EXPECT_EQ(g->GetSize(), 1 * MiB);
    EXPECT_EQ(Utf8(g->GetShowName()), "UnKnow");
}

// A mounted volume's file system tells its own size to the free-space query:
// the size of what it can store, which is not the length of the volume (on a
// folder of another file system, or on one that reports no blocks at all).
// The device is the volume's bytes whatever is mounted where.
TEST(DeviceMapVolumes, AreAsLongAsTheirDeviceWhateverTheirMountFolderReports)
{
    const std::string exfat = unpackedFixture(kFixtures + "exfat.img.gz");
    ASSERT_FALSE(exfat.empty());
    const std::string folder = scratchDirectory("BCDevice.MountFolders");
    std::error_code error;
    // When /proc reports zero capacity without an error, E: is mounted on it, so a mount that
    // reports no blocks is covered. Otherwise E: uses the scratch folder.
    const bool noBlocks = fs::space("/proc", error).capacity == 0 && !error;
    auto map = std::make_shared<platform::DeviceMap>();
    map->AddDisk(2, exfat, 0, 0);
    map->AddVolume(u'E', 2, 0, 16 * MiB, noBlocks ? "/proc" : folder);
    // Nothing recognisable at 8 MiB.
    map->AddVolume(u'F', 2, 8 * MiB, 3 * MiB + 512, folder);
    ScopedStorage scope(map);
    platform::DiskSpace space;
    ASSERT_TRUE(platform::storage()->GetDiskSpace(u"F:", space));
    // Ensures the free-space query disagrees with F:'s real length, so the size checks below show
    // that the device ignores that answer.
    ASSERT_NE(space.totalBytes, 3 * MiB + 512);

    DevicePtr e = OpenDevice("\\\\.\\E:", BDT_Volume);
    ASSERT_TRUE(e);
    const Reference r = ReadReference("exfat");
    EXPECT_EQ(e->GetFileSystemType(), BFS_ExFAT);
    EXPECT_EQ(e->GetClusterSize(), r.clusterSize);
    EXPECT_EQ(e->GetSize(), r.size);

    DevicePtr f = OpenDevice("\\\\.\\F:", BDT_Volume);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetFileSystemType(), BFS_Unknown);
    // The odd length of 3 MiB + 512 comes straight from the map. It is not rounded.
    EXPECT_EQ(f->GetSize(), 3 * MiB + 512);
    EXPECT_EQ(f->GetClusterSize(), 512u);
}

// --------------------------------------------------------- image copies

// A file whose reads fail over some ranges, as unreadable sectors do, and
// whose writes can be made to fail.
class FaultyFile : public BFile {
public:
    using BFile::BFile;
    using BFile::Read;
    using BFile::Write;

    std::vector<BCByteRange> bad;
    uint64_t failWritesFrom = UINT64_MAX;

    // For each bad range that overlaps the request, a read starting inside the range returns 0. A
    // read starting before it is shortened to stop where the range begins. For example, 4096 bytes
    // at 0 with a range at 1024 returns 1024 bytes.
    uint32_t Read(char* buffer, uint32_t length, uint64_t offset) override
    {
        uint64_t good = length;
        for (const BCByteRange& r : bad) {
            if (offset >= r.offset + r.length || offset + length <= r.offset)
                continue;
            if (offset >= r.offset)
                return 0;
            good = std::min(good, r.offset - offset);
        }
        return BFile::Read(buffer, uint32_t(good), offset);
    }
    uint32_t Write(char* buffer, uint32_t length, uint64_t offset) override
    {
        // Writes starting at or after failWritesFrom return 0. A write that starts before that
        // point succeeds in full, and the default of UINT64_MAX never fails.
        return offset >= failWritesFrom ? 0 : BFile::Write(buffer, length, offset);
    }
    // Objects made from this file carry the same bad ranges and write limit as the original.
    IBFile* CreateObj() override
    {
        auto* copy = new FaultyFile(BString(Path()));
        copy->bad = bad;
        copy->failWritesFrom = failWritesFrom;
        return copy;
    }
};

// Records a copy of each image-copy progress report and ignores every other callback type.
// Stopping is requested once `stopAfter` reports are held, so 0 stops before the first one.
struct Progress : BICallback {
    std::vector<BCImgProgress> records;
    size_t stopAfter = SIZE_MAX;
    void Callback(IBDevice*, BCallbackType type, void* data) override
    {
        if (type == BCT_ImageCopy)
            records.push_back(*static_cast<BCImgProgress*>(data));
    }
    bool IsStop() override { return records.size() >= stopAfter; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
};

class ImageCopies : public testing::Test {
protected:
    void SetUp() override
    {
        source = unpackedFixture(kFixtures + "fat32.img.gz");
        ASSERT_FALSE(source.empty());
        folder = scratchDirectory(std::string("DeviceImage_") +
                                  testing::UnitTest::GetInstance()->current_test_info()->name());
        reference = ReadReference("fat32");
    }

    // The fixture as a volume (a plain file opens as one), read through `file`.
    DevicePtr Volume(FaultyFile& file)
    {
        // The test's `file` outlives this device, unlike the one in OpenDevice.
        DevicePtr device(BCDevice::GetInstance(BDT_Volume));
        if (!device->Open(&file))
            device.reset();
        return device;
    }

    std::string source, folder;
    Reference reference;
};

TEST_F(ImageCopies, AVolumeCopyCarriesItsGeometryAndOpensAgain)
{
    FaultyFile file(Text(source));
    DevicePtr volume = Volume(file);
    ASSERT_TRUE(volume);
    ASSERT_EQ(volume->GetSize(), 40 * MiB);
    volume->SetShowName(BString(u"Photos 照片"));

    const std::string out = folder + "/copy.img";
    // Whatever the file held before is gone.
    WriteFile(out, std::vector<uint8_t>(50 * MiB, 0xAB));
    // The target starts out 50 MiB long, longer than the copy will be. The 40 MiB + 4096 size
    // checked below shows the copy replaces it entirely.
    BFile image(Text(out));
    Progress progress;
    ASSERT_TRUE(volume->CreateImg(&image, &progress));
    EXPECT_TRUE(AsDevice(volume)->GetUnreadableRanges().empty());
    // One whole chunk reported, then the 8 MiB tail without a report.
    ASSERT_EQ(progress.records.size(), 1u);
    EXPECT_EQ(progress.records[0].offset, 0u);
    EXPECT_EQ(progress.records[0].size, 40 * MiB);

    const std::vector<uint8_t> copy = readFileBytes(out);
    // The 40 MiB of data followed by a 4096-byte trailer.
    ASSERT_EQ(copy.size(), 40 * MiB + 4096);
    EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + long(40 * MiB), readFileBytes(source).begin()));
    // The trailer fields are read at fixed offsets from its start: 0, 4, 8 and 32, each
    // little-endian.
    EXPECT_EQ(BGetLE32(&copy[40 * MiB]), 0xFFE0FFEEu);
    EXPECT_EQ(BGetLE32(&copy[40 * MiB + 4]), uint32_t(BDT_VolumeImage));
    EXPECT_EQ(BGetLE64(&copy[40 * MiB + 8]), 40 * MiB);
    EXPECT_EQ(BGetLE32(&copy[40 * MiB + 32]), uint32_t(BFS_FAT32));
    // Byte 1572 is where the show-name field ends: the name field runs from 36 to 1060 and the
    // show name from 1060 to 1572. Everything after it is zero.
    EXPECT_TRUE(std::all_of(copy.begin() + long(40 * MiB + 1572), copy.end(), [](uint8_t b) { return b == 0; }));

    DevicePtr reopened = OpenDevice(out, BDT_ImageFile);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->GetType(), BDT_VolumeImage);
    EXPECT_EQ(reopened->GetSize(), 40 * MiB);
    EXPECT_EQ(reopened->GetFileSystemType(), BFS_FAT32);
    EXPECT_EQ(reopened->GetClusterSize(), reference.clusterSize);
    EXPECT_EQ(reopened->GetFirstClusterOffset(), reference.firstClusterOffset);
    EXPECT_EQ(reopened->GetSectorSize(), 512u);
    // The name comes from the source the copy was made from, the show name is the one set before
    // copying, and the image name is the copy's own file name.
    EXPECT_EQ(Utf8(reopened->GetName()), "fat32.img");
    EXPECT_EQ(Utf8(reopened->GetShowName()), "Photos 照片");
    EXPECT_EQ(Utf8(reopened->GetImgName()), "copy.img");
    // The trailer is not part of the volume.
    std::vector<uint8_t> sector(512);
    // The device's size stops at 40 MiB, so a read of the trailer's first sector fails.
    EXPECT_FALSE(reopened->Read(40 * MiB, sector.data(), 512, true));

    // An image device is not copied again.
    BFile again(Text(folder + "/again.img"));
    // A device that is already an image refuses to copy, and no file is created.
    EXPECT_FALSE(reopened->CreateImg(&again, nullptr));
    EXPECT_FALSE(fs::exists(folder + "/again.img"));
}

TEST_F(ImageCopies, UnreadableRangesAreReportedNotHidden)
{
    FaultyFile file(Text(source));
    // The first two ranges fall on sector boundaries. The third is 100 bytes inside the sector
    // that starts at 39 MiB + 512.
    const std::vector<BCByteRange> bad = {{5 * MiB + 3 * 512, 2 * 512}, {33 * MiB, 4096}, {39 * MiB + 512, 100}};
    file.bad = bad;
    DevicePtr volume = Volume(file);
    ASSERT_TRUE(volume);
    const std::string out = folder + "/holes.img";
    BFile image(Text(out));
    // The copy reports failure but keeps the image file.
    EXPECT_FALSE(volume->CreateImg(&image, nullptr));

    // Kept, whole but for the unreadable sectors, which hold zeros.
    const std::vector<BCByteRange>& lost = AsDevice(volume)->GetUnreadableRanges();
    ASSERT_EQ(lost.size(), 3u);
    EXPECT_EQ(lost[0].offset, bad[0].offset);
    EXPECT_EQ(lost[0].length, bad[0].length);
    EXPECT_EQ(lost[1].offset, bad[1].offset);
    EXPECT_EQ(lost[1].length, bad[1].length);
    // A read of that sector starts inside the 100-byte range, so FaultyFile fails the whole sector
    // and all 512 bytes are recorded as lost.
    EXPECT_EQ(lost[2].offset, 39 * MiB + 512);  // whole sectors
    EXPECT_EQ(lost[2].length, 512u);
    std::vector<uint8_t> expected = readFileBytes(source);
    // The expected copy is the source with every lost range zeroed.
    for (const BCByteRange& r : lost)
        std::fill(expected.begin() + long(r.offset), expected.begin() + long(r.offset + r.length), 0);
    const std::vector<uint8_t> copy = readFileBytes(out);
    ASSERT_EQ(copy.size(), 40 * MiB + 4096);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copy.begin()));
    DevicePtr reopened = OpenDevice(out, BDT_ImageFile);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->GetFileSystemType(), BFS_FAT32);

    // A clean copy afterwards reports nothing.
    file.bad.clear();
    // Clearing the ranges changes the same FaultyFile. A new device read through it has its own
    // list of lost ranges, which starts empty.
    DevicePtr clean = Volume(file);
    ASSERT_TRUE(clean);
    BFile second(Text(folder + "/clean.img"));
    EXPECT_TRUE(clean->CreateImg(&second, nullptr));
    EXPECT_TRUE(AsDevice(clean)->GetUnreadableRanges().empty());
}

TEST_F(ImageCopies, AVolumeLargerThanItsFileIsNotReadPastTheEnd)
{
    // The first 8 MiB of the volume only: its boot sector still claims 40 MiB.
    std::vector<uint8_t> bytes = readFileBytes(source);
    // The first 8 MiB is kept, while the boot sector still gives the volume's size as 40 MiB.
    bytes.resize(8 * MiB);
    const std::string cut = folder + "/cut.img";
    WriteFile(cut, bytes);
    FaultyFile file(Text(cut));
    DevicePtr volume = Volume(file);
    ASSERT_TRUE(volume);
    ASSERT_EQ(volume->GetSize(), 40 * MiB);
    BFile image(Text(folder + "/out.img"));
    EXPECT_FALSE(volume->CreateImg(&image, nullptr));
    const std::vector<BCByteRange>& lost = AsDevice(volume)->GetUnreadableRanges();
    // Everything from the cut to the claimed end is one range, 40 − 8 = 32 MiB long.
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].offset, 8 * MiB);
    EXPECT_EQ(lost[0].length, 32 * MiB);
    // The image still has the full claimed size plus its trailer.
    EXPECT_EQ(fs::file_size(folder + "/out.img"), 40 * MiB + 4096);
}

TEST_F(ImageCopies, StoppedOrUnwritableCopiesLeaveNoImage)
{
    FaultyFile file(Text(source));
    DevicePtr volume = Volume(file);
    ASSERT_TRUE(volume);

    Progress stop;
    // A stop requested before the first report aborts the copy and removes the target file.
    stop.stopAfter = 0;
    BFile stopped(Text(folder + "/stopped.img"));
    EXPECT_FALSE(volume->CreateImg(&stopped, &stop));
    EXPECT_FALSE(fs::exists(folder + "/stopped.img"));

    // 1 MiB fails partway through the data. 40 MiB is where the trailer starts, so every data
    // write succeeds and only the trailer write fails. In both cases the file is removed.
    for (uint64_t from : {uint64_t(1 * MiB), uint64_t(40 * MiB)}) {
        SCOPED_TRACE(from);
        FaultyFile image(Text(folder + "/full.img"));
        image.failWritesFrom = from;  // a full disk, in the data or at the trailer
        EXPECT_FALSE(volume->CreateImg(&image, nullptr));
        EXPECT_FALSE(fs::exists(folder + "/full.img"));
    }
}

TEST_F(ImageCopies, ADiskCopyOpensAsADiskImage)
{
    auto map = std::make_shared<platform::DeviceMap>();
    // Disk 2 is backed by the FAT32 volume file, so its data begins with a volume boot sector.
    map->AddDisk(2, source);
    ScopedStorage scope(map);
    DevicePtr disk = OpenDevice("\\\\.\\PhysicalDrive2", BDT_PhysicalDisk);
    ASSERT_TRUE(disk);
    BFile image(Text(folder + "/disk.img"));
    ASSERT_TRUE(disk->CreateImg(&image, nullptr));
    // The trailer wins over what the data would say.
    DevicePtr reopened = OpenDevice(folder + "/disk.img", BDT_ImageFile);
    ASSERT_TRUE(reopened);
    // Opened as the generic image kind, the copy comes back as a disk image with no file system
    // and a 512-byte cluster size, as its trailer records.
    EXPECT_EQ(reopened->GetType(), BDT_DiskImage);
    EXPECT_EQ(reopened->GetFileSystemType(), BFS_Unknown);
    EXPECT_EQ(reopened->GetClusterSize(), 512u);
    EXPECT_EQ(Utf8(reopened->GetName()), "PhysicalDrive2");
    EXPECT_EQ(Utf8(reopened->GetShowName()), "Disk 2");
}

// ------------------------------------------------------------- trailers

std::vector<uint8_t> Trailer(uint64_t size, const std::function<void(BImgFileFlag&)>& change = {})
{
    // Builds a valid trailer for `size` bytes of data with fixed geometry. `change` may then spoil
    // one field before it is encoded into kBytes bytes.
    BImgFileFlag t;
    t.magic = BImgFileFlag::kMagic;
    t.type = BDT_VolumeImage;
    t.size = size;
    t.sectorSize = 512;
    t.clusterSize = 4096;
    t.firstClusterOffset = 8192;
    t.fileSystem = BFS_ExFAT;
    const char16_t name[] = u"E:";
    // The copy includes the terminating NUL.
    std::copy(std::begin(name), std::end(name), t.name);
    if (change)
        change(t);
    std::vector<uint8_t> bytes(BImgFileFlag::kBytes);
    t.Encode(bytes.data());
    return bytes;
}

TEST(BImgFileFlag, OnlyAUsableTrailerAtTheFilesEndIsTaken)
{
    const std::string dir = scratchDirectory("DeviceTrailers");
    // Appends the trailer to the data, writes the result, and reports whether GetImgInfor accepts
    // what it finds at the file's end.
    const auto check = [&](const std::vector<uint8_t>& data, const std::vector<uint8_t>& trailer) {
        std::vector<uint8_t> bytes = data;
        bytes.insert(bytes.end(), trailer.begin(), trailer.end());
        WriteFile(dir + "/t.img", bytes);
        BFile file(Text(dir + "/t.img"));
        BImgFileFlag read;
        return BCDevice::GetImgInfor(&file, read);
    };
    const std::vector<uint8_t> data(64 * 1024, 0);
    EXPECT_TRUE(check(data, Trailer(data.size())));
    // The smallest file that can carry one, and a file of only a trailer.
    EXPECT_TRUE(check({7}, Trailer(1)));
    // One byte of data is enough for a trailer to be taken. A file holding only a trailer that
    // claims 0 bytes is refused.
    EXPECT_FALSE(check({}, Trailer(0)));

    struct Spoil {
        const char* what;
        std::function<void(BImgFileFlag&)> change;
    };
    // Each change on its own makes a trailer unusable. The size has to equal exactly the number of
    // data bytes in front of the trailer.
    const Spoil spoils[] = {
        {"magic", [](BImgFileFlag& t) { t.magic = 0xFFE0FFEF; }},
        {"kind 7", [](BImgFileFlag& t) { t.type = BDT_ImageFile; }},
        {"kind 2", [](BImgFileFlag& t) { t.type = BDT_Volume; }},
        {"size past the trailer", [](BImgFileFlag& t) { t.size += 512; }},
        {"size short of the trailer", [](BImgFileFlag& t) { t.size -= 512; }},
        {"size wrapping", [](BImgFileFlag& t) { t.size = UINT64_MAX - 100; }},
        {"sector size 0", [](BImgFileFlag& t) { t.sectorSize = 0; }},
        {"sector size 520", [](BImgFileFlag& t) { t.sectorSize = 520; }},
        {"sector size 128 KiB", [](BImgFileFlag& t) { t.sectorSize = 131072; }},
        {"cluster size 0", [](BImgFileFlag& t) { t.clusterSize = 0; }},
        {"cluster of part sectors", [](BImgFileFlag& t) { t.clusterSize = 768; }},
        {"file system 6", [](BImgFileFlag& t) { t.fileSystem = 6; }},
    };
    // Every row spoils a fresh copy of the otherwise valid trailer, so only one field differs at a
    // time.
    for (const Spoil& s : spoils) {
        SCOPED_TRACE(s.what);
        EXPECT_FALSE(check(data, Trailer(data.size(), s.change)));
    }
}

TEST(BImgFileFlag, NamesAreBoundedBothWays)
{
    // Written: a name that does not fit leaves its field empty.
    BImgFileFlag t;
    // The name fills all 512 characters, leaving no room for a NUL. The show name fills 255 of its
    // 256.
    std::fill(std::begin(t.name), std::end(t.name), u'N');
    std::fill(std::begin(t.showName), std::end(t.showName) - 1, u'S');
    std::vector<uint8_t> bytes(BImgFileFlag::kBytes, 0xFF);
    t.Encode(bytes.data());
    // The name that does not fit is written as zeros across its whole field, from byte 36 to 1060.
    // The 0xFF the buffer started with is overwritten.
    EXPECT_TRUE(std::all_of(bytes.begin() + 36, bytes.begin() + 1060, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(BGetLE16(&bytes[1060 + 2 * 254]), u'S');
    // The show name fits: its last 'S' is character 254, and everything after it is zero.
    EXPECT_TRUE(std::all_of(bytes.begin() + 1060 + 2 * 255, bytes.end(), [](uint8_t b) { return b == 0; }));

    // Read: names without their NUL end at their field.
    std::fill(bytes.begin() + 36, bytes.begin() + 1572, 0x41);
    // Both fields are now filled with 0x41 and have no NUL. Decode stops at 511 and 255
    // characters, one short of each field's size.
    BImgFileFlag read;
    read.Decode(bytes.data());
    EXPECT_EQ(BString(read.name).Length(), 511u);
    EXPECT_EQ(BString(read.showName).Length(), 255u);
}

TEST(BCDevice, ASmallFileNeverHasATrailer)
{
    const std::string path = scratchDirectory("DeviceSmall") + "/small.img";
    // A file of only a trailer, 4096 bytes long, claiming 0 bytes of data.
    WriteFile(path, Trailer(0));
    DevicePtr device = OpenDevice(path, BDT_ImageFile);
    ASSERT_TRUE(device);
    // The trailer is not used: the file opens as a disk image of all 4096 bytes with no name.
    EXPECT_EQ(device->GetType(), BDT_DiskImage);
    EXPECT_EQ(device->GetSize(), 4096u);
    EXPECT_EQ(Utf8(device->GetName()), "NoName");

    // A damaged trailer on a volume image: the volume is recognised from its
    // data, its size from its boot sector.
    const std::string fat16 = unpackedFixture(kFixtures + "fat16.img.gz");
    std::vector<uint8_t> bytes = readFileBytes(fat16);
    const uint64_t volume = bytes.size();
    // A cluster size of 0 makes the trailer unusable, so opening falls back to the data.
    const std::vector<uint8_t> trailer = Trailer(volume, [](BImgFileFlag& t) { t.clusterSize = 0; });
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    WriteFile(path, bytes);
    DevicePtr recognised = OpenDevice(path, BDT_ImageFile);
    ASSERT_TRUE(recognised);
    EXPECT_EQ(recognised->GetFileSystemType(), BFS_FAT16);
    // The size is the volume's own, without the trailer appended after it.
    EXPECT_EQ(recognised->GetSize(), volume);
    EXPECT_EQ(recognised->GetClusterSize(), ReadReference("fat16").clusterSize);
}

// The trailer fuzzer's seeds, replayed in every run (and so under the
// sanitizers), and what each of them opens as.
TEST(BImgFileFlag, FuzzSeedsAreHandled)
{
    const std::string corpus = "tests/fuzz/corpus/image-trailer/";
    int files = 0;
    // Every file in the corpus folder is run through the harness, which has to return for each
    // one.
    for (const auto& entry : fs::directory_iterator(sourcePath(corpus))) {
        const std::vector<uint8_t> bytes = readFileBytes(entry.path().string());
        ASSERT_FALSE(bytes.empty());
        fuzz::ImageTrailerOneInput(bytes.data(), bytes.size());
        ++files;
    }
    // The count ties the folder to the table below: a seed added to the folder without a matching
    // row fails here.
    EXPECT_EQ(files, 5);

    const struct {
        const char* seed;
        BDeviceType type;
        BFileSystemType fileSystem;
        uint64_t size;
        const char* name;
    } seeds[] = {
        {"volume_with_trailer", BDT_VolumeImage, BFS_FAT16, 16 * 512, "E:"},
        {"disk_with_trailer", BDT_DiskImage, BFS_Unknown, 1024, "PhysicalDrive0"},
        {"volume_without_trailer", BDT_VolumeImage, BFS_FAT16, 128 * 512, "NoName"},
        {"trailer_without_clusters", BDT_VolumeImage, BFS_FAT16, 128 * 512, "NoName"},
        {"trailer_alone", BDT_DiskImage, BFS_Unknown, 4096, "NoName"},
    };
    for (const auto& s : seeds) {
        SCOPED_TRACE(s.seed);
        const std::vector<uint8_t> bytes = readFileBytes(sourcePath(corpus + s.seed));
        ASSERT_FALSE(bytes.empty());
        // The seed's bytes after the first are the file content, served from memory.
        MemoryFile file(u"seed.img", std::make_shared<const std::vector<uint8_t>>(bytes.begin() + 1, bytes.end()));
        // Bit 0 of the first byte chooses which kind the device is opened as.
        DevicePtr device(BCDevice::GetInstance((bytes[0] & 1) ? BDT_VolumeImage : BDT_ImageFile));
        ASSERT_TRUE(device->Open(&file));
        EXPECT_EQ(device->GetType(), s.type);
        EXPECT_EQ(device->GetFileSystemType(), s.fileSystem);
        EXPECT_EQ(device->GetSize(), s.size);
        EXPECT_EQ(Utf8(device->GetName()), s.name);
    }
}

} // namespace
