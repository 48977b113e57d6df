#include "bc_exfat_format.h"

#include "bc_bootsector.h"
#include "bc_exfat.h"
#include "bc_fat32.h"
#include "bc_fat32_format.h"

#include "engine/BCDevice.h"
#include "engine/BCFileManager.h"
#include "engine/BCSmallFunction.h"
#include "engine/BFileInfor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace {

constexpr uint32_t StopPollSectors = 1024;
// Sectors read at a time while a root directory is sought.
constexpr uint32_t ChunkSectors = 16;
// The backup boot sector is sector 12 of its volume.
constexpr uint32_t BackupBootSector = 12;

constexpr std::array<uint8_t, 512> RecommendedUpcase()
{
    std::array<uint8_t, 512> table{};
    for (uint32_t c = 0; c < 256; ++c) {
        uint32_t upper = c;
        if ((c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
            upper = c - 0x20;
        else if (c == 0xFF)
            upper = 0x178;
        table[2 * c] = uint8_t(upper);
        table[2 * c + 1] = uint8_t(upper >> 8);
    }
    return table;
}

constexpr std::array<uint8_t, 512> Upcase = RecommendedUpcase();

// The root id a volume's file manager files root entries under.
uint64_t RootIdOf(const BVolumeBrief& volume)
{
    return volume.device ? volume.device->GetFileManager()->GetRootID() : 0;
}

} // namespace

const uint8_t g_ExFat512[512] = {
#define ROW(i) Upcase[i], Upcase[i + 1], Upcase[i + 2], Upcase[i + 3], Upcase[i + 4], Upcase[i + 5], Upcase[i + 6], Upcase[i + 7]
#define ROW64(i) ROW(i), ROW(i + 8), ROW(i + 16), ROW(i + 24), ROW(i + 32), ROW(i + 40), ROW(i + 48), ROW(i + 56)
    ROW64(0), ROW64(64), ROW64(128), ROW64(192), ROW64(256), ROW64(320), ROW64(384), ROW64(448),
#undef ROW64
#undef ROW
};

BCExfatFormat::BCExfatFormat(IBDevice* device, BICallback* callback) : m_Volumes(device, callback), m_Device(device)
{
    m_SectorSize = BCBootSectorSize(device);
    if (!m_SectorSize)
        return;
    m_DeviceSize = device->GetSize();
    if (auto* d = dynamic_cast<BCDevice*>(device))
        m_IsVolume = d->IsVolume();
    m_Entries = BCEntryDevice(device);
    m_KnownVolume = CreateSelfDevice();
}

BCExfatFormat::~BCExfatFormat()
{
    if (m_Entries && m_Entries != m_Device)
        m_Entries->Release();
}

void BCExfatFormat::Release()
{
    delete this;
}

bool BCExfatFormat::CreateSelfDevice()
{
    return m_Device && m_Device->GetFileSystemType() == BFS_ExFAT &&
           m_Volumes.CreateSelfDevice(BFS_ExFAT, BCSelfRootId(m_Device, 96));
}

bool BCExfatFormat::Check3Items(const uint8_t* data, uint32_t length)
{
    if (!data || length < 96)
        return false;
    const uint8_t a = data[0], b = data[32], c = data[64];
    return BCExFat::IsVolumeRoot(data) || (a == 0x85 && b == 0xC0 && c == 0xC1) ||
           (a == 0x05 && b == 0x40 && c == 0x41);
}

bool BCExfatFormat::FindRootAfterUpcase(uint64_t offset, BVolumeBrief& candidate)
{
    const uint32_t chunk = ChunkSectors * m_SectorSize;
    const uint32_t chunks = RootWindowBytes / chunk + 1;
    bool found = false;
    for (uint32_t j = 0; j < chunks; ++j) {
        const uint64_t at = offset + uint64_t(j) * chunk;
        // The window ends with the device.
        if (at >= m_DeviceSize || m_DeviceSize - at < chunk)
            break;
        if (!BCReadBytes(m_Device, at, chunk, true, m_Read))
            return false;
        for (uint32_t s = 0; s < ChunkSectors; ++s) {
            const uint8_t* sector = m_Read.data() + uint64_t(s) * m_SectorSize;
            if (!BCExFat::IsVolumeRoot(sector))
                continue;
            if (j == 0)
                return false;
            const uint64_t distance = uint64_t(j) * chunk;
            const uint64_t bitmapLength = BGetLE64(sector + 56);
            const uint32_t upcaseCluster = BGetLE32(sector + 84);
            uint64_t back, size, limit;
            if (distance % 512 || distance > UINT32_MAX || bitmapLength == 0)
                return false;
            // Cluster U (the up-case table's) lies U clusters into the volume;
            // the bitmap holds a bit per cluster.
            if (!BCMulAdd(upcaseCluster, distance, 0, back) || back > offset || bitmapLength > UINT64_MAX / 8 ||
                !BCMulAdd(distance, bitmapLength * 8, 0, size) ||
                __builtin_add_overflow(offset - back, size, &limit))
                continue;
            candidate = BVolumeBrief();
            candidate.clusterSize = uint32_t(distance);
            candidate.fsValue1 = upcaseCluster + 1;
            candidate.base = offset - back;
            candidate.size = size;
            candidate.limit = limit;
            candidate.fileSystem = BFS_ExFAT;
            found = true;
        }
    }
    return found;
}

bool BCExfatFormat::CreateChildDevice(uint64_t offset, const uint8_t* sector, uint32_t size)
{
    if (m_KnownVolume || !sector || size < m_SectorSize)
        return false;
    BVolumeBrief candidate;
    if (BCHasBootSignature(sector) && BCExFat::StrictAnalyzeDbr(m_Device, offset, sector, int(size), candidate)) {
        // The root directory's cluster is the root id.
    } else if (!m_IsVolume || BGetLE64(sector) != 0x0003000200010000ULL ||
               std::memcmp(sector, g_ExFat512, sizeof g_ExFat512) != 0 || !FindRootAfterUpcase(offset, candidate)) {
        return false;
    }
    for (const BVolumeBrief& v : m_Volumes.Volumes())
        if (v.base == candidate.base || v.base + v.firstClusterOffset == candidate.base)
            return false;
    m_Volumes.AddVolume(candidate, candidate.fsValue1, 0);
    return true;
}

uint64_t BCExfatFormat::FatOffset(const BVolumeBrief& volume)
{
    auto known = m_FatOffsets.find(volume.base);
    if (known != m_FatOffsets.end())
        return known->second;
    // The volume's own boot sector says where its FAT lies; a volume rebuilt
    // from its up-case table has none to follow.
    return m_FatOffsets[volume.base] = BCVolumeFatOffset(volume, m_SectorSize);
}

void BCExfatFormat::FollowFolder(const BVolumeBrief& volume, uint64_t first)
{
    // A folder kept in a cluster chain: its later clusters hold entries whose
    // folder is its first cluster. A deleted folder's chain is freed (its
    // entries are 0) and ends at once.
    const uint64_t fat = FatOffset(volume);
    if (!fat || first < 2 || first > UINT32_MAX || m_FolderOf.size() >= MostChainedClusters)
        return;
    uint32_t cluster = uint32_t(first), next = 0;
    for (uint32_t step = 0; step < MostFolderClusters; ++step, cluster = next) {
        if (BCFAT32::GetNextCluster(volume.device, fat, cluster, next, BFS_ExFAT) != BCFatStep::Next ||
            next == first || !m_FolderOf.emplace(std::make_pair(volume.base, uint64_t(next)), first).second)
            return;
    }
}

uint64_t BCExfatFormat::FolderAt(const BVolumeBrief& volume, uint64_t offset) const
{
    // The first-cluster offset may lie below the volume start (it wraps);
    // cluster arithmetic stays right modulo 2^64.
    const uint64_t cluster = (offset - volume.base - volume.firstClusterOffset) / volume.clusterSize;
    // An old volume's chains went with its FAT; the ones followed are the
    // volumes' own.
    if (std::find(m_OldVolumes.begin(), m_OldVolumes.end(), volume.device) != m_OldVolumes.end())
        return cluster;
    const auto head = m_FolderOf.find({volume.base, cluster});
    return head != m_FolderOf.end() ? head->second : cluster;
}

bool BCExfatFormat::AnalyzeItems(uint64_t offset, const uint8_t* data, uint32_t& length)
{
    BVolumeBrief* volume = nullptr;
    for (BVolumeBrief& v : m_Volumes.Volumes())
        if (v.base < offset && offset < v.limit) {
            volume = &v;
            break;
        }
    // On a volume device the records wait for the end of the scan, when it is
    // known which volume's geometry their folder was written for: also those
    // no volume holds yet, the folders of an exFAT volume formatted over with
    // another file system.
    const bool wait = m_IsVolume;
    if (!wait && (!volume || !volume->device || !volume->clusterSize)) {
        length = 0;
        return false;
    }
    if (wait && m_Runs.size() < MostChainedClusters) {
        m_Runs.push_back(offset);
        if (BCExFat::IsVolumeRoot(data))
            m_RootRuns.push_back(offset);
    }
    const uint64_t folder = wait ? 0 : FolderAt(*volume, offset);
    if (wait && !volume && m_Volumes.PendingList().size() >= BCRawVolumes::MostPending) {
        length = 0;
        return false;
    }
    uint32_t used = 0;
    while (length - used >= 32 && !m_Volumes.IsStop()) {
        uint32_t consumed = 0;
        BFileInfor* record = nullptr;
        if (BCExFat::AnalyzeDirItem(m_Entries, data + used, length - used, consumed, &record, true) != 0 || !record)
            break;
        if (consumed == 0 || consumed > length - used) {
            BFileInfor::FreeFileInfor(record);
            break;
        }
        if (volume && BFileInfor::IsDirectory(record) && !BFileInfor::IsFragment(record))
            FollowFolder(*volume, record->id);
        used += consumed;
        if (wait) {
            m_Volumes.Park(record, offset);
            continue;
        }
        record->parentId = folder;
        BCRescaleRunList(record, volume->clusterSize);
        BCRawVolumes::File(*volume, record);
    }
    length = used;
    return true;
}

bool BCExfatFormat::BestGeometry(const std::vector<uint64_t>& folders, const std::vector<uint64_t>& runs,
                                 uint64_t deviceSize, uint32_t sectorSize, const std::vector<Geometry>& excluded,
                                 Geometry& best)
{
    best = Geometry{0, 0, 0};
    bool tied = false;
    // {cluster 0's offset, folder}: the geometries each folder votes for.
    std::vector<std::pair<uint64_t, uint64_t>> votes;
    for (uint64_t size = std::max<uint32_t>(sectorSize, 512); size <= MostClusterSize; size *= 2) {
        votes.clear();
        for (const uint64_t folder : folders) {
            if (folder < 2 || folder > UINT32_MAX)
                continue;
            const uint64_t intoHeap = (folder - 2) * size;  // below 2^57
            for (const uint64_t run : runs)
                // The heap starts inside the device, at or before the folder.
                if (run >= intoHeap && run - intoHeap < deviceSize)
                    votes.push_back({run - intoHeap - 2 * size, folder});
        }
        std::sort(votes.begin(), votes.end());
        votes.erase(std::unique(votes.begin(), votes.end()), votes.end());
        for (size_t i = 0, j; i < votes.size(); i = j) {
            for (j = i + 1; j < votes.size() && votes[j].first == votes[i].first;)
                ++j;
            const Geometry candidate{votes[i].first, uint32_t(size), uint32_t(j - i)};
            if (candidate.folders < best.folders ||
                std::any_of(excluded.begin(), excluded.end(), [&](const Geometry& g) {
                    return g.clusterZero == candidate.clusterZero && g.clusterSize == candidate.clusterSize;
                }))
                continue;
            tied = candidate.folders == best.folders;
            best = candidate;
        }
    }
    // One folder alone fits any geometry that puts it at some run.
    return best.folders >= 2 && !tied;
}

void BCExfatFormat::InferOldGeometries()
{
    std::set<uint64_t> folderIds;
    for (const BCRawVolumes::Pending& entry : m_Volumes.PendingList())
        if (BFileInfor::IsDirectory(entry.record) && entry.record->id >= 2)
            folderIds.insert(entry.record->id);
    // A run is explained by a volume that puts a root or a folder whose
    // entries were found where the run lies.
    const auto explained = [&](uint64_t run) {
        for (const BVolumeBrief& v : m_Volumes.Volumes()) {
            if (!v.device || !v.clusterSize || !(v.base < run && run < v.limit))
                continue;
            const uint64_t head = FolderAt(v, run);
            if (head >= 2 && (head == RootIdOf(v) || folderIds.count(head)))
                return true;
        }
        return false;
    };
    for (uint32_t round = 0; round < MostOldGeometries && m_Volumes.Count() < BCRawVolumes::MostVolumes; ++round) {
        // The folders named in the runs no volume explains, and those runs.
        std::vector<uint64_t> runs, folders;
        std::set<uint64_t> unexplained;
        for (const uint64_t run : m_Runs)
            if (unexplained.size() < MostComparedRuns && !explained(run))
                unexplained.insert(run);
        runs.assign(unexplained.begin(), unexplained.end());
        std::set<uint64_t> named;
        for (const BCRawVolumes::Pending& entry : m_Volumes.PendingList())
            if (BFileInfor::IsDirectory(entry.record) && unexplained.count(entry.offset) &&
                named.size() < MostComparedFolders)
                named.insert(entry.record->id);
        folders.assign(named.begin(), named.end());
        std::vector<Geometry> known;
        for (const BVolumeBrief& v : m_Volumes.Volumes())
            known.push_back({v.base + v.firstClusterOffset, v.clusterSize, 0});
        Geometry old;
        if (!BestGeometry(folders, runs, m_DeviceSize, m_SectorSize, known, old))
            return;
        // Cluster 0 may lie before the device start: the volume then starts
        // with the device and its first-cluster offset wraps.
        BVolumeBrief brief;
        const bool before = old.clusterZero > UINT64_MAX / 2;
        brief.base = before ? 0 : old.clusterZero;
        brief.firstClusterOffset = before ? old.clusterZero : 0;
        brief.limit = m_DeviceSize;
        brief.size = m_DeviceSize - brief.base;
        brief.clusterSize = old.clusterSize;
        brief.fileSystem = BFS_ExFAT;
        // Its root directory, when the new format left it.
        uint64_t root = 0;
        for (const uint64_t run : m_RootRuns)
            if ((run - old.clusterZero) % old.clusterSize == 0 && run - old.clusterZero < UINT64_MAX / 2) {
                root = (run - old.clusterZero) / old.clusterSize;
                break;
            }
        // After the volumes found so far: records whose folder both explain
        // stay with those.
        BCDevice* child = m_Volumes.AddVolume(brief, root, BCRawVolumes::AtEnd);
        if (!child)
            return;
        m_OldVolumes.push_back(child);
    }
}

void BCExfatFormat::FileWaiting()
{
    std::set<uint64_t> folderIds;
    for (const BCRawVolumes::Pending& entry : m_Volumes.PendingList())
        if (BFileInfor::IsDirectory(entry.record) && entry.record->id >= 2)
            folderIds.insert(entry.record->id);
    m_Volumes.FilePending([&](const BCRawVolumes::Pending& entry) -> BVolumeBrief* {
        // The first volume that puts a root or a known folder where the
        // record's entries lie; else an old volume whose clusters start
        // there (a folder whose own name went with the old root); else the
        // first that contains them.
        BVolumeBrief* target = nullptr;
        BVolumeBrief* aligned = nullptr;
        BVolumeBrief* containing = nullptr;
        for (BVolumeBrief& v : m_Volumes.Volumes()) {
            if (!v.device || !v.clusterSize || !(v.base < entry.offset && entry.offset < v.limit))
                continue;
            if (!containing)
                containing = &v;
            const uint64_t head = FolderAt(v, entry.offset);
            if (head >= 2 && (head == RootIdOf(v) || folderIds.count(head))) {
                target = &v;
                break;
            }
            if (!aligned && (entry.offset - v.base - v.firstClusterOffset) % v.clusterSize == 0 &&
                std::find(m_OldVolumes.begin(), m_OldVolumes.end(), v.device) != m_OldVolumes.end())
                aligned = &v;
        }
        if (!target)
            target = aligned ? aligned : containing;
        if (!target)
            return nullptr;
        BFileInfor* record = entry.record;
        record->parentId = FolderAt(*target, entry.offset);
        BCRescaleRunList(record, target->clusterSize);
        // The old FAT lay where the new format wrote its own: a file whose
        // clusters it chained is read as one run from its first cluster, as
        // the flag of a file without a chain says.
        if (!BFileInfor::IsDirectory(record) &&
            std::find(m_OldVolumes.begin(), m_OldVolumes.end(), target->device) != m_OldVolumes.end())
            record->attributes |= BFA_Fragment;
        return target;
    });
}

bool BCExfatFormat::MayMatter(const uint8_t* head) const
{
    // Its first bytes tell a sector worth a look: an entry set's or root
    // directory's first type, "EXFAT" of a boot sector, the start of an
    // up-case table.
    const uint8_t type = head[0];
    if (type == 0x85 || type == 0x05 || type == 0x83 || type == 0x03)
        return true;
    if ((head[3] | 0x20) == 'e' && (head[4] | 0x20) == 'x' && (head[5] | 0x20) == 'f' && (head[6] | 0x20) == 'a' &&
        (head[7] | 0x20) == 't')
        return true;
    return m_IsVolume && BGetLE64(head) == 0x0003000200010000ULL;
}

bool BCExfatFormat::Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer)
{
    if (!m_SectorSize || !buffer || buffer->GetSecterSize() != m_SectorSize)
        return true;
    const uint32_t count = buffer->GetSecterCount();
    const BCSectorHeads sectors(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        if (i % StopPollSectors == 0 && m_Volumes.IsStop()) {
            // What was found before the stop is kept, as it was found.
            FileWaiting();
            Clear();
            return true;
        }
        if (sectors.Claimed(i) || !MayMatter(sectors.Head(i)))
            continue;
        const uint8_t* sector = buffer->GetBuffer(i);
        const uint64_t at = offset + uint64_t(i) * m_SectorSize;
        if (CreateChildDevice(at, sector, m_SectorSize)) {
            // The backup boot sector would only find the same volume again.
            if (i + BackupBootSector < count)
                buffer->SetScanedSecter(i + BackupBootSector, 1, true);
            continue;
        }
        if ((!m_Volumes.Count() && !m_IsVolume) || m_SectorSize < 96 || !Check3Items(sector, m_SectorSize))
            continue;
        uint32_t length = (count - i) * m_SectorSize;
        AnalyzeItems(at, sector, length);
        if (length / m_SectorSize)
            buffer->SetScanedSecter(i, length / m_SectorSize, true);
    }
    return true;
}

bool BCExfatFormat::AnalyzeFinish(bool)
{
    const bool stopped = m_Volumes.IsStop();
    if (!m_Volumes.PendingList().empty()) {
        if (!stopped)
            InferOldGeometries();
        FileWaiting();
    }
    m_Volumes.FreePending();
    m_Volumes.Finish(stopped);
    m_Runs.clear();
    m_RootRuns.clear();
    m_OldVolumes.clear();
    return true;
}

void BCExfatFormat::Clear()
{
    m_Volumes.Clear();
    m_FolderOf.clear();
    m_FatOffsets.clear();
    m_Runs.clear();
    m_RootRuns.clear();
    m_OldVolumes.clear();
}
