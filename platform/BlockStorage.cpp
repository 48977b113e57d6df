/*
 * Answers the platform's storage queries on Linux from the records that DiskRecords and
 * VolumeRecords supply. Each record has a window (a path, offset, length and sector size), and
 * OpenWindow turns that window into a RawFile. Device names are parsed first, then resolved to a
 * disk, a partition or a lettered volume. Partitions come from reading the disk's table through
 * that RawFile with ReadDriveLayout, followed by CrossCheck. libblkid probes a volume's window for
 * its file system, label and UUID; statvfs gives a mounted volume's space; a loop device reports
 * its backing file.
 */
#include "BlockStorage.h"

#include "TextCodec.h"

#include <blkid/blkid.h>

#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

// What libblkid finds in the window of an open volume.
bool ProbeVolume(const RawFile& file, VolumeInformation& info)
{
    uint64_t length = 0;
    // Without a readable, non-zero length no probe is made.
    if (!file.DiskLength(length) || length == 0)
        return false;
    blkid_probe probe = blkid_new_probe();
    if (!probe)
        return false;
    bool found = false;
    // The probe reads the descriptor only inside the window, from its offset for its length, so a
    // volume lying inside a disk or image file is probed without a node of its own.
    if (blkid_probe_set_device(probe, file.Descriptor(), blkid_loff_t(file.WindowOffset()), blkid_loff_t(length)) ==
        0) {
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
        // A safe probe fails when no signature is found and also when several conflict, so found
        // stays false in both cases.
        if (blkid_do_safeprobe(probe) == 0) {
            const char* value = nullptr;
            size_t size = 0;
            // Reset only after a successful probe: on failure the caller's info keeps what it
            // held.
            info = VolumeInformation();
            if (blkid_probe_lookup_value(probe, "TYPE", &value, &size) == 0 && value)
                info.fileSystem = value;
            if (blkid_probe_lookup_value(probe, "LABEL", &value, &size) == 0 && value)
                info.label = Utf8ToUtf16(value, std::char_traits<char>::length(value));
            if (blkid_probe_lookup_value(probe, "UUID", &value, &size) == 0 && value)
                info.uuid = value;
            // A probe that yields no TYPE counts as not found, even if a label or UUID was read.
            found = !info.fileSystem.empty();
        }
    }
    blkid_free_probe(probe);
    return found;
}

} // namespace

std::unique_ptr<RawFile> BlockStorage::OpenWindow(const DeviceWindow& window)
{
    return RawFile::OpenWindow(window.path, window.offset, window.length, window.sectorSize);
}

bool BlockStorage::IsWithinFolder(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0)
        return false;
    // With folder "/mnt/a": "/mnt/a" and "/mnt/a/x" are inside, "/mnt/ab" is not because the next
    // character is not a separator. A folder ending in '/' needs only the prefix.
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

bool BlockStorage::FindDisk(int number, DiskRecord& disk)
{
    // The list is fetched anew on each call; the first record with the number is moved into the
    // caller's disk.
    for (DiskRecord& record : DiskRecords()) {
        if (record.info.number == number) {
            disk = std::move(record);
            return true;
        }
    }
    return false;
}

bool BlockStorage::GetDiskBackingFile(int number, FileIdentity& file)
{
    DiskRecord disk;
    if (!FindDisk(number, disk))
        return false;
    // Opened without blocking and only looked at: a FIFO or a busy device
    // never holds this up.
    const int fd = ::open(disk.window.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info = {};
    bool found = false;
    if (::fstat(fd, &info) == 0) {
        // A regular file is its own backing file. A block device answers only if it is a loop
        // device, and any other type gives false.
        if (S_ISREG(info.st_mode)) {
            file = {uint64_t(info.st_dev), uint64_t(info.st_ino)};
            found = true;
        } else if (S_ISBLK(info.st_mode)) {
            // A loop device knows the device and inode of its backing file.
            struct loop_info64 loop = {};
            if (::ioctl(fd, LOOP_GET_STATUS64, &loop) == 0) {
                file = {uint64_t(loop.lo_device), uint64_t(loop.lo_inode)};
                found = true;
            }
        }
    }
    ::close(fd);
    return found;
}

bool BlockStorage::FindVolume(char16_t letter, VolumeRecord& volume)
{
    for (VolumeRecord& record : VolumeRecords()) {
        if (record.info.letter == letter) {
            volume = std::move(record);
            return true;
        }
    }
    return false;
}

std::vector<DiskInfo> BlockStorage::PhysicalDrives()
{
    std::vector<DiskInfo> disks;
    for (const DiskRecord& record : DiskRecords())
        disks.push_back(record.info);
    return disks;
}

std::vector<VolumeInfo> BlockStorage::Volumes()
{
    std::vector<VolumeInfo> volumes;
    for (const VolumeRecord& record : VolumeRecords())
        volumes.push_back(record.info);
    return volumes;
}

std::unique_ptr<RawFile> BlockStorage::OpenDevice(std::u16string_view devicePath)
{
    const DeviceName name = ParseDeviceName(devicePath);
    // Only the full device names open; "C:" and "C:\" are not devices.
    if (!IsDevicePath(devicePath) || name.kind == DeviceName::None)
        return nullptr;
    if (name.kind == DeviceName::Volume) {
        VolumeRecord volume;
        return FindVolume(name.letter, volume) ? OpenWindow(volume.window) : nullptr;
    }
    DiskRecord disk;
    if (!FindDisk(name.disk, disk))
        return nullptr;
    // Partition 0 names the whole disk.
    if (name.kind == DeviceName::Disk || name.partition == 0)
        return OpenWindow(disk.window);
    DriveLayout layout;
    if (!GetDriveLayout(name.disk, layout))
        return nullptr;
    for (const PartitionEntry& entry : layout.partitions) {
        if (entry.number != uint32_t(name.partition))
            continue;
        if (!entry.kernelNode.empty()) {
            // The partition's own kernel node is tried first. If it fails to open, the window on
            // the disk below is used instead.
            if (auto file = RawFile::OpenWindow(entry.kernelNode, 0, 0, 0))
                return file;
        }
        // No node of its own (loop devices, images): a window on the disk.
        DeviceWindow window = disk.window;
        // A disk window at offset 0 and a partition at 1048576 of 512 MiB give a window from
        // 1048576 of 512 MiB, read with the table's sector size.
        window.offset += entry.offset;
        window.length = entry.length;
        window.sectorSize = layout.sectorSize;
        return OpenWindow(window);
    }
    // A partition number missing from the table opens nothing.
    return nullptr;
}

DriveKind BlockStorage::GetDriveKind(std::u16string_view volume)
{
    const DeviceName name = ParseDeviceName(volume);
    VolumeRecord record;
    // Only lettered volumes have a kind; disk and partition names give NoRoot.
    if (name.kind != DeviceName::Volume || !FindVolume(name.letter, record))
        return DriveKind::NoRoot;
    return record.info.kind;
}

bool BlockStorage::GetVolumeInformation(std::u16string_view volume, VolumeInformation& info)
{
    const DeviceName name = ParseDeviceName(volume);
    VolumeRecord record;
    if (name.kind != DeviceName::Volume || !FindVolume(name.letter, record))
        return false;
    auto file = OpenWindow(record.window);
    return file && ProbeVolume(*file, info);
}

bool BlockStorage::GetDiskSpace(std::u16string_view volume, DiskSpace& space)
{
    const DeviceName name = ParseDeviceName(volume);
    VolumeRecord record;
    // Space is known only for a mounted volume, since statvfs needs the mount point.
    if (name.kind != DeviceName::Volume || !FindVolume(name.letter, record) || record.info.mountPoint.empty())
        return false;
    struct statvfs st;
    if (::statvfs(record.info.mountPoint.c_str(), &st) != 0)
        return false;
    // The fragment size is the unit blocks are counted in, and the block size is used only when it
    // is 0. For example, 1000 blocks of 4096 give 4096000 bytes.
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    space.totalBytes = uint64_t(st.f_blocks) * unit;
    space.freeBytes = uint64_t(st.f_bfree) * unit;
    space.availableBytes = uint64_t(st.f_bavail) * unit;
    return true;
}

bool BlockStorage::GetDriveLayout(int number, DriveLayout& layout)
{
    DiskRecord disk;
    if (!FindDisk(number, disk))
        return false;
    auto file = OpenWindow(disk.window);
    uint64_t length = 0;
    uint32_t sectorSize = 0;
    // Both the disk's length and its sector size are needed to read its table.
    if (!file || !file->DiskLength(length) || !file->SectorSize(sectorSize))
        return false;
    const RawFile& reader = *file;
    auto read = [&reader](uint64_t offset, void* buffer, size_t size) {
        // A short read counts as failure, so ReadDriveLayout never parses a partly filled buffer.
        return reader.ReadAt(buffer, size, offset) == int64_t(size);
    };
    if (!ReadDriveLayout(read, length, sectorSize, layout))
        return false;
    // CrossCheck runs only on a layout that was read; its result does not change the return value.
    CrossCheck(disk, layout);
    return true;
}

bool BlockStorage::VolumeNumber(const VolumeRecord& volume, DeviceNumber& number)
{
    // A number already known for the volume is used without reading any table.
    if (volume.numberKnown) {
        number = volume.number;
        return true;
    }
    // A volume spread over several extents maps to no single disk or partition.
    if (volume.extents.size() != 1)
        return false;
    const DiskExtent& extent = volume.extents.front();
    DriveLayout layout;
    if (!GetDriveLayout(extent.disk, layout))
        return false;
    // An extent covering the whole disk resolves to partition 0.
    if (extent.offset == 0 && extent.length == layout.diskLength) {
        number = DeviceNumber{7, extent.disk, 0};
        return true;
    }
    for (const PartitionEntry& entry : layout.partitions) {
        // Offset and length must both match exactly. Extended MBR entries are passed over, so a
        // volume matches a partition itself.
        if (entry.offset == extent.offset && entry.length == extent.length && !IsExtendedMbrType(entry.mbrType)) {
            number = DeviceNumber{7, extent.disk, int32_t(entry.number)};
            return true;
        }
    }
    return false;
}

bool BlockStorage::Resolve(std::u16string_view devicePath, DeviceNumber& number)
{
    const DeviceName name = ParseDeviceName(devicePath);
    if (name.kind == DeviceName::Volume) {
        VolumeRecord volume;
        return FindVolume(name.letter, volume) && VolumeNumber(volume, number);
    }
    DiskRecord disk;
    if (name.kind == DeviceName::None || !FindDisk(name.disk, disk))
        return false;
    // The partition number is not checked against the disk's table here; GetDeviceNumber adds that
    // check.
    number = DeviceNumber{7, name.disk, name.kind == DeviceName::Partition ? name.partition : 0};
    return true;
}

bool BlockStorage::GetPartitionInfo(std::u16string_view devicePath, PartitionEntry& entry)
{
    DeviceNumber number;
    DriveLayout layout;
    if (!Resolve(devicePath, number) || !GetDriveLayout(number.disk, layout))
        return false;
    if (number.partition == 0) {
        // Partition 0 gets an entry built for the whole disk: the table's style and the disk's
        // length, every other field default.
        entry = PartitionEntry();
        entry.style = layout.style;
        entry.length = layout.diskLength;
        return true;
    }
    for (const PartitionEntry& candidate : layout.partitions) {
        if (candidate.number == uint32_t(number.partition)) {
            entry = candidate;
            return true;
        }
    }
    return false;
}

bool BlockStorage::GetDeviceNumber(std::u16string_view devicePath, DeviceNumber& number)
{
    // A partition name counts only while the disk's table holds it.
    PartitionEntry entry;
    if (ParseDeviceName(devicePath).kind == DeviceName::Partition)
        return Resolve(devicePath, number) && GetPartitionInfo(devicePath, entry);
    return Resolve(devicePath, number);
}

bool BlockStorage::GetVolumeDiskExtents(std::u16string_view volume, std::vector<DiskExtent>& extents)
{
    const DeviceName name = ParseDeviceName(volume);
    VolumeRecord record;
    // A volume with no extents gives false rather than an empty list.
    if (name.kind != DeviceName::Volume || !FindVolume(name.letter, record) || record.extents.empty())
        return false;
    extents = record.extents;
    return true;
}

bool BlockStorage::GetVolumeOfPath(const std::string& path, PathVolume& volume)
{
    // Converted so that a volume device name given as the path resolves straight to its record.
    const std::u16string wide = Utf8ToUtf16(path.data(), path.size());
    const DeviceName name = ParseDeviceName(wide);
    if (name.kind == DeviceName::Volume) {
        VolumeRecord record;
        if (!FindVolume(name.letter, record))
            return false;
        volume.mountPoint = record.info.mountPoint;
        volume.volumeName = VolumeDeviceName(name.letter);
        return true;
    }
    // Anything else must be an absolute path.
    if (path.empty() || path.front() != '/')
        return false;
    std::error_code error;
    // Links and dot segments are resolved in the part of the path that exists, so a path through a
    // link is matched to the volume it really lies on; a tail that does not exist yet is kept.
    const std::string canonical = std::filesystem::weakly_canonical(path, error).string();
    if (error)
        return false;
    char16_t letter = 0;
    std::string mountPoint;
    if (!FindVolumeOfPath(canonical, letter, mountPoint))
        return false;
    volume.mountPoint = mountPoint;
    volume.volumeName = VolumeDeviceName(letter);
    return true;
}

} // namespace platform
