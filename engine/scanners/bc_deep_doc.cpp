/*
 * Carves OLE2 compound files in 1 KiB steps through each buffer. A step is a head when its first
 * eight bytes equal g_Doc_Feature1 and the subclass's IsBlock accepts the eight bytes at 512
 * within it. The Word and spreadsheet subclasses differ only in that test, the head's kind and
 * name, and how heads are claimed and flushed. AddFile files each pending head with a size bounded
 * by m_Max.
 */
#include "bc_deep_doc.h"

#include <cstring>

const uint8_t g_Doc_Feature1[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const uint8_t g_Doc_Feature2[8] = {0xEC, 0xA5, 0xC1, 0x00, 0x5B, 0x80, 0x09, 0x04};

namespace {

constexpr uint32_t Step = 1024;
constexpr uint32_t BlockAt = 512;
constexpr uint32_t ClaimedByStep = 4;

} // namespace

BCDeepOle::BCDeepOle(IBDevice* device, BFileManager* files, uint64_t folderId, const char16_t* sizeName)
    : BCPendingCarver(device, files), m_FolderId(folderId)
{
    CDeepFileSize::GetFileTypeSize(BString(sizeName), m_Min, m_Max);
}

void BCDeepOle::AnalyzeHead(uint64_t offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads)
{
    LookAt(offset, buffer);
    auto* analyze = static_cast<BCAnalyzeBuffer*>(buffer);
    const uint8_t* map = analyze->GetScanMap();
    const uint8_t* noted = analyze->GetSectorHeads();
    const uint8_t* data = buffer->GetBuffer(0);
    const uint32_t length = buffer->GetBufferLen();
    const uint32_t steps = length / Step;
    auto file = [&](uint64_t at, uint32_t sector, uint32_t claim, bool flushCheck) {
        BCommonFileHead head;
        MakeHead(head);
        head.folderId = m_FolderId;
        head.max = m_Max;
        head.min = m_Min;
        head.start = at;
        FileHead(buffer, sector, claim, head, heads, flushCheck);
    };
    for (uint32_t j = 0; j < steps; ++j) {
        const uint64_t at = uint64_t(j) * Step;
        // Example: with 512-byte sectors, step 3 starts at 3072 in sector 6, on a sector boundary,
        // so its first bytes come from the noted head. With 4096-byte sectors, step 1 at 1024 lies
        // inside sector 0 and is read from the buffer.
        const uint32_t sector = uint32_t(at / m_SectorSize);
        // A step that starts a sector is tested on the sector's noted head first.
        const uint8_t* first = at % m_SectorSize ? data + at : noted + uint64_t(sector) * BCAnalyzeBuffer::HeadBytes;
        if (map[sector] || first[0] != g_Doc_Feature1[0] || first[1] != g_Doc_Feature1[1])
            continue;
        const uint8_t* d = data + at;
        // A whole step ends within the buffer, so the block at 512 is read from the buffer as
        // well.
        if (std::memcmp(d, g_Doc_Feature1, 8) != 0 || !IsBlock(d + BlockAt))
            continue;
        file(offset + uint64_t(j) * Step, sector, ClaimedByStep, FlushInWalk());
    }
    // A last, partial step (sector sizes that do not divide 1 KiB): its block
    // lies past the buffer and is read from the device. A sector that an
    // earlier parser claimed is no head here either.
    if (length % Step == 0)
        return;
    // Example: three 1536-byte sectors give 4608 bytes, four whole steps and a last step at 4096
    // in sector 2, whose 1 KiB is read from the device.
    const uint64_t at = uint64_t(steps) * Step;
    const uint32_t sector = uint32_t(at / m_SectorSize);
    uint8_t step[Step];
    if (buffer->IsScanedSecter(sector) || !m_Device->Read(offset + at, step, Step, true) ||
        std::memcmp(step, g_Doc_Feature1, 8) != 0 || !IsBlock(step + BlockAt))
        return;
    file(offset + at, sector, TailClaim(), !FlushInWalk());
}

void BCDeepOle::AddFile(const BCommonFileHead& head, uint64_t end, bool exact)
{
    const uint64_t size = BoundedSize(head.start, end, m_Max);
    BCAddCarvedFile(m_FileManager, m_SectorSize, m_FolderId, BString(FileExtension()), head.start, size);
}

sy_Deep_Doc::sy_Deep_Doc(IBDevice* device, BFileManager* files, uint64_t folderId)
    : BCDeepOle(device, files, folderId, u"DOC")
{
}

bool sy_Deep_Doc::IsBlock(const uint8_t* block)
{
    return std::memcmp(block, g_Doc_Feature2, 8) == 0;
}

void sy_Deep_Doc::MakeHead(BCommonFileHead& head)
{
    head.kind = 3;
    head.extension = BString(u"DOC");
}
