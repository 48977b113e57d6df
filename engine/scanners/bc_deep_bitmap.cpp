#include "bc_deep_bitmap.h"

#include "bc_beep.h"

#include "engine/BCSmallFunction.h"

sy_Deep_Bitmap::sy_Deep_Bitmap(IBDevice* device, BFileManager* files, uint64_t folderId)
    : m_Device(device), m_FolderId(folderId), m_FileManager(files),
      m_SectorSize(device && device->GetSectorSize() ? device->GetSectorSize() : 512),
      m_DeviceSize(device ? device->GetSize() : 0)
{
    CDeepFileSize::GetFileTypeSize(BString(u"BMP"), m_Min, m_Max);
}

void sy_Deep_Bitmap::AnalyzeHead(uint64_t offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>&)
{
    auto* analyze = static_cast<BCAnalyzeBuffer*>(buffer);
    const uint8_t* map = analyze->GetScanMap();
    const uint8_t* noted = analyze->GetSectorHeads();
    const uint32_t count = buffer->GetSecterCount();
    // The rule's fourteen bytes lie within each sector's noted head.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = noted + uint64_t(i) * BCAnalyzeBuffer::HeadBytes;
        if (map[i])
            continue;
        const uint16_t kind = uint16_t((d[0] << 8) | d[1]);
        if (kind != 0x424D && kind != 0x4241 && kind != 0x4349 && kind != 0x4350 && kind != 0x4943 && kind != 0x5054)
            continue;
        if (BGetLE16(d + 6) != 0 || BGetLE16(d + 8) != 0)
            continue;
        // The size the header states is what the file gets, so it is what the
        // table bounds; pixel data past that size is no bitmap.
        const uint32_t size = BGetLE32(d + 2), pixels = BGetLE32(d + 10);
        if (size == 0 || size < m_Min || size > m_Max || pixels >= size)
            continue;
        const uint64_t start = offset + uint64_t(i) * m_SectorSize;
        if (start >= m_DeviceSize)
            continue;
        buffer->SetScanedSecter(i, 1, true);
        const uint64_t left = m_DeviceSize - start;
        BCAddCarvedFile(m_FileManager, m_SectorSize, m_FolderId, BString(u"bmp"), start, size < left ? size : left);
        BCDeep::AddFileHead(start);
    }
}
