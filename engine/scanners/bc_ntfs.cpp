#include "bc_ntfs.h"

#include "bc_bootsector.h"
#include "engine/BCSmallFunction.h"

#include <cstring>
#include <vector>

namespace {
constexpr uint32_t kStandardInformation = 0x10;
constexpr uint32_t kFileName = 0x30;

// Byte 13 counts sectors per cluster up to 0x80. Larger clusters (128 KiB and
// up on 512-byte sectors) are stored as a negative exponent: 2^(256 - x)
// sectors, as mkntfs writes them (0xF8 for 128 KiB) and ntfs-3g reads them.
bool ClusterSize(uint8_t code, uint32_t sectorSize, uint32_t& clusterSize)
{
    if (code == 0)
        return false;
    uint64_t sectors = code;
    if (code > 0x80) {
        const unsigned shift = 256u - code;
        if (shift >= 32)
            return false;
        sectors = uint64_t(1) << shift;
    }
    const uint64_t bytes = sectors * sectorSize;  // below 2^48
    if (bytes > UINT32_MAX)
        return false;
    clusterSize = uint32_t(bytes);
    return true;
}
} // namespace

bool BCCNTFS::IsBootSector(const uint8_t* sector)
{
    return BCHasBootSignature(sector) && BCIsTypeText(sector + 3, 4, "NTFS");
}

bool BCCNTFS::Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                       uint64_t& firstClusterOffset, uint64_t& size)
{
    firstClusterOffset = 0;
    return ClusterSize(sector[13], sectorSize, clusterSize) && BCMulAdd(BGetLE64(sector + 40), sectorSize, 0, size);
}

bool BCCNTFS::AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size)
{
    return BCAnalyzeSectorZero(device, IsBootSector, Geometry, clusterSize, firstClusterOffset, size);
}

bool BCCNTFS::CheckMFT(const BCMFTHead* record)
{
    if (!record)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    if (std::memcmp(bytes, "FILE", 4) != 0)
        return false;
    const uint64_t first = BGetLE16(bytes + 20);
    if (first > 512 || BGetLE32(bytes + first) != kStandardInformation)
        return false;
    // The second attribute's type must lie inside the bytes examined.
    const uint64_t second = first + BGetLE32(bytes + first + 4);
    return second + 4 <= kRecordBytes && BGetLE32(bytes + second) == kFileName;
}

bool BCCNTFS::IsFirstMFTRecord(IBDevice* device, uint64_t position, uint32_t sectorSize)
{
    std::vector<uint8_t> record;
    if (!BCReadBytes(device, position, 2 * sectorSize, true, record))
        return false;
    const auto* head = reinterpret_cast<const BCMFTHead*>(record.data());
    return CheckMFT(head) && BGetLE32(record.data() + 44) == 0;
}

bool BCCNTFS::StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                               BVolumeBrief& brief)
{
    const uint32_t sectorSize = BCBootSectorSize(device);
    if (!sectorSize || !sector || length < 512 || !IsBootSector(sector))
        return false;
    uint32_t clusterSize;
    uint64_t firstClusterOffset, size;
    if (!Geometry(sector, sectorSize, clusterSize, firstClusterOffset, size))
        return false;
    const uint64_t mftCluster = BGetLE64(sector + 48);

    uint64_t mft;
    uint64_t start = offset;
    if (!BCMulAdd(mftCluster, clusterSize, start, mft) || !IsFirstMFTRecord(device, mft, sectorSize)) {
        // The backup boot sector lies just past the sectors the volume counts.
        if (offset < size)
            return false;
        start = offset - size;
        if (!BCMulAdd(mftCluster, clusterSize, start, mft) || !IsFirstMFTRecord(device, mft, sectorSize))
            return false;
    }
    if (!BCSetBrief(brief, start, size, 0, clusterSize, BFS_NTFS))
        return false;
    brief.fsValue1 = 0;
    return true;
}
