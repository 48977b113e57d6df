#include "bc_ntfs_format.h"

#include "bc_bootsector.h"

#include "engine/BCDevice.h"
#include "engine/BCFileManager.h"
#include "engine/BCSmallFunction.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace {
constexpr uint64_t kRootId = 5;
constexpr uint32_t kDataAttribute = 0x80;
// The MFT is read in chunks of at most this many bytes (whole clusters).
constexpr uint64_t kChunkBytes = 16u << 20;
constexpr uint32_t kStopPollRecords = 256;
// After a failed chunk the MFT is read in pieces of this size.
constexpr uint64_t kRetryPieceBytes = 64u << 10;
// Raw sectors are examined between two stop polls in runs of this many.
constexpr uint32_t kStopPollSectors = 1024;
constexpr uint32_t kFlushStopPoll = 1024;
constexpr uint32_t kFlushProgressEvery = 10000;
// The sparse road pays only for few free ranges.
constexpr uint32_t kMostSparseRanges = 1024;
// Records found in raw sectors are read when their size is one of these
// powers of two; the update-sequence array gives it.
constexpr uint32_t kSmallestRawRecord = 1024;
constexpr uint32_t kLargestRawRecord = 4096;
constexpr uint32_t kFixupStride = 512;

bool IsRecordHead(const uint8_t* bytes)
{
    return std::memcmp(bytes, "FILE", 4) == 0;
}

// The part of a boot sector that the heads of the scan buffer hold: the
// OEM name "NTFS    " at byte 3.
bool MayBeBootSector(const uint8_t* bytes)
{
    return std::memcmp(bytes + 3, "NTFS", 4) == 0;
}
} // namespace

BCNTFSFormat::BCNTFSFormat(IBDevice* device, BICallback* callback)
    : m_Device(device), m_Callback(callback), m_Volumes(device, callback)
{
    if (device) {
        // Nothing past what the device's file holds is read, whatever the
        // volume claims.
        m_DeviceSize = BCRawVolumes::ReadableSize(device);
        m_SectorSize = uint16_t(std::min<uint32_t>(device->GetSectorSize(), UINT16_MAX));
        m_ClusterSize = device->GetClusterSize();
        m_FirstClusterOffset = device->GetFirstClusterOffset();
        m_IsVolume = BIsVolumeType(device->GetType());
    }
    if (m_SectorSize == 0)
        m_SectorSize = 512;
    m_Record.assign(std::max<size_t>(4 * size_t(m_SectorSize), kLargestRawRecord), 0);
    m_KnownVolume = m_Volumes.CreateSelfDevice(BFS_NTFS, kRootId);
}

BCNTFSFormat::~BCNTFSFormat()
{
    FreeFastList();
    BCRunList::FreeAllNode(m_MFTRunList);
}

void BCNTFSFormat::Release()
{
    delete this;
}

bool BCNTFSFormat::IsStop()
{
    if (!m_Stopped && m_Callback && m_Callback->IsStop())
        m_Stopped = true;
    return m_Stopped;
}

void BCNTFSFormat::Progress(uint64_t done, uint64_t total, uint32_t phase)
{
    if (!m_Callback)
        return;
    BCProgress record{done, total, phase};
    m_Callback->Callback(m_Device, BCT_Progress, &record);
}

void BCNTFSFormat::FreeFastList()
{
    for (FastEntry& entry : m_FastFiles)
        BFileInfor::FreeFileInfor(entry.record);
    m_FastFiles.clear();
}

void BCNTFSFormat::Clear()
{
    m_Volumes.Clear();
    FreeFastList();
    m_Allocated.clear();
}

// ------------------------------------------------------------------ buffers

bool BCNTFSFormat::Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer)
{
    if (m_KnownVolume && !m_MFTRead) {
        m_MFTRead = true;
        if (ScanKnownVolumeMFT())
            return true;
        // The MFT cannot be read: the volume is searched like any device.
        m_KnownVolume = false;
        FreeFastList();
        m_Allocated.clear();
        return false;
    }
    if (buffer && buffer->GetSecterSize() >= 512)
        ScanRawSectors(offset, buffer);
    return true;
}

void BCNTFSFormat::ScanRawSectors(uint64_t offset, BCIAnalyzeBuffer* buffer)
{
    const uint32_t sectorSize = buffer->GetSecterSize(), count = buffer->GetSecterCount();
    // On a known volume only its free space can hold records it no longer lists.
    if (m_KnownVolume)
        MarkAllocatedSectors(offset, buffer);
    const BCSectorHeads sectors(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        if (i % kStopPollSectors == 0 && IsStop()) {
            Clear();
            return;
        }
        if (sectors.Claimed(i))
            continue;
        const uint8_t* head = sectors.Head(i);
        const bool record = IsRecordHead(head);
        if (!record && (m_KnownVolume || !MayBeBootSector(head)))
            continue;
        const uint8_t* sector = buffer->GetBuffer(i);
        const uint64_t o = offset + uint64_t(i) * sectorSize;
        if (!record) {
            CreateChildDevice(o, sector, sectorSize);
            continue;
        }
        const uint32_t size = RawRecordSize(sector);
        if (size == 0)
            continue;
        const uint64_t inBuffer = uint64_t(count - i) * sectorSize;
        if (size <= inBuffer)
            std::memcpy(m_Record.data(), sector, size);
        else if (!m_Device->Read(o, m_Record.data(), size, true))
            // The record runs on into the next buffer and cannot be read.
            return;
        if (!BCCNTFS::CheckMFT(reinterpret_cast<const BCMFTHead*>(m_Record.data())))
            continue;
        if (m_IsVolume && !m_KnownVolume)
            CreateChildDevice(o, reinterpret_cast<const BCMFTHead*>(m_Record.data()));
        BFileInfor* file = nullptr;
        if (!DecodeRecord(size, &file))
            continue;
        const uint32_t sectors = (size + sectorSize - 1) / sectorSize;
        buffer->SetScanedSecter(i, sectors, true);
        SaveFileInfor(file, o);
        i += sectors - 1;
    }
}

uint32_t BCNTFSFormat::RawRecordSize(const uint8_t* head) const
{
    const uint32_t entries = BGetLE16(head + 6);
    if (entries < 2)
        return 0;
    const uint32_t size = (entries - 1) * kFixupStride;
    const bool powerOfTwo = (size & (size - 1)) == 0;
    return powerOfTwo && size >= kSmallestRawRecord && size <= kLargestRawRecord ? size : 0;
}

bool BCNTFSFormat::DecodeRecord(uint32_t size, BFileInfor** file)
{
    auto* record = reinterpret_cast<BCMFTHead*>(m_Record.data());
    // A record whose sectors were not written together cannot be trusted.
    return BCCNTFS::ChangeUpdateArray(record, size) && BCCNTFS::AnalyzeMFT(record, file, 0, size);
}

bool BCNTFSFormat::CreateChildDevice(uint64_t offset, const uint8_t* sector, uint32_t size)
{
    if (m_KnownVolume || !sector || size < 512)
        return false;
    BVolumeBrief brief;
    if (!BCCNTFS::StrictAnalyzeDbr(m_Device, offset, sector, int(size), brief) || m_Volumes.FindBase(brief.base))
        return false;
    brief.firstClusterOffset = 0;
    // The volume counts its sectors without the backup boot sector, which
    // ends the partition that held it.
    if (brief.limit <= UINT64_MAX - size) {
        brief.limit += size;
        brief.size += size;
    }
    return m_Volumes.AddVolume(brief, kRootId, 0) != nullptr;
}

bool BCNTFSFormat::CreateChildDevice(uint64_t offset, const BCMFTHead* record)
{
    if (m_KnownVolume || !record || record->recordNumber != 0)
        return false;
    uint32_t clusterSize = 0;
    uint64_t start = 0;
    bool mirror = false;
    if (!BCCNTFS::GetClusterInfor(m_Device, offset, clusterSize, start, mirror) || start >= offset)
        return false;
    // Without its boot sector the volume's size is unknown. Old formats put
    // the MFT a third into the volume and its mirror half-way, but small and
    // modern volumes keep the MFT near their start: a guess from its place
    // would leave most of the volume's records outside it, to be dropped.
    // The volume device itself is the partition that held it, so the volume
    // runs at least to its end.
    const uint64_t distance = offset - start;
    uint64_t end;
    BVolumeBrief brief;
    if (!BCMulAdd(distance, mirror ? 2 : 3, start, end))
        end = UINT64_MAX;
    end = std::max(end, m_DeviceSize);
    if (m_Volumes.FindBase(start) || !BCSetBrief(brief, start, end - start, 0, clusterSize, BFS_NTFS))
        return false;
    brief.fsValue1 = 0;
    return m_Volumes.AddVolume(brief, kRootId, 0) != nullptr;
}

void BCNTFSFormat::SaveFileInfor(BFileInfor* file, uint64_t offset)
{
    if (!file)
        return;
    if (file->id <= LastMetadataRecord) {
        BFileInfor::FreeFileInfor(file);
        return;
    }
    if (BVolumeBrief* volume = m_Volumes.Find(offset); volume && BCRawVolumes::File(*volume, file))
        return;
    m_Volumes.Park(file, offset);
}

void BCNTFSFormat::AddFilesToFileManager(bool free)
{
    m_Volumes.FilePendingByOffset();
    if (free)
        m_Volumes.FreePending();
}

bool BCNTFSFormat::AnalyzeFinish(bool)
{
    const bool stopped = IsStop();
    if (stopped) {
        FreeFastList();
        m_Volumes.FreePending();
    } else {
        FlushFastFileList(true);
        AddFilesToFileManager(true);
    }
    m_Volumes.Finish(stopped);
    return true;
}

// ------------------------------------------------------------------ the known volume's MFT

bool BCNTFSFormat::ReadDBR()
{
    std::vector<uint8_t> sector;
    if (!m_Device || !BCReadBytes(m_Device, 0, std::max<uint32_t>(m_SectorSize, 512), true, sector))
        return false;
    std::memcpy(m_BootSector, sector.data(), sizeof m_BootSector);
    return true;
}

uint64_t BCNTFSFormat::ClusterToByteOffset(uint64_t cluster)
{
    return m_FirstClusterOffset + cluster * m_ClusterSize;
}

bool BCNTFSFormat::GetMFTRunList(BCRunList** list)
{
    uint64_t offset;
    if (!list || !BCMulAdd(BGetLE64(m_BootSector + 48), m_ClusterSize, m_FirstClusterOffset, offset))
        return false;
    if (m_Record.size() < m_RecordSize)
        m_Record.resize(m_RecordSize);
    auto* record = reinterpret_cast<BCMFTHead*>(m_Record.data());
    if (!m_Device->Read(offset, m_Record.data(), m_RecordSize, true) ||
        !BCCNTFS::ChangeUpdateArray(record, m_RecordSize))
        return false;
    BCRunList* runs = nullptr;
    uint8_t count = 0;
    bool named = false;
    if (!BCCNTFS::GetRunList(record, kDataAttribute, 0, &runs, count, named, 0, m_RecordSize) || !runs)
        return false;
    if (runs->type != BRLT_Extent) {
        BCRunList::FreeAllNode(runs);
        return false;
    }
    *list = runs;
    return true;
}

bool BCNTFSFormat::ScanKnownVolumeMFT()
{
    // No NTFS volume has clusters above 2 MiB; anything larger is damage.
    if (!m_Device || m_ClusterSize == 0 || m_ClusterSize > kChunkBytes || !ReadDBR())
        return false;
    m_RecordSize = BCCNTFS::RecordSize(m_BootSector, m_ClusterSize);
    BCRunList::FreeAllNode(m_MFTRunList);
    m_MFTRunList = nullptr;
    if (!m_RecordSize || !GetMFTRunList(&m_MFTRunList) || m_Volumes.Count() == 0 || !m_Volumes.Volumes()[0].device)
        return false;

    // Only the clusters that lie on the device are read, whatever the run
    // list claims.
    const uint64_t clusters = m_MFTRunList->GetNormalRunListClusterCount();
    uint64_t onDevice = 0;
    for (BCRunList* node = m_MFTRunList; node; node = node->next) {
        uint64_t start, bytes;
        if (node->type != BRLT_Extent || !node->data ||
            !BCMulAdd(node->StartCluster(), m_ClusterSize, m_FirstClusterOffset, start) || start >= m_DeviceSize)
            continue;
        if (__builtin_mul_overflow(node->ClusterCount(), uint64_t(m_ClusterSize), &bytes))
            bytes = UINT64_MAX;
        onDevice += std::min(bytes, m_DeviceSize - start);
        onDevice = std::min(onDevice, m_DeviceSize);
    }
    const uint64_t reserve = std::min(onDevice / m_RecordSize, MostReserved);
    try {
        m_FastFiles.reserve(reserve);
        m_Allocated.reserve(reserve);
    } catch (const std::exception&) {
    }
    const uint64_t chunkClusters = kChunkBytes / m_ClusterSize;
    const uint64_t chunkBytes = std::min<uint64_t>(chunkClusters * m_ClusterSize, std::max(onDevice, uint64_t(m_ClusterSize)));
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[chunkBytes]);
    if (!chunk)
        return false;
    const uint64_t total = clusters ? clusters : 1;
    Progress(0, total, BCPH_Scanning);

    uint64_t done = 0, records = 0;
    m_Carry.clear();
    m_StreamPos = 0;
    for (BCRunList* node = m_MFTRunList; node && !IsStop(); node = node->next) {
        if (node->type != BRLT_Extent || !node->data)
            continue;
        uint64_t cluster = node->StartCluster();
        for (uint64_t left = node->ClusterCount(); left && !IsStop();) {
            uint64_t n = std::min(chunkBytes / m_ClusterSize, left), at = 0;
            // Only whole clusters on the device are read: a run past its end
            // (a truncated image) ends there.
            if (BCMulAdd(cluster, m_ClusterSize, m_FirstClusterOffset, at) && at < m_DeviceSize)
                n = std::min(n, (m_DeviceSize - at) / m_ClusterSize);
            else
                n = 0;
            const uint64_t bytes = n * m_ClusterSize;
            done += n ? n : left;
            if (done % 64 == 0 || n > 63)
                Progress(done, total, BCPH_Scanning);
            if (n == 0) {
                // The rest of this run is not on the device; the records
                // after it keep their places in the MFT's stream.
                SkipMFTBytes(left, m_ClusterSize);
                break;
            }
            if (m_Device->Read(at, chunk.get(), uint32_t(bytes), true))
                MFTChunk(chunk.get(), bytes, at, records);
            else
                MFTPieces(chunk.get(), bytes, at, records);
            cluster += n;
            left -= n;
        }
    }
    chunk.reset();
    BuildAllocatedRangeIndex();
    return true;
}

void BCNTFSFormat::SkipMFTBytes(uint64_t count, uint64_t unit)
{
    m_Carry.clear();
    uint64_t bytes;
    if (__builtin_mul_overflow(count, unit, &bytes))
        bytes = UINT64_MAX;
    m_StreamPos += std::min(bytes, UINT64_MAX - m_StreamPos);
}

void BCNTFSFormat::MFTPieces(uint8_t* data, uint64_t bytes, uint64_t offset, uint64_t& records, uint64_t piece)
{
    // A chunk that cannot be read whole is read in pieces of 64 KiB, then a
    // failed piece record by record, so that an unreadable sector costs only
    // the records it holds.
    if (piece == 0)
        piece = std::max<uint64_t>(kRetryPieceBytes / m_ClusterSize, 1) * m_ClusterSize;
    for (uint64_t done = 0; done < bytes && !IsStop(); done += piece) {
        const uint64_t n = std::min(piece, bytes - done);
        if (m_Device->Read(offset + done, data + done, uint32_t(n), true))
            MFTChunk(data + done, n, offset + done, records);
        else if (piece > m_RecordSize)
            MFTPieces(data + done, n, offset + done, records, m_RecordSize);
        else
            SkipMFTBytes(n, 1);
    }
}

void BCNTFSFormat::MFTChunk(uint8_t* data, uint64_t bytes, uint64_t offset, uint64_t& records)
{
    uint8_t* chunk = data;
    uint64_t at = 0;
    const uint64_t into = m_StreamPos % m_RecordSize;
    m_StreamPos += bytes;
    if (into) {
        // The rest of a record begun before; when its start was not read,
        // the rest is passed over.
        at = std::min<uint64_t>(m_RecordSize - into, bytes);
        if (m_Carry.size() == into) {
            m_Carry.insert(m_Carry.end(), chunk, chunk + at);
            if (m_Carry.size() == m_RecordSize) {
                MFTRecord(m_Carry.data(), m_CarryOffset);
                m_Carry.clear();
            }
        } else {
            m_Carry.clear();
        }
    }
    for (; at + m_RecordSize <= bytes; at += m_RecordSize) {
        if (records++ % kStopPollRecords == 0 && IsStop())
            return;
        MFTRecord(chunk + at, offset + at);
    }
    if (at < bytes) {
        m_Carry.assign(chunk + at, chunk + bytes);
        m_CarryOffset = offset + at;
    }
}

void BCNTFSFormat::MFTRecord(uint8_t* raw, uint64_t offset)
{
    auto* record = reinterpret_cast<BCMFTHead*>(raw);
    if (!BCCNTFS::CheckMFT(record) || !BCCNTFS::ChangeUpdateArray(record, m_RecordSize))
        return;
    BFileInfor* file = nullptr;
    if (!BCCNTFS::AnalyzeMFT(record, &file, offset, m_RecordSize) || !file)
        return;
    AddAllocatedRangesFromFile(file);
    if (file->id <= LastMetadataRecord) {
        BFileInfor::FreeFileInfor(file);
        return;
    }
    try {
        m_FastFiles.push_back({file, offset});
    } catch (const std::exception&) {
        BFileInfor::FreeFileInfor(file);
    }
}

void BCNTFSFormat::FlushFastFileList(bool free)
{
    std::vector<BVolumeBrief> volumes = m_Volumes.Volumes();
    const uint64_t size = m_FastFiles.size();
    const uint64_t withDevice = uint64_t(std::count_if(volumes.begin(), volumes.end(),
                                                       [](const BVolumeBrief& v) { return v.device != nullptr; }));
    for (BVolumeBrief& v : volumes) {
        if (!v.device || size == 0)
            continue;
        try {
            v.device->GetFileManager()->ReserveFastNodes(size / withDevice + 1024);
        } catch (const std::exception&) {
        }
    }
    Progress(0, size, BCPH_OrganisingFolders);
    size_t kept = 0;
    for (uint64_t i = 0; i < size; ++i) {
        FastEntry& entry = m_FastFiles[i];
        if (i % kFlushStopPoll == 0 && IsStop()) {
            // The walk stops; what is left is freed or kept as asked.
            for (uint64_t j = i; j < size; ++j) {
                if (free)
                    BFileInfor::FreeFileInfor(m_FastFiles[j].record);
                else
                    m_FastFiles[kept++] = m_FastFiles[j];
            }
            break;
        }
        if (i % kFlushProgressEvery == 0)
            Progress(i, size, BCPH_OrganisingFolders);
        BVolumeBrief* volume = m_Volumes.Find(entry.offset);
        if (volume && volume->device)
            volume->device->GetFileManager()->AddFileFast(entry.record);
        else if (free)
            BFileInfor::FreeFileInfor(entry.record);
        else
            m_FastFiles[kept++] = entry;
    }
    m_FastFiles.resize(kept);
    Progress(size, size, BCPH_OrganisingFolders);
}

// ------------------------------------------------------------------ allocated ranges

void BCNTFSFormat::AddAllocatedRangesFromFile(BFileInfor* file)
{
    if (!m_ClusterSize || !BFileInfor::IsFile(file) || BFileInfor::IsDelete(file))
        return;
    for (BCRunList* node = file->runList; node; node = node->next) {
        // Start cluster 0 is how a sparse run decodes: it holds no clusters.
        if (node->type != BRLT_Extent || !node->data || node->ClusterCount() == 0 || node->StartCluster() == 0)
            continue;
        uint64_t start, bytes, end;
        if (!BCMulAdd(node->StartCluster(), m_ClusterSize, m_FirstClusterOffset, start) || start >= m_DeviceSize ||
            __builtin_mul_overflow(node->ClusterCount(), uint64_t(m_ClusterSize), &bytes) ||
            __builtin_add_overflow(start, bytes, &end))
            continue;
        try {
            m_Allocated.push_back({start, std::min(end, m_DeviceSize)});
        } catch (const std::exception&) {
            return;
        }
    }
}

void BCNTFSFormat::BuildAllocatedRangeIndex()
{
    std::sort(m_Allocated.begin(), m_Allocated.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    size_t kept = 0;
    for (const Range& r : m_Allocated) {
        if (r.end <= r.start)
            continue;
        if (kept && r.start <= m_Allocated[kept - 1].end)
            m_Allocated[kept - 1].end = std::max(m_Allocated[kept - 1].end, r.end);
        else
            m_Allocated[kept++] = r;
    }
    m_Allocated.resize(kept);
}

size_t BCNTFSFormat::FirstRangeEndingAfter(uint64_t position) const
{
    return size_t(std::partition_point(m_Allocated.begin(), m_Allocated.end(),
                                       [position](const Range& r) { return r.end <= position; }) -
                  m_Allocated.begin());
}

bool BCNTFSFormat::IsRangeFullyAllocated(uint64_t offset, uint64_t length)
{
    uint64_t end;
    if (length == 0 || m_Allocated.empty() || __builtin_add_overflow(offset, length, &end))
        return false;
    // Merged ranges neither touch nor overlap: one must hold it all.
    const size_t i = FirstRangeEndingAfter(offset);
    return i < m_Allocated.size() && m_Allocated[i].start <= offset && m_Allocated[i].end >= end;
}

bool BCNTFSFormat::GetNextUnallocatedRange(uint64_t& cursor, uint64_t limit, uint64_t& start, uint64_t& end)
{
    if (cursor >= limit)
        return false;
    size_t i = FirstRangeEndingAfter(cursor);
    if (i < m_Allocated.size() && m_Allocated[i].start <= cursor) {
        cursor = m_Allocated[i].end;
        ++i;
    }
    if (cursor >= limit) {
        cursor = limit;
        return false;
    }
    start = cursor;
    end = i < m_Allocated.size() ? std::min(m_Allocated[i].start, limit) : limit;
    cursor = end;
    return start < end;
}

bool BCNTFSFormat::ShouldUseSparseRawScan(uint64_t deviceSize, uint64_t bufferLength)
{
    if (deviceSize == 0 || bufferLength == 0 || m_Allocated.empty())
        return false;
    uint64_t cursor = 0, start = 0, end = 0, count = 0, total = 0;
    while (GetNextUnallocatedRange(cursor, deviceSize, start, end)) {
        if (++count > kMostSparseRanges)
            return false;
        total += end - start;
    }
    return count > 0 && total != 0 && total / count >= bufferLength && total < deviceSize / 4;
}

void BCNTFSFormat::MarkAllocatedSectors(uint64_t offset, BCIAnalyzeBuffer* buffer)
{
    if (!buffer || m_Allocated.empty())
        return;
    // The known volume's free-space pass marks before it looks; the scan
    // asks again after it, and a run is claimed only once.
    if (m_MarkedValid && m_MarkedOffset == offset)
        return;
    m_MarkedValid = true;
    m_MarkedOffset = offset;
    const uint64_t sectorSize = buffer->GetSecterSize(), count = buffer->GetSecterCount();
    if (sectorSize == 0)
        return;
    const uint64_t length = buffer->GetBufferLen();
    const uint64_t end = offset > UINT64_MAX - length ? UINT64_MAX : offset + length;
    for (size_t i = FirstRangeEndingAfter(offset); i < m_Allocated.size() && m_Allocated[i].start < end; ++i) {
        const uint64_t first = (std::max(m_Allocated[i].start, offset) - offset) / sectorSize;
        const uint64_t last = std::min((std::min(m_Allocated[i].end, end) - offset + sectorSize - 1) / sectorSize, count);
        if (last > first)
            buffer->SetScanedSecter(uint32_t(first), uint32_t(last - first), true);
    }
}
