#pragma once

// The HFS+ reader: the on-disk structures, their conversion from big-endian,
// the volume-header recognisers and the B-tree node tests. HFS+ support ends
// at finding volumes: the node decoder accepts no catalog record, and the
// catalog record converters and MakeRunList are kept for completeness.

#include "engine/BCInterface.h"
#include "engine/BCTypes.h"

#include <cstddef>
#include <cstdint>

class BCBitmap;
class BCRunList;
class BFileInfor;

// Byte images of the on-disk records; converted in place, each integer at its
// own width, before their fields are read.
#pragma pack(push, 1)
struct BCExtentDescriptor {
    uint32_t startBlock;
    uint32_t blockCount;  // 0: unused
};

struct BCForkData {
    uint64_t logicalSize;
    uint32_t clumpSize;
    uint32_t totalBlocks;
    BCExtentDescriptor extents[8];
};

struct BCHFSPDbr {
    uint16_t signature;  // 0x482B "H+", 0x4244 "BD" or 0x4858 "HX"
    uint16_t version;
    uint32_t attributes;          // 0x2000: journaled
    uint32_t lastMountedVersion;  // "10.0", "HFSJ" or "FSK!"
    uint32_t journalInfoBlock;
    uint32_t createDate;
    uint32_t modifyDate;
    uint32_t backupDate;
    uint32_t checkedDate;
    uint32_t fileCount;
    uint32_t folderCount;
    uint32_t blockSize;  // the volume's cluster size
    uint32_t totalBlocks;
    uint32_t freeBlocks;
    uint32_t nextAllocation;
    uint32_t resourceClumpSize;
    uint32_t dataClumpSize;
    uint32_t nextCatalogId;
    uint32_t writeCount;
    uint64_t encodingsBitmap;
    uint8_t finderInfo[32];
    BCForkData allocationFile;
    BCForkData extentsFile;
    BCForkData catalogFile;
    BCForkData attributesFile;
    BCForkData startupFile;
};

// The first 14 bytes of every B-tree node.
struct BCBTNodeDescriptor {
    uint32_t forwardLink;
    uint32_t backwardLink;
    int8_t kind;  // -1 leaf, 0 index, 1 header, 2 map
    uint8_t height;
    uint16_t numRecords;
    uint16_t reserved;
};

// Record 0 of a header node, at node byte 14.
struct BCBTHeaderRec {
    uint16_t treeDepth;
    uint32_t rootNode;
    uint32_t leafRecords;
    uint32_t firstLeafNode;
    uint32_t lastLeafNode;
    uint16_t nodeSize;
    uint16_t maxKeyLength;
    uint32_t totalNodes;
    uint32_t freeNodes;
    uint16_t reserved1;
    uint32_t clumpSize;
    uint8_t btreeType;
    uint8_t keyCompareType;
    uint32_t attributes;
    uint32_t reserved3[16];
};

// Catalog key.
struct BCItemHead {
    uint16_t keyLength;
    uint32_t parentId;
    uint16_t nameLength;  // UTF-16 units
    uint16_t name[255];
};

struct BCHPSPFolderInfor {
    int16_t recordType;
    uint16_t flags;
    uint32_t valence;
    uint32_t folderId;
    uint32_t createDate;
    uint32_t contentModifyDate;
    uint32_t attributeModifyDate;
    uint32_t accessDate;
    uint32_t backupDate;
    uint8_t permissions[16];
    uint8_t userInfo[16];
    uint8_t finderInfo[16];
    uint32_t textEncoding;
    uint32_t reserved;
};

struct BCHPSPFileInfor {
    int16_t recordType;
    uint16_t flags;
    uint32_t reserved1;
    uint32_t fileId;
    uint32_t createDate;
    uint32_t contentModifyDate;
    uint32_t attributeModifyDate;
    uint32_t accessDate;
    uint32_t backupDate;
    uint8_t permissions[16];
    uint8_t userInfo[16];
    uint8_t finderInfo[16];
    uint32_t textEncoding;
    uint32_t reserved2;
    BCForkData dataFork;
    BCForkData resourceFork;
};
#pragma pack(pop)

static_assert(sizeof(BCForkData) == 80 && sizeof(BCHFSPDbr) == 512 && sizeof(BCBTNodeDescriptor) == 14);
static_assert(offsetof(BCHFSPDbr, blockSize) == 40 && offsetof(BCHFSPDbr, extentsFile) == 192 &&
              offsetof(BCHFSPDbr, catalogFile) == 272 && offsetof(BCHFSPDbr, attributesFile) == 352);
static_assert(offsetof(BCBTHeaderRec, nodeSize) == 18 && offsetof(BCBTHeaderRec, attributes) == 38 &&
              sizeof(BCBTHeaderRec) == 106);
static_assert(sizeof(BCHPSPFolderInfor) == 88 && sizeof(BCHPSPFileInfor) == 248);

class BCHFSP {
public:
    // Looks for the volume header two sectors into a volume device; on an
    // HFS+ volume fills the cluster (block) size, the first-cluster offset (0)
    // and the volume size in bytes.
    static bool AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size);
    // Judges a volume header found at `offset` of `device`: the primary header
    // two sectors into its volume or the alternate one two sectors before its
    // end, confirmed by the extents, catalog and attributes B-tree header
    // nodes. Fills `brief`, with the catalog's node size as second value.
    static bool StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                                 BVolumeBrief& brief);
    // A B-tree header node starts at `position`: its descriptor, node size and
    // the record-0 offset at its end.
    static bool Check_B_Tree(IBDevice* device, uint64_t position);

    // Reverses `count` bytes in place; more than 512 bytes are left as they are.
    static void Change(void* bytes, int count);
    static void ChangeHFSPlusVolumeHeader(BCHFSPDbr* header);
    static void ChangeBTNodeDescriptor(BCBTNodeDescriptor* descriptor);
    static void ChangeBTHeaderRe(BCBTHeaderRec* header);
    static void ChangeForkData(BCForkData* fork);
    static void ChangeHPSPFolderInfor(BCHPSPFolderInfor* folder);
    static void ChangeHPSPFileInfor(BCHPSPFileInfor* file);
    static void ChangeItemHead(BCItemHead* key);

    // The `length` bytes end a B-tree node: their last two are 0x00, 0x0E,
    // the offset of record 0.
    static bool IsValidNodeTail(const uint8_t* bytes, uint32_t length);
    // Reserved word 0 and an index, header or map node.
    static bool IsValidNodeHead(const uint8_t* bytes, uint32_t length);
    // The smallest node size from 512 to 16384 whose node, starting at
    // `position`, ends in the record-0 offset.
    static bool GetNodeSize(IBDevice* device, uint64_t position, uint32_t& nodeSize);
    // Checks record `index` of a node (descriptor converted, record offsets
    // as stored) and decodes no catalog record: always false, outputs untouched.
    static bool AnalyzeNode(uint8_t* node, uint32_t size, uint32_t index, uint32_t* blockSize, BFileInfor** file,
                            BCBitmap* bitmap);

    static bool SignatureAndLastMountedVersion(uint16_t signature, uint32_t lastMountedVersion);
    // Journaled, with a journal info block.
    static bool IsLogVolume(const BCHFSPDbr* header);
    static bool CheckItemHead(BCItemHead* key, uint32_t length);
    // One extent node for every used extent of a converted fork, in order;
    // null when none is used.
    static BCRunList* MakeRunList(const BCForkData* fork);

private:
    // The three B-tree header nodes of the volume starting at `start`.
    static bool CheckBTrees(IBDevice* device, uint64_t start, const BCHFSPDbr& header);
};
