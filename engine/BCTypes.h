#pragma once

// Plain values that cross the engine's interfaces: the enumerations, the
// volume geometry record and the records passed with callbacks.

#include <cstdint>

class BCDevice;

// Device kinds. 3 to 6, 10 and 11 come from the remote client and from the
// further disk/volume kinds; they are tested for but never created locally.
typedef uint32_t BDeviceType;
enum : BDeviceType {
    BDT_Unknown = 0,
    BDT_PhysicalDisk = 1,
    BDT_Volume = 2,
    BDT_Disk3 = 3,
    BDT_Volume4 = 4,
    BDT_Disk5 = 5,
    BDT_Volume6 = 6,
    BDT_ImageFile = 7,
    BDT_DiskImage = 8,
    BDT_VolumeImage = 9,
    BDT_RemoteDisk = 10,
    BDT_RemoteVolume = 11,
};

bool BIsDiskType(BDeviceType type);
bool BIsVolumeType(BDeviceType type);
bool BIsImageType(BDeviceType type);
// The kind that a volume found inside a device of kind `type` gets.
BDeviceType BVolumeTypeOf(BDeviceType type);

typedef uint32_t BFileSystemType;
enum : BFileSystemType {
    BFS_Unknown = 0,
    BFS_NTFS = 1,
    BFS_FAT32 = 2,
    BFS_FAT16 = 3,
    BFS_ExFAT = 4,
    BFS_HFSP = 5,
};

typedef uint32_t BScanType;
enum : BScanType {
    BST_Deleted = 1,        // file-system metadata, deleted entries included
    BST_DeepAll = 2,        // rebuild structures and carve by signature
    BST_DeepStructure = 3,  // rebuild structures only
    BST_Carve = 4,          // carving only
};

typedef uint32_t BCParserType;
enum : BCParserType {
    BCPT_Carve = 1,
    BCPT_NTFS = 2,
    BCPT_FAT = 3,
    BCPT_ExFAT = 5,
    BCPT_HFSP = 6,
};

typedef uint32_t BCallbackType;
enum : BCallbackType {
    BCT_FileAdded = 1,    // data: the BFileInfor* just added or merged
    BCT_ImageCopy = 2,    // data: BCImgProgress*
    BCT_Progress = 3,     // data: BCProgress*
};

// Phases of a BCProgress record.
enum : uint32_t {
    BCPH_Scanning = 1,
    BCPH_OrganisingFolders = 2,
    BCPH_DiscardingOrphans = 3,
    BCPH_CountingFiles = 4,
};

struct BCProgress {
    uint64_t done;
    uint64_t total;
    uint32_t phase;
};

struct BCImgProgress {
    uint64_t offset;  // first byte of the chunk just copied
    uint64_t size;    // size of the device
};

typedef uint32_t BFileAccessMode;
enum : BFileAccessMode {
    BFAM_Read = 0,
    BFAM_ReadWrite = 1,
};

typedef uint32_t BCAddFileMode;
enum : BCAddFileMode {
    BCAFM_Add = 1,
    BCAFM_Replace = 2,
    BCAFM_KeepExisting = 3,
};

typedef uint32_t BUITreeState;
enum : BUITreeState {
    BUTS_Unchecked = 0,
    BUTS_Partly = 1,
    BUTS_Checked = 2,
};

typedef uint8_t BRunListType;
enum : BRunListType {
    BRLT_Extent = 1,
    BRLT_Resident = 2,
};

typedef uint32_t BBitmapType;
enum : BBitmapType {
    BBT_Memory = 1,
    BBT_DeviceRanges = 2,
};

// Geometry of a volume as recognisers and analysers pass it around.
struct BVolumeBrief {
    BCDevice* device = nullptr;
    uint64_t size = 0;
    uint64_t base = 0;
    uint64_t limit = 0;
    uint64_t firstClusterOffset = 0;
    uint32_t clusterSize = 0;
    uint32_t fsValue1 = 0;  // exFAT: first cluster of the root directory
    uint32_t fsValue2 = 0;  // HFS+: node size of the catalog B-tree
    uint8_t flag = 0;
    BFileSystemType fileSystem = BFS_Unknown;
};
