#include "bc_exfatdel.h"

#include "bc_bootsector.h"
#include "bc_exfat.h"
#include "engine/BCSmallFunction.h"
#include "engine/BFileInfor.h"

#include <algorithm>

namespace {
// Entries of the root directory searched for the allocation bitmap.
constexpr uint32_t kRootEntries = 9;
constexpr uint32_t kBitmapChunk = 64 * 1024;
} // namespace

BCExFatDel::BCExFatDel(IBDevice* device, BICallback* callback, BFileManager* fileManager)
    : BCFatDelScan(device, callback, fileManager)
{
}

BCExFatDel::~BCExFatDel() = default;

bool BCExFatDel::Scan()
{
    if (!m_Device || !m_FileManager ||
        !BCExFat::AnalyzeDbr(m_Device, m_ClusterSize, m_FirstClusterOffset, m_VolumeSize) || !ReadDBR())
        return false;
    m_FatOffset = uint64_t(BGetLE32(m_Boot + 80)) * m_SectorSize;
    return Walk(BGetLE32(m_Boot + 96));
}

int BCExFatDel::Decode(const uint8_t* data, uint32_t length, uint32_t& consumed, BFileInfor** out,
                       const Directory& folder, Directory& found)
{
    uint64_t dataLength = 0;
    const int result = BCExFat::AnalyzeDirItem(m_Device, data, length, consumed, out, folder.deleted, &dataLength);
    if (result == 0) {
        // Whatever is inside a deleted folder is deleted with it.
        if (folder.deleted)
            (*out)->attributes |= BFA_Deleted;
        found.cluster = uint32_t((*out)->id);
        found.deleted = BFileInfor::IsDelete(*out);
        found.consecutive = BFileInfor::IsFragment(*out);
        // Read no further than the folder reached: the clusters after it may
        // hold another folder, whose entries must not be taken for its own.
        found.clusters = dataLength / m_ClusterSize + (dataLength % m_ClusterSize != 0);
    }
    return result;
}

bool BCExFatDel::Belongs(const Directory&, uint32_t, bool, const uint8_t*)
{
    return true;
}

BCFatStep BCExFatDel::NextCluster(const Directory& folder, uint32_t cluster, uint32_t& next)
{
    // A deleted folder's chain cannot be trusted, a consecutive one has none.
    if (folder.deleted || folder.consecutive) {
        next = cluster + 1;
        return next ? BCFatStep::Next : BCFatStep::End;
    }
    return BCFAT32::GetNextCluster(m_Device, m_FatOffset, cluster, next, BFS_ExFAT);
}

bool BCExFatDel::GetBitMap()
{
    if (!m_ClusterSize || !ReadDBR())
        return false;
    std::vector<uint8_t> root;
    if (!BCReadBytes(m_Device, m_FirstClusterOffset + uint64_t(BGetLE32(m_Boot + 96)) * m_ClusterSize,
                     std::min<uint32_t>(m_ClusterSize, kRootEntries * 32), true, root))
        return false;
    for (uint32_t i = 0; i + 32 <= root.size(); i += 32) {
        if (root[i] != 0x81)
            continue;
        // No bigger than one bit for every cluster of the volume.
        const uint64_t clusters = (m_VolumeSize - m_FirstClusterOffset) / m_ClusterSize;
        const uint64_t length = std::min<uint64_t>(BGetLE64(&root[i + 24]), (clusters + 7) / 8);
        const uint64_t start = m_FirstClusterOffset + uint64_t(BGetLE32(&root[i + 20])) * m_ClusterSize;
        std::vector<uint8_t> chunk;
        for (uint64_t done = 0; done < length;) {
            const uint32_t n = uint32_t(std::min<uint64_t>(kBitmapChunk, length - done));
            if (!BCReadBytes(m_Device, start + done, n, true, chunk) || !m_Bitmap->Add(chunk.data(), n))
                return false;
            done += n;
        }
        return true;
    }
    return false;
}
