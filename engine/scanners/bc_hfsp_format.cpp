/*
 * Finds HFS+ volumes and B-tree nodes in a deep scan's raw sectors. Analyze offers each unscanned
 * sector to CreateChildDevice, which makes a child volume from a volume header, and sends any
 * sector ending in the record-0 offset to AnalyzeNodeEndingAt. That method sizes the node, gathers
 * its bytes, offers its records to BCHFSP::AnalyzeNode and marks its sectors scanned.
 * m_LastNodeSize carries a node size from one node to the next.
 */
#include "bc_hfsp_format.h"

#include "bc_bootsector.h"
#include "bc_hfsp.h"

#include "engine/BCDevice.h"
#include "engine/BFileInfor.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t StopPollSectors = 1024;
// The largest node GetNodeSize reports.
constexpr uint32_t MostNodeBytes = 16384;
} // namespace

BCHfspFormat::BCHfspFormat(IBDevice* device, BICallback* callback) : m_Volumes(device, callback), m_Device(device)
{
    m_SectorSize = BCBootSectorSize(device);
    // With a zero sector size the analyser does nothing: Analyze returns at once for every buffer.
    if (!m_SectorSize)
        return;
    m_DeviceSize = device->GetSize();
    // When the device is itself an HFS+ volume, CreateChildDevice refuses every header.
    m_KnownVolume = CreateSelfDevice();
}

void BCHfspFormat::Release()
{
    delete this;
}

bool BCHfspFormat::CreateSelfDevice()
{
    return m_Volumes.CreateSelfDevice(BFS_HFSP, RootId);
}

bool BCHfspFormat::CreateChildDevice(uint64_t offset, const uint8_t* sector, uint32_t size)
{
    BVolumeBrief brief;
    if (m_KnownVolume || !sector || size < 512 || !BCHFSP::StrictAnalyzeDbr(m_Device, offset, sector, int(size), brief))
        return false;
    // The alternate header near the volume's end finds the same volume.
    if (m_Volumes.FindBase(brief.base))
        return false;
    return m_Volumes.AddVolume(brief, RootId, 0) != nullptr;
}

void BCHfspFormat::AnalyzeNodeEndingAt(uint64_t offset, BCIAnalyzeBuffer* buffer, uint32_t index)
{
    const uint64_t at = offset + uint64_t(index) * m_SectorSize;
    uint32_t nodeSize = 0;
    // The size is taken from the next sector, where a following node would begin, so the size of
    // that neighbouring node stands in for this one's.
    if (!BCHFSP::GetNodeSize(m_Device, at + m_SectorSize, nodeSize)) {
        // The node after it could not tell: the size the last one had, once.
        nodeSize = m_LastNodeSize;
        // The reset means two failures in a row give 0, which the range check below rejects.
        m_LastNodeSize = 0;
    } else {
        m_LastNodeSize = nodeSize;
    }
    if (nodeSize < m_SectorSize || nodeSize > MostNodeBytes || nodeSize % m_SectorSize)
        return;
    const uint32_t sectors = nodeSize / m_SectorSize;
    const uint64_t end = at + m_SectorSize;
    if (end < nodeSize)
        return;
    // The node's bytes: from the buffer when it lies inside, else from the device.
    m_Node.resize(nodeSize);
    // With 512-byte sectors and 4096-byte nodes (8 sectors), index 10 copies buffer sectors 3 to
    // 10, while index 5 reads the 4096 bytes ending there from the device.
    if (index + 1 >= sectors)
        std::memcpy(m_Node.data(), buffer->GetBuffer(index + 1 - sectors), nodeSize);
    else if (!BCReadBytes(m_Device, end - nodeSize, nodeSize, true, m_Node))
        return;
    auto* descriptor = reinterpret_cast<BCBTNodeDescriptor*>(m_Node.data());
    BCHFSP::ChangeBTNodeDescriptor(descriptor);
    // The cap bounds the loop when the stored record count is corrupt.
    const uint32_t records = std::min<uint32_t>(descriptor->numRecords, nodeSize / 2);
    for (uint32_t r = 0; r < records; ++r) {
        BFileInfor* file = nullptr;
        uint32_t blockSize = 0;
        if (!BCHFSP::AnalyzeNode(m_Node.data(), nodeSize, r, &blockSize, &file, nullptr))
            continue;
        if (blockSize)
            m_BlockSize = blockSize;
        if (file)
            m_Volumes.Park(file, end - nodeSize);
    }
    const uint32_t first = index + 1 >= sectors ? index + 1 - sectors : 0;
    // Only the node's sectors inside this buffer are marked: for index 5 above these are sectors 0
    // to 5, and for index 10 sectors 3 to 10.
    buffer->SetScanedSecter(first, index + 1 - first, true);
}

bool BCHfspFormat::Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer)
{
    if (!m_SectorSize || !buffer || buffer->GetSecterSize() != m_SectorSize)
        return true;
    const uint32_t count = buffer->GetSecterCount();
    for (uint32_t i = 0; i < count; ++i) {
        // The stop flag is checked every 1024 sectors; a stop clears the volumes found and ends
        // the pass.
        if (i % StopPollSectors == 0 && m_Volumes.IsStop()) {
            Clear();
            return true;
        }
        if (buffer->IsScanedSecter(i))
            continue;
        const uint8_t* sector = buffer->GetBuffer(i);
        CreateChildDevice(offset + uint64_t(i) * m_SectorSize, sector, m_SectorSize);
        if (BCHFSP::IsValidNodeTail(sector, m_SectorSize))
            AnalyzeNodeEndingAt(offset, buffer, i);
    }
    return true;
}

bool BCHfspFormat::AnalyzeFinish(bool)
{
    const bool stopped = m_Volumes.IsStop();
    // Parked items are freed whether or not they were filed.
    if (!stopped)
        m_Volumes.FilePendingByOffset();
    m_Volumes.FreePending();
    m_Volumes.Finish(stopped);
    return true;
}

void BCHfspFormat::Clear()
{
    m_Volumes.Clear();
}
