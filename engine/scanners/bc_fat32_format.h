#pragma once

// The deep scan's raw FAT analyser (FAT32 and FAT16): boot sectors found in
// raw sectors become child volumes, directory entries found in raw sectors
// become found-file records, and on a volume device a lost FAT32 geometry is
// inferred from where the directories' own clusters lie. A volume that was
// re-formatted with another cluster size keeps its old directories on disk:
// they fit the old geometry, not the new one, and their files are filed into
// a volume of the old geometry so that they read back from the right bytes.

#include "bc_analyze_buffer.h"
#include "bc_raw_volumes.h"

#include "engine/BCInterface.h"
#include "engine/BCTypes.h"

#include <cstdint>
#include <map>
#include <vector>

class BFileInfor;
class CRepairHighPart;

// A record decoded with the scanned device's cluster size gets the cluster
// count of `clusterSize`, its volume's, for its one extent.
void BCRescaleRunList(BFileInfor* record, uint32_t clusterSize);
// A copy of `device` whose clusters are its sectors, for decoding entries
// of volumes of any cluster size (the caller releases it); `device` itself
// when no copy can be made.
IBDevice* BCEntryDevice(IBDevice* device);
// The root id of a FAT32 or exFAT device's own volume: its file manager's,
// or the root cluster its boot sector holds at byte `rootField`.
uint64_t BCSelfRootId(IBDevice* device, uint32_t rootField);
// The byte offset of the FAT in `volume`'s device, as its FAT32 or exFAT boot
// sector gives it; 0 when the volume has no boot sector.
uint64_t BCVolumeFatOffset(const BVolumeBrief& volume, uint32_t sectorSize);

class BCFat32Format final : public BCIVolumeAnalyze {
public:
    // A directory start seen: its own cluster and the device offset of its
    // first sector.
    struct Observation {
        uint32_t ownCluster;
        uint32_t parentCluster;
        uint64_t offset;
    };
    // Directory starts kept for filing; past this, further records go by offset.
    static constexpr uint32_t MostDirectories = 1u << 22;
    // How far past a directory start its entries are read before the next
    // directory start ends them.
    static constexpr uint32_t LookAheadBytes = 1u << 20;
    // Clusters of one folder read along its chain, and bytes read at most.
    static constexpr uint32_t MostFolderClusters = 4096;
    static constexpr uint32_t MostFolderBytes = 4u << 20;
    // Later folder clusters remembered as read.
    static constexpr size_t MostJoinedClusters = 1u << 20;

    BCFat32Format(IBDevice* device, BICallback* callback);

    bool Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flush) override;
    void Release() override;
    void Clear() override;

    // On a FAT32 device, the device itself is the first volume.
    bool CreateSelfDevice();
    // Looks at one sector for a boot sector or a directory start; true only
    // when it made a volume. `items`/`labelFirst` are CheckDirItems' verdict.
    bool CreateChildDevice(uint64_t offset, const uint8_t* sector, uint32_t size, bool items, bool labelFirst);
    // The geometry the first five observations agree on: F = the device
    // offset of cluster 0, C = the cluster size. Empties the observations
    // when more than five were there.
    bool GetFirstClustOffsetAndClustSize(uint64_t& firstClusterOffset, uint32_t& clusterSize);
    void SaveFileInfor(BFileInfor* record, uint64_t offset);
    // Files the pending records: by the volume whose geometry their directory
    // fits (byOffset false), or by the volume containing their offset.
    void AddFilesToFileManager(bool byOffset);

    BCRawVolumes& Volumes() { return m_Volumes; }
    bool IsKnownVolume() const { return m_KnownVolume; }
    std::vector<Observation>& Observations() { return m_Observations; }

private:
    ~BCFat32Format();

    // Cluster `cluster` of `volume` starts at device offset `offset`.
    static bool Fits(const BVolumeBrief& volume, uint32_t cluster, uint64_t offset);
    // The first volume whose geometry puts the directory with tag `tag` where it was seen.
    BVolumeBrief* FittingVolume(uint64_t tag);
    bool AddCandidate(const BVolumeBrief& candidate);
    // A sector whose first 16 bytes are these may be a FAT boot sector.
    static bool MayBeBootSector(const uint8_t* head);
    // A sector whose first 16 bytes are these may hold directory entries.
    static bool MayHoldEntries(const uint8_t* head);
    // The sector holds directory entries; `labelFirst` when it starts a root directory.
    bool IsDirectoryData(const uint8_t* sector, bool& labelFirst);
    // Decodes the directory entries from sector `index` on; the bytes used.
    uint32_t DecodeEntries(uint64_t offset, BCIAnalyzeBuffer* buffer, uint32_t index);
    // Decodes the entries of `length` bytes of one folder found at device
    // offset `at`; the bytes used.
    uint32_t DecodeRun(const uint8_t* data, uint32_t length, uint64_t at);
    // The FAT's offset in `volume`'s device, from its boot sector; 0 when it
    // has none.
    uint64_t FatOffset(const BVolumeBrief& volume);
    // At a folder's first cluster (device offset `offset`, cluster `own`, or
    // the root's): when a volume puts it there and its chain in that volume's
    // FAT goes on, the folder's clusters are decoded as one, so that a name
    // split between two of them stays whole; the bytes of the first cluster
    // used, 0 when the folder has one cluster or no chain is known.
    uint32_t DecodeChain(uint64_t offset, uint32_t own, bool root);
    // Sector `offset` lies in a later folder cluster DecodeChain has read.
    bool InJoinedCluster(uint64_t offset) const;
    void File(BFileInfor* record, BVolumeBrief& volume);

    BCRawVolumes m_Volumes;
    IBDevice* m_Device;
    IBDevice* m_Entries = nullptr;
    uint64_t m_DeviceSize = 0;
    uint32_t m_SectorSize = 0;
    bool m_IsVolume = false;
    std::vector<Observation> m_Observations;
    CRepairHighPart* m_Repair = nullptr;
    uint32_t m_CurrentDirectory = 0;
    // 0 = none, else 1 + the index in m_Directories of the directory whose
    // entries are being found.
    uint64_t m_CurrentTag = 0;
    std::vector<Observation> m_Directories;
    std::map<uint64_t, uint64_t> m_FatOffsets;
    // Device offsets of later folder clusters already read -> their ends.
    std::map<uint64_t, uint64_t> m_Joined;
    std::vector<uint8_t> m_Chain;
    bool m_KnownVolume = false;
};
