#pragma once

// What the Linux provider and the device map share: both see disks and
// volumes as read-only windows on a device node or an image file, so opening,
// partition tables, device numbers, extents, labels and free space are
// answered here from the few records each of them lists.

#include "StorageProvider.h"

namespace platform {

// A window that a disk or a volume is read through.
struct DeviceWindow {
    std::string path;        // device node or image file
    uint64_t offset = 0;     // bytes
    uint64_t length = 0;     // 0: to the end
    uint32_t sectorSize = 0; // 0: the block device's own
};

struct DiskRecord {
    DiskInfo info;
    DeviceWindow window;
    std::string sysName; // the kernel's name ("sda"); empty for the device map
};

struct VolumeRecord {
    VolumeInfo info;
    DeviceWindow window;
    // Where the volume lies on the listed disks; empty when unknown.
    std::vector<DiskExtent> extents;
    // The partition it is, when the system says so; otherwise it is looked up
    // in the disk's table from a single extent.
    bool numberKnown = false;
    DeviceNumber number;
};

class BlockStorage : public StorageProvider {
public:
    std::vector<DiskInfo> PhysicalDrives() override;
    std::vector<VolumeInfo> Volumes() override;
    std::unique_ptr<RawFile> OpenDevice(std::u16string_view devicePath) override;
    DriveKind GetDriveKind(std::u16string_view volume) override;
    bool GetVolumeInformation(std::u16string_view volume, VolumeInformation& info) override;
    bool GetDiskSpace(std::u16string_view volume, DiskSpace& space) override;
    bool GetDriveLayout(int disk, DriveLayout& layout) override;
    bool GetPartitionInfo(std::u16string_view devicePath, PartitionEntry& entry) override;
    bool GetDeviceNumber(std::u16string_view devicePath, DeviceNumber& number) override;
    bool GetVolumeDiskExtents(std::u16string_view volume, std::vector<DiskExtent>& extents) override;
    bool GetVolumeOfPath(const std::string& path, PathVolume& volume) override;
    bool GetDiskBackingFile(int disk, FileIdentity& file) override;

protected:
    // Disks in number order and lettered volumes in letter order, as they are now.
    virtual std::vector<DiskRecord> DiskRecords() = 0;
    virtual std::vector<VolumeRecord> VolumeRecords() = 0;
    // The letter of the volume that holds `canonicalPath`, and the folder of
    // its mount; false when no lettered volume holds it.
    virtual bool FindVolumeOfPath(const std::string& canonicalPath, char16_t& letter, std::string& mountPoint) = 0;
    // Compares a layout read from the disk with what the system knows of it.
    virtual void CrossCheck(const DiskRecord& disk, DriveLayout& layout) {}

    static std::unique_ptr<RawFile> OpenWindow(const DeviceWindow& window);
    // True when `path` is `folder` or lies below it (both canonical).
    static bool IsWithinFolder(const std::string& path, const std::string& folder);

private:
    bool FindDisk(int number, DiskRecord& disk);
    bool FindVolume(char16_t letter, VolumeRecord& volume);
    bool VolumeNumber(const VolumeRecord& volume, DeviceNumber& number);
    // Disk and partition of a name, without checking that the partition exists.
    bool Resolve(std::u16string_view devicePath, DeviceNumber& number);
};

} // namespace platform
