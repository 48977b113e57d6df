#pragma once

// A provider for tests: disks are windows on image files and lettered volumes
// are windows on those disks, each with the folder it stands for as its mount
// point. Nothing of the real system is visible through it.
//
// In-process, a test fills a map and installs it with setStorage() (see
// tests/support/ScopedStorage.h). For whole-program tests the environment
// variable ORLENVUE_DEVICE_MAP selects a map instead of the real disks:
//
//   ORLENVUE_DEVICE_MAP='disk:0:0:0:/tmp/disk.img;volume:D:0:1048576:4194304:/tmp/d'
//
// Entries are separated by ';' (or new lines), fields by ':'; the last field
// takes the rest of the entry, so it may hold ':' itself.
//   disk:N:OFFSET:LENGTH:IMAGE          PhysicalDriveN is LENGTH bytes at OFFSET
//                                       of the file IMAGE (LENGTH 0: to its end)
//   volume:L:N:OFFSET:LENGTH:FOLDER     volume L: is LENGTH bytes at OFFSET of
//                                       PhysicalDriveN, mounted at FOLDER (may
//                                       be empty: not mounted)
// Numbers are decimal. Disks have 512-byte sectors and are fixed drives; C:,
// when mapped, is the system volume. A malformed variable gives an empty map.

#include "BlockStorage.h"

#include <string_view>

namespace platform {

class DeviceMap : public BlockStorage {
public:
    // Fill the map before installing it; it is not changed while in use.
    void AddDisk(int number, const std::string& image, uint64_t offset = 0, uint64_t length = 0,
                 uint32_t sectorSize = 512, DriveKind kind = DriveKind::Fixed);
    // `offset` and `length` are counted on the disk.
    void AddVolume(char16_t letter, int disk, uint64_t offset, uint64_t length, const std::string& mountFolder);

    // Null, with the reason in `error`, for a malformed description.
    static std::shared_ptr<DeviceMap> Parse(std::string_view description, std::string& error);

protected:
    std::vector<DiskRecord> DiskRecords() override;
    std::vector<VolumeRecord> VolumeRecords() override;
    bool FindVolumeOfPath(const std::string& canonicalPath, char16_t& letter, std::string& mountPoint) override;

private:
    struct Volume {
        char16_t letter;
        int disk;
        uint64_t offset;
        uint64_t length;
        std::string folder;
    };
    std::vector<DiskRecord> m_disks;
    std::vector<Volume> m_volumes;
};

} // namespace platform
