#pragma once

// FAT16 boot-sector recognisers. The rest of the FAT reader, which FAT16
// shares with FAT32, is BCFAT32.

#include "engine/BCInterface.h"
#include "engine/BCTypes.h"

#include <cstdint>

class BCFAT16 {
public:
    // Looks at sector 0 of a volume device; on a FAT16 volume fills the
    // cluster size, the first-cluster offset and the volume size in bytes.
    static bool AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size);
    // Judges a sector found at `offset` of `device`: a boot sector whose two
    // FATs agree. The volume starts at `offset`.
    static bool StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                                 BVolumeBrief& brief);

private:
    static bool IsBootSector(const uint8_t* sector);
    static bool Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                         uint64_t& firstClusterOffset, uint64_t& size);
};
