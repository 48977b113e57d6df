#pragma once

// The exFAT reader: boot-sector recognisers. exFAT fields are little-endian.

#include "engine/BCInterface.h"
#include "engine/BCTypes.h"

#include <cstdint>

class BCExFat {
public:
    // Looks at sector 0 of a volume device; on an exFAT volume fills the
    // cluster size, the first-cluster offset and the volume size in bytes.
    static bool AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size);
    // Judges a sector found at `offset` of `device`: the main or backup boot
    // sector of a volume whose root directory is where the sector says. Fills
    // `brief`, with the root directory's first cluster as first value.
    static bool StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                                 BVolumeBrief& brief);

private:
    static bool IsBootSector(const uint8_t* sector);
    static bool Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                         uint64_t& firstClusterOffset, uint64_t& size);
    // A root directory starts with a volume label, the allocation bitmap and
    // the up-case table entries.
    static bool IsRootDirectory(const uint8_t* sector);
};
