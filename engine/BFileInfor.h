#pragma once

// One found file or folder, and the run list that says where its data lies.
// Inside the engine a file handle is the address of its BFileInfor record.

#include "BCString.h"
#include "BCTypes.h"

#include <cstdint>
#include <cstring>

class BFileManager;

// Attribute bits of a found-file record.
enum : uint32_t {
    BFA_Directory = 0x80,
    BFA_Fragment = 0x40,    // exFAT entry without a cluster chain
    BFA_Deleted = 0x20,
    BFA_File = 0x10,        // every file but a live NTFS record
    BFA_Sparse = 0x08,
    BFA_Encrypted = 0x04,
    BFA_Compressed = 0x02,  // NTFS compression: read through decompression
    BFA_Live = 0x01,        // in-use NTFS file
    BFA_FileMask = 0x1f,
};

// One node of a run list: an extent {u64 start cluster, u64 cluster count}
// (start 0 in an NTFS-compressed file marks a sparse run) or resident data
// {u16 length, bytes}, which is then the only node of its list.
class BCRunList {
public:
    BCRunList* next;
    BRunListType type;
    uint8_t* data;

    static BCRunList* MakeRunList(BRunListType type, uint16_t bytes);
    static void FreeAllNode(BCRunList* head);
    static void FreeNode(BCRunList* node);
    // Called on the head: the sum of the cluster counts of an extent list,
    // 0 when the head is not an extent.
    uint64_t GetNormalRunListClusterCount();

    // Payload accessors; the payload need not be aligned.
    uint64_t StartCluster() const { return Field64(0); }
    uint64_t ClusterCount() const { return Field64(8); }
    void SetExtent(uint64_t start, uint64_t count);
    uint16_t ResidentLength() const;
    const uint8_t* ResidentData() const { return data + 2; }

private:
    uint64_t Field64(int at) const
    {
        uint64_t v;
        std::memcpy(&v, data + at, 8);
        return v;
    }
};

class BFileInfor {
public:
    BFileManager* owner;
    BString name;
    uint64_t size;
    uint64_t id;
    uint64_t parentId;
    uint32_t attributes;
    uint64_t time1;  // creation
    uint64_t time2;  // shown as "modified"
    BCRunList* runList;
    void* uiNode;
    BUITreeState uiState;
    uint8_t filtered;
    BFileInfor* parent;
    BFileInfor* brother;
    BFileInfor* child;

    BFileInfor();
    ~BFileInfor();
    BFileInfor(const BFileInfor&) = delete;
    BFileInfor& operator=(const BFileInfor&) = delete;

    static BFileInfor* MakeFileInfor();
    static void FreeFileInfor(BFileInfor* r);
    static bool IsDirectory(BFileInfor* r);
    static bool IsFile(BFileInfor* r);
    static bool IsDelete(BFileInfor* r);
    static bool IsFragment(BFileInfor* r);
};
