#include "bc_exfat.h"

#include "bc_bootsector.h"
#include "engine/BCSmallFunction.h"

#include <vector>

namespace {
// Sectors tried, going backwards from where the root directory would be if the
// volume started at the sector judged: the main boot sector finds it at the
// first, the backup boot sector (sector 12 of its volume) at the thirteenth.
constexpr int kRootCandidates = 36;
} // namespace

bool BCExFat::IsBootSector(const uint8_t* sector)
{
    return BCHasBootSignature(sector) && BCIsTypeText(sector + 3, 5, "EXFAT");
}

bool BCExFat::Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                       uint64_t& firstClusterOffset, uint64_t& size)
{
    const uint32_t shift = sector[109];
    if (shift >= 32)
        return false;
    const uint64_t cluster = uint64_t(sectorSize) << shift;  // below 2^48
    if (cluster > UINT32_MAX || !BCMulAdd(BGetLE64(sector + 72), sectorSize, 0, size))
        return false;
    clusterSize = uint32_t(cluster);
    // Wraps below zero when the heap starts within two clusters of the volume
    // start; cluster n >= 2 still lands right in 64-bit arithmetic.
    firstClusterOffset = uint64_t(BGetLE32(sector + 88)) * sectorSize - 2 * cluster;
    return true;
}

bool BCExFat::AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size)
{
    return BCAnalyzeSectorZero(device, IsBootSector, Geometry, clusterSize, firstClusterOffset, size);
}

bool BCExFat::IsRootDirectory(const uint8_t* sector)
{
    return (sector[0] & 0x7F) == 0x03 && sector[32] == 0x81 && sector[64] == 0x82;
}

bool BCExFat::StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                               BVolumeBrief& brief)
{
    const uint32_t sectorSize = BCBootSectorSize(device);
    if (!sectorSize || !sector || length != int(sectorSize) || !IsBootSector(sector))
        return false;
    uint32_t clusterSize;
    uint64_t firstClusterOffset, size;
    if (!Geometry(sector, sectorSize, clusterSize, firstClusterOffset, size))
        return false;
    // Clusters 0 and 1 do not exist; the root directory's position would wrap.
    const uint32_t rootCluster = BGetLE32(sector + 96);
    if (rootCluster < 2)
        return false;

    // Where the root directory would be if the volume started at `offset`.
    uint64_t heap, position;
    if (!BCMulAdd(BGetLE32(sector + 88), sectorSize, offset, heap) ||
        !BCMulAdd(rootCluster - 2, clusterSize, heap, position))
        return false;
    std::vector<uint8_t> candidate;
    for (int i = 0; i < kRootCandidates; ++i) {
        if (!BCReadBytes(device, position, sectorSize, true, candidate))
            return false;
        if (IsRootDirectory(candidate.data())) {
            // i sectors back: the sector was i sectors into its volume.
            const uint64_t back = uint64_t(i) * sectorSize;
            if (offset < back || !BCSetBrief(brief, offset - back, size, firstClusterOffset, clusterSize, BFS_ExFAT))
                return false;
            brief.fsValue1 = rootCluster;
            return true;
        }
        if (position <= sectorSize)
            return false;
        position -= sectorSize;
    }
    return false;
}
