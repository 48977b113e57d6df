#pragma once

// Every question the engine and the backend ask the system about disks and
// volumes. Callers name devices as Windows does, so that nothing above this
// layer knows Linux:
//   "\\.\PhysicalDrive%d"                          a whole disk
//   "\\.\%c:"                                      a lettered volume
//   "\\?\GLOBALROOT\Device\Harddisk%d\Partition%d" a partition of a disk
//                                                  (Partition0: the whole disk)
// Volumes are named by their root path ("C:\"), their letter and colon ("C:")
// or their device name ("\\.\C:"); every query accepts the three forms.
//
// Two providers exist: the real one (LinuxStorage.h) and a device map that
// points the same names at image files (DeviceMap.h). Devices are only ever
// opened for reading, whatever provider answers.

#include "PartitionTable.h"
#include "RawFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The kinds Windows' drive-type query gives, in its order.
enum class DriveKind {
    Unknown,
    NoRoot, // no such volume
    Removable,
    Fixed,
    Remote,
    Optical,
    RamDisk,
};

struct DiskInfo {
    int number = -1;    // N of "PhysicalDriveN"
    std::string device; // the system's name for it: "/dev/sda", or the image file of a device map
    DriveKind kind = DriveKind::Fixed;
};

struct VolumeInfo {
    char16_t letter = 0;       // 'C' to 'Z'
    std::string mountPoint;    // folder it is mounted at; empty when not mounted
    std::string device;        // the system's name for it: "/dev/sda1", or the image file of a device map
    bool systemVolume = false; // holds the running system ("/")
    DriveKind kind = DriveKind::Fixed;
};

struct VolumeInformation {
    std::u16string label;   // possibly empty
    std::string uuid;       // as the file system gives it ("1234-ABCD"); possibly empty
    std::string fileSystem; // "vfat", "ntfs", "exfat", ...
};

struct DiskSpace {
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;      // all free space
    uint64_t availableBytes = 0; // what an unprivileged user may use
};

// What Windows' storage device-number query returns.
struct DeviceNumber {
    uint32_t deviceType = 7; // FILE_DEVICE_DISK
    int32_t disk = -1;
    int32_t partition = 0; // 0: the whole disk
};

struct DiskExtent {
    int32_t disk = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// A file as the system knows it: the device that holds it and its inode.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
};

struct PathVolume {
    std::string mountPoint;    // the folder of the mount that holds the path
    std::u16string volumeName; // the volume's device name, "\\.\D:"
};

class StorageProvider {
public:
    virtual ~StorageProvider() = default;

    // Whole disks in "PhysicalDrive" order, numbers ascending.
    virtual std::vector<DiskInfo> PhysicalDrives() = 0;
    // Lettered volumes in letter order.
    virtual std::vector<VolumeInfo> Volumes() = 0;

    // Opens a disk, volume or partition by its device name, read-only. Null
    // for a name that is not one of those forms or names nothing.
    virtual std::unique_ptr<RawFile> OpenDevice(std::u16string_view devicePath) = 0;

    virtual DriveKind GetDriveKind(std::u16string_view volume) = 0;
    // False when the volume holds no file system that can be recognised.
    virtual bool GetVolumeInformation(std::u16string_view volume, VolumeInformation& info) = 0;
    // Sizes of the mounted file system.
    virtual bool GetDiskSpace(std::u16string_view volume, DiskSpace& space) = 0;

    // The partition table of disk `disk`, read from its sectors.
    virtual bool GetDriveLayout(int disk, DriveLayout& layout) = 0;
    // The partition a device name stands for: a partition name gives its
    // table entry; a disk name gives number 0 over the whole disk.
    virtual bool GetPartitionInfo(std::u16string_view devicePath, PartitionEntry& entry) = 0;
    // Disk and partition number of a disk, partition or volume name.
    virtual bool GetDeviceNumber(std::u16string_view devicePath, DeviceNumber& number) = 0;
    // Where a volume lies on the disks, sorted by disk and offset. False for a
    // volume that is not (only) on listed disks.
    virtual bool GetVolumeDiskExtents(std::u16string_view volume, std::vector<DiskExtent>& extents) = 0;
    // The mounted volume holding a path (absolute, "/"-separated, need not
    // exist yet), or a volume named by its letter. False when the path lies on
    // nothing lettered (a network or memory file system, for instance).
    virtual bool GetVolumeOfPath(const std::string& path, PathVolume& volume) = 0;
    // The file that a disk is a view of (a loop device's backing file, or an
    // image file standing in for a disk); false for a disk that is no file.
    virtual bool GetDiskBackingFile(int disk, FileIdentity& file) { return false; }
};

// Device names, parsed.
struct DeviceName {
    enum Kind { None, Disk, Volume, Partition } kind = None;
    int disk = -1;
    int partition = 0;
    char16_t letter = 0; // upper case
};

// True for names that begin with "\\.\" or "\\?\": they name devices, never
// files, and are never opened for writing.
bool IsDevicePath(std::u16string_view path);
// Parses the device names above and the volume forms "C:", "C:\" and "\\.\C:".
DeviceName ParseDeviceName(std::u16string_view path);
std::u16string DiskDeviceName(int disk);
std::u16string VolumeDeviceName(char16_t letter);
std::u16string PartitionDeviceName(int disk, int partition);

// The provider in use. The first call makes the default one: the device map
// that ORLENVUE_DEVICE_MAP describes when that variable is set (see
// DeviceMap.h for its format), else the Linux provider.
std::shared_ptr<StorageProvider> storage();
// Installs `provider` (null: back to the default) and returns the one that was
// in use. Tests use this to put a device map in place in-process.
std::shared_ptr<StorageProvider> setStorage(std::shared_ptr<StorageProvider> provider);

} // namespace platform
