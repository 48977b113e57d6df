#pragma once

// The real provider. "PhysicalDriveN" is the N-th whole disk of /sys/block in
// a stable order: sd*, vd*, nvme*n*, mmcblk*, xvd*, then loop devices that
// have a backing file, each family in natural order (sdb before sdaa, loop2
// before loop10); ram, zram, dm, md and optical drives are not disks. Letters
// name mounted block-device volumes: C: the one mounted at "/" when that is a
// block device, then D:, E:, ... in mount-point order, one letter per device.
// Nothing is cached: every query reads sysfs and the mount table afresh.

#include "BlockStorage.h"

namespace platform {

class LinuxStorage : public BlockStorage {
public:
    // The three roots exist so that the provider can be pointed at a copy of
    // sysfs, a mount table and device nodes; the defaults are the live system.
    explicit LinuxStorage(std::string sysRoot = "/sys", std::string mountTable = "/proc/self/mountinfo",
                          std::string devRoot = "/dev");

protected:
    std::vector<DiskRecord> DiskRecords() override;
    std::vector<VolumeRecord> VolumeRecords() override;
    bool FindVolumeOfPath(const std::string& canonicalPath, char16_t& letter, std::string& mountPoint) override;
    void CrossCheck(const DiskRecord& disk, DriveLayout& layout) override;

private:
    std::string m_sysRoot;
    std::string m_mountTable;
    std::string m_devRoot;
};

// One line of a mount table, unescaped.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mountPoint;
    std::string fileSystem;
    std::string source;
};

std::vector<MountEntry> ParseMountInfo(const std::string& text);

// A mount that sits on a block device.
struct BlockMount {
    std::string mountPoint;
    uint64_t device = 0; // the block device's number
    std::string source;
};

// Letters for block mounts given in mount-table order: C: for the last mount
// at "/", then D:, E:, ... up to Z: in mount-point order, one per device, at
// the first of its mount points in that order. Pairs of letter and index.
std::vector<std::pair<char16_t, size_t>> AssignDriveLetters(const std::vector<BlockMount>& mounts);

} // namespace platform
