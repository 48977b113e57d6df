#pragma once

// Hand-built volumes for the boot-sector recognisers: just the structures
// that the recognisers read (boot sectors and their backups, the MFT's own
// record, FAT starts, the exFAT root directory, HFS+ headers and B-tree
// header nodes), each at the place its layout puts it. The rest is zero.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

void putLE16(Bytes& b, size_t at, uint16_t v);
void putLE32(Bytes& b, size_t at, uint32_t v);
void putLE64(Bytes& b, size_t at, uint64_t v);
void putBE16(Bytes& b, size_t at, uint16_t v);
void putBE32(Bytes& b, size_t at, uint32_t v);

// `volume` placed `before` bytes into a device, followed by `after` zero bytes.
Bytes placeOnDisk(const Bytes& volume, size_t before, size_t after);

struct NtfsLayout {
    uint32_t sectorSize = 512;
    uint8_t clusterCode = 8;     // byte 13: sectors per cluster, or 2^(256 - x) above 0x80
    uint64_t totalSectors = 96;  // the backup boot sector follows them
    uint64_t mftCluster = 4;
};
// Boot sector, the MFT's record 0 at its cluster, the backup boot sector.
Bytes makeNtfsVolume(const NtfsLayout& layout = {});

struct Fat16Layout {
    uint32_t sectorSize = 512;
    uint8_t sectorsPerCluster = 4;
    uint16_t reservedSectors = 4;
    uint8_t fatCount = 2;
    uint16_t rootEntries = 512;
    uint16_t sectorsPerFat = 4;
    uint16_t totalSectors16 = 128;
    uint32_t totalSectors32 = 0;
};
// Boot sector and the start of both FATs.
Bytes makeFat16Volume(const Fat16Layout& layout = {});

struct Fat32Layout {
    uint32_t sectorSize = 512;
    uint8_t sectorsPerCluster = 1;
    uint16_t reservedSectors = 32;
    uint8_t fatCount = 2;
    uint32_t sectorsPerFat = 8;
    uint32_t rootCluster = 2;
    uint16_t backupSector = 6;
    uint32_t totalSectors = 128;
};
// Boot sector, its backup and the start of both FATs.
Bytes makeFat32Volume(const Fat32Layout& layout = {});

struct ExFatLayout {
    uint32_t sectorSize = 512;
    uint8_t clusterShift = 2;
    uint32_t fatOffset = 24;  // sectors
    uint32_t fatLength = 4;
    uint32_t heapOffset = 32;
    uint32_t rootCluster = 4;
    uint64_t volumeSectors = 96;
};
// Main boot sector, its backup at sector 12 and the root directory's first
// entries (volume label, allocation bitmap, up-case table).
Bytes makeExFatVolume(const ExFatLayout& layout = {});

struct HfspLayout {
    uint32_t sectorSize = 512;  // the device's: the header sits two sectors in
    uint16_t signature = 0x482B;
    const char* mountedVersion = "10.0";
    uint32_t blockSize = 4096;
    uint32_t totalBlocks = 16;
    uint32_t extentsBlock = 1;
    uint32_t catalogBlock = 3;
    uint32_t attributesBlock = 5;
    uint16_t nodeSize = 4096;  // of every tree
};
// Volume header, the alternate header two sectors before the end, and the
// header nodes of the extents, catalog and attributes B-trees.
Bytes makeHfspVolume(const HfspLayout& layout = {});

// One B-tree header node of `nodeSize` bytes written at `at`.
void putHfspHeaderNode(Bytes& b, size_t at, uint16_t nodeSize);

// A FAT or exFAT date: years since 1980 in bits 9-15, month 5-8, day 0-4.
uint16_t fatDate(int year, int month, int day);

// A FAT short directory entry with plausible dates and times.
struct FatEntry {
    const char* name;  // the 11 name bytes, base and extension padded with spaces
    uint8_t attributes = 0x20;
    uint32_t cluster = 0;
    uint32_t size = 0;
    uint16_t created = fatDate(2020, 5, 17);
    uint16_t accessed = fatDate(2021, 6, 18);
    uint16_t written = fatDate(2021, 6, 18);
};
void putFatEntry(Bytes& b, size_t at, const FatEntry& entry);
// The long-name entries of `name` for the short name `shortName` (11 bytes),
// at `at` in disk order (last piece first); returns how many were written.
size_t putLongName(Bytes& b, size_t at, const std::u16string& name, const char* shortName, bool deleted = false);

// An exFAT entry set: file entry, stream extension and name entries.
struct ExFatSet {
    std::u16string name;
    bool inUse = true;
    bool folder = false;
    uint32_t firstCluster = 0;
    uint64_t validLength = 0;
    uint64_t dataLength = 0;
    uint8_t streamFlags = 0x01;  // allocation possible; 0x02 no FAT chain
    uint16_t created = fatDate(2023, 7, 15);
    uint16_t modified = fatDate(2024, 1, 2);
};
// Returns the number of entries written.
size_t putExFatSet(Bytes& b, size_t at, const ExFatSet& set);

} // namespace testsupport
