#pragma once

// The deep scan's raw exFAT analyser: boot sectors found in raw sectors
// become child volumes, and directory entry sets found inside a volume
// already found are decoded into found-file records. On a volume device a
// lost volume whose boot sectors are gone is rebuilt from the positions of
// its up-case table and root directory, and the records wait for the end of
// the scan: a card formatted again keeps its old folders in the new
// volume's heap, written for the old volume's heap and cluster size, which
// the folders' own positions give back (see InferOldGeometries).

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
    // Folders and entry-set runs compared for an old geometry: every pair
    // is tried for every cluster size, so their number is bounded.
    static constexpr size_t MostComparedFolders = 1024;
    static constexpr size_t MostComparedRuns = 1024;
    // Old geometries believed on one volume (formatted again and again).
    static constexpr uint32_t MostOldGeometries = 4;
    // The largest cluster exFAT allows.
    static constexpr uint32_t MostClusterSize = 32u << 20;

    // An old geometry: cluster n lay at device offset clusterZero + n x
    // clusterSize (modulo 2^64: cluster 0 may lie before the device start).
    struct Geometry {
        uint64_t clusterZero;
        uint32_t clusterSize;
        uint32_t folders;  // how many folders put it where their entries lie
    };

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
    // The geometry that the most folders agree on, given the first clusters
    // their entries name (`folders`) and where entry-set runs start
    // (`runs`, device offsets): a folder votes for every geometry that puts
    // its first cluster at a run. Needs two folders; false when none agree
    // or the best is tied. `excluded` geometries are not counted.
    static bool BestGeometry(const std::vector<uint64_t>& folders, const std::vector<uint64_t>& runs,
                             uint64_t deviceSize, uint32_t sectorSize, const std::vector<Geometry>& excluded,
                             Geometry& best);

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
    // The folder of the entries at `offset` of `volume`: the first cluster of
    // the folder whose cluster holds them.
    uint64_t FolderAt(const BVolumeBrief& volume, uint64_t offset) const;
    // The end of a scan on a volume device: the old geometries the waiting
    // records' folders give become volumes, and every record is filed.
    void InferOldGeometries();
    void FileWaiting();

    BCRawVolumes m_Volumes;
    // {volume base, cluster} of a folder's later cluster -> its first cluster.
    std::map<std::pair<uint64_t, uint64_t>, uint64_t> m_FolderOf;
    std::map<uint64_t, uint64_t> m_FatOffsets;
    // On a volume device: the offsets where entry-set runs start, and the
    // root directory runs among them.
    std::vector<uint64_t> m_Runs;
    std::vector<uint64_t> m_RootRuns;
    // The child devices of the inferred old volumes.
    std::vector<const IBDevice*> m_OldVolumes;
    IBDevice* m_Device;
    // The device with clusters of one sector, for the entry decoder.
    IBDevice* m_Entries = nullptr;
    uint64_t m_DeviceSize = 0;
    uint32_t m_SectorSize = 0;
    std::vector<uint8_t> m_Read;
    bool m_IsVolume = false;
    bool m_KnownVolume = false;
};
