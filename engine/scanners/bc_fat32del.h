#pragma once

// The deleted-file scans of FAT32 and exFAT volumes walk the directory tree
// from the root, breadth first, and hand every folder and every deleted file
// to the device's file manager. BCFatDelScan is the walk both share: clusters
// read once each, entries that straddle a cluster boundary carried into the
// next, progress, stop polls and the count of what could not be read.

#include "bc_fat32.h"
#include "engine/BCBitmap.h"
#include "engine/BCInterface.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

class BFileInfor;
class BFileManager;

class BCFatDelScan : public IBScan {
public:
    // IBScan, in slot order.
    // True when the whole tree was walked; false when the volume is refused
    // and also when a directory cluster or FAT sector could not be read
    // (GetUnreadCount), so that the caller reports the scan as incomplete
    // while keeping what it found.
    bool Scan() override = 0;
    void Release() override;
    bool Save(IBFile* file) override;

    BFileManager* GetFileManager() { return m_FileManager; }
    // Directory clusters and FAT sectors the last scan could not read.
    uint64_t GetUnreadCount() const { return m_Unread; }
    // False when the cluster was read already, else records it.
    bool AddToScanedClusterList(uint32_t cluster);
    uint64_t ClusterToByteOffset(uint32_t cluster);
    // Reads sector 0 and keeps its first 512 bytes.
    bool ReadDBR();

protected:
    struct Directory {
        uint32_t cluster = 0;
        bool deleted = false;
        // Laid out in consecutive clusters: no FAT chain to follow.
        bool consecutive = false;
        // Clusters it may span, as its entry recorded; 0 when unknown.
        uint64_t clusters = 0;
    };

    BCFatDelScan(IBDevice* device, BICallback* callback, BFileManager* fileManager);
    virtual ~BCFatDelScan();

    // Walks the tree from the root folder and settles the parked records; the
    // geometry members must be set. True when nothing was left unread.
    bool Walk(uint32_t rootCluster);
    bool Stopped();
    void Progress(uint64_t done);

    // Decodes the next reportable entry of a folder's data (the contract of
    // the readers' AnalyzeDirItem); a folder record also fills `found`.
    virtual int Decode(const uint8_t* data, uint32_t length, uint32_t& consumed, BFileInfor** out,
                       const Directory& folder, Directory& found) = 0;
    // Whether cluster `cluster`, just read into `data`, belongs to `folder`:
    // `first` for its first cluster.
    virtual bool Belongs(const Directory& folder, uint32_t cluster, bool first, const uint8_t* data) = 0;
    // The folder's cluster after `cluster`.
    virtual BCFatStep NextCluster(const Directory& folder, uint32_t cluster, uint32_t& next) = 0;

    IBDevice* m_Device;
    BICallback* m_Callback;
    uint32_t m_ClusterSize = 0;
    uint64_t m_FirstClusterOffset = 0;
    uint64_t m_VolumeSize = 0;
    uint32_t m_SectorSize = 0;
    uint8_t m_Boot[512] = {};
    BFileManager* m_FileManager;
    std::unique_ptr<BCBitmap> m_Bitmap;
    uint64_t m_FatOffset = 0;
    // Clusters 0 .. m_TotalClusters - 1 lie inside the volume.
    uint64_t m_TotalClusters = 0;
    uint64_t m_Highest = 0;
    uint64_t m_Unread = 0;

private:
    void WalkDirectory(const Directory& folder);

    // One cluster, after up to m_CarryCapacity bytes carried from the one before.
    std::vector<uint8_t> m_Buffer;
    uint32_t m_CarryCapacity = 0;
    std::deque<Directory> m_Queue;
    std::unordered_set<uint32_t> m_Scanned;
};

class BCFat32Del final : public BCFatDelScan {
public:
    // Records go to `fileManager`, the device's own.
    BCFat32Del(IBDevice* device, BICallback* callback, BFileManager* fileManager);

    bool Scan() override;
    // A cluster-use bitmap built from the FAT: bit n for cluster n.
    bool GetBitMap();
    BCBitmap* GetBitmapObject() { return m_Bitmap.get(); }

private:
    ~BCFat32Del() override;
    int Decode(const uint8_t* data, uint32_t length, uint32_t& consumed, BFileInfor** out, const Directory& folder,
               Directory& found) override;
    bool Belongs(const Directory& folder, uint32_t cluster, bool first, const uint8_t* data) override;
    BCFatStep NextCluster(const Directory& folder, uint32_t cluster, uint32_t& next) override;

    std::unique_ptr<CRepairHighPart> m_Repair;
    uint32_t m_RootCluster = 0;
};
