#include "bc_beep.h"

#include "bc_analyze_file.h"
#include "bc_exfat_format.h"
#include "bc_fat32_format.h"
#include "bc_hfsp_format.h"
#include "bc_ntfs_format.h"
#include "bc_raw_volumes.h"

#include "engine/BCDevice.h"
#include "engine/BCFileManager.h"
#include "engine/BCRecovery.h"

#include <algorithm>
#include <cstring>

uint64_t BCDeep::m_FileIndex = 0;
std::vector<uint64_t> BCDeep::m_FileHeadIndex;
std::multiset<uint64_t> BCDeep::m_FileHeadLate;
bool BCDeep::m_FileHeadIndexDirty = false;
BList<uint64_t> BCDeep::m_FileHeads;

namespace {

// Progress goes out every sixth buffer or chunk.
constexpr uint32_t ProgressEvery = 6;
// A buffer is read in pieces of this size: one read of 64 MiB from the page
// cache runs at a third of the speed of reads of a few MiB, and a piece this
// small is still in the cache when its sector heads are noted.
constexpr uint32_t ReadPiece = 1024 * 1024;

bool IsVolumeType(BCParserType type)
{
    return type == BCPT_NTFS || type == BCPT_FAT || type == BCPT_ExFAT || type == BCPT_HFSP;
}

} // namespace

BCDeep::BCDeep(IBDevice* device, BICallback* callback) : m_Device(device), m_Callback(callback)
{
    bool resumed = false;
    if (device) {
        m_ClusterSize = device->GetClusterSize();
        m_DeviceSize = device->GetSize();
        m_SectorSize = uint16_t(device->GetSectorSize());
        if (auto* d = dynamic_cast<BCDevice*>(device))
            m_FileManager = d->GetFileManager();
        resumed = m_FileManager && m_FileManager->IsResumeMerge();
    }
    if (m_SectorSize == 0)
        m_SectorSize = 512;
    m_TotalSectors = m_DeviceSize / m_SectorSize;
    m_AnalyzeBuffer = new BCAnalyzeBuffer(m_SectorSize, BufferBytes / m_SectorSize);
    // A resumed scan goes on numbering where the backend says the last one ended.
    if (!resumed)
        m_FileIndex = 0;
}

BCDeep::~BCDeep()
{
    ClearParser();
    delete m_AnalyzeBuffer;
}

// ------------------------------------------------------------------ parsers

bool BCDeep::IsParserAvailable(BCParserType type)
{
    return type == BCPT_Carve || type == BCPT_NTFS || type == BCPT_FAT || type == BCPT_ExFAT || type == BCPT_HFSP;
}

bool BCDeep::InitParser(BList<BCParserType>& types)
{
    for (uint32_t i = 0; i < types.Count() && i < MostParsers; ++i)
        CreateParser(types.GetAt(i), m_Device);
    return true;
}

bool BCDeep::AddParser(BCParserType type, BCIAnalyze* parser)
{
    if (!parser)
        return false;
    if (m_ParserList.Count() >= MostParsers) {
        parser->Release();
        return false;
    }
    m_ParserTypes[m_ParserList.Count()] = type;
    m_ParserList.Add(parser);
    return true;
}

bool BCDeep::CreateParser(BCParserType type, IBDevice* device)
{
    if (!device)
        return true;
    switch (type) {
    case BCPT_Carve:
        CreateCarvingParser(device);
        break;
    // The raw file-system analysers, each a BCIVolumeAnalyze on `device` with
    // the scan's callback; IsParserAvailable names them.
    case BCPT_NTFS: AddParser(type, new BCNTFSFormat(device, m_Callback)); break;
    case BCPT_FAT: AddParser(type, new BCFat32Format(device, m_Callback)); break;
    case BCPT_ExFAT: AddParser(type, new BCExfatFormat(device, m_Callback)); break;
    case BCPT_HFSP: AddParser(type, new BCHfspFormat(device, m_Callback)); break;
    default:
        break;
    }
    return true;
}

void BCDeep::CreateCarvingParser(IBDevice* device)
{
    // Carved files live on a child named "Deep": a clone of the device whose
    // clusters are its sectors, so that their extents count sectors.
    IBDevice* child = device->GetChild();
    while (child && child->GetShowName().ICmp(BString(u"Deep")) != 0)
        child = child->GetBrother();
    if (!child) {
        child = device->Clone();
        if (!child)
            return;
        device->SetChild(child);
        child->SetShowName(BString(u"Deep"));
    }
    auto* deep = dynamic_cast<BCDevice*>(child);
    if (!deep)
        return;
    BVolumeBrief brief;
    deep->GetVolumeBrief(brief);
    brief.firstClusterOffset = 0;
    brief.clusterSize = deep->GetSectorSize();
    deep->SetVolumeBrief(brief);
    AddParser(BCPT_Carve, new sy_CAnalyzeFile(deep, deep->GetFileManager(), m_Callback));
}

void BCDeep::ClearParser()
{
    for (uint32_t i = 0; i < m_ParserList.Count(); ++i)
        m_ParserList.GetAt(i)->Release();
    m_ParserList.Clear();
    std::memset(m_ParserTypes, 0, sizeof m_ParserTypes);
}

BCIVolumeAnalyze* BCDeep::VolumeParser(uint32_t i)
{
    // Parsers of the volume types are volume analysers by construction.
    return IsVolumeType(m_ParserTypes[i]) ? static_cast<BCIVolumeAnalyze*>(m_ParserList.GetAt(i)) : nullptr;
}

int BCDeep::NtfsParser()
{
    for (uint32_t i = 0; i < m_ParserList.Count() && i < MostParsers; ++i)
        if (m_ParserTypes[i] == BCPT_NTFS)
            return int(i);
    return -1;
}

bool BCDeep::IsCarvingOnly() const
{
    return m_ParserTypes[0] == BCPT_Carve && m_ParserTypes[1] == 0 && m_ParserList.Count() > 0;
}

bool BCDeep::IsSingleKnownNtfsParser()
{
    return m_ParserTypes[0] == BCPT_NTFS && m_ParserTypes[1] == 0 && m_ParserList.Count() > 0 && m_Device &&
           m_Device->GetFileSystemType() == BFS_NTFS;
}

void BCDeep::StopParsers()
{
    for (uint32_t i = 0; i < m_ParserList.Count(); ++i)
        m_ParserList.GetAt(i)->Clear();
}

void BCDeep::FinishParsers()
{
    for (uint32_t i = 0; i < m_ParserList.Count(); ++i)
        m_ParserList.GetAt(i)->AnalyzeFinish(false);
}

// ------------------------------------------------------------------ scan

void BCDeep::Progress(uint64_t done)
{
    if (!m_Callback)
        return;
    BCProgress record{std::min(done, m_TotalSectors), m_TotalSectors, BCPH_Scanning};
    m_Callback->Callback(m_Device, BCT_Progress, &record);
}

bool BCDeep::IsStop()
{
    return m_Callback && m_Callback->IsStop();
}

bool BCDeep::ReadFailed(uint64_t offset)
{
    ++m_Unreadable;
    m_FirstUnreadable = std::min(m_FirstUnreadable, offset);
    // A read that fails because the device is gone fails for every later
    // buffer too: the scan ends there instead of reporting the rest as read.
    m_DeviceLost = !m_Device->IsDevcieExist();
    return m_DeviceLost;
}

uint64_t BCDeep::CarvingRestart(uint64_t offset)
{
    auto* carving = static_cast<sy_CAnalyzeFile*>(m_ParserList.GetAt(0));
    const uint64_t safe = std::min(carving->SafeRestartOffset(offset), m_FirstUnreadable);
    return safe / BufferBytes * BufferBytes;
}

uint64_t BCDeep::CaptureRestartOffset(uint64_t offset)
{
    m_RestartOffset = IsCarvingOnly() ? CarvingRestart(offset) : 0;
    return m_RestartOffset;
}

bool BCDeep::Scan()
{
    ClearFileHeads();
    m_Unreadable = 0;
    m_FirstUnreadable = ~uint64_t(0);
    m_DeviceLost = false;
    m_Stopped = false;
    m_TablesMissing = false;
    if (!m_Device)
        return false;
    for (uint32_t i = 0; i < m_ParserList.Count() && i < MostParsers; ++i)
        if (m_ParserTypes[i] == BCPT_Carve)
            m_TablesMissing = !IsFeatureTableReadable();
    if (m_TablesMissing && IsCarvingOnly())
        return false;
    // A device that says it is larger than what its file holds (a truncated
    // image, a forged boot sector) is read as far as it goes; the rest counts
    // as one unreadable range instead of a buffer read that fails again and
    // again up to the size it claims.
    m_ScanLimit = std::min(m_DeviceSize, BCRawVolumes::ReadableSize(m_Device));
    if (m_ScanLimit < m_DeviceSize) {
        ++m_Unreadable;
        m_FirstUnreadable = m_ScanLimit;
    }

    if (IsSingleKnownNtfsParser())
        return ScanKnownNtfs();
    int ntfs = NtfsParser();
    if (m_Device->GetFileSystemType() == BFS_NTFS && m_ParserTypes[0] == BCPT_NTFS &&
        m_ParserTypes[1] == BCPT_Carve && m_ParserTypes[2] == 0 && m_ParserList.Count() > 1) {
        bool done = false;
        const bool ok = ScanSparse(0, done);
        if (done)
            return ok && !m_TablesMissing;
        ntfs = 0;
    }
    ScanGeneral(ntfs);
    return !m_DeviceLost && m_Unreadable == 0 && !m_TablesMissing;
}

// Road A: the NTFS parser reads the volume's MFT itself; the buffer it is
// handed holds no device data, so it is zeros. The MFT lists only what the
// volume holds now: after a format over an older volume the old files' records
// lie in what is now free space, so the general road then shows the parser
// every buffer that the volume's files do not fill (and every buffer, when
// the MFT could not be read).
bool BCDeep::ScanKnownNtfs()
{
    Progress(0);
    std::memset(m_AnalyzeBuffer->GetBuffer(0), 0, m_AnalyzeBuffer->GetBufferLen());
    m_AnalyzeBuffer->NoteSectorHeads(0, m_AnalyzeBuffer->GetSecterCount());
    m_AnalyzeBuffer->ClearState();
    m_ParserList.GetAt(0)->Analyze(0, m_AnalyzeBuffer);
    ScanGeneral(0);
    return !m_DeviceLost && m_Unreadable == 0 && !m_TablesMissing;
}

// Road B: an NTFS volume with carving, where only its unallocated ranges are
// carved when they are few and long. `done` is false when the general road
// must run instead.
bool BCDeep::ScanSparse(int ntfs, bool& done)
{
    Progress(0);
    const uint32_t length = m_AnalyzeBuffer->GetBufferLen();
    const uint32_t sectors = m_AnalyzeBuffer->GetSecterCount();
    std::memset(m_AnalyzeBuffer->GetBuffer(0), 0, length);
    m_AnalyzeBuffer->NoteSectorHeads(0, sectors);
    m_AnalyzeBuffer->ClearState();
    BCIVolumeAnalyze* volume = VolumeParser(uint32_t(ntfs));
    if (!volume->Analyze(0, m_AnalyzeBuffer) || !volume->ShouldUseSparseRawScan(m_ScanLimit, length))
        return false;
    done = true;
    BCIAnalyze* carving = m_ParserList.GetAt(1);
    uint64_t cursor = 0, start = 0, end = 0;
    uint32_t counter = 0;
    while (volume->GetNextUnallocatedRange(cursor, m_ScanLimit, start, end)) {
        for (uint64_t pos = start; pos < end; pos += length) {
            if (IsStop()) {
                StopParsers();
                FinishParsers();
                return true;
            }
            const uint32_t n = uint32_t(std::min<uint64_t>(length, end - pos));
            if (++counter == ProgressEvery) {
                Progress(pos / m_SectorSize);
                counter = 0;
            }
            if (!ReadBuffer(pos, n)) {
                if (ReadFailed(pos)) {
                    StopParsers();
                    FinishParsers();
                    return false;
                }
                continue;
            }
            m_AnalyzeBuffer->ClearState();
            // The zero-filled tail is no data of the device's.
            const uint32_t used = uint32_t((uint64_t(n) + m_SectorSize - 1) / m_SectorSize);
            m_AnalyzeBuffer->SetScanedSecter(used, sectors - used, true);
            carving->Analyze(pos, m_AnalyzeBuffer);
        }
    }
    FinishParsers();
    if (IsStop())
        return true;
    Progress(m_TotalSectors);
    return m_Unreadable == 0;
}

void BCDeep::ScanGeneral(int ntfs)
{
    const uint32_t length = m_AnalyzeBuffer->GetBufferLen();
    const uint32_t sectors = m_AnalyzeBuffer->GetSecterCount();
    const bool carvingOnly = IsCarvingOnly();
    BCIVolumeAnalyze* ntfsParser = ntfs >= 0 ? VolumeParser(uint32_t(ntfs)) : nullptr;
    uint64_t c = m_Part * m_SectorSize;
    uint32_t counter = 0;
    while (c < m_ScanLimit) {
        if (IsStop()) {
            m_Stopped = true;
            StopParsers();
            break;
        }
        if (carvingOnly)
            m_RestartOffset = CarvingRestart(c);
        m_Part += sectors;
        if (++counter == ProgressEvery) {
            Progress(m_Part);
            counter = 0;
        }
        if (ntfsParser && ntfsParser->IsRangeFullyAllocated(c, length)) {
            c += length;
            continue;
        }
        if (!ReadBuffer(c, length)) {
            if (ReadFailed(c)) {
                if (carvingOnly)
                    m_RestartOffset = CarvingRestart(c);
                StopParsers();
                break;
            }
            c += length;
            continue;
        }
        m_AnalyzeBuffer->ClearState();
        // The last buffer reaches past the device's end: nothing is found there.
        if (m_ScanLimit - c < length) {
            const uint32_t used = uint32_t((m_ScanLimit - c + m_SectorSize - 1) / m_SectorSize);
            m_AnalyzeBuffer->SetScanedSecter(used, sectors - used, true);
        }
        for (uint32_t i = 0; i < m_ParserList.Count() && !m_AnalyzeBuffer->IsFinish(); ++i) {
            m_ParserList.GetAt(i)->Analyze(c, m_AnalyzeBuffer);
            if (BCIVolumeAnalyze* volume = VolumeParser(i))
                volume->MarkAllocatedSectors(c, m_AnalyzeBuffer);
        }
        c += length;
    }
    FinishParsers();
    // A scan that skipped buffers can start again at the first of them.
    if (carvingOnly && m_FirstUnreadable != ~uint64_t(0))
        m_RestartOffset = std::min(m_RestartOffset, m_FirstUnreadable / BufferBytes * BufferBytes);
    if (m_Stopped || m_DeviceLost)
        Progress(m_RestartOffset / m_SectorSize);
    else
        Progress(m_TotalSectors);
}

bool BCDeep::ReadBuffer(uint64_t offset, uint32_t length)
{
    uint8_t* data = m_AnalyzeBuffer->GetBuffer(0);
    const uint32_t full = m_AnalyzeBuffer->GetBufferLen();
    // Whole sectors per piece, so that every sector's head is noted once.
    const uint32_t piece = std::max<uint32_t>(m_SectorSize, ReadPiece / m_SectorSize * m_SectorSize);
    for (uint32_t at = 0; at < full; at += piece) {
        const uint32_t n = std::min(piece, full - at);
        // Past the device's end, and past a short chunk, the buffer holds
        // zeros, as one bounded read of the whole would leave it.
        if (at >= length || offset + at >= m_ScanLimit)
            std::memset(data + at, 0, n);
        else if (!m_Device->Read(offset + at, data + at, std::min(n, length - at), true))
            return false;
        else if (n > length - at)
            std::memset(data + length, 0, n - (length - at));
        // Noted while the piece is still in the cache.
        m_AnalyzeBuffer->NoteSectorHeads(at / m_SectorSize, n / m_SectorSize);
    }
    return true;
}

void BCDeep::Release()
{
    delete this;
}

bool BCDeep::Save(IBFile* file)
{
    return m_Device ? m_Device->Save(file) : false;
}

// ------------------------------------------------------------------ file numbers and heads

uint64_t BCDeep::GetFileIndex()
{
    return ++m_FileIndex;
}

void BCDeep::FoldLateHeads()
{
    if (m_FileHeadLate.empty())
        return;
    // Only the tail above the smallest late head moves.
    const size_t old = m_FileHeadIndex.size();
    m_FileHeadIndex.insert(m_FileHeadIndex.end(), m_FileHeadLate.begin(), m_FileHeadLate.end());
    auto from = std::upper_bound(m_FileHeadIndex.begin(), m_FileHeadIndex.begin() + ptrdiff_t(old),
                                 *m_FileHeadLate.begin());
    std::inplace_merge(from, m_FileHeadIndex.begin() + ptrdiff_t(old), m_FileHeadIndex.end());
    m_FileHeadLate.clear();
    m_FileHeadIndexDirty = false;
}

void BCDeep::AddFileHead(uint64_t offset)
{
    m_FileHeads.Add(offset);
    if (m_FileHeadIndex.empty() || offset >= m_FileHeadIndex.back()) {
        m_FileHeadIndex.push_back(offset);
        return;
    }
    m_FileHeadLate.insert(offset);
    m_FileHeadIndexDirty = true;
    if (m_FileHeadLate.size() > std::max<size_t>(4096, m_FileHeadIndex.size() / 8))
        FoldLateHeads();
}

bool BCDeep::FindOffset(uint64_t& offset)
{
    auto it = std::upper_bound(m_FileHeadIndex.begin(), m_FileHeadIndex.end(), offset);
    auto late = m_FileHeadLate.upper_bound(offset);
    const bool inIndex = it != m_FileHeadIndex.end(), inLate = late != m_FileHeadLate.end();
    if (!inIndex && !inLate)
        return false;
    offset = !inLate ? *it : !inIndex ? *late : std::min(*it, *late);
    return true;
}

void BCDeep::ClearFileHeads()
{
    m_FileHeads.Clear();
    m_FileHeadIndex.clear();
    m_FileHeadIndex.shrink_to_fit();
    m_FileHeadLate.clear();
    m_FileHeadIndexDirty = false;
}
