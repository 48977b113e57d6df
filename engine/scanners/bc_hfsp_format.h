#pragma once

// The deep scan's raw HFS+ analyser: volume headers found in raw sectors
// become child volumes (root id 2, the HFS+ root folder), and B-tree nodes
// found in raw sectors are claimed so that no carver cuts a file out of
// them. The node decoder lists no catalog record, so the volumes found hold
// no files.

#include "bc_analyze_buffer.h"
#include "bc_raw_volumes.h"

#include "engine/BCInterface.h"
#include "engine/BCTypes.h"

#include <cstdint>
#include <vector>

class BCHfspFormat final : public BCIVolumeAnalyze {
public:
    // The HFS+ root folder's catalog id.
    static constexpr uint64_t RootId = 2;

    BCHfspFormat(IBDevice* device, BICallback* callback);

    bool Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flush) override;
    void Release() override;
    void Clear() override;

    bool CreateSelfDevice();
    // A volume header (or its alternate copy); true when a volume was made.
    bool CreateChildDevice(uint64_t offset, const uint8_t* sector, uint32_t size);

    BCRawVolumes& Volumes() { return m_Volumes; }
    bool IsKnownVolume() const { return m_KnownVolume; }

private:
    ~BCHfspFormat() = default;

    // Sector `index` ends a B-tree node: offers its records to the node
    // decoder and claims the node's sectors in the buffer.
    void AnalyzeNodeEndingAt(uint64_t offset, BCIAnalyzeBuffer* buffer, uint32_t index);

    BCRawVolumes m_Volumes;
    IBDevice* m_Device;
    uint64_t m_DeviceSize = 0;
    uint32_t m_SectorSize = 0;
    std::vector<uint8_t> m_Node;
    uint32_t m_LastNodeSize = 0;
    uint32_t m_BlockSize = 0;
    bool m_KnownVolume = false;
};
