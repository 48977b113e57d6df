/*
 * Tests a DeviceMap that serves Windows-style device names over fixture images: the MBR image is
 * disk 0, the GPT image is disk 1, and two lettered volumes are windows on disk 0. The fixture
 * tests check the disk and volume listings, opening names as read-only byte windows, lookups of
 * disk and partition numbers, partition entries and extents, and how paths resolve to volumes.
 * They also check labels, free space and drive kinds. Tests without the fixture cover parsing a
 * text description, choosing a map through the ORLENVUE_DEVICE_MAP variable, and parsing and
 * building device names.
 */
#include "platform/DeviceMap.h"

#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using platform::DeviceName;

// Fixture offsets and lengths are whole mebibytes. The shift is done in int and fits, since 1 <<
// 20 is 1048576.
constexpr uint64_t MiB = 1 << 20;

// Gives the reference bytes that device reads are compared with. The vector starts zeroed, so a
// read that stops short leaves zeros at the tail.
std::vector<char> FileBytes(const std::string& path, uint64_t offset, size_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::vector<char> bytes(length);
    in.read(bytes.data(), std::streamsize(length));
    return bytes;
}

// A short read is recorded as a failed expectation but does not stop the test, so the caller still
// compares the zero-filled tail.
std::vector<char> DeviceBytes(platform::RawFile& file, uint64_t offset, size_t length)
{
    std::vector<char> bytes(length);
    EXPECT_EQ(file.ReadAt(bytes.data(), length, offset), int64_t(length));
    return bytes;
}

// The MBR fixture as disk 0 and the GPT fixture as disk 1; D: is partition 1
// of disk 0 (a FAT file system) mounted at a scratch folder, E: logical
// partition 5, not mounted.
class DeviceMapTest : public ::testing::Test {
protected:
    // AddVolume takes a letter, a disk, an offset, a length and a mount point. D: is the window
    // from 1 MiB to 3 MiB on disk 0, mounted at the scratch folder. E: starts at 4 MiB, is 1 MiB
    // long, and its empty mount point means it is not mounted.
    void SetUp() override
    {
        mbr = testsupport::unpackedFixture("tests/platform/fixtures/mbr.img.gz");
        gpt = testsupport::unpackedFixture("tests/platform/fixtures/gpt.img.gz");
        ASSERT_FALSE(mbr.empty());
        ASSERT_FALSE(gpt.empty());
        // The folder is named after the running test, so each test gets its own mount point and
        // the tests share no files.
        folder = testsupport::scratchDirectory(std::string("DeviceMap.") +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 "/d";
        std::filesystem::create_directories(folder + "/photos");
        map = std::make_shared<platform::DeviceMap>();
        map->AddDisk(0, mbr);
        map->AddDisk(1, gpt);
        map->AddVolume(u'D', 0, 1 * MiB, 2 * MiB, folder);
        // The letter is given in lower case on purpose; the listing test expects it back as 'E'.
        map->AddVolume(u'e', 0, 4 * MiB, 1 * MiB, "");
    }

    std::string mbr, gpt, folder;
    std::shared_ptr<platform::DeviceMap> map;
};

TEST_F(DeviceMapTest, ListsItsDisksAndVolumes)
{
    // The listing keeps both disks, and the one at index 1 carries the number it was added with.
    const auto disks = map->PhysicalDrives();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[1].number, 1);
    EXPECT_EQ(disks[1].device, gpt);
    const auto volumes = map->Volumes();
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].letter, u'D');
    // The mount point is reported in canonical form, not as the string that was passed in.
    EXPECT_EQ(volumes[0].mountPoint, std::filesystem::canonical(folder).string());
    EXPECT_EQ(volumes[1].letter, u'E');
    EXPECT_TRUE(volumes[1].mountPoint.empty());
}

TEST_F(DeviceMapTest, OpensDisksVolumesAndPartitionsAsReadOnlyWindows)
{
    struct Case {
        const char16_t* name;
        uint64_t offset; // on the MBR image
        uint64_t length;
    };
    // Each case names a window on the MBR image. Names match without regard to case. Partition0 is
    // the whole 8 MiB disk. Partition5 covers the same bytes as E:, and Partition4 is the 1 MiB at
    // 7 MiB.
    const Case cases[] = {
        {u"\\\\.\\PhysicalDrive0", 0, 8 * MiB},
        {u"\\\\.\\physicaldrive0", 0, 8 * MiB},
        {u"\\\\.\\D:", 1 * MiB, 2 * MiB},
        {u"\\\\.\\e:", 4 * MiB, 1 * MiB},
        {u"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition5", 4 * MiB, 1 * MiB},
        {u"\\\\?\\globalroot\\device\\harddisk0\\partition4", 7 * MiB, 1 * MiB},
        {u"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition0", 0, 8 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        auto file = map->OpenDevice(c.name);
        ASSERT_TRUE(file);
        uint64_t length = 0;
        uint32_t sector = 0;
        EXPECT_TRUE(file->DiskLength(length) && file->SectorSize(sector));
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(sector, 512u);
        // The first 4 KiB seen through the window must equal the image bytes at the window's
        // offset.
        EXPECT_EQ(DeviceBytes(*file, 0, 4096), FileBytes(mbr, c.offset, 4096));
        // Reads stop at the window's end.
        char tail[1024];
        // Asking for 1024 bytes at 100 before the end gives 100. For D: that read starts at 2 MiB
        // minus 100.
        EXPECT_EQ(file->ReadAt(tail, sizeof tail, c.length - 100), 100);
        // Writing returns -1 and truncating fails on every kind of name, so each window is
        // read-only.
        EXPECT_EQ(file->Write("x", 1), -1);
        EXPECT_FALSE(file->Truncate(0));
    }
    for (const char16_t* name : {u"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition3", u"\\\\.\\PhysicalDrive7",
                                 u"\\\\.\\PhysicalDrive0x", u"\\\\.\\F:", u"D:", u"D:\\", u"\\\\.\\D:\\", u""})
        EXPECT_FALSE(map->OpenDevice(name));
}

TEST_F(DeviceMapTest, PlacesVolumesOnTheirDisksAndPartitions)
{
    platform::DeviceNumber number;
    // AddVolume was given no partition number. The expected numbers are those of disk 0's
    // partitions that start at D:'s 1 MiB and E:'s 4 MiB.
    ASSERT_TRUE(map->GetDeviceNumber(u"\\\\.\\D:", number));
    EXPECT_EQ(number.disk, 0);
    EXPECT_EQ(number.partition, 1);
    // Unlike OpenDevice, this lookup accepts the bare "E:" form.
    ASSERT_TRUE(map->GetDeviceNumber(u"E:", number));
    EXPECT_EQ(number.partition, 5);
    ASSERT_TRUE(map->GetDeviceNumber(u"\\\\?\\GLOBALROOT\\Device\\Harddisk1\\Partition3", number));
    EXPECT_EQ(number.disk, 1);
    EXPECT_EQ(number.partition, 3);
    // A whole-disk name reports partition 0.
    ASSERT_TRUE(map->GetDeviceNumber(u"\\\\.\\PhysicalDrive1", number));
    EXPECT_EQ(number.partition, 0);
    // Disk 1 has no partition 4, and C: was never mapped.
    EXPECT_FALSE(map->GetDeviceNumber(u"\\\\?\\GLOBALROOT\\Device\\Harddisk1\\Partition4", number));
    EXPECT_FALSE(map->GetDeviceNumber(u"\\\\.\\C:", number));

    platform::PartitionEntry entry;
    // The entry comes from the GPT table: 3 MiB starting at 4 MiB, with its UTF-16 name, non-ASCII
    // part included.
    ASSERT_TRUE(map->GetPartitionInfo(u"\\\\?\\GLOBALROOT\\Device\\Harddisk1\\Partition3", entry));
    EXPECT_EQ(entry.offset, 4 * MiB);
    EXPECT_EQ(entry.length, 3 * MiB);
    EXPECT_EQ(entry.name, u"Photos 照片");
    // The letter form with a trailing backslash is accepted here and resolves to partition 1.
    ASSERT_TRUE(map->GetPartitionInfo(u"D:\\", entry));
    EXPECT_EQ(entry.number, 1u);

    std::vector<platform::DiskExtent> extents;
    // A volume yields a single extent, equal to the disk, offset and length it was added with.
    ASSERT_TRUE(map->GetVolumeDiskExtents(u"\\\\.\\D:", extents));
    ASSERT_EQ(extents.size(), 1u);
    EXPECT_EQ(extents[0].disk, 0);
    EXPECT_EQ(extents[0].offset, 1 * MiB);
    EXPECT_EQ(extents[0].length, 2 * MiB);
    // A whole disk is not a volume, so it has no extents.
    EXPECT_FALSE(map->GetVolumeDiskExtents(u"\\\\.\\PhysicalDrive0", extents));
}

TEST_F(DeviceMapTest, FindsTheVolumeOfAPath)
{
    platform::PathVolume volume;
    // Paths need not exist yet.
    ASSERT_TRUE(map->GetVolumeOfPath(folder + "/photos/../photos/new/file.jpg", volume));
    EXPECT_EQ(volume.volumeName, u"\\\\.\\D:");
    EXPECT_EQ(volume.mountPoint, std::filesystem::canonical(folder).string());
    // A letter given in lower case comes back as the upper-case device name.
    ASSERT_TRUE(map->GetVolumeOfPath("e:", volume));
    EXPECT_EQ(volume.volumeName, u"\\\\.\\E:");
    // This path shares a string prefix with D:'s folder but lies outside it, so matching works by
    // whole path components.
    EXPECT_FALSE(map->GetVolumeOfPath(folder + "-beside/file", volume));
    EXPECT_FALSE(map->GetVolumeOfPath("relative/path", volume));
    EXPECT_FALSE(map->GetVolumeOfPath("Z:", volume));
}

TEST_F(DeviceMapTest, ReadsLabelsKindsAndFreeSpace)
{
    platform::VolumeInformation info;
    // These values come from the FAT file system in D:'s window. The Linux storage test reads the
    // same label from that boot sector.
    ASSERT_TRUE(map->GetVolumeInformation(u"D:\\", info));
    EXPECT_EQ(info.label, u"ORLPHOTOS");
    EXPECT_EQ(info.uuid, "1234-ABCD");
    EXPECT_EQ(info.fileSystem, "vfat");
    EXPECT_FALSE(map->GetVolumeInformation(u"E:\\", info)); // no file system there

    platform::DiskSpace space;
    // Space is only reported for a mounted volume. The free bytes can never exceed the total.
    ASSERT_TRUE(map->GetDiskSpace(u"\\\\.\\D:", space));
    EXPECT_GT(space.totalBytes, 0u);
    EXPECT_LE(space.freeBytes, space.totalBytes);
    EXPECT_FALSE(map->GetDiskSpace(u"E:", space)); // not mounted

    // D: is Fixed by default, and a letter with no volume gives NoRoot.
    EXPECT_EQ(map->GetDriveKind(u"D:\\"), platform::DriveKind::Fixed);
    EXPECT_EQ(map->GetDriveKind(u"Q:\\"), platform::DriveKind::NoRoot);
    // Adding disk 0 again with the Removable kind changes D:'s kind, so a volume takes its kind
    // from its disk.
    map->AddDisk(0, mbr, 0, 0, 512, platform::DriveKind::Removable);
    EXPECT_EQ(map->GetDriveKind(u"D:\\"), platform::DriveKind::Removable);
}

TEST(DeviceMapDescription, ParsesEntriesAndRefusesMalformedOnes)
{
    std::string error;
    // Entries are split by ';' or by newline, and leading blanks are skipped. The last field takes
    // the rest of the entry, so "/tmp/a:b.img" keeps its colon and "/mnt/x y" keeps its space.
    // Volumes come back sorted by letter and in upper case, and C: is flagged as the system
    // volume.
    auto map = platform::DeviceMap::Parse(
        "disk:0:512:4096:/tmp/a:b.img;\n volume:d:0:512:1024:/mnt/x y\nvolume:C:0:0:2048:;disk:3:0:0:/tmp/c", error);
    ASSERT_TRUE(map) << error;
    const auto disks = map->PhysicalDrives();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].device, "/tmp/a:b.img");
    EXPECT_EQ(disks[1].number, 3);
    const auto volumes = map->Volumes();
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].letter, u'C');
    EXPECT_TRUE(volumes[0].systemVolume);
    EXPECT_TRUE(volumes[0].mountPoint.empty());
    EXPECT_EQ(volumes[1].letter, u'D');
    EXPECT_FALSE(volumes[1].systemVolume);

    // Refused descriptions: a number that is not a digit, an empty disk path, a negative disk, too
    // few fields, a two-letter drive, a zero-length volume, a digit as the drive letter, and an
    // unknown entry kind. Each one must also fill in error.
    for (const char* bad : {"disk:x:0:0:/a", "disk:0:0:0:", "disk:-1:0:0:/a", "disk:0:0:/a", "volume:DD:0:0:1:/x",
                            "volume:D:0:0:0:/x", "volume:1:0:0:1:/x", "tape:0:0:0:/a"}) {
        error.clear();
        EXPECT_FALSE(platform::DeviceMap::Parse(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(DeviceMapDescription, EnvironmentSelectsTheMapForTheWholeProgram)
{
    // setStorage(nullptr) clears the cached choice so that storage() chooses again, and it returns
    // the old storage so the test can put it back. The map is used even though the image it names
    // does not exist.
    auto previous = platform::setStorage(nullptr);
    ::setenv("ORLENVUE_DEVICE_MAP", "disk:4:0:0:/nonexistent.img", 1);
    auto chosen = platform::storage();
    EXPECT_TRUE(dynamic_cast<platform::DeviceMap*>(chosen.get()));
    ASSERT_EQ(chosen->PhysicalDrives().size(), 1u);
    EXPECT_EQ(chosen->PhysicalDrives()[0].number, 4);

    // A malformed map never falls through to the real disks.
    platform::setStorage(nullptr);
    ::setenv("ORLENVUE_DEVICE_MAP", "disk:4", 1);
    EXPECT_TRUE(platform::storage()->PhysicalDrives().empty());

    ::unsetenv("ORLENVUE_DEVICE_MAP");
    // With the variable removed, storage() picks a storage that is not a DeviceMap. The previous
    // storage is then put back for the tests that follow.
    platform::setStorage(nullptr);
    EXPECT_FALSE(dynamic_cast<platform::DeviceMap*>(platform::storage().get()));
    platform::setStorage(previous);
}

TEST(DeviceNames, ParseTheWindowsForms)
{
    struct Case {
        const char16_t* text;
        DeviceName::Kind kind;
        int disk;
        int partition;
        char16_t letter;
    };
    const Case cases[] = {
        {u"\\\\.\\PhysicalDrive12", DeviceName::Disk, 12, 0, 0},
        {u"\\\\.\\PHYSICALDRIVE0", DeviceName::Disk, 0, 0, 0},
        {u"PhysicalDrive0", DeviceName::None, -1, 0, 0},
        {u"\\\\.\\PhysicalDrive", DeviceName::None, -1, 0, 0},
        {u"\\\\.\\PhysicalDrive99999999999", DeviceName::None, -1, 0, 0},
        {u"\\\\.\\c:", DeviceName::Volume, -1, 0, u'C'},
        {u"d:", DeviceName::Volume, -1, 0, u'D'},
        {u"D:/", DeviceName::Volume, -1, 0, u'D'},
        {u"D:\\photos", DeviceName::None, -1, 0, 0},
        {u"\\\\?\\GLOBALROOT\\Device\\Harddisk3\\Partition7", DeviceName::Partition, 3, 7, 0},
        {u"\\\\?\\GLOBALROOT\\Device\\Harddisk3\\Partition", DeviceName::None, 3, 0, 0},
        {u"\\\\?\\GLOBALROOT\\Device\\Harddisk3\\Partition7\\", DeviceName::None, 3, 7, 0},
    };
    for (const Case& c : cases) {
        const DeviceName name = platform::ParseDeviceName(c.text);
        EXPECT_EQ(name.kind, c.kind) << name.disk;
        if (c.kind != DeviceName::None) {
            EXPECT_EQ(name.disk, c.disk);
            EXPECT_EQ(name.partition, c.partition);
            EXPECT_EQ(name.letter, c.letter);
        }
    }
    // The builders produce the canonical spellings, which parse back to the same disk and
    // partition.
    EXPECT_EQ(platform::PartitionDeviceName(1, 3), u"\\\\?\\GLOBALROOT\\Device\\Harddisk1\\Partition3");
    EXPECT_EQ(platform::DiskDeviceName(0), u"\\\\.\\PhysicalDrive0");
    // Only the two Windows device prefixes count; "\\." on its own and Unix node paths do not.
    EXPECT_TRUE(platform::IsDevicePath(u"\\\\?\\GLOBALROOT"));
    EXPECT_FALSE(platform::IsDevicePath(u"\\\\."));
    EXPECT_FALSE(platform::IsDevicePath(u"/dev/sda"));
}

} // namespace
