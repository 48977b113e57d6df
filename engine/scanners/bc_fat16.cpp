/*
 * Recognises FAT16 boot sectors by their signature and type text, and works out the cluster size,
 * the data-area offset and the volume size from boot fields; a sector found inside a device is
 * confirmed only when its volume's two FATs agree, through BCFAT32's shared helpers.
 */
#include "bc_fat16.h"

#include "bc_bootsector.h"
#include "bc_fat32.h"
#include "engine/BCSmallFunction.h"

bool BCFAT16::IsBootSector(const uint8_t* sector)
{
    return BCHasBootSignature(sector) && BCIsTypeText(sector + 54, 5, "FAT16");
}

bool BCFAT16::Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                       uint64_t& firstClusterOffset, uint64_t& size)
{
    // FAT copies (byte 16) times sectors per FAT (bytes 22-23): 2 copies of 250 sectors put 500
    // sectors before the root directory.
    const uint64_t fatSectors = uint64_t(sector[16]) * BGetLE16(sector + 22);
    // The root directory fills whole sectors; a count of entries that does not
    // leaves the rest of its last sector unused.
    const uint64_t rootBytes = (uint64_t(BGetLE16(sector + 17)) * 32 + sectorSize - 1) / sectorSize * sectorSize;
    // The 16-bit count is 0 on volumes too big for it; the 32-bit field at byte 32 then holds the
    // count.
    const uint32_t total16 = BGetLE16(sector + 19);
    size = uint64_t(total16 ? total16 : BGetLE32(sector + 32)) * sectorSize;
    // The fixed root directory sits between the FATs and cluster 2, so its bytes shift the data
    // area: 512 entries of 32 bytes fill 32 sectors of 512.
    return BCFAT32::DataArea(sector, sectorSize, fatSectors, rootBytes, clusterSize, firstClusterOffset);
}

bool BCFAT16::AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size)
{
    return BCAnalyzeSectorZero(device, IsBootSector, Geometry, clusterSize, firstClusterOffset, size);
}

bool BCFAT16::StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                               BVolumeBrief& brief)
{
    const uint32_t sectorSize = BCBootSectorSize(device);
    if (!sectorSize || !sector || length != int(sectorSize) || !IsBootSector(sector))
        return false;
    uint32_t clusterSize;
    uint64_t firstClusterOffset, size, firstFat;
    if (!Geometry(sector, sectorSize, clusterSize, firstClusterOffset, size) ||
        !BCMulAdd(BGetLE16(sector + 14), sectorSize, offset, firstFat))
        return false;
    // The second FAT starts one FAT length after the first, which follows the reserved sectors
    // counted from `offset`.
    const uint64_t fatLength = uint64_t(BGetLE16(sector + 22)) * sectorSize;
    return BCFAT32::CheckFatCopies(device, firstFat, fatLength, sectorSize) &&
           BCSetBrief(brief, offset, size, firstClusterOffset, clusterSize, BFS_FAT16);
}
