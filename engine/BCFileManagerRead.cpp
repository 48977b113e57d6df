// Reading a found file's data back through its run list: extents read from
// the device, NTFS sparse runs as zeros, NTFS compression units decoded one by
// one, resident data copied from the record.

#include "BCFileManager.h"

#include "scanners/ntfs_compress.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// NTFS compresses in units of 16 clusters.
constexpr uint64_t UnitClusters = 16;

// One extent as byte ranges: the file bytes [from, to) lie at `device` (a
// position counted from the volume's first cluster) unless the run is sparse.
struct Span {
    uint64_t from;
    uint64_t to;
    uint64_t device;
    bool sparse;
};

// The run list as spans in file order. It ends at the first node that is not
// a well-formed extent, whose byte arithmetic would pass 2^64, or that runs
// past the end of the device (`deviceLimit`, counted like `device`): what lies
// beyond is treated as missing, never wrapped around or read as the zeros a
// bounded read gives past the end.
std::vector<Span> Spans(BCRunList* head, uint64_t cluster, bool zeroIsSparse, uint64_t deviceLimit)
{
    std::vector<Span> spans;
    uint64_t at = 0;
    for (BCRunList* node = head; node; node = node->next) {
        if (node->type != BRLT_Extent || !node->data)
            break;
        const uint64_t start = node->StartCluster();
        uint64_t bytes, to, device = 0, deviceEnd;
        if (__builtin_mul_overflow(node->ClusterCount(), cluster, &bytes) ||
            __builtin_add_overflow(at, bytes, &to))
            break;
        const bool sparse = start == 0 && zeroIsSparse;
        if (!sparse && (__builtin_mul_overflow(start, cluster, &device) ||
                        __builtin_add_overflow(device, bytes, &deviceEnd) || deviceEnd > deviceLimit))
            break;
        if (bytes)
            spans.push_back({at, to, device, sparse});
        at = to;
    }
    return spans;
}

// The first span that ends after `pos`.
std::vector<Span>::const_iterator SpanAt(const std::vector<Span>& spans, uint64_t pos)
{
    return std::upper_bound(spans.begin(), spans.end(), pos,
                            [](uint64_t p, const Span& s) { return p < s.to; });
}

// Copies the file bytes [from, to) into dest as far as the spans reach; sparse
// runs give zeros. `served` is how many bytes from `from` on were filled.
// False when a device read fails.
bool ReadSpans(IBDevice* device, const std::vector<Span>& spans, uint64_t from, uint64_t to, uint8_t* dest,
               uint64_t& served)
{
    served = 0;
    uint64_t pos = from;
    for (auto it = SpanAt(spans, pos); it != spans.end() && pos < to && it->from <= pos; ++it) {
        // Each piece is shorter than the caller's u32 length.
        const uint32_t n = uint32_t(std::min(it->to, to) - pos);
        uint8_t* out = dest + (pos - from);
        if (it->sparse)
            std::memset(out, 0, n);
        else if (!device->ReadEx(it->device + (pos - it->from), out, n))
            return false;
        pos += n;
    }
    served = pos - from;
    return true;
}

// Resident data honours the offset like any other read.
bool ReadResident(BFileInfor* r, uint64_t offset, uint8_t* buffer, uint32_t length)
{
    BCRunList* node = r->runList;
    if (!node->data)
        return false;
    const uint64_t stored = node->ResidentLength();
    if (offset < stored)
        std::memcpy(buffer, node->ResidentData() + offset, size_t(std::min<uint64_t>(stored - offset, length)));
    // Bytes of the file that the record does not hold cannot be served.
    return std::min<uint64_t>(offset + length, r->size) <= stored;
}

// Compression units from `offset` to `end` into `out`. A unit without data is
// zeros; a unit with no sparse part was stored as it is; any other unit holds
// LZNT1 data in its allocated clusters, followed by the sparse rest. `reached`
// is the position up to which the run list served the request; false on a
// failed read or a unit that does not decode.
bool ReadUnits(IBDevice* device, const std::vector<Span>& spans, uint64_t unitBytes, uint64_t offset, uint64_t end,
               uint8_t* out, uint64_t& reached)
{
    const uint64_t total = spans.empty() ? 0 : spans.back().to;
    std::unique_ptr<uint8_t[]> unit, packed;
    uint64_t pos = offset;
    while (pos < end) {
        const uint64_t unitFrom = pos - pos % unitBytes;
        const uint64_t present = std::min(unitFrom + unitBytes, total);
        if (present <= pos)
            break;
        const uint64_t sliceTo = std::min(end, present);
        uint64_t data = 0, sparse = 0;
        for (auto it = SpanAt(spans, unitFrom); it != spans.end() && it->from < present; ++it) {
            const uint64_t n = std::min(it->to, present) - std::max(it->from, unitFrom);
            (it->sparse ? sparse : data) += n;
        }
        uint8_t* dest = out + (pos - offset);
        if (data == 0) {
            std::memset(dest, 0, size_t(sliceTo - pos));
        } else if (sparse == 0) {
            uint64_t served;
            if (!ReadSpans(device, spans, pos, sliceTo, dest, served) || served != sliceTo - pos)
                return false;
        } else {
            // No buffer is larger than one unit.
            if (!unit) {
                unit.reset(new (std::nothrow) uint8_t[unitBytes]);
                packed.reset(new (std::nothrow) uint8_t[unitBytes]);
                if (!unit || !packed)
                    return false;
            }
            uint64_t packedBytes = 0;
            for (auto it = SpanAt(spans, unitFrom); it != spans.end() && it->from < present; ++it) {
                if (it->sparse)
                    continue;
                const uint64_t from = std::max(it->from, unitFrom);
                const uint32_t n = uint32_t(std::min(it->to, present) - from);
                if (!device->ReadEx(it->device + (from - it->from), packed.get() + packedBytes, n))
                    return false;
                packedBytes += n;
            }
            std::memset(unit.get(), 0, size_t(unitBytes));
            if (ntfs_decompress(unit.get(), uint32_t(unitBytes), packed.get(), uint32_t(packedBytes)) != 0)
                return false;
            std::memcpy(dest, unit.get() + (pos - unitFrom), size_t(sliceTo - pos));
        }
        pos = sliceTo;
    }
    reached = pos;
    return true;
}

} // namespace

bool BFileManager::ReadFile(void* id, uint64_t offset, uint8_t* buffer, uint32_t length)
{
    auto* r = static_cast<BFileInfor*>(id);
    if (!r || !buffer || !m_Device || !r->runList)
        return false;
    const uint64_t cluster = m_Device->GetClusterSize();
    if (cluster == 0)
        return false;
    uint64_t end;
    if (__builtin_add_overflow(offset, uint64_t(length), &end))
        return false;
    // Past the end of the file nothing is needed; short of it, every byte the
    // caller may keep must come from the run list.
    const uint64_t needed = std::min(end, r->size);

    if (r->runList->type == BRLT_Resident)
        return ReadResident(r, offset, buffer, length);
    if (r->runList->type != BRLT_Extent)
        return needed <= offset;
    if (offset % cluster || length % cluster)
        return false;

    const bool compressed = r->attributes & BFA_Compressed;
    // On NTFS a run without a start cluster is a hole: cluster 0 is the boot
    // sector, never file data. Elsewhere cluster 0 may hold data.
    const bool zeroIsSparse = compressed || m_Device->GetFileSystemType() == BFS_NTFS;
    const uint64_t deviceSize = m_Device->GetSize(), firstCluster = m_Device->GetFirstClusterOffset();
    const uint64_t deviceLimit = deviceSize > firstCluster ? deviceSize - firstCluster : 0;
    const std::vector<Span> spans = Spans(r->runList, cluster, zeroIsSparse, deviceLimit);
    uint64_t reached = offset;
    if (compressed) {
        const uint64_t unitBytes = UnitClusters * cluster;
        if (unitBytes > UINT32_MAX || !ReadUnits(m_Device, spans, unitBytes, offset, end, buffer, reached))
            return false;
    } else {
        uint64_t served;
        if (!ReadSpans(m_Device, spans, offset, end, buffer, served))
            return false;
        reached = offset + served;
    }
    return reached >= needed;
}
