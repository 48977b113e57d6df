#pragma once

// The deep scan's raw exFAT analyser: boot sectors found in raw sectors
// become child volumes, and directory entry sets found inside a volume
// already found are decoded into found-file records at once. On a volume
// device a lost volume whose boot sectors are gone is rebuilt from the
// positions of its up-case table and root directory.

#include "bc_analyze_buffer.h"
#include "bc_raw_volumes.h"

#include "engine/BCInterface.h"
#include "engine/BCTypes.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// The first 256 entries of the up-case table that exFAT recommends and its
// formatters write: identity, with the lower-case Latin and Latin-1 letters
// mapped to upper case.
extern const uint8_t g_ExFat512[512];

class BCExfatFormat final : public BCIVolumeAnalyze {
public:
    // Clusters of one folder followed through the FAT, and of all folders.
    static constexpr uint32_t MostFolderClusters = 4096;
    static constexpr size_t MostChainedClusters = 1u << 22;
    // How far past an up-case table its root directory is sought.
    static constexpr uint32_t RootWindowBytes = 32 * 1024 * 1024;

    BCExfatFormat(IBDevice* device, BICallback* callback);

    bool Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flush) override;
    void Release() override;
    void Clear() override;

    // On an exFAT device, the device itself is the first volume.
    bool CreateSelfDevice();
    // A boot sector, or on a volume device the start of an up-case table
    // followed by a root directory; true when a volume was made.
    bool CreateChildDevice(uint64_t offset, const uint8_t* sector, uint32_t size);
    // Decodes the entry sets of `length` bytes at device offset `offset` into
    // the volume that contains it; `length` becomes the bytes used.
    bool AnalyzeItems(uint64_t offset, const uint8_t* data, uint32_t& length);
    // The first three entries start a root directory or a file entry set.
    static bool Check3Items(const uint8_t* data, uint32_t length);

    BCRawVolumes& Volumes() { return m_Volumes; }
    bool IsKnownVolume() const { return m_KnownVolume; }

private:
    ~BCExfatFormat();

    // A sector whose first 16 bytes are these may be a boot sector, an
    // up-case table or an entry set.
    bool MayMatter(const uint8_t* head) const;
    // The volume an up-case table at `offset` and the root directory after
    // it describe.
    bool FindRootAfterUpcase(uint64_t offset, BVolumeBrief& candidate);

    // The FAT's byte offset in the volume with this base; 0 when it has none.
    uint64_t FatOffset(const BVolumeBrief& volume);
    // Notes the later clusters of the folder whose first cluster is `first`.
    void FollowFolder(const BVolumeBrief& volume, uint64_t first);

    BCRawVolumes m_Volumes;
    // {volume base, cluster} of a folder's later cluster -> its first cluster.
    std::map<std::pair<uint64_t, uint64_t>, uint64_t> m_FolderOf;
    std::map<uint64_t, uint64_t> m_FatOffsets;
    IBDevice* m_Device;
    // The device with clusters of one sector, for the entry decoder.
    IBDevice* m_Entries = nullptr;
    uint64_t m_DeviceSize = 0;
    uint32_t m_SectorSize = 0;
    std::vector<uint8_t> m_Read;
    bool m_IsVolume = false;
    bool m_KnownVolume = false;
};
