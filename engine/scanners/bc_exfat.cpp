#include "bc_exfat.h"

#include "bc_bootsector.h"
#include "bc_fat32.h"
#include "engine/BCSmallFunction.h"
#include "engine/BFileInfor.h"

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

bool BCExFat::IsVolumeRoot(const uint8_t* data)
{
    return (data[0] & 0x7F) == 0x03 && data[32] == 0x81 && data[64] == 0x82;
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
        if (IsVolumeRoot(candidate.data())) {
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

// ---- Directory entry sets ----

namespace {
constexpr uint8_t kInUse = 0x80;
constexpr uint8_t kFileEntry = 0x05;
constexpr uint8_t kStreamEntry = 0x40;
constexpr uint8_t kNameEntry = 0x41;
constexpr uint32_t kNameChars = 15;
constexpr uint16_t kDirectoryAttribute = 0x10;
constexpr uint8_t kNoFatChain = 0x02;
} // namespace

bool BCExFat::CheckItem(const BC_UserItem* entry)
{
    switch (entry->bytes[0] & ~kInUse) {
    case kFileEntry:
    case kStreamEntry:
    case kNameEntry:
    case 0x20: // volume GUID
    case 0x21: // padding
    case 0x22: // access control table
    case 0x60: // vendor extension
    case 0x61: // vendor allocation
    case 0x03: // volume label, also when the volume has none
        return true;
    case 0x01: // allocation bitmap
    case 0x02: // up-case table
        return entry->bytes[0] & kInUse;
    default:
        return false;
    }
}

int BCExFat::AnalyzeDirItem(IBDevice* device, const uint8_t* data, uint32_t length, uint32_t& consumed,
                            BFileInfor** out, bool allEntries, uint64_t* dataLength)
{
    const uint32_t count = length / 32;
    const uint32_t clusterSize = device ? device->GetClusterSize() : 0;
    if (!data || !out || count == 0 || clusterSize == 0)
        return -1;
    for (uint32_t j = 0; j < count; ++j) {
        const uint8_t* entry = data + uint64_t(j) * 32;
        if (!CheckItem(reinterpret_cast<const BC_UserItem*>(entry)))
            return -1;
        if ((entry[0] & ~kInUse) != kFileEntry)
            continue;
        // A set that runs past the end is decoded again with the next cluster.
        if (j + 1 >= count) {
            consumed = j * 32;
            return 1;
        }
        const uint8_t* stream = entry + 32;
        if ((stream[0] & ~kInUse) != kStreamEntry)
            return -1;
        const uint32_t nameLength = stream[3];
        const uint32_t names = (nameLength + kNameChars - 1) / kNameChars;
        if (j + 1 + names >= count) {
            consumed = j * 32;
            return 1;
        }
        const bool deleted = !(entry[0] & kInUse);
        const bool folder = BGetLE16(entry + 4) & kDirectoryAttribute;
        if (!deleted && !allEntries && !folder)
            continue;

        char16_t name[255];
        for (uint32_t i = 0; i < nameLength; ++i)
            name[i] = char16_t(BGetLE16(stream + 32 * (1 + i / kNameChars) + 2 + 2 * (i % kNameChars)));
        BFileInfor* r = BFileInfor::MakeFileInfor();
        if (!r)
            return -1;
        r->name = BString(name, int(nameLength));
        // The state is the set's own (the in-use bit of its file entry).
        r->attributes = uint32_t(folder ? BFA_Directory : BFA_File) | (deleted ? uint32_t(BFA_Deleted) : 0u);
        if (stream[1] & kNoFatChain)
            r->attributes |= BFA_Fragment;
        const uint32_t firstCluster = BGetLE32(stream + 20);
        r->id = firstCluster;
        r->time1 = BCFAT32::DosDate(uint16_t(BGetLE32(entry + 8) >> 16));
        // Shown as "modified": the last-modified date, not the creation date.
        r->time2 = BCFAT32::DosDate(uint16_t(BGetLE32(entry + 12) >> 16));
        if (!folder) {
            const uint64_t size = BGetLE64(stream + 8);
            r->size = size;
            r->runList = BCRunList::MakeRunList(BRLT_Extent, 16);
            r->runList->SetExtent(firstCluster, size / clusterSize + (size % clusterSize != 0));
        }
        if (dataLength)
            *dataLength = BGetLE64(stream + 24);
        consumed = (j + 2 + names) * 32;
        *out = r;
        return 0;
    }
    consumed = count * 32;
    return 1;
}
