/*
 * Carves JFIF images. Each unclaimed sector whose noted head holds the start-of-image bytes, with
 * JFIF at offset 6, becomes a pending head that claims one sector. When the head is filed, AddFile
 * clips its end to the device and, unless the end is exact, lets FindTail move it back before the
 * size is bounded by m_Max.
 */
#include "bc_deep_jpg.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t TailSectors = 16;
// A sector that ends in more zero bytes than this ends the data before it.
constexpr uint32_t ZeroRun = 10;

} // namespace

sy_Deep_JPG::sy_Deep_JPG(IBDevice* device, BFileManager* files, uint64_t folderId)
    : BCPendingCarver(device, files), m_FolderId(folderId)
{
    CDeepFileSize::GetFileTypeSize(BString(u"JPG"), m_Min, m_Max);
}

void sy_Deep_JPG::AnalyzeHead(uint64_t offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads)
{
    LookAt(offset, buffer);
    auto* analyze = static_cast<BCAnalyzeBuffer*>(buffer);
    const uint8_t* map = analyze->GetScanMap();
    const uint8_t* noted = analyze->GetSectorHeads();
    const uint32_t count = buffer->GetSecterCount();
    static const uint8_t soi[4] = {0xFF, 0xD8, 0xFF, 0xE0};
    // The rule's ten bytes lie within each sector's noted head.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = noted + uint64_t(i) * BCAnalyzeBuffer::HeadBytes;
        if (map[i] || d[0] != 0xFF || std::memcmp(d, soi, 4) != 0 || std::memcmp(d + 6, "JFIF", 4) != 0)
            continue;
        BCommonFileHead head;
        head.kind = 2;
        head.extension = BString(u"JPG");
        head.folderId = m_FolderId;
        head.max = m_Max;
        head.min = m_Min;
        head.start = offset + uint64_t(i) * m_SectorSize;
        FileHead(buffer, i, 1, head, heads, true);
    }
}

void sy_Deep_JPG::AddFile(const BCommonFileHead& head, uint64_t end, bool exact)
{
    if (end > m_DeviceSize)
        end = m_DeviceSize;
    if (!exact)
        FindTail(head.start, end);
    const uint64_t size = BoundedSize(head.start, end, m_Max);
    BCAddCarvedFile(m_FileManager, m_SectorSize, m_FolderId, BString(u"jpg"), head.start, size);
}

bool sy_Deep_JPG::FindTail(uint64_t start, uint64_t& end)
{
    const uint32_t window = TailSectors * m_SectorSize;
    // The window is the 16 sectors before `end`, and a shorter span leaves `end` unchanged.
    // Example: with 512-byte sectors, 8192 bytes are read starting at end - 8192.
    if (end < start || end - start < window)
        return false;
    std::vector<uint8_t> bytes(window);
    const uint64_t from = end - window;
    if (!m_Device->Read(from, bytes.data(), window, true))
        return false;
    // Sectors are checked from the window's start. In the first one whose trailing zero run
    // exceeds ZeroRun, `end` moves to that run's first byte. Example: a run of 100 zeros ending
    // sector 2 of a 512-byte window sets `end` to from + 1024 + 412.
    for (uint32_t k = 0; k < TailSectors; ++k) {
        const uint8_t* sector = bytes.data() + uint64_t(k) * m_SectorSize;
        uint32_t run = 0;
        while (run < m_SectorSize && sector[m_SectorSize - 1 - run] == 0)
            ++run;
        if (run > ZeroRun) {
            end = from + uint64_t(k) * m_SectorSize + m_SectorSize - run;
            return true;
        }
    }
    // Otherwise `end` goes just past the first FF D9 byte pair found in the window.
    for (uint32_t i = 0; i + 1 < window; ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9) {
            end = from + i + 2;
            return true;
        }
    }
    return false;
}

bool sy_Deep_JPG::IsJpgSectionType(uint8_t marker)
{
    switch (marker) {
    case 0xC0: case 0xC1: case 0xC4: case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDD: case 0xE0: case 0xFE:
        return true;
    default:
        return false;
    }
}

bool sy_Deep_JPG::IsZero(const uint8_t* bytes, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        if (bytes[i])
            return false;
    return true;
}
