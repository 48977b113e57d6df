#include "bc_ntfs_del.h"

#include "bc_bootsector.h"
#include "engine/BCSmallFunction.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

namespace {
constexpr uint32_t kBitmapAttribute = 0xB0;
constexpr uint32_t kDataAttribute = 0x80;
constexpr uint64_t kRootId = 5;
// The MFT is read in chunks of at most this many bytes (whole clusters).
constexpr uint64_t kChunkBytes = 16u << 20;
// After a failed chunk: pieces of this size, then single records, so that an
// unreadable sector costs only the records it holds.
constexpr uint64_t kRetryPieceBytes = 64u << 10;
constexpr uint32_t kStopPollRecords = 256;
// More records than any NTFS volume holds in practice: the node reservation
// stops there.
constexpr uint64_t kMaxReservedRecords = uint64_t(1) << 26;

struct RunListDeleter {
    void operator()(BCRunList* list) const { BCRunList::FreeAllNode(list); }
};
} // namespace

BCNTFSDel::BCNTFSDel(IBDevice* device, BICallback* callback, BFileManager* fileManager)
    : m_Device(device), m_Callback(callback), m_Bitmap(new BCBitmap(BBT_Memory)), m_FileManager(fileManager)
{
    if (m_Device) {
        m_FirstClusterOffset = m_Device->GetFirstClusterOffset();
        m_ClusterSize = m_Device->GetClusterSize();
        m_SectorSize = uint16_t(std::min<uint32_t>(m_Device->GetSectorSize(), UINT16_MAX));
    }
}

BCNTFSDel::~BCNTFSDel()
{
    delete m_Bitmap;
    BCRunList::FreeAllNode(m_MftRunList);
}

void BCNTFSDel::Release()
{
    delete this;
}

bool BCNTFSDel::Save(IBFile* file)
{
    return m_Device && m_Device->Save(file);
}

BFileManager* BCNTFSDel::GetFileManager()
{
    return m_FileManager;
}

bool BCNTFSDel::ReadDBR()
{
    const uint32_t sectorSize = BCBootSectorSize(m_Device);
    std::vector<uint8_t> sector;
    if (!sectorSize || !BCReadBytes(m_Device, 0, sectorSize, true, sector))
        return false;
    std::copy(sector.begin(), sector.begin() + sizeof m_BootSector, m_BootSector);
    return true;
}

uint64_t BCNTFSDel::ClusterToByteOffset(uint64_t cluster)
{
    return cluster * m_ClusterSize + m_FirstClusterOffset;
}

bool BCNTFSDel::IsDeleteFile(BCMFTHead* record)
{
    return record && IsFree(reinterpret_cast<const uint8_t*>(record));
}

bool BCNTFSDel::IsFree(const uint8_t* record)
{
    if (m_BitmapValid) {
        // The record's own number, not its place in the MFT.
        bool inUse = false;
        m_Bitmap->GetPos(BGetLE32(record + 44), inUse);
        return !inUse;
    }
    const uint16_t flags = BGetLE16(record + 22);
    return flags == 0 || flags == 2;
}

bool BCNTFSDel::Stopped()
{
    if (!m_Stop && m_Callback && m_Callback->IsStop())
        m_Stop = true;
    return m_Stop;
}

void BCNTFSDel::Progress(uint64_t done, uint64_t total)
{
    if (!m_Callback)
        return;
    BCProgress record{done, total, BCPH_Scanning};
    m_Callback->Callback(m_Device, BCT_Progress, &record);
}

bool BCNTFSDel::ReadMFTRecordZero()
{
    uint64_t offset;
    if (!m_RecordSize || __builtin_mul_overflow(BGetLE64(m_BootSector + 48), uint64_t(m_ClusterSize), &offset))
        return false;
    m_RecordBuffer.assign(m_RecordSize, 0);
    // A record whose fix-up fails is torn: its runs cannot be trusted.
    return m_Device->ReadEx(offset, m_RecordBuffer.data(), m_RecordSize) &&
           BCCNTFS::ChangeUpdateArray(reinterpret_cast<BCMFTHead*>(m_RecordBuffer.data()), m_RecordSize);
}

bool BCNTFSDel::ReadMFTBitmap()
{
    if (!m_Bitmap || !ReadMFTRecordZero())
        return false;
    BCRunList* list = nullptr;
    uint8_t count;
    bool named;
    if (!BCCNTFS::GetRunList(reinterpret_cast<const BCMFTHead*>(m_RecordBuffer.data()), kBitmapAttribute, 0, &list,
                             count, named, 0, m_RecordSize))
        return false;
    std::unique_ptr<BCRunList, RunListDeleter> owned(list);
    if (list->type != BRLT_Extent)
        return false;
    // One bit per record of the MFT that lies on the device: a hostile run
    // list cannot make the scan read more.
    uint64_t wanted = MftBytesOnDevice() / m_RecordSize / 8 + m_ClusterSize;
    std::vector<uint8_t> piece;
    for (BCRunList* node = list; node && wanted; node = node->next) {
        if (node->type != BRLT_Extent || !node->data)
            continue;
        uint64_t offset, bytes, end;
        if (__builtin_mul_overflow(node->StartCluster(), uint64_t(m_ClusterSize), &offset) ||
            __builtin_mul_overflow(node->ClusterCount(), uint64_t(m_ClusterSize), &bytes) ||
            __builtin_add_overflow(offset, bytes, &end) || end > m_DeviceLimit)
            return false;
        bytes = std::min(bytes, wanted);
        wanted -= bytes;
        for (uint64_t done = 0; done < bytes;) {
            const uint32_t n = uint32_t(std::min(bytes - done, kChunkBytes));
            piece.resize(n);
            if (!m_Device->ReadEx(offset + done, piece.data(), n) || !m_Bitmap->Add(piece.data(), n))
                return false;
            done += n;
        }
    }
    return true;
}

bool BCNTFSDel::ReadMFTRunList()
{
    if (!ReadMFTRecordZero())
        return false;
    BCRunList* list = nullptr;
    uint8_t count;
    bool named;
    if (!BCCNTFS::GetRunList(reinterpret_cast<const BCMFTHead*>(m_RecordBuffer.data()), kDataAttribute, 0, &list,
                             count, named, 0, m_RecordSize) ||
        !list)
        return false;
    BCRunList::FreeAllNode(m_MftRunList);
    m_MftRunList = list;
    return true;
}

bool BCNTFSDel::Scan()
{
    if (!m_FileManager || !m_Device)
        return false;
    if (!BCCNTFS::AnalyzeDbr(m_Device, m_ClusterSize, m_FirstClusterOffset, m_VolumeSize) || !ReadDBR())
        return false;
    // The record size is the volume's, whatever the device's sector size.
    m_RecordSize = BCCNTFS::RecordSize(m_BootSector, m_ClusterSize);
    if (!m_RecordSize)
        return false;
    const uint64_t deviceSize = m_Device->GetSize();
    m_DeviceLimit = deviceSize > m_FirstClusterOffset ? deviceSize - m_FirstClusterOffset : 0;

    // The run list first: it bounds how much of a bitmap is worth reading.
    if (!ReadMFTRunList())
        return false;
    m_MftClusters = m_MftRunList->GetNormalRunListClusterCount();
    delete m_Bitmap;
    m_Bitmap = new BCBitmap(BBT_Memory);
    m_BitmapValid = ReadMFTBitmap();
    m_ClustersDone = 0;
    m_UnreadableRecords = m_UnreadableEnd = 0;
    m_StreamPos = 0;
    m_Carry.clear();
    m_Stop = false;

    m_FileManager->SetRootID(kRootId);
    m_FileManager->SetCallback(m_Callback);
    const bool passed = ScanMFT();
    if (Stopped())
        m_FileManager->ClearNoParentList();
    else
        m_FileManager->ProcessNoParentFolder();
    Progress(m_MftClusters, m_MftClusters);
    // Records that could not be read may have been deleted files: the scan
    // is not complete, though all it found stays listed.
    return passed && m_UnreadableRecords == 0;
}

bool BCNTFSDel::ScanMFT()
{
    if (m_ClusterSize == 0)
        return false;
    // No larger than the MFT itself: a small volume needs no 16 MiB buffer.
    const uint64_t chunkClusters = std::max<uint64_t>(
        1, std::min(m_ClusterSize <= kChunkBytes ? kChunkBytes / m_ClusterSize : 1, MftBytesOnDevice() / m_ClusterSize));
    const uint64_t chunkBytes = chunkClusters * m_ClusterSize;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunkBytes]);
    if (!buffer)
        return false;
    // Only records that lie on the device can be found: the reservation is
    // a hint, never a reason to fail.
    const uint64_t records = std::min(MftBytesOnDevice() / m_RecordSize, kMaxReservedRecords);
    if (records) {
        try {
            m_FileManager->ReserveFastNodes(records);
        } catch (const std::exception&) {
        }
    }
    const uint64_t total = m_MftClusters ? m_MftClusters : 1;
    Progress(0, total);

    for (BCRunList* node = m_MftRunList; node && !Stopped(); node = node->next) {
        if (node->type != BRLT_Extent || !node->data || node->ClusterCount() == 0)
            continue;
        uint64_t cluster = node->StartCluster();
        const uint64_t inside = ClustersOnDevice(cluster, node->ClusterCount());
        for (uint64_t left = inside; left && !Stopped();) {
            const uint64_t n = std::min(chunkClusters, left);
            ReadChunk(cluster * m_ClusterSize, n * m_ClusterSize, buffer.get());
            m_ClustersDone += n;
            if (m_ClustersDone % 64 == 0 || n > 63)
                Progress(m_ClustersDone, total);
            cluster += n;
            left -= n;
        }
        // Clusters past the end of the device are counted in one step, however
        // many a damaged run list claims.
        if (inside < node->ClusterCount() && !m_Stop) {
            const uint64_t beyond = node->ClusterCount() - inside;
            uint64_t bytes;
            Unreadable(__builtin_mul_overflow(beyond, uint64_t(m_ClusterSize), &bytes) ? UINT64_MAX : bytes);
            m_ClustersDone += beyond;
            Progress(m_ClustersDone, total);
        }
    }
    return true;
}

uint64_t BCNTFSDel::ClustersOnDevice(uint64_t start, uint64_t count)
{
    uint64_t offset;
    if (!m_ClusterSize || __builtin_mul_overflow(start, uint64_t(m_ClusterSize), &offset) || offset >= m_DeviceLimit)
        return 0;
    return std::min(count, (m_DeviceLimit - offset) / m_ClusterSize);
}

uint64_t BCNTFSDel::MftBytesOnDevice()
{
    uint64_t bytes = 0;
    for (BCRunList* node = m_MftRunList; node; node = node->next)
        if (node->type == BRLT_Extent && node->data)
            bytes += ClustersOnDevice(node->StartCluster(), node->ClusterCount()) * m_ClusterSize;
    return bytes;
}

void BCNTFSDel::ReadChunk(uint64_t offset, uint64_t bytes, uint8_t* buffer)
{
    m_RecordsInChunk = 0;
    if (offset <= m_DeviceLimit && bytes <= m_DeviceLimit - offset &&
        m_Device->ReadEx(offset, buffer, uint32_t(bytes)))
        Process(buffer, bytes);
    else
        ReadPieces(offset, bytes, buffer, std::max<uint64_t>(kRetryPieceBytes, m_RecordSize));
}

void BCNTFSDel::ReadPieces(uint64_t offset, uint64_t bytes, uint8_t* buffer, uint64_t pieceBytes)
{
    for (uint64_t done = 0; done < bytes && !m_Stop;) {
        // Pieces end where records end, so that a failed one holds whole records.
        const uint64_t n = std::min(pieceBytes - m_StreamPos % m_RecordSize, bytes - done);
        const uint64_t at = offset + done;
        // A bounded read past the end of the device gives zeros, not the MFT.
        const bool inside = at <= m_DeviceLimit && n <= m_DeviceLimit - at;
        if (inside && m_Device->ReadEx(at, buffer + done, uint32_t(n)))
            Process(buffer + done, n);
        else if (inside && pieceBytes > m_RecordSize)
            ReadPieces(at, n, buffer + done, m_RecordSize);
        else
            Unreadable(n);
        done += n;
    }
}

void BCNTFSDel::Unreadable(uint64_t bytes)
{
    if (bytes == 0)
        return;
    m_Carry.clear();
    uint64_t streamEnd;
    if (__builtin_add_overflow(m_StreamPos, bytes, &streamEnd))
        streamEnd = UINT64_MAX;
    const uint64_t first = std::max(m_StreamPos / m_RecordSize, m_UnreadableEnd);
    const uint64_t end = (streamEnd - 1) / m_RecordSize + 1;
    if (end > first)
        m_UnreadableRecords += end - first;
    m_UnreadableEnd = std::max(m_UnreadableEnd, end);
    m_StreamPos = streamEnd;
}

void BCNTFSDel::Process(uint8_t* data, uint64_t bytes)
{
    uint64_t at = 0;
    const uint64_t into = m_StreamPos % m_RecordSize;
    if (into) {
        // The rest of a record begun in the previous piece; when its start
        // was not read, the rest is passed over.
        at = std::min<uint64_t>(m_RecordSize - into, bytes);
        if (m_Carry.size() == into) {
            m_Carry.insert(m_Carry.end(), data, data + at);
            if (m_Carry.size() == m_RecordSize) {
                HandleRecord(m_Carry.data());
                m_Carry.clear();
            }
        } else {
            m_Carry.clear();
        }
    }
    for (; at + m_RecordSize <= bytes && !m_Stop; at += m_RecordSize)
        HandleRecord(data + at);
    if (at < bytes && !m_Stop)
        m_Carry.assign(data + at, data + bytes);
    m_StreamPos += bytes;
}

void BCNTFSDel::HandleRecord(uint8_t* raw)
{
    if (m_RecordsInChunk++ % kStopPollRecords == 0 && Stopped())
        return;
    auto* record = reinterpret_cast<BCMFTHead*>(raw);
    if (!BCCNTFS::CheckMFT(record))
        return;
    const bool free = IsFree(raw);
    const uint16_t flags = BGetLE16(raw + 22);
    // Only these flags decode to a folder; a live file is never reported,
    // so it is not decoded at all.
    const bool folder = flags == 2 || flags == 3;
    if (!free && !folder)
        return;
    // A record whose sectors were not all written together is damaged.
    if (!BCCNTFS::ChangeUpdateArray(record, m_RecordSize))
        return;
    BFileInfor* r = nullptr;
    if (!BCCNTFS::AnalyzeMFT(record, &r, 0, m_RecordSize) || !r)
        return;
    if ((r->attributes & BFA_Directory) || free)
        m_FileManager->AddFileFast(r);
    else
        BFileInfor::FreeFileInfor(r);
}
