#include "bc_fat32.h"

#include "bc_bootsector.h"
#include "engine/BCSmallFunction.h"

#include <cstring>
#include <vector>

bool BCFAT32::IsBootSector(const uint8_t* sector)
{
    return BCHasBootSignature(sector) && BCIsTypeText(sector + 82, 5, "FAT32");
}

bool BCFAT32::DataArea(const uint8_t* sector, uint32_t sectorSize, uint64_t fatSectors, uint64_t rootBytes,
                       uint32_t& clusterSize, uint64_t& firstClusterOffset)
{
    const uint32_t sectorsPerCluster = sector[13];
    if (sectorsPerCluster == 0)
        return false;
    clusterSize = sectorSize * sectorsPerCluster;
    // Wraps below zero on a tiny volume with huge clusters; cluster n >= 2
    // still lands right in 64-bit arithmetic.
    firstClusterOffset = (BGetLE16(sector + 14) + fatSectors) * sectorSize + rootBytes - 2 * uint64_t(clusterSize);
    return true;
}

bool BCFAT32::Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                       uint64_t& firstClusterOffset, uint64_t& size)
{
    const uint64_t fatSectors = uint64_t(sector[16]) * BGetLE32(sector + 36);
    size = uint64_t(BGetLE32(sector + 32)) * sectorSize;
    return DataArea(sector, sectorSize, fatSectors, 0, clusterSize, firstClusterOffset);
}

bool BCFAT32::AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size)
{
    return BCAnalyzeSectorZero(device, IsBootSector, Geometry, clusterSize, firstClusterOffset, size);
}

bool BCFAT32::CheckFatCopies(IBDevice* device, uint64_t firstFat, uint64_t fatLength, uint32_t sectorSize)
{
    // With no FAT length both "copies" are the same sector and agree trivially.
    uint64_t secondFat;
    if (fatLength == 0 || __builtin_add_overflow(firstFat, fatLength, &secondFat))
        return false;
    std::vector<uint8_t> first, second;
    if (!BCReadBytes(device, firstFat, sectorSize, true, first) ||
        !BCReadBytes(device, secondFat, sectorSize, true, second))
        return false;
    if (std::memcmp(first.data(), first.data() + 32, 32) == 0)
        return false;
    return first == second;
}

bool BCFAT32::StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                               BVolumeBrief& brief)
{
    const uint32_t sectorSize = BCBootSectorSize(device);
    if (!sectorSize || !sector || length != int(sectorSize) || !IsBootSector(sector))
        return false;
    const uint64_t backupOffset = uint64_t(BGetLE16(sector + 50)) * sectorSize;
    uint32_t clusterSize;
    uint64_t firstClusterOffset, size;

    // A backup field of 0 means no backup: reading it would only find this
    // sector again, so such a sector is confirmed through its FATs.
    if (backupOffset != 0) {
        uint64_t at;
        std::vector<uint8_t> copy;
        if (__builtin_add_overflow(offset, backupOffset, &at) || !BCReadBytes(device, at, sectorSize, false, copy))
            return false;
        if (IsBootSector(copy.data())) {
            // A primary boot sector with its backup in place.
            return Geometry(copy.data(), sectorSize, clusterSize, firstClusterOffset, size) &&
                   BCSetBrief(brief, offset, size, firstClusterOffset, clusterSize, BFS_FAT32);
        }
    }

    // Taken as the backup: the volume starts that many sectors earlier.
    if (offset < backupOffset || !Geometry(sector, sectorSize, clusterSize, firstClusterOffset, size))
        return false;
    const uint64_t start = offset - backupOffset;
    uint64_t firstFat;
    const uint64_t fatLength = uint64_t(BGetLE32(sector + 36)) * sectorSize;
    return BCMulAdd(BGetLE16(sector + 14), sectorSize, start, firstFat) &&
           CheckFatCopies(device, firstFat, fatLength, sectorSize) &&
           BCSetBrief(brief, start, size, firstClusterOffset, clusterSize, BFS_FAT32);
}
