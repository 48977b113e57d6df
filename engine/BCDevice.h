#pragma once

// One disk, volume, partition or image file seen as a window on a file
// object: the geometry the scanners work with, the file system recognised
// when it is opened, the volumes found inside it (first child, next sibling),
// the files found on it, and its copy into an image file whose 4096-byte
// trailer lets the engine recognise it again.

#include "BCInterface.h"
#include "BCString.h"
#include "BCTypes.h"

#include <cstdint>
#include <vector>

class BFileManager;

// The trailer of an image file that CreateImg writes: the last 4096 bytes of
// the file, little-endian, zero past the show name.
//   0 magic u32 | 4 device type u32 (8 disk, 9 volume) | 8 size of the image
//   data u64 (the trailer starts there) | 16 sector size u32 | 20 cluster size
//   u32 | 24 first-cluster offset u64 | 32 file-system type u32 | 36 source
//   name, 512 UTF-16 units | 1060 source show name, 256 UTF-16 units
struct BImgFileFlag {
    static constexpr uint32_t kMagic = 0xFFE0FFEE;
    static constexpr uint32_t kBytes = 4096;
    static constexpr uint32_t kNameUnits = 512;
    static constexpr uint32_t kShowNameUnits = 256;

    uint32_t magic = 0;
    BDeviceType type = BDT_Unknown;
    uint64_t size = 0;
    uint32_t sectorSize = 0;
    uint32_t clusterSize = 0;
    uint64_t firstClusterOffset = 0;
    BFileSystemType fileSystem = BFS_Unknown;
    char16_t name[kNameUnits] = {};          // NUL-terminated
    char16_t showName[kShowNameUnits] = {};  // NUL-terminated

    // Writes the kBytes bytes of the trailer.
    void Encode(uint8_t* bytes) const;
    // Reads kBytes bytes; the names end at their NUL or their field's end.
    void Decode(const uint8_t* bytes);
    // The fields fit together and with an image file of `fileSize` bytes.
    bool IsUsable(uint64_t fileSize) const;
};

// Bytes of a device, counted from its start.
struct BCByteRange {
    uint64_t offset;
    uint64_t length;
};

class BCDevice : public IBDevice {
public:
    // A closed device with its own file manager; the caller owns it.
    static BCDevice* GetInstance(BDeviceType type);
    explicit BCDevice(BDeviceType type);

    BFileManager* GetFileManager();
    // Switches the subtree into merge mode for a resumed scan.
    void EnableResumeMerge();
    void GetVolumeBrief(BVolumeBrief& brief);
    // Stores size, base, limit, first-cluster offset, cluster size and file
    // system; the two file-system values and the flag stay.
    void SetVolumeBrief(BVolumeBrief brief);

    // The trailer at the end of `file`: false when the file is 4096 bytes or
    // less, the last 4096 bytes cannot be read, the magic differs or the
    // geometry it records is not usable.
    static bool GetImgInfor(IBFile* file, BImgFileFlag& trailer);
    // Asks the boot-sector recognisers in turn (NTFS, FAT32, exFAT, HFS+,
    // FAT16); the first that accepts `device` fills the outputs.
    static bool GetVolumeInfor(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size,
                               BFileSystemType& type);

    bool IsVolume();
    bool IsDisk();
    bool IsImgDevice();
    bool IsImgVolume();
    bool IsImgDisk();
    // Map `type` in place to its volume kind or its image kind; false when it
    // has none.
    static bool GetVolumeType(BDeviceType& type);
    static bool TransformType(BDeviceType& type);
    bool CheckOffset(uint64_t offset);

    // What the engine snapshot reads and restores beyond the volume brief:
    // the shared file that source identity samples come from, and the fields
    // only a snapshot sets.
    IBFile* GetFile() { return m_file; }
    void SetSectorSize(uint32_t sectorSize) { m_sectorSize = sectorSize; }
    void SetFileSystemValues(uint32_t first, uint32_t second)
    {
        m_fsValue1 = first;
        m_fsValue2 = second;
    }
    void SetVolumeLabel(BString label) { m_volumeLabel = label; }

    // What the last CreateImg could not read, merged and in order. The image
    // holds zeros there; CreateImg returned false and kept the image.
    const std::vector<BCByteRange>& GetUnreadableRanges() const { return m_unreadable; }

    // IBDevice, in slot order.
    bool Open(IBFile* file) override;
    bool Close() override;
    bool Read(uint64_t offset, void* buffer, uint32_t length, bool bounded) override;
    bool Write(uint64_t offset, void* buffer, uint32_t length, bool bounded) override;
    bool ReadEx(uint64_t offset, void* buffer, uint32_t length) override;
    IBDevice* Clone() override;
    // Copies the device into `image` and appends the trailer. False when the
    // device cannot be copied (an image device, the image cannot be written,
    // stopped): the image is then deleted. False with the image kept when some
    // ranges could not be read (GetUnreadableRanges).
    bool CreateImg(IBFile* image, BICallback* callback) override;
    IBDevice* CreateChild(uint64_t start, uint64_t end, uint32_t clusterSize, uint64_t firstClusterOffset,
                          BFileSystemType type) override;
    void Release() override;
    bool IsDevcieExist() override;
    BDeviceType GetType() override;
    BString GetName() override;
    BString GetShowName() override;
    void SetShowName(BString name) override;
    uint64_t GetSize() override;
    uint32_t GetSectorSize() override;
    uint32_t GetClusterSize() override;
    uint64_t GetFirstClusterOffset() override;
    BString GetFileSystemName(BFileSystemType type) override;
    BString GetVolumeLabel() override;
    BFileSystemType GetFileSystemType() override;
    IBDevice* GetParent() override;
    IBDevice* GetChild() override;
    IBDevice* GetBrother() override;
    void ClearFile() override;
    bool Save(IBFile* file) override;
    BString GetImgName() override;
    bool Compare(BString name, uint64_t base, uint64_t limit, uint32_t clusterSize,
                 uint64_t firstClusterOffset) override;
    void SetParent(IBDevice* parent) override;
    // Only devices of this class are linked; anything else is ignored.
    void SetChild(IBDevice* child) override;
    void SetBrother(IBDevice* next) override;

private:
    virtual ~BCDevice();

    void OpenImage();
    void OpenDisk();
    void OpenVolume();
    // Bytes read from the file at base + `offset`; the rest of `length` is zeroed.
    uint32_t ReadFile(uint64_t offset, uint8_t* buffer, uint32_t length);
    // Copies [offset, offset + length) into the image, in smaller pieces where
    // a read fails; false when writing fails.
    bool CopyToImage(IBFile* image, uint64_t offset, uint32_t length, uint8_t* buffer, uint64_t fileEnd,
                     uint32_t piece);
    void MarkUnreadable(uint64_t offset, uint64_t length);

    bool m_resumeMerge = false;
    BFileManager* m_fileManager = nullptr;
    IBDevice* m_parent = nullptr;
    BCDevice* m_brother = nullptr;
    BCDevice* m_child = nullptr;
    IBFile* m_file = nullptr;
    BString m_fileName;
    bool m_mobile = false;
    bool m_opened = false;
    BDeviceType m_type;
    uint64_t m_size = 0;
    uint64_t m_base = 0;
    uint64_t m_limit = 0;
    uint64_t m_firstClusterOffset = 0;
    uint32_t m_clusterSize = 0;
    uint32_t m_fsValue1 = 0;
    uint32_t m_fsValue2 = 0;
    uint8_t m_flag = 0;
    BFileSystemType m_fileSystem = BFS_Unknown;
    uint32_t m_sectorSize = 0;
    BString m_recordedName;
    BString m_volumeLabel;
    BString m_showName;
    uint32_t m_childCount = 0;
    std::vector<BCByteRange> m_unreadable;
};
