/*
 * Tests LinuxStorage against fake sysfs and /dev trees made in scratch folders, and then against
 * the live system. The fake trees check how whole disks are filtered and numbered, and how the
 * partition table on the disk is checked against the kernel's partition attributes before a kernel
 * node is trusted. Mountinfo parsing and drive-letter assignment are tested as free functions. A
 * loop device, when one can be attached, checks that the engine reads partitions through their
 * Windows names and that every write path is refused.
 */
#include "platform/LinuxStorage.h"

#include "engine/BCFile.h"
#include "platform/DebugOutput.h"
#include "tests/support/Fixture.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/ScopedStorage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Creates the attribute's folders first, then writes the value followed by a newline, as a sysfs
// attribute reads.
void WriteAttribute(const fs::path& path, const std::string& value)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << value << "\n";
}

TEST(LinuxStorage, NumbersWholeDisksInAStableFamilyAndNaturalOrder)
{
    const fs::path sys = testsupport::scratchDirectory("LinuxStorageOrder");
    const fs::path block = sys / "block";
    // RAM, zram, device-mapper, md, optical, NVMe controller and mmc boot nodes are left out of
    // the expected list, so they are not whole disks here.
    for (const char* name :
         {"sdaa", "sdb",    "sda",   "vda",   "nvme1n1", "nvme0n2", "nvme0n1", "mmcblk1", "mmcblk0", "mmcblk0boot0",
          "xvda", "loop10", "loop2", "loop3", "zram0",   "ram0",    "dm-0",    "md0",     "sr0",     "nvme0c0n1"})
        fs::create_directories(block / name);
    // loop3 gets no backing_file and is absent from the result, while loop2 and loop10 are kept.
    WriteAttribute(block / "loop10" / "loop" / "backing_file", "/images/b.img");
    WriteAttribute(block / "loop2" / "loop" / "backing_file", "/images/a.img");
    // The removable attribute set to "1" makes sdb Removable; disks without it are Fixed.
    WriteAttribute(block / "sdb" / "removable", "1");

    platform::LinuxStorage storage(sys.string(), "/nonexistent");
    std::vector<std::string> names;
    for (const platform::DiskInfo& disk : storage.PhysicalDrives()) {
        // Disk numbers are consecutive from 0 in listing order.
        EXPECT_EQ(disk.number, int(names.size()));
        names.push_back(disk.device);
    }
    // Families come in a fixed order (sd, vd, nvme, mmcblk, xvd, loop). Within a family the order
    // is natural, so sdb comes before sdaa and loop2 before loop10.
    const std::vector<std::string> expected = {"/dev/sda",     "/dev/sdb",     "/dev/sdaa",    "/dev/vda",
                                               "/dev/nvme0n1", "/dev/nvme0n2", "/dev/nvme1n1", "/dev/mmcblk0",
                                               "/dev/mmcblk1", "/dev/xvda",    "/dev/loop2",   "/dev/loop10"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(storage.PhysicalDrives()[1].kind, platform::DriveKind::Removable);
    EXPECT_EQ(storage.PhysicalDrives()[0].kind, platform::DriveKind::Fixed);
}

TEST(LinuxStorage, CrossChecksTheTableWithTheKernelsPartitions)
{
    const std::string image = testsupport::unpackedFixture("tests/platform/fixtures/mbr.img.gz");
    ASSERT_FALSE(image.empty());
    const fs::path root = testsupport::scratchDirectory("LinuxStorageCrossCheck");
    const fs::path disk = root / "sys" / "block" / "sdz";
    WriteAttribute(disk / "dev", "8:0");
    // sdz1 as on the disk; sdz5 where the kernel still has an older table;
    // sdz2, the extended container, as the kernel sizes it.
    const std::pair<const char*, std::vector<int>> kernel[] = {
        {"sdz1", {1, 2048, 4096}}, {"sdz2", {2, 6144, 2}}, {"sdz5", {5, 8192, 1000}}};
    for (const auto& [name, values] : kernel) {
        WriteAttribute(disk / name / "dev", "8:1");
        WriteAttribute(disk / name / "partition", std::to_string(values[0]));
        WriteAttribute(disk / name / "start", std::to_string(values[1]));
        WriteAttribute(disk / name / "size", std::to_string(values[2]));
    }
    fs::create_directories(root / "dev");
    // /dev/sdz links to the image. The partition nodes are plain files of 'K' and 'X', so a read
    // shows which node served it.
    fs::create_symlink(image, root / "dev" / "sdz");
    std::ofstream(root / "dev" / "sdz1") << std::string(4096, 'K'); // tells the kernel's node apart
    std::ofstream(root / "dev" / "sdz5") << std::string(4096, 'X');

    std::vector<std::string> debug;
    auto previous = platform::setDebugSink([&](const std::string& line) { debug.push_back(line); });
    platform::LinuxStorage storage((root / "sys").string(), "/nonexistent", (root / "dev").string());
    platform::DriveLayout layout;
    ASSERT_TRUE(storage.GetDriveLayout(0, layout));

    std::vector<std::string> nodes;
    for (const auto& entry : layout.partitions)
        nodes.push_back(entry.kernelNode.empty() ? "-" : fs::path(entry.kernelNode).filename().string());
    // Only sdz1 keeps its kernel node. The extended container and the mismatched sdz5 get none,
    // and the mismatch gives exactly one debug line.
    EXPECT_EQ(nodes, (std::vector<std::string>{"sdz1", "-", "-", "-", "-"}));
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_NE(debug[0].find("partition 5"), std::string::npos) << debug[0];

    char bytes[4] = {};
    auto first = storage.OpenDevice(platform::PartitionDeviceName(0, 1));
    ASSERT_TRUE(first);
    // Partition 1 is read through the kernel's node, which holds "KKKK", not the image bytes.
    EXPECT_EQ(first->ReadAt(bytes, 4, 0), 4);
    EXPECT_EQ(std::string(bytes, 4), "KKKK");
    // Partition 5 is served as a window on the disk, with the table's length of 2048 × 512 = 1
    // MiB, not the kernel's 1000 sectors.
    auto fifth = storage.OpenDevice(platform::PartitionDeviceName(0, 5)); // a window on the disk
    ASSERT_TRUE(fifth);
    uint64_t length = 0;
    EXPECT_TRUE(fifth->DiskLength(length));
    EXPECT_EQ(length, 2048u * 512);
    platform::setDebugSink(previous);
}

TEST(LinuxStorage, ReadsTheMountTable)
{
    // The file system type and source follow the " - " separator, so optional fields such as
    // shared:5 are skipped. \040 is decoded to a space, the line without fields is dropped, and
    // major:minor is the third field.
    const auto entries =
        platform::ParseMountInfo("27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                                 "40 27 8:17 / /media/my\\040photos rw,relatime shared:5 master:1 - vfat /dev/sdb1 rw\n"
                                 "41 27 0:45 / /home rw - btrfs /dev/nvme0n1p2 rw,subvol=/home\n"
                                 "garbage line\n"
                                 "42 27 0:46 / /run/user rw - tmpfs tmpfs rw\n");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].major, 254u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[1].mountPoint, "/media/my photos");
    EXPECT_EQ(entries[1].minor, 17u);
    EXPECT_EQ(entries[1].fileSystem, "vfat");
    EXPECT_EQ(entries[1].source, "/dev/sdb1");
    EXPECT_EQ(entries[2].source, "/dev/nvme0n1p2");
    EXPECT_EQ(entries[3].fileSystem, "tmpfs");
}

TEST(LinuxStorage, GivesCToTheRootThenLettersInMountPointOrder)
{
    using Letters = std::vector<std::pair<char16_t, size_t>>;
    // Mount-table order; device 1 is mounted twice.
    const std::vector<platform::BlockMount> mounts = {
        {"/media/usb", 3, ""}, {"/", 1, ""},         {"/boot/efi", 2, ""},
        {"/data", 4, ""},      {"/srv/bind", 1, ""}, {"/boot", 5, ""},
    };
    // Each pair is a letter and an index into mounts. "/" (index 1) takes C:. The rest are
    // lettered in sorted order: /boot takes D:, /boot/efi E:, /data F:, /media/usb G:. /srv/bind
    // shares device 1 with "/" and gets no letter.
    EXPECT_EQ(platform::AssignDriveLetters(mounts), (Letters{{u'C', 1}, {u'D', 5}, {u'E', 2}, {u'F', 3}, {u'G', 0}}));

    // Without a block device at "/", C: stays free.
    const std::vector<platform::BlockMount> noRoot = {{"/mnt/b", 7, ""}, {"/mnt/a", 8, ""}};
    // Without a root mount, lettering starts at D:, so /mnt/a (index 1) comes before /mnt/b.
    EXPECT_EQ(platform::AssignDriveLetters(noRoot), (Letters{{u'D', 1}, {u'E', 0}}));

    // Letters end at Z:.
    std::vector<platform::BlockMount> many;
    for (int i = 0; i < 40; ++i)
        many.push_back({"/m/" + std::to_string(100 + i), uint64_t(100 + i), ""});
    const Letters letters = platform::AssignDriveLetters(many);
    // D: to Z: is 23 letters, so 17 of the 40 mounts stay without a letter.
    ASSERT_EQ(letters.size(), 23u);
    EXPECT_EQ(letters.back().first, u'Z');
}

TEST(LinuxStorage, LiveSystemAnswersConsistently)
{
    platform::LinuxStorage storage;
    // Each live volume's mount point must resolve back to that volume's own letter. Only C: is the
    // system volume, and it is mounted at "/".
    for (const platform::VolumeInfo& volume : storage.Volumes()) {
        SCOPED_TRACE(volume.mountPoint);
        platform::PathVolume holder;
        ASSERT_TRUE(storage.GetVolumeOfPath(volume.mountPoint, holder));
        EXPECT_EQ(holder.volumeName, platform::VolumeDeviceName(volume.letter));
        EXPECT_EQ(volume.systemVolume, volume.letter == u'C');
        if (volume.systemVolume) {
            EXPECT_EQ(volume.mountPoint, "/");
        }
    }
    // Memory file systems hold no lettered volume.
    platform::PathVolume holder;
    // /proc is a memory file system, so no lettered volume holds it.
    EXPECT_FALSE(storage.GetVolumeOfPath("/proc/self", holder));
}

TEST(LinuxStorage, LoopDeviceIsAPhysicalDriveWithItsPartitions)
{
    const std::string image = testsupport::unpackedFixture("tests/platform/fixtures/mbr.img.gz");
    ASSERT_FALSE(image.empty());
    testsupport::LoopDevice loop(image);
    // The test is skipped rather than failed where a loop device cannot be attached.
    if (loop.node.empty())
        GTEST_SKIP() << "loop devices are unavailable: " << loop.error;

    platform::LinuxStorage storage;
    const int number = loop.DiskNumber(storage);
    ASSERT_GE(number, 0) << loop.node << " is not listed";

    platform::DriveLayout layout;
    ASSERT_TRUE(storage.GetDriveLayout(number, layout));
    // The MBR fixture carries this disk signature. Its partitions are 1, 2 and 4, plus logical 5
    // and 6; there is no 3.
    EXPECT_EQ(layout.mbrSignature, 0x0a1b2c3du);
    std::vector<uint32_t> numbers;
    for (const auto& entry : layout.partitions)
        numbers.push_back(entry.number);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 4, 5, 6}));

    // The engine reads partition 1 through its Windows name: the FAT boot sector.
    testsupport::ScopedStorage provider(std::make_shared<platform::LinuxStorage>());
    BFile partition(BString(platform::PartitionDeviceName(number, 1).c_str()));
    char sector[512] = {};
    ASSERT_EQ(partition.Read(sector, sizeof sector, 0), 512u);
    // A FAT12/16 boot sector keeps its volume label at offset 43.
    EXPECT_EQ(std::string(sector + 43, 9), "ORLPHOTOS");
    EXPECT_EQ(partition.GetDeviceSize(), 2u << 20);
    // Writing through a partition name transfers 0 bytes.
    EXPECT_EQ(partition.Write(sector, sizeof sector, 0), 0u);

    // Neither the Windows name nor the node opens for writing.
    BFile disk(BString(platform::DiskDeviceName(number).c_str()));
    // A disk name opens for reading only, and it spans the whole 8 MiB image.
    EXPECT_FALSE(disk.Open(BFAM_ReadWrite, BDT_PhysicalDisk));
    EXPECT_TRUE(disk.Open(BFAM_Read, BDT_PhysicalDisk));
    EXPECT_EQ(disk.GetDeviceSize(), 8u << 20);
    BFile node(BString(loop.node.c_str()));
    // The loop node, opened as an image file, is read-only too: it cannot be resized or deleted,
    // and it still exists afterwards.
    EXPECT_FALSE(node.Open(BFAM_ReadWrite, BDT_ImageFile));
    EXPECT_FALSE(node.Resize(0));
    EXPECT_FALSE(node.Delete());
    EXPECT_TRUE(std::filesystem::exists(loop.node));
}

} // namespace
