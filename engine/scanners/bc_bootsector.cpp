/*
 * Shared helpers for the boot-sector parsers: they check the device's sector size and the boot
 * signature, compare type text, read bytes, do overflow-checked arithmetic and fill a volume
 * brief. BCAnalyzeSectorZero chains them: it reads sector zero, passes it to a caller's boot test,
 * then to a caller's geometry reader.
 */
#include "bc_bootsector.h"

#include "engine/BCString.h"

namespace {
constexpr uint32_t kMinSectorSize = 512;
constexpr uint32_t kMaxSectorSize = 65536;
} // namespace

uint32_t BCBootSectorSize(IBDevice* device)
{
    if (!device)
        return 0;
    const uint32_t size = device->GetSectorSize();
    // Sizes outside 512 to 65536 give 0, which callers take as no usable sector size.
    return size >= kMinSectorSize && size <= kMaxSectorSize ? size : 0;
}

bool BCHasBootSignature(const uint8_t* sector)
{
    // Needs a sector of at least 512 bytes.
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

bool BCIsTypeText(const uint8_t* text, int count, const char* expected)
{
    return BString(reinterpret_cast<const char*>(text), count).ICmp(BString(expected)) == 0;
}

bool BCReadBytes(IBDevice* device, uint64_t offset, uint32_t length, bool bounded, std::vector<uint8_t>& buffer)
{
    // The vector is zero-filled to `length` before the read.
    buffer.assign(length, 0);
    return device->Read(offset, buffer.data(), length, bounded);
}

bool BCMulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t& result)
{
    uint64_t product;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &result);
}

bool BCSetBrief(BVolumeBrief& brief, uint64_t base, uint64_t size, uint64_t firstClusterOffset, uint32_t clusterSize,
                BFileSystemType type)
{
    uint64_t limit;
    // A base plus size past 2^64 rejects the brief and leaves it unchanged.
    if (__builtin_add_overflow(base, size, &limit))
        return false;
    brief.device = nullptr;
    brief.size = size;
    brief.base = base;
    brief.limit = limit;
    brief.firstClusterOffset = firstClusterOffset;
    brief.clusterSize = clusterSize;
    brief.fsValue2 = 0;
    brief.flag = 0;
    brief.fileSystem = type;
    return true;
}

bool BCAnalyzeSectorZero(IBDevice* device, BCBootSectorTest isBootSector, BCBootGeometry geometry,
                         uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size)
{
    const uint32_t sectorSize = BCBootSectorSize(device);
    std::vector<uint8_t> sector;
    if (!sectorSize || !BCReadBytes(device, 0, sectorSize, false, sector) || !isBootSector(sector.data()))
        return false;
    uint32_t cluster;
    uint64_t first, bytes;
    // The outputs are assigned only when the geometry reader succeeds, so on failure the caller's
    // values stay as they were.
    if (!geometry(sector.data(), sectorSize, cluster, first, bytes))
        return false;
    clusterSize = cluster;
    firstClusterOffset = first;
    size = bytes;
    return true;
}
