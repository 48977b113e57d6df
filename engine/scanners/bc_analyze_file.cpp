/*
 * Drives the carvers of the deep scan: it makes a result folder for each chosen type, hands every
 * buffer to each carver in turn and passes every file head found to all carvers. A pending carver
 * claims each head's sectors, then either adds the file at once with a size read from its header
 * or keeps it pending. A pending file is closed when a later head lies far enough on, or at the
 * finish. Pending carvers share one covered-end offset, so that sectors inside a sized file are
 * claimed in later buffers too. SafeRestartOffset returns the lowest pending start, so a resumed
 * scan reads those heads again.
 */
#include "bc_analyze_file.h"

#include "bc_beep.h"
#include "bc_deep_bitmap.h"
#include "bc_deep_common.h"
#include "bc_deep_doc.h"
#include "bc_deep_jpg.h"
#include "bc_deep_xls.h"

#include "engine/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "engine/BFileInfor.h"

#include <algorithm>

void BCAddCarvedFile(BFileManager* files, uint32_t sectorSize, uint64_t folderId, const BString& extension,
                     uint64_t start, uint64_t size)
{
    if (!files || sectorSize == 0)
        return;
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->id = BCDeep::GetFileIndex();
    r->parentId = folderId;
    // The name is the file's index, then a dot and the extension.
    r->name.sprintf("%lld.", static_cast<long long>(r->id));
    r->name += extension;
    r->attributes = BFA_File;
    r->size = size;
    r->runList = BCRunList::MakeRunList(BRLT_Extent, 16);
    // Sectors serve as clusters here. Trace: start 1048576, size 1000 and sector size 512 give one
    // extent of start 2048 and count 2.
    r->runList->SetExtent(start / sectorSize, (size + sectorSize - 1) / sectorSize);
    files->AddFile(r, BCAFM_Add);
}

bool BCFindResumedFolder(BFileManager* files, const BString& name, uint64_t& id)
{
    return files && files->ClaimResumedFolder(name, id);
}

// ------------------------------------------------------------------ pending heads

BCPendingCarver::BCPendingCarver(IBDevice* device, BFileManager* files)
    : m_Device(device), m_FileManager(files), m_SectorSize(device ? device->GetSectorSize() : 512),
      m_DeviceSize(device ? device->GetSize() : 0), m_Source(device, m_DeviceSize)
{
    // A device that reports a sector size of 0 also gets 512, which keeps the divisions below
    // defined.
    if (m_SectorSize == 0)
        m_SectorSize = 512;
}

void BCPendingCarver::LookAt(uint64_t offset, BCIAnalyzeBuffer* buffer)
{
    // Points the size reader at the bytes in memory, so stated sizes can be read from headers in
    // this buffer.
    m_Source.SetBuffer(offset, buffer->GetBuffer(0), buffer->GetBufferLen());
}

uint64_t BCPendingCarver::BoundedSize(uint64_t start, uint64_t end, uint64_t max) const
{
    if (end <= start || start >= m_DeviceSize)
        return 0;
    // Trace: start 100, end 500, max 300 and a device of 350 bytes give min(400, 300, 250) = 250.
    return std::min({end - start, max, m_DeviceSize - start});
}

void BCPendingCarver::FileHead(BCIAnalyzeBuffer* buffer, uint32_t sector, uint32_t claim,
                               const BCommonFileHead& head, BList<BCommonFileHead>& heads, bool flushCheck)
{
    buffer->SetScanedSecter(sector, claim, true);
    BCDeep::AddFileHead(head.start);
    uint64_t stated = 0;
    // The size read is bounded by both the head's max and the end of the device.
    if (BCFileSizeRule::HasRule(head.extension) && head.start < m_DeviceSize)
        stated = BCFileSizeRule::StatedSize(head.extension, m_Source, head.start,
                                            std::min(head.max, m_DeviceSize - head.start));
    if (stated) {
        AddFile(head, head.start + stated, true);
        if (m_CoveredEnd) {
            // The rest of the file in this buffer is no place for heads either.
            const uint64_t end = head.start + stated;
            *m_CoveredEnd = std::max(*m_CoveredEnd, end);
            // Trace: a stated size of 5000 with 512-byte sectors is 10 sectors; with claim 1 at
            // sector 4 of 64, sectors 5 to 13 are claimed as well.
            const uint64_t sectors = (stated + m_SectorSize - 1) / m_SectorSize;
            const uint32_t count = buffer->GetSecterCount();
            if (sectors > claim && sector + claim < count)
                buffer->SetScanedSecter(sector + claim,
                                        uint32_t(std::min<uint64_t>(sectors - claim, count - sector - claim)), true);
        }
    } else {
        m_Pending.Add(head);
        // Past MostPending, a flush closes the pending files whose end is already known.
        if (flushCheck && m_Pending.Count() > MostPending)
            AnalyzeFinish(true);
    }
    // Every head is listed, whether sized or pending, so that all carvers can end their pending
    // files at it.
    heads.Add(head);
}

uint64_t BCPendingCarver::SafeRestartOffset(uint64_t offset)
{
    for (uint32_t i = 0; i < m_Pending.Count(); ++i)
        offset = std::min(offset, m_Pending.GetAt(i).start);
    return offset;
}

void BCPendingCarver::FoundFileHead(BList<BCommonFileHead>& heads)
{
    for (uint32_t h = 0; h < heads.Count(); ++h) {
        const uint64_t next = heads.GetAt(h).start;
        for (uint32_t i = 0; i < m_Pending.Count();) {
            const BCommonFileHead& p = m_Pending.GetAt(i);
            // A pending file ends at a later head only if the gap exceeds its min. Trace: start 0
            // and min 1024 close at a head at 4096 but not at one at 512.
            if (p.start < next && next - p.start > p.min) {
                AddFile(p, next, false);
                // The index is not advanced after a removal, since the next entry has moved into
                // slot i.
                m_Pending.RemoveAt(i);
            } else {
                ++i;
            }
        }
    }
}

bool BCPendingCarver::KnownEnd(const BCommonFileHead& head, uint64_t& end)
{
    uint64_t next = head.start;
    if (!BCDeep::FindOffset(next))
        return false;
    // Trace: start 0, max 1 MiB and a next offset at 3 MiB give an end of 1 MiB, since the gap
    // exceeds twice max.
    end = next - head.start > 2 * head.max ? head.start + head.max : next;
    return true;
}

void BCPendingCarver::AnalyzeFinish(bool flush)
{
    uint32_t closed = 0;
    for (; closed < m_Pending.Count(); ++closed) {
        const BCommonFileHead& p = m_Pending.GetAt(closed);
        uint64_t end = 0;
        if (!KnownEnd(p, end)) {
            // With flush, the first file without a known end stops the loop, and it and all later
            // ones stay pending. Without flush, each such file gets half of its max.
            if (flush)
                break;
            end = p.start + p.max / 2;
        }
        AddFile(p, end, false);
    }
    if (closed == m_Pending.Count()) {
        m_Pending.Clear();
        return;
    }
    // The files closed were the first ones in the list, so they are removed from the front.
    while (closed-- > 0)
        m_Pending.RemoveAt(0);
}

// ------------------------------------------------------------------ the parser

sy_CAnalyzeFile::sy_CAnalyzeFile(IBDevice* device, BFileManager* files, BICallback* callback)
    : m_Device(device), m_Callback(callback), m_DeviceSize(device ? device->GetSize() : 0),
      m_SectorSize(device ? device->GetSectorSize() : 512), m_FileManager(files)
{
    InitParser(&GetExNameList());
}

sy_CAnalyzeFile::~sy_CAnalyzeFile()
{
    ClearParser();
}

void sy_CAnalyzeFile::InitParser(BList<BString>* types)
{
    if (!types || !m_FileManager)
        return;
    // A resumed merge reuses the saved root; otherwise a fresh index becomes the root.
    m_RootId = m_FileManager->IsResumeMerge() ? m_FileManager->GetRootID() : BCDeep::GetFileIndex();
    m_FileManager->SetRootID(m_RootId);
    m_FileManager->SetCallback(m_Callback);
    for (uint32_t i = 0; i < types->Count(); ++i)
        if (CDeepFileSize::IsNeedScan(types->GetAt(i)))
            AddAnalyze(types->GetAt(i));
    // COMMON is always added, and added last, after the chosen types.
    BString common(u"COMMON");
    AddAnalyze(common);
}

void sy_CAnalyzeFile::AddAnalyze(BString& name)
{
    uint64_t id = BCDeep::GetFileIndex();
    // On a resumed merge, a folder of the same name, if found, supplies its id, and no new folder
    // is made.
    const bool existing = m_FileManager->IsResumeMerge() && BCFindResumedFolder(m_FileManager, name, id);
    IAnalyzeFile* carver = nullptr;
    // Names are matched without regard to case. A name matching none of these adds no carver and
    // no folder.
    if (name.ICmp(BString(u"JPG")) == 0)
        carver = new sy_Deep_JPG(m_Device, m_FileManager, id);
    else if (name.ICmp(BString(u"BMP")) == 0)
        carver = new sy_Deep_Bitmap(m_Device, m_FileManager, id);
    else if (name.ICmp(BString(u"DOC")) == 0)
        carver = new sy_Deep_Doc(m_Device, m_FileManager, id);
    else if (name.ICmp(BString(u"XLS")) == 0)
        carver = new BCDeepXls(m_Device, m_FileManager, id);
    else if (name.ICmp(BString(u"COMMON")) == 0)
        carver = new BDeepCommon(m_Device, m_FileManager);
    if (!carver)
        return;
    if (auto* pending = dynamic_cast<BCPendingCarver*>(carver))
        pending->SetCoverage(&m_CoveredEnd);
    if (!existing) {
        BFileInfor* folder = BFileInfor::MakeFileInfor();
        folder->attributes = BFA_Directory;
        folder->id = id;
        folder->parentId = m_RootId;
        folder->name = name;
        m_FileManager->AddFile(folder, BCAFM_Add);
    }
    m_Carvers.Add(carver);
}

bool sy_CAnalyzeFile::Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer)
{
    BList<BCommonFileHead> heads;
    // Claims the buffer's leading sectors that a file sized in an earlier buffer still covers.
    // Trace: a covered end of offset+1500 with 512-byte sectors claims 3 sectors.
    if (m_CoveredEnd > offset && m_SectorSize) {
        const uint64_t sectors = (m_CoveredEnd - offset + m_SectorSize - 1) / m_SectorSize;
        buffer->SetScanedSecter(0, uint32_t(std::min<uint64_t>(sectors, buffer->GetSecterCount())), true);
    }
    for (uint32_t i = 0; i < m_Carvers.Count(); ++i) {
        if (buffer->IsFinish())
            break;
        if (m_Callback && m_Callback->IsStop()) {
            // A stop drops all pending files without results, yet still reports success.
            Clear();
            return true;
        }
        m_Carvers.GetAt(i)->AnalyzeHead(offset, buffer, heads);
    }
    if (heads.Count())
        for (uint32_t i = 0; i < m_Carvers.Count(); ++i)
            m_Carvers.GetAt(i)->FoundFileHead(heads);
    return true;
}

bool sy_CAnalyzeFile::AnalyzeFinish(bool flush)
{
    for (uint32_t i = 0; i < m_Carvers.Count(); ++i)
        m_Carvers.GetAt(i)->AnalyzeFinish(flush);
    return true;
}

void sy_CAnalyzeFile::Clear()
{
    for (uint32_t i = 0; i < m_Carvers.Count(); ++i)
        m_Carvers.GetAt(i)->Clear();
}

uint64_t sy_CAnalyzeFile::SafeRestartOffset(uint64_t offset)
{
    // Each carver lowers the offset to its own earliest pending start, so the result is the
    // minimum over all carvers.
    for (uint32_t i = 0; i < m_Carvers.Count(); ++i)
        offset = m_Carvers.GetAt(i)->SafeRestartOffset(offset);
    return offset;
}

void sy_CAnalyzeFile::ClearParser()
{
    // Each carver frees itself through Release before the list is emptied.
    for (uint32_t i = 0; i < m_Carvers.Count(); ++i)
        m_Carvers.GetAt(i)->Release();
    m_Carvers.Clear();
}

void sy_CAnalyzeFile::Release()
{
    delete this;
}

void sy_CAnalyzeFile::GetScanExName(BList<BString>& list)
{
    // COMMON is not listed, since InitParser always adds it.
    for (const char16_t* name : {u"JPG", u"BMP", u"DOC", u"XLS"})
        list.Add(BString(name));
}
