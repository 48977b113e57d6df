#include "bc_analyze_buffer.h"

#include <cstring>

BCAnalyzeBuffer::BCAnalyzeBuffer(uint32_t sectorSize, uint32_t sectorCount)
    : m_SectorSize(sectorSize), m_SectorCount(sectorCount),
      m_Data(new uint8_t[uint64_t(sectorSize) * sectorCount]), m_ScanMap(new uint8_t[sectorCount]())
{
}

BCAnalyzeBuffer::~BCAnalyzeBuffer()
{
    delete[] m_Data;
    delete[] m_ScanMap;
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
    return sector >= m_SectorCount || m_ScanMap[sector] != 0;
}

void BCAnalyzeBuffer::SetScanedSecter(uint32_t start, uint32_t count, bool claim)
{
    if (start >= m_SectorCount)
        return;
    if (count > m_SectorCount - start)
        count = m_SectorCount - start;
    if (count == 0)
        return;
    std::memset(m_ScanMap + start, claim ? 1 : 0, count);
    if (claim)
        m_Scaned += count;
    else
        m_Scaned -= count;
}

bool BCAnalyzeBuffer::ClearState()
{
    std::memset(m_ScanMap, 0, m_SectorCount);
    m_Scaned = 0;
    return true;
}

bool BCAnalyzeBuffer::IsFinish()
{
    return m_Scaned == m_SectorCount;
}
