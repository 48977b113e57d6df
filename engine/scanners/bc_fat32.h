#pragma once

// The FAT32 reader: boot-sector recognisers, the FAT-copy check that the
// FAT16 recognisers share, and the directory half that FAT16 and FAT32 share:
// 32-byte short entries, long names, directory-start tests, FAT chains and the
// repair of deleted entries' start clusters. FAT fields are little-endian.

#include "engine/BCInterface.h"
#include "engine/BCString.h"
#include "engine/BCTypes.h"

#include <cstdint>
#include <vector>

class BFileInfor;
class CRepairHighPart;

// A 32-byte short directory entry as it lies on disk.
struct ShortItem {
    uint8_t bytes[32];
};

// A 32-byte long-name entry as it lies on disk (attribute 0x0F).
struct LongItem {
    uint8_t bytes[32];
};

// What one step along a FAT chain found.
enum class BCFatStep {
    Next,       // `next` holds the following cluster
    End,        // end of chain, or a free, reserved or bad entry: no further cluster
    Unreadable, // the FAT sector could not be read
};

class BCFAT32 {
public:
    // Looks at sector 0 of a volume device; on a FAT32 volume fills the
    // cluster size, the first-cluster offset and the volume size in bytes.
    static bool AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size);
    // Judges a sector found at `offset` of `device`: a primary boot sector with
    // its backup copy in place, or a backup boot sector whose volume's two
    // FATs agree. Fills `brief` with the volume's place on the device.
    static bool StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                                 BVolumeBrief& brief);

    // The first sectors of the FAT at `firstFat` and of the copy `fatLength`
    // bytes later are identical and do not look like a repeating pattern.
    static bool CheckFatCopies(IBDevice* device, uint64_t firstFat, uint64_t fatLength, uint32_t sectorSize);
    // Cluster size and first-cluster offset of a FAT16 or FAT32 volume whose
    // data area follows the reserved sectors, `fatSectors` of FATs and
    // `rootBytes` of root directory; false without sectors per cluster.
    static bool DataArea(const uint8_t* sector, uint32_t sectorSize, uint64_t fatSectors, uint64_t rootBytes,
                         uint32_t& clusterSize, uint64_t& firstClusterOffset);

    // The 8.3 name of a short entry, in the case its flags ask for; an erased
    // first byte (0xE5) reads as 'D'.
    static BString GetsShortItemFileName(const ShortItem* entry);
    // The characters of one long-name entry, up to its first 0x0000 or 0xFFFF.
    static BString GetLongItemStr(const LongItem* entry);
    // The long-name checksum of an 11-byte short name, also stored in `sum`.
    static uint8_t GetCheckSum(const uint8_t* shortName, uint8_t& sum);
    // The plausibility test of a 32-byte short entry.
    static bool CheckShortItem(const uint8_t* entry);
    // Decodes the next reportable entry of `length` bytes of directory data:
    // 0 = one record in `out` (the caller owns it and sets its parent id) and
    // `consumed` = the bytes up to and including its short entry; 1 = the data
    // ran out, `consumed` = the bytes that need not be seen again (what is left
    // is long-name entries whose short entry follows in the next cluster);
    // -1 = not directory data. `allEntries` reports live files too; each record
    // is deleted or not as its entry says.
    static int AnalyzeDirItem(IBDevice* device, const uint8_t* data, uint32_t length, uint32_t& consumed,
                              BFileInfor** out, bool allEntries, CRepairHighPart* repair);
    // A block of at least 512 bytes that starts with the "." and ".." entries
    // of a directory other than the root.
    static bool CheckDirBegin(const uint8_t* data, uint32_t length, uint32_t& parentCluster, uint32_t& ownCluster);
    // The first entries of a block of at least 96 bytes look like a directory;
    // `labelFirst` is set when it starts with a volume label.
    static bool CheckDirItems(const uint8_t* data, uint32_t length, bool& labelFirst);
    // The cluster after `cluster` in the FAT at byte `fatOffset` of the
    // device, by the rules of `type` (BFS_FAT32, BFS_FAT16 or BFS_ExFAT).
    static BCFatStep GetNextCluster(IBDevice* device, uint64_t fatOffset, uint32_t cluster, uint32_t& next,
                                    BFileSystemType type = BFS_FAT32);
    // The first entry of the sector at `value` (counted from the first
    // cluster) names `value` as its start cluster.
    static bool CheckChildDir(IBDevice* device, uint64_t value);
    static bool IsCharOrNumber(uint8_t c);

    // A FAT or exFAT date (years since 1980 in bits 9-15, month 5-8, day 0-4)
    // as the local midnight of that day; 0 for a date that was never set.
    static uint64_t DosDate(uint16_t date);
    // Start cluster of a short entry: high word x 65536 + low word.
    static uint32_t StartCluster(const uint8_t* entry);

private:
    static bool IsBootSector(const uint8_t* sector);
    static bool Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                         uint64_t& firstClusterOffset, uint64_t& size);
};

// Restores the high 16 bits of deleted entries' start clusters, which FAT32
// clears when it deletes a file, from the clusters of the entries seen just
// before them: files and folders are mostly laid out near their neighbours.
class CRepairHighPart {
public:
    explicit CRepairHighPart(IBDevice* device);
    ~CRepairHighPart();
    CRepairHighPart(const CRepairHighPart&) = delete;
    CRepairHighPart& operator=(const CRepairHighPart&) = delete;

    // Records the cluster of an entry just seen.
    void UpdateCluster(uint32_t cluster);
    void RepairFile(uint32_t& cluster, uint32_t size);
    // As a file, then the candidates 0x10000 apart whose first entry names
    // the same low word: the first that does is the folder.
    void RepairDir(uint32_t& cluster);
    static void HighAdd(uint32_t& cluster);
    static bool CmpLow(uint32_t a, uint32_t b);

    // The clusters recorded, oldest first.
    const BList<uint32_t>& Recent() const { return m_Recent; }

private:
    static constexpr uint32_t kRecent = 10;
    static constexpr int kDirCandidates = 50;

    BList<uint32_t> m_Recent;
    IBDevice* m_Device;
    std::vector<uint8_t> m_Sector;
    uint32_t m_SectorSize;
    uint32_t m_ClusterSize;
};
