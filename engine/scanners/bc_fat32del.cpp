/*
 * Walks a FAT32 volume's directory tree breadth-first to list files, deleted ones included, and
 * builds a bitmap of the clusters the FAT marks as used. Walk queues the root and pops one folder
 * at a time. WalkDirectory reads the folder's clusters one after another into a buffer that also
 * holds the unfinished bytes of the cluster before, and passes them to Decode. Each record goes to
 * the file manager and each folder found is queued. BCFat32Del supplies the FAT32 parts: the
 * boot-sector fields, decoding entries, checking whether a cluster belongs to the folder, and
 * following its chain.
 */
#include "bc_fat32del.h"

#include "bc_bootsector.h"
#include "engine/BCFileManager.h"
#include "engine/BCSmallFunction.h"
#include "engine/BFileInfor.h"

#include <algorithm>
#include <cstring>

namespace {
// Bytes that may be carried from one cluster into the next: a long name of 20
// entries or an exFAT entry set of 19 entries, whatever the cluster size.
constexpr uint32_t kMinCarry = 20 * 32;
// FAT bytes read at a time while building the cluster bitmap.
constexpr uint32_t kFatChunk = 64 * 1024;
} // namespace

BCFatDelScan::BCFatDelScan(IBDevice* device, BICallback* callback, BFileManager* fileManager)
    : m_Device(device), m_Callback(callback), m_FileManager(fileManager),
      m_Bitmap(std::make_unique<BCBitmap>(BBT_Memory))
{
    // Scan replaces these with the values AnalyzeDbr reads from the boot sector.
    if (device) {
        m_ClusterSize = device->GetClusterSize();
        m_FirstClusterOffset = device->GetFirstClusterOffset();
        m_VolumeSize = device->GetSize();
        m_SectorSize = BCBootSectorSize(device);
    }
}

BCFatDelScan::~BCFatDelScan() = default;

void BCFatDelScan::Release()
{
    delete this;
}

bool BCFatDelScan::Save(IBFile* file)
{
    return m_Device && m_Device->Save(file);
}

bool BCFatDelScan::AddToScanedClusterList(uint32_t cluster)
{
    // True only the first time a cluster is added.
    return m_Scanned.insert(cluster).second;
}

uint64_t BCFatDelScan::ClusterToByteOffset(uint32_t cluster)
{
    return uint64_t(cluster) * m_ClusterSize + m_FirstClusterOffset;
}

bool BCFatDelScan::ReadDBR()
{
    if (!m_Device || !m_SectorSize)
        return false;
    std::vector<uint8_t> sector;
    if (!BCReadBytes(m_Device, 0, m_SectorSize, true, sector))
        return false;
    std::memcpy(m_Boot, sector.data(), sizeof m_Boot);
    return true;
}

bool BCFatDelScan::Stopped()
{
    return m_Callback && m_Callback->IsStop();
}

void BCFatDelScan::Progress(uint64_t done)
{
    if (!m_Callback)
        return;
    BCProgress progress{done, m_TotalClusters, BCPH_Scanning};
    m_Callback->Callback(m_Device, BCT_Progress, &progress);
}

bool BCFatDelScan::Walk(uint32_t rootCluster)
{
    // Counts folders cut short by a failed read; Walk succeeds only while it stays 0.
    m_Unread = 0;
    m_Highest = 0;
    // For example, a 4,198,400-byte volume whose clusters start at 4,096 and are 4,096 bytes long
    // has (4,198,400 − 4,096) / 4,096 = 1,024 clusters.
    m_TotalClusters = m_ClusterSize ? (m_VolumeSize - m_FirstClusterOffset) / m_ClusterSize : 0;
    // With 512-byte clusters the carry area is 640 bytes, enough for the longest name that can be
    // split; the buffer is one cluster plus that area.
    m_CarryCapacity = std::max(m_ClusterSize, kMinCarry);
    m_Buffer.assign(uint64_t(m_ClusterSize) + m_CarryCapacity, 0);
    m_FileManager->SetRootID(rootCluster);
    m_FileManager->SetCallback(m_Callback);

    Directory root;
    root.cluster = rootCluster;
    m_Queue.push_back(root);
    while (!m_Queue.empty() && !Stopped()) {
        const Directory folder = m_Queue.front();
        m_Queue.pop_front();
        WalkDirectory(folder);
    }
    m_Queue.clear();
    m_Scanned.clear();

    if (Stopped())
        m_FileManager->ClearNoParentList();
    else
        m_FileManager->ProcessNoParentFolder();
    // Reports completion in full, because the progress value is the highest cluster read and the
    // walk does not go in order.
    Progress(m_TotalClusters);
    return m_Unread == 0;
}

void BCFatDelScan::WalkDirectory(const Directory& folder)
{
    uint32_t carried = 0;
    uint32_t cluster = folder.cluster;
    for (uint64_t walked = 0; folder.clusters == 0 || walked < folder.clusters; ++walked) {
        // Clusters 0 and 1 do not exist; past the last one is outside the volume.
        if (Stopped() || cluster < 2 || cluster >= m_TotalClusters || m_Scanned.count(cluster))
            return;
        // New bytes go after the carried ones, so a split entry is contiguous again.
        uint8_t* data = m_Buffer.data() + carried;
        if (!m_Device->ReadEx(uint64_t(cluster) * m_ClusterSize, data, m_ClusterSize)) {
            ++m_Unread;
            return;
        }
        if (!Belongs(folder, cluster, walked == 0, data))
            return;
        AddToScanedClusterList(cluster);
        m_Highest = std::max<uint64_t>(m_Highest, cluster);
        // Clusters are reached out of order, so the highest one read stands for progress.
        Progress(m_Highest);

        uint32_t position = 0;
        uint32_t remaining = carried + m_ClusterSize;
        carried = 0;
        while (remaining) {
            if (Stopped())
                return;
            uint32_t consumed = 0;
            BFileInfor* record = nullptr;
            Directory found;
            const int result = Decode(m_Buffer.data() + position, remaining, consumed, &record, folder, found);
            // Result 1 means the entry runs past the buffer. For example, with 4,096 bytes left
            // and 4,000 consumed, 96 bytes move to the buffer start and the next cluster is read
            // after them. A remainder larger than the carry area is dropped.
            if (result == 1) {
                // What was not settled waits for the next cluster's bytes.
                const uint32_t keep = remaining - std::min(consumed, remaining);
                if (keep <= m_CarryCapacity) {
                    std::memmove(m_Buffer.data(), m_Buffer.data() + position + (remaining - keep), keep);
                    carried = keep;
                }
                break;
            }
            // Any result but 0 and 1 ends the folder.
            if (result != 0 || !record)
                return;
            record->parentId = folder.cluster;
            if (BFileInfor::IsDirectory(record))
                m_Queue.push_back(found);
            // The manager owns the record from here on, also when it refuses it.
            m_FileManager->AddFile(record, BCAFM_Add);
            // Consuming nothing, or more than is left, would loop forever or read past the buffer.
            if (consumed == 0 || consumed > remaining)
                return;
            position += consumed;
            remaining -= consumed;
        }

        uint32_t next = 0;
        switch (NextCluster(folder, cluster, next)) {
        case BCFatStep::Next:
            cluster = next;
            break;
        case BCFatStep::End:
            return;
        case BCFatStep::Unreadable:
            ++m_Unread;
            return;
        }
    }
}

// ---- FAT32 ----

BCFat32Del::BCFat32Del(IBDevice* device, BICallback* callback, BFileManager* fileManager)
    : BCFatDelScan(device, callback, fileManager), m_Repair(std::make_unique<CRepairHighPart>(device))
{
}

BCFat32Del::~BCFat32Del() = default;

bool BCFat32Del::Scan()
{
    if (!m_Device || !m_FileManager ||
        !BCFAT32::AnalyzeDbr(m_Device, m_ClusterSize, m_FirstClusterOffset, m_VolumeSize) || !ReadDBR())
        return false;
    // Byte 44 of the boot sector holds the root cluster, and byte 14 holds the reserved sector
    // count that places the FAT.
    m_RootCluster = BGetLE32(m_Boot + 44);
    m_FatOffset = uint64_t(BGetLE16(m_Boot + 14)) * m_SectorSize;
    return Walk(m_RootCluster);
}

int BCFat32Del::Decode(const uint8_t* data, uint32_t length, uint32_t& consumed, BFileInfor** out,
                       const Directory& folder, Directory& found)
{
    const int result = BCFAT32::AnalyzeDirItem(m_Device, data, length, consumed, out, folder.deleted, m_Repair.get());
    if (result == 0) {
        // Whatever is inside a deleted folder is deleted with it.
        if (folder.deleted)
            (*out)->attributes |= BFA_Deleted;
        // For a folder, its id is its first cluster, and that is where its entries are read from.
        found.cluster = uint32_t((*out)->id);
        found.deleted = BFileInfor::IsDelete(*out);
    }
    return result;
}

bool BCFat32Del::Belongs(const Directory& folder, uint32_t cluster, bool first, const uint8_t* data)
{
    // Every folder but the root starts with its "." entry, which names it.
    if (first)
        return cluster == m_RootCluster || BCFAT32::StartCluster(data) == cluster;
    // A deleted folder is read on from cluster to cluster; one that starts
    // another folder's "." entry is that folder's, not a continuation.
    return !folder.deleted || std::memcmp(data, ".          ", 11) != 0;
}

BCFatStep BCFat32Del::NextCluster(const Directory& folder, uint32_t cluster, uint32_t& next)
{
    // A deleted folder's chain is gone from the FAT: take the next cluster.
    if (folder.deleted) {
        next = cluster + 1;
        // Incrementing 0xFFFFFFFF wraps to 0, which ends the walk.
        return next ? BCFatStep::Next : BCFatStep::End;
    }
    return BCFAT32::GetNextCluster(m_Device, m_FatOffset, cluster, next, BFS_FAT32);
}

bool BCFat32Del::GetBitMap()
{
    if (!m_ClusterSize || !ReadDBR())
        return false;
    const uint64_t total = (m_VolumeSize - m_FirstClusterOffset) / m_ClusterSize;
    const uint64_t fatOffset = uint64_t(BGetLE16(m_Boot + 14)) * m_SectorSize;
    std::vector<uint8_t> fat, bits;
    for (uint64_t cluster = 0; cluster < total;) {
        // 64 KiB holds 16,384 four-byte entries. For example, 40,000 clusters are read as 16,384,
        // 16,384 and 7,232 entries, and the last chunk packs into 904 bytes.
        const uint64_t entries = std::min<uint64_t>(kFatChunk / 4, total - cluster);
        if (!BCReadBytes(m_Device, fatOffset + cluster * 4, uint32_t(entries * 4), true, fat))
            return false;
        bits.assign((entries + 7) / 8, 0);
        for (uint64_t i = 0; i < entries; ++i)
            if (BGetLE32(&fat[i * 4]) & 0x0FFFFFFF)
                bits[i / 8] |= uint8_t(1u << (i % 8));
        if (!m_Bitmap->Add(bits.data(), uint32_t(bits.size())))
            return false;
        cluster += entries;
    }
    return true;
}
