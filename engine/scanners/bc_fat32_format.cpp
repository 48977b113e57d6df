#include "bc_fat32_format.h"

#include "bc_bootsector.h"
#include "bc_fat16.h"
#include "bc_fat32.h"

#include "engine/BCDevice.h"
#include "engine/BCFileManager.h"
#include "engine/BCSmallFunction.h"
#include "engine/BFileInfor.h"

#include <algorithm>
#include <cstring>

namespace {

// Stop requests are polled once per this many sectors: a poll passes the
// backend's checkpoint, too costly for every sector.
constexpr uint32_t StopPollSectors = 1024;
constexpr uint64_t OneGiB = uint64_t(1) << 30;
// The largest cluster a geometry inferred from directory positions may have.
constexpr uint64_t MostInferredCluster = 1u << 20;
constexpr uint64_t NoRoot = ~uint64_t(0);

// The root id a volume's file manager files root entries under.
uint64_t RootIdOf(const BVolumeBrief& volume)
{
    return volume.device ? volume.device->GetFileManager()->GetRootID() : 0;
}

} // namespace

void BCRescaleRunList(BFileInfor* record, uint32_t clusterSize)
{
    // The decoders count clusters of the scanned device; the volume's own
    // clusters are what its reads step through.
    if (!record || !clusterSize || !record->runList || record->runList->type != BRLT_Extent || record->runList->next)
        return;
    const uint64_t count = record->size / clusterSize + (record->size % clusterSize != 0);
    record->runList->SetExtent(record->runList->StartCluster(), count);
}

BCFat32Format::BCFat32Format(IBDevice* device, BICallback* callback) : m_Volumes(device, callback), m_Device(device)
{
    m_SectorSize = BCBootSectorSize(device);
    if (!m_SectorSize)
        return;
    m_DeviceSize = device->GetSize();
    m_Repair = new CRepairHighPart(device);
    m_Entries = BCEntryDevice(device);
    if (auto* d = dynamic_cast<BCDevice*>(device))
        m_IsVolume = d->IsVolume();
    m_KnownVolume = CreateSelfDevice();
}

BCFat32Format::~BCFat32Format()
{
    delete m_Repair;
    if (m_Entries && m_Entries != m_Device)
        m_Entries->Release();
}

void BCFat32Format::Release()
{
    delete this;
}

IBDevice* BCEntryDevice(IBDevice* device)
{
    // The decoders judge a start cluster by the device's cluster size; raw
    // entries may belong to a volume whose clusters are smaller than the
    // device's (a volume re-formatted with larger clusters keeps the old
    // folders): with clusters of one sector every cluster the device can hold
    // is plausible.
    auto* own = dynamic_cast<BCDevice*>(device);
    auto* copy = own ? dynamic_cast<BCDevice*>(own->Clone()) : nullptr;
    if (!copy)
        return device;
    BVolumeBrief brief;
    own->GetVolumeBrief(brief);
    brief.clusterSize = own->GetSectorSize();
    brief.firstClusterOffset = 0;
    copy->SetVolumeBrief(brief);
    return copy;
}

uint64_t BCSelfRootId(IBDevice* device, uint32_t rootField)
{
    auto* own = dynamic_cast<BCDevice*>(device);
    if (!own)
        return 0;
    // The device's own manager knows its root once a scan has set it; before
    // that the boot sector names the root directory's cluster.
    const uint64_t root = own->GetFileManager()->GetRootID();
    std::vector<uint8_t> boot;
    if (root != NoRoot)
        return root;
    return BCReadBytes(device, 0, BCBootSectorSize(device), true, boot) ? BGetLE32(boot.data() + rootField) : 0;
}

bool BCFat32Format::CreateSelfDevice()
{
    return m_Device && m_Device->GetFileSystemType() == BFS_FAT32 &&
           m_Volumes.CreateSelfDevice(BFS_FAT32, BCSelfRootId(m_Device, 44));
}

bool BCFat32Format::Fits(const BVolumeBrief& volume, uint32_t cluster, uint64_t offset)
{
    // The first-cluster offset wraps below zero when the data area starts
    // within two clusters of the volume start; the sum is right modulo 2^64.
    const uint64_t product = uint64_t(cluster) * volume.clusterSize;  // below 2^64
    return volume.clusterSize && offset >= volume.base && offset < volume.limit &&
           volume.base + volume.firstClusterOffset + product == offset;
}

BVolumeBrief* BCFat32Format::FittingVolume(uint64_t tag)
{
    if (tag == 0 || tag > m_Directories.size())
        return nullptr;
    const Observation& directory = m_Directories[tag - 1];
    for (BVolumeBrief& v : m_Volumes.Volumes())
        if (Fits(v, directory.ownCluster, directory.offset))
            return &v;
    return nullptr;
}

bool BCFat32Format::GetFirstClustOffsetAndClustSize(uint64_t& firstClusterOffset, uint32_t& clusterSize)
{
    if (m_Observations.size() <= 5)
        return false;
    const std::vector<Observation> o(m_Observations.begin(), m_Observations.begin() + 5);
    m_Observations.clear();
    uint64_t slope = 0;
    for (int k = 1; k < 5; ++k) {
        // Directories found later lie further on, at higher clusters of the
        // same geometry; anything else is no geometry.
        if (o[k].ownCluster <= o[k - 1].ownCluster || o[k].offset <= o[k - 1].offset)
            return false;
        const uint64_t step = o[k].ownCluster - o[k - 1].ownCluster, distance = o[k].offset - o[k - 1].offset;
        if (distance % step)
            return false;
        const uint64_t s = distance / step;
        if (k == 1 && (s == 0 || s % 512 || s > MostInferredCluster))
            return false;
        if (s != slope && k > 1)
            return false;
        slope = s;
    }
    uint64_t intercept = 0;
    for (int k = 1; k < 4; ++k) {
        const uint64_t below = uint64_t(o[k].ownCluster) * slope;
        if (below > o[k].offset || (k > 1 && o[k].offset - below != intercept))
            return false;
        intercept = o[k].offset - below;
    }
    firstClusterOffset = intercept;
    clusterSize = uint32_t(slope);
    return true;
}

bool BCFat32Format::AddCandidate(const BVolumeBrief& candidate)
{
    // The same volume seen again: by its start, or by where its cluster 0 lies.
    for (const BVolumeBrief& v : m_Volumes.Volumes()) {
        if (v.base == candidate.base)
            return false;
        if (v.base + v.firstClusterOffset == candidate.base + candidate.firstClusterOffset &&
            v.clusterSize == candidate.clusterSize)
            return false;
    }
    // After the first volume that starts at or before it: searches take the
    // first volume that contains an offset, so the order decides overlaps.
    uint32_t position = BCRawVolumes::AtEnd;
    const auto& volumes = m_Volumes.Volumes();
    for (uint32_t i = 0; i < volumes.size(); ++i)
        if (volumes[i].base <= candidate.base) {
            position = i + 1;
            break;
        }
    return m_Volumes.AddVolume(candidate, 0, position) != nullptr;
}

bool BCFat32Format::CreateChildDevice(uint64_t offset, const uint8_t* sector, uint32_t size, bool items,
                                      bool labelFirst)
{
    if (!sector || size != m_SectorSize)
        return false;
    if (!m_KnownVolume && MayBeBootSector(sector) && BCHasBootSignature(sector)) {
        BVolumeBrief brief;
        if (BCFAT32::StrictAnalyzeDbr(m_Device, offset, sector, int(size), brief) ||
            BCFAT16::StrictAnalyzeDbr(m_Device, offset, sector, int(size), brief)) {
            m_CurrentDirectory = 0;
            m_CurrentTag = 0;
            return AddCandidate(brief);
        }
    }
    if (!items)
        return false;
    if (labelFirst) {
        // A root directory: its entries belong to no directory start.
        m_CurrentDirectory = 0;
        m_CurrentTag = 0;
        return false;
    }
    uint32_t parent = 0, own = 0;
    if (!BCFAT32::CheckDirBegin(sector, size, parent, own))
        return false;
    m_CurrentDirectory = own;
    m_CurrentTag = 0;
    if (m_Directories.size() < MostDirectories) {
        m_Directories.push_back({own, parent, offset});
        m_CurrentTag = m_Directories.size();
    }
    if (!m_IsVolume)
        return false;
    // A directory where a volume's geometry puts it tells nothing new; the
    // others (the old directories of a re-formatted volume) are observed.
    for (const BVolumeBrief& v : m_Volumes.Volumes())
        if (Fits(v, own, offset))
            return false;
    m_Observations.push_back({own, parent, offset});
    BVolumeBrief candidate;
    uint64_t first = 0;
    uint32_t clusterSize = 0;
    if (!GetFirstClustOffsetAndClustSize(first, clusterSize) || first >= m_DeviceSize)
        return false;
    candidate.base = first;
    candidate.size = m_DeviceSize - first;
    candidate.limit = m_DeviceSize;
    candidate.clusterSize = clusterSize;
    candidate.fileSystem = BFS_FAT32;
    return AddCandidate(candidate);
}

void BCFat32Format::SaveFileInfor(BFileInfor* record, uint64_t offset)
{
    if (!record)
        return;
    // A folder that names a parent at or above itself would let a damaged
    // entry link folders into a loop: it goes to the root.
    if (record->parentId >= record->id)
        record->parentId = 0;
    m_Volumes.Park(record, offset, m_CurrentTag);
}

void BCFat32Format::File(BFileInfor* record, BVolumeBrief& volume)
{
    BCRescaleRunList(record, volume.clusterSize);
    if (record->parentId == 0)
        record->parentId = RootIdOf(volume);
}

void BCFat32Format::AddFilesToFileManager(bool byOffset)
{
    m_Volumes.FilePending([&](const BCRawVolumes::Pending& entry) {
        BVolumeBrief* volume = byOffset ? m_Volumes.Find(entry.offset) : FittingVolume(entry.tag);
        if (volume && volume->device)
            File(entry.record, *volume);
        return volume;
    });
}

bool BCFat32Format::IsDirectoryData(const uint8_t* sector, bool& labelFirst)
{
    labelFirst = false;
    if (BCFAT32::CheckDirItems(sector, m_SectorSize, labelFirst))
        return true;
    // The entries test compares byte 12 of the second and third entries,
    // which differ when a long-name entry is followed by a short entry with
    // lower-case flags, and wants a label without creation time, which
    // mkfs.fat writes. A root directory's label (no cluster, no size, a
    // write time) before a plausible entry, or a folder's "." and ".."
    // entries, say "directory" as well.
    static const uint8_t zeros[6] = {};
    const uint8_t* next = sector + 32;
    if (sector[11] == 0x08 && std::memcmp(sector + 26, zeros, 6) == 0 &&
        (BGetLE16(sector + 22) || BGetLE16(sector + 24)) &&
        (next[11] == 0x0F || (!(next[11] & 0x08) && BCFAT32::CheckShortItem(next)))) {
        labelFirst = true;
        return true;
    }
    uint32_t parent, own;
    return BCFAT32::CheckDirBegin(sector, m_SectorSize, parent, own);
}

uint32_t BCFat32Format::DecodeEntries(uint64_t offset, BCIAnalyzeBuffer* buffer, uint32_t index)
{
    const uint32_t count = buffer->GetSecterCount();
    // The next directory start ends this directory's entries: they are not
    // its own, and it is examined at its own sector.
    const uint32_t limit = uint32_t(std::min<uint64_t>(count, uint64_t(index) + 1 + LookAheadBytes / m_SectorSize));
    uint32_t end = index + 1;
    for (uint32_t parent, own; end < limit; ++end)
        if (BCFAT32::CheckDirBegin(buffer->GetBuffer(end), m_SectorSize, parent, own))
            break;
    return DecodeRun(buffer->GetBuffer(index), (end - index) * m_SectorSize, offset + uint64_t(index) * m_SectorSize);
}

uint32_t BCFat32Format::DecodeRun(const uint8_t* data, uint32_t length, uint64_t at)
{
    uint32_t remaining = length, used = 0;
    while (remaining >= 32) {
        uint32_t consumed = 0;
        BFileInfor* record = nullptr;
        if (BCFAT32::AnalyzeDirItem(m_Entries, data + used, remaining, consumed, &record, true, m_Repair) != 0 ||
            !record)
            break;
        if (consumed == 0 || consumed > remaining) {
            BFileInfor::FreeFileInfor(record);
            break;
        }
        record->parentId = m_CurrentDirectory;
        SaveFileInfor(record, at);
        used += consumed;
        remaining -= consumed;
    }
    return used;
}

uint64_t BCFat32Format::FatOffset(const BVolumeBrief& volume)
{
    auto known = m_FatOffsets.find(volume.base);
    if (known != m_FatOffsets.end())
        return known->second;
    return m_FatOffsets[volume.base] = BCVolumeFatOffset(volume, m_SectorSize);
}

uint64_t BCVolumeFatOffset(const BVolumeBrief& volume, uint32_t sectorSize)
{
    // A volume inferred from its folders has no boot sector to say it; the
    // FAT follows FAT32's reserved sectors, and lies where exFAT's field says.
    std::vector<uint8_t> boot;
    if (!volume.device || !BCReadBytes(volume.device, 0, sectorSize, true, boot) || !BCHasBootSignature(boot.data()))
        return 0;
    if (BCIsTypeText(boot.data() + 3, 5, "EXFAT"))
        return uint64_t(BGetLE32(boot.data() + 80)) * sectorSize;
    if (BGetLE16(boot.data() + 11) == sectorSize && BGetLE16(boot.data() + 14))
        return uint64_t(BGetLE16(boot.data() + 14)) * sectorSize;
    return 0;
}

bool BCFat32Format::InJoinedCluster(uint64_t offset) const
{
    auto after = m_Joined.upper_bound(offset);
    return after != m_Joined.begin() && offset < (--after)->second;
}

uint32_t BCFat32Format::DecodeChain(uint64_t offset, uint32_t own, bool root)
{
    BVolumeBrief* volume = nullptr;
    for (BVolumeBrief& v : m_Volumes.Volumes()) {
        const uint64_t first = root ? RootIdOf(v) : own;
        if (v.device && v.fileSystem == BFS_FAT32 && first >= 2 && first <= UINT32_MAX &&
            Fits(v, uint32_t(first), offset)) {
            volume = &v;
            own = uint32_t(first);
            break;
        }
    }
    const uint64_t fat = volume ? FatOffset(*volume) : 0;
    uint32_t next = 0;
    if (!fat || BCFAT32::GetNextCluster(volume->device, fat, own, next, BFS_FAT32) != BCFatStep::Next)
        return 0;
    // The chain, as long as each cluster still holds directory entries: a
    // later cluster that does not is no longer this folder's. One that lies
    // before the first was read on its own already.
    const uint32_t clusterSize = volume->clusterSize;
    const uint64_t start = volume->base + volume->firstClusterOffset;
    std::vector<uint64_t> later;
    if (!BCReadBytes(m_Device, offset, clusterSize, true, m_Chain))
        return 0;
    std::vector<uint8_t> cluster;
    for (uint32_t step = 1, current = own; step < MostFolderClusters && next != own; ++step) {
        const uint64_t at = start + uint64_t(next) * clusterSize;
        bool labelFirst = false;
        if (m_Chain.size() + clusterSize > MostFolderBytes || at <= offset || at >= volume->limit ||
            !BCReadBytes(m_Device, at, clusterSize, true, cluster) || !IsDirectoryData(cluster.data(), labelFirst) ||
            labelFirst)
            break;
        m_Chain.insert(m_Chain.end(), cluster.begin(), cluster.end());
        later.push_back(at);
        current = next;
        if (BCFAT32::GetNextCluster(volume->device, fat, current, next, BFS_FAT32) != BCFatStep::Next)
            break;
    }
    if (later.empty())
        return 0;
    for (const uint64_t at : later)
        if (m_Joined.size() < MostJoinedClusters)
            m_Joined.emplace(at, at + clusterSize);
    DecodeRun(m_Chain.data(), uint32_t(m_Chain.size()), offset);
    // The first cluster is claimed whole: its entries were all read.
    return clusterSize;
}

bool BCFat32Format::MayBeBootSector(const uint8_t* head)
{
    // Every FAT formatter writes a sector size of 512 to 4096 bytes and a
    // power of two of sectors per cluster, at most 128, and reserved sectors
    // (the boot sector's own) before the FATs. The geometry itself is worked
    // out with the device's sector size all the same.
    const uint16_t bytesPerSector = BGetLE16(head + 11);
    const uint8_t perCluster = head[13];
    return (bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 || bytesPerSector == 4096) &&
           perCluster && !(perCluster & (perCluster - 1)) && perCluster <= 128 && BGetLE16(head + 14) != 0;
}

bool BCFat32Format::MayHoldEntries(const uint8_t* head)
{
    // What the directory tests look at first, in the sector's first 16
    // bytes: the first entry's attribute and extension, or the "." name.
    const uint8_t attributes = head[11];
    if (attributes == 0x0F || attributes == 0x08 || attributes == 0x22 || head[0] == '.')
        return true;
    if (attributes > 0x3F || (attributes & 0x08))
        return false;
    for (int k = 8; k < 11; ++k)
        if ((attributes & 0x10) ? head[k] != ' ' : !BCFAT32::IsCharOrNumber(head[k]))
            return false;
    // The creation time: hours, minutes and two-second units in range.
    const uint16_t created = BGetLE16(head + 14);
    return (created >> 11) <= 23 && ((created >> 5) & 0x3F) <= 59 && (created & 0x1F) <= 29;
}

bool BCFat32Format::Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer)
{
    if (!m_SectorSize || !buffer || buffer->GetSecterSize() != m_SectorSize)
        return true;
    const uint32_t count = buffer->GetSecterCount();
    // Most sectors are told apart by their first bytes alone.
    const BCSectorHeads sectors(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        if (i % StopPollSectors == 0 && m_Volumes.IsStop()) {
            Clear();
            break;
        }
        if (sectors.Claimed(i))
            continue;
        const uint8_t* head = sectors.Head(i);
        if (!(!m_KnownVolume && MayBeBootSector(head)) && !MayHoldEntries(head))
            continue;
        const uint8_t* sector = buffer->GetBuffer(i);
        const uint64_t at = offset + uint64_t(i) * m_SectorSize;
        // Read already with the folder it continues.
        if (!m_Joined.empty() && InJoinedCluster(at)) {
            buffer->SetScanedSecter(i, 1, true);
            continue;
        }
        bool labelFirst = false;
        const bool items = IsDirectoryData(sector, labelFirst);
        CreateChildDevice(at, sector, m_SectorSize, items, labelFirst);
        if (!items)
            continue;
        uint32_t parent = 0, own = 0;
        uint32_t used = 0;
        if (labelFirst || BCFAT32::CheckDirBegin(sector, m_SectorSize, parent, own))
            used = DecodeChain(at, own, labelFirst);
        if (used)
            used = uint32_t(std::min<uint64_t>(used, uint64_t(count - i) * m_SectorSize));
        else
            used = DecodeEntries(offset, buffer, i);
        if (used)
            buffer->SetScanedSecter(i, (used + m_SectorSize - 1) / m_SectorSize, true);
    }
    // Now and then what waits is filed, so that the pending list stays short.
    if (offset % OneGiB == 0 && m_Volumes.Count() && !m_Volumes.PendingList().empty())
        AddFilesToFileManager(false);
    return true;
}

bool BCFat32Format::AnalyzeFinish(bool)
{
    const bool stopped = m_Volumes.IsStop();
    if (!stopped && m_Volumes.Count()) {
        AddFilesToFileManager(false);
        AddFilesToFileManager(true);
    }
    m_Volumes.FreePending();
    m_Volumes.Finish(stopped);
    m_Directories.clear();
    m_Observations.clear();
    m_Joined.clear();
    m_FatOffsets.clear();
    return true;
}

void BCFat32Format::Clear()
{
    m_Volumes.Clear();
    m_Observations.clear();
    m_Directories.clear();
    m_Joined.clear();
    m_FatOffsets.clear();
    m_CurrentTag = 0;
}
