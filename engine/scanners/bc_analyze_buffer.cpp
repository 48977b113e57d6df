/*
 * Holds the deep scan's sector data, one claim byte per sector and a packed copy of each sector's
 * first 16 bytes. Each array is allocated first as a large buffer, and a matching flag records
 * whether new[] had to be used, so the destructor frees each array the same way. Claims change
 * through SetScanedSecter and reset through ClearState. ClearState also ensures the head array
 * matches the data before claims are dropped.
 */
#include "bc_analyze_buffer.h"

#include "platform/LargeBuffer.h"

#include <algorithm>
#include <cstring>

// The initialisers rely on the declaration order: each m_Large* flag is set just after its own
// pointer.
BCAnalyzeBuffer::BCAnalyzeBuffer(uint32_t sectorSize, uint32_t sectorCount)
    : m_SectorSize(sectorSize), m_SectorCount(sectorCount),
      m_Data(static_cast<uint8_t*>(platform::AllocateLargeBuffer(uint64_t(sectorSize) * sectorCount))),
      m_LargeData(m_Data != nullptr),
      // Fresh anonymous pages read as zeros, and in large pages the side
      // arrays cost a handful of page faults instead of one per 4 KiB.
      m_ScanMap(static_cast<uint8_t*>(platform::AllocateLargeBuffer(sectorCount))), m_LargeMap(m_ScanMap != nullptr),
      m_Heads(static_cast<uint8_t*>(platform::AllocateLargeBuffer(uint64_t(sectorCount) * HeadBytes))),
      m_LargeHeads(m_Heads != nullptr)
{
    if (!m_Data)
        m_Data = new uint8_t[uint64_t(sectorSize) * sectorCount];
    if (!m_ScanMap)
        m_ScanMap = new uint8_t[sectorCount]();
    if (!m_Heads)
        m_Heads = new uint8_t[uint64_t(sectorCount) * HeadBytes]();
}

BCAnalyzeBuffer::~BCAnalyzeBuffer()
{
    if (m_LargeData)
        platform::FreeLargeBuffer(m_Data, uint64_t(m_SectorSize) * m_SectorCount);
    else
        delete[] m_Data;
    if (m_LargeMap)
        platform::FreeLargeBuffer(m_ScanMap, m_SectorCount);
    else
        delete[] m_ScanMap;
    if (m_LargeHeads)
        platform::FreeLargeBuffer(m_Heads, uint64_t(m_SectorCount) * HeadBytes);
    else
        delete[] m_Heads;
}

void BCAnalyzeBuffer::NoteSectorHeads(uint32_t first, uint32_t count)
{
    if (first >= m_SectorCount)
        return;
    // Trace: 100 sectors, first 90, count 20 gives count 10.
    count = std::min(count, m_SectorCount - first);
    // With sectors under 16 bytes, only the sector size is copied, and the rest of each head slot
    // keeps what it held.
    const uint32_t n = std::min(HeadBytes, m_SectorSize);
    const uint8_t* from = m_Data + uint64_t(first) * m_SectorSize;
    uint8_t* to = m_Heads + uint64_t(first) * HeadBytes;
    // A copy of a constant size is a pair of moves; of a variable one, a call.
    if (n == HeadBytes) {
        for (uint32_t i = 0; i < count; ++i, from += m_SectorSize, to += HeadBytes)
            std::memcpy(to, from, HeadBytes);
    } else {
        for (uint32_t i = 0; i < count; ++i, from += m_SectorSize, to += HeadBytes)
            std::memcpy(to, from, n);
    }
    m_Noted += count;
}

uint8_t* BCAnalyzeBuffer::GetBuffer(uint32_t sector)
{
    return sector < m_SectorCount ? m_Data + uint64_t(sector) * m_SectorSize : nullptr;
}

uint32_t BCAnalyzeBuffer::GetBufferLen()
{
    return m_SectorCount * m_SectorSize;
}

uint32_t BCAnalyzeBuffer::GetSecterSize()
{
    return m_SectorSize;
}

uint32_t BCAnalyzeBuffer::GetSecterCount()
{
    return m_SectorCount;
}

uint32_t BCAnalyzeBuffer::GetScanedSecterCount()
{
    return m_Scaned;
}

bool BCAnalyzeBuffer::IsScanedSecter(uint32_t sector)
{
    // Sectors past the end count as claimed, so scans over the map stop there.
    return sector >= m_SectorCount || m_ScanMap[sector] != 0;
}

void BCAnalyzeBuffer::SetScanedSecter(uint32_t start, uint32_t count, bool claim)
{
    if (start >= m_SectorCount)
        return;
    // Trace: 100 sectors, start 98, count 5 gives count 2.
    if (count > m_SectorCount - start)
        count = m_SectorCount - start;
    if (count == 0)
        return;
    std::memset(m_ScanMap + start, claim ? 1 : 0, count);
    // The counter moves by the run length whatever the bytes held before.
    if (claim)
        m_Scaned += count;
    else
        m_Scaned -= count;
}

// Always returns true. The noted counter restarts at 0 so the next fill is counted afresh.
bool BCAnalyzeBuffer::ClearState()
{
    if (m_Noted < m_SectorCount)
        NoteSectorHeads(0, m_SectorCount);
    m_Noted = 0;
    std::memset(m_ScanMap, 0, m_SectorCount);
    m_Scaned = 0;
    return true;
}

bool BCAnalyzeBuffer::IsFinish()
{
    // The deep scan stops offering a buffer to further carvers once this is true.
    return m_Scaned == m_SectorCount;
}
