#pragma once

// Our own reader of MBR (with the extended chain) and GPT partition tables.
// Disks are read straight from their sectors, so that partitions the kernel
// has no node for (loop devices, images, tables changed since boot) are found
// too. Partitions keep Linux numbering: MBR slots 1-4, logical partitions from
// 5 in chain order, GPT entries by their index in the entry array plus one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct Guid {
    uint8_t bytes[16] = {}; // as stored on disk (first three fields little-endian)

    bool IsZero() const;
    // Lower-case text without braces, e.g. "c12a7328-f81f-11d2-ba4b-00a0c93ec93b".
    std::string ToString() const;
    bool operator==(const Guid& other) const;
};

enum class PartitionStyle {
    Raw, // no partition table
    Mbr,
    Gpt,
};

struct PartitionEntry {
    PartitionStyle style = PartitionStyle::Raw;
    uint32_t number = 0;
    uint64_t offset = 0; // bytes from the start of the disk
    uint64_t length = 0; // bytes
    // MBR
    uint8_t mbrType = 0;
    bool bootable = false;
    // GPT
    Guid typeGuid;
    Guid uniqueGuid;
    uint64_t attributes = 0;
    std::u16string name; // at most 36 units, up to the first NUL
    // The kernel's node for this partition, set when sysfs knows a partition
    // with the same number, start and size; empty otherwise.
    std::string kernelNode;
};

struct DriveLayout {
    PartitionStyle style = PartitionStyle::Raw;
    uint32_t mbrSignature = 0;
    Guid diskGuid;
    uint32_t sectorSize = 512;
    uint64_t diskLength = 0;
    // Table order: MBR slots, then the logical partitions; GPT entry order.
    // Extended containers are listed too (types 0x05, 0x0F, 0x85).
    std::vector<PartitionEntry> partitions;
};

// Reads `length` bytes at byte `offset` of the disk; false when they cannot be
// read whole.
using DiskReader = std::function<bool(uint64_t offset, void* buffer, size_t length)>;

bool IsExtendedMbrType(uint8_t type);

// Reads the table of a disk of `diskLength` bytes. True with style Raw when the
// disk holds no table. False when a GPT is announced but neither its primary
// nor its backup header and entry array pass their checks, or when the first
// sector cannot be read. Partitions that start past the disk end are dropped,
// those that run past it are clipped; an extended chain is followed only
// forwards through sectors not yet visited, at most 256 links.
bool ReadDriveLayout(const DiskReader& read, uint64_t diskLength, uint32_t sectorSize, DriveLayout& layout);

// The standard CRC-32 of GPT headers and entry arrays.
uint32_t GptCrc32(const void* data, size_t length);

} // namespace platform
