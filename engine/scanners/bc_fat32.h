#pragma once

// The FAT32 reader: boot-sector recognisers, and the FAT-copy check that the
// FAT16 recognisers share. FAT fields are little-endian.

#include "engine/BCInterface.h"
#include "engine/BCTypes.h"

#include <cstdint>

class BCFAT32 {
public:
    // Looks at sector 0 of a volume device; on a FAT32 volume fills the
    // cluster size, the first-cluster offset and the volume size in bytes.
    static bool AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size);
    // Judges a sector found at `offset` of `device`: a primary boot sector with
    // its backup copy in place, or a backup boot sector whose volume's two
    // FATs agree. Fills `brief` with the volume's place on the device.
    static bool StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                                 BVolumeBrief& brief);

    // The first sectors of the FAT at `firstFat` and of the copy `fatLength`
    // bytes later are identical and do not look like a repeating pattern.
    static bool CheckFatCopies(IBDevice* device, uint64_t firstFat, uint64_t fatLength, uint32_t sectorSize);
    // Cluster size and first-cluster offset of a FAT16 or FAT32 volume whose
    // data area follows the reserved sectors, `fatSectors` of FATs and
    // `rootBytes` of root directory; false without sectors per cluster.
    static bool DataArea(const uint8_t* sector, uint32_t sectorSize, uint64_t fatSectors, uint64_t rootBytes,
                         uint32_t& clusterSize, uint64_t& firstClusterOffset);

private:
    static bool IsBootSector(const uint8_t* sector);
    static bool Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                         uint64_t& firstClusterOffset, uint64_t& size);
};
