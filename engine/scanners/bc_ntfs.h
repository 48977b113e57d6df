#pragma once

// The NTFS reader: boot-sector recognisers, the master-file-table record test,
// and the decoding of MFT records and their data runs into found-file records.
// NTFS fields are little-endian. Every read inside a record is bounded by the
// attribute it belongs to and by the record's size.

#include "engine/BCInterface.h"
#include "engine/BCTypes.h"
#include "engine/BFileInfor.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Header of a master-file-table record. A record in memory is always at least
// 1024 bytes (two 512-byte sectors): the record tests look at that much.
struct BCMFTHead {
    char signature[4];  // "FILE"
    uint16_t updateSequenceOffset;
    uint16_t updateSequenceCount;
    uint64_t logSequenceNumber;
    uint16_t sequenceNumber;
    uint16_t linkCount;
    uint16_t firstAttributeOffset;
    uint16_t flags;  // bit 0 in use, bit 1 directory
    uint32_t bytesInUse;
    uint32_t bytesAllocated;
    uint64_t baseRecord;
    uint16_t nextAttributeId;
    uint16_t reserved;
    uint32_t recordNumber;
    uint16_t updateSequenceNumber;
    uint16_t firstUpdateEntry;
};
#pragma pack(pop)
static_assert(offsetof(BCMFTHead, firstAttributeOffset) == 20 && offsetof(BCMFTHead, recordNumber) == 44 &&
              offsetof(BCMFTHead, firstUpdateEntry) == 50);

#pragma pack(push, 1)
// The header every attribute of a record starts with. A resident attribute
// goes on with its value length (u32 at 16) and value offset (u16 at 20); a
// non-resident one with its run-list offset (u16 at 32), allocated size (u64
// at 40) and real size (u64 at 48).
struct BCCommonAttribHead {
    uint32_t type;  // 0x10 standard information, 0x30 file name, 0x80 data, 0xB0 bitmap, 0xFFFFFFFF end
    uint32_t length;
    uint8_t nonResident;
    uint8_t nameLength;  // characters; 0 = unnamed
    uint16_t nameOffset;
    uint16_t flags;  // 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse
    uint16_t attributeId;
};
#pragma pack(pop)
static_assert(sizeof(BCCommonAttribHead) == 16);

// The little-endian integer held in `count` bytes: unsigned, or sign-extended.
// 0 for a count of 0 or less; of more than 8 bytes the low 64 bits are kept.
void CopyNumber(unsigned long long& value, const unsigned char* bytes, int count);
void CopyNumber(long long& value, const unsigned char* bytes, int count);

class BCCNTFS {
public:
    // Bytes of a record that the record tests examine.
    static constexpr uint32_t kRecordBytes = 1024;

    // Looks at sector 0 of a volume device; on an NTFS volume fills the
    // cluster size, the first-cluster offset (0) and the volume size in bytes.
    static bool AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size);
    // Judges a sector found at `offset` of `device`: a primary or backup boot
    // sector whose first MFT record is where it says. Fills `brief` with the
    // volume's place on the device.
    static bool StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                                 BVolumeBrief& brief);

    // "FILE", then a standard-information attribute followed by a file-name
    // attribute, all inside the first kRecordBytes bytes of `record`.
    static bool CheckMFT(const BCMFTHead* record);

    // The size of one MFT record from a boot sector (byte 0x40: clusters per
    // record, or 2^-n bytes when negative); 0 unless a power of two from 1024
    // to 64 KiB.
    static uint32_t RecordSize(const uint8_t* bootSector, uint32_t clusterSize);
    // Applies the update-sequence fix-up in place: the last two bytes of
    // every 512 bytes of the record are checked against the update-sequence
    // number and replaced by their saved values. False, the record left as it
    // was, when the array does not fit the record or a sector's number does
    // not match: its sectors were not all written together.
    static bool ChangeUpdateArray(BCMFTHead* record, uint32_t recordSize);

    // Record flags to the attribute bits of a found-file record, and file
    // attribute flags to its compressed, encrypted and sparse bits.
    static uint32_t GetFileState(uint16_t recordFlags);
    static uint32_t GetFileAttribute(uint32_t fileAttributeFlags);

    // The content of an attribute that the caller has checked to lie inside
    // its buffer: a resident value and its length, or a non-resident
    // attribute's data runs and the bytes from them to the attribute's end.
    // Null for a null attribute or content outside the attribute.
    static uint8_t* GetAttributeDataPoint(BCCommonAttribHead* attribute, uint32_t& length);

    // Decodes a data-run list of `length` bytes into extents (start cluster 0
    // for a sparse run). Stops at the end marker, at a run whose fields do not
    // fit the length, or at one that would start before cluster 0; null when
    // no run decodes.
    static BCRunList* AnalyzeRnListData(const uint8_t* runs, uint32_t length);

    // The run list of the index-th attribute of `type` in a record of
    // `recordSize` bytes (fixed up): resident data of 1 to 4095 bytes as one
    // resident node, non-resident data as extents. `count` is the number of
    // attributes of the type met; `named` tells whether the chosen one has a
    // name. True with a list in `*list`, which the caller then owns.
    static bool GetRunList(const BCMFTHead* record, uint32_t type, uint8_t index, BCRunList** list, uint8_t& count,
                           bool& named, uint64_t unused = 0, uint32_t recordSize = kRecordBytes);
    // Cluster size = allocated size / clusters of the first non-resident data
    // attribute that has clusters.
    static bool GetClusterSize(const BCMFTHead* record, uint32_t& clusterSize, uint32_t recordSize = kRecordBytes);
    // The long name of a record's first two names.
    static BString SelectLongName(BString first, BString second);
    // Decodes a fixed-up record into a new found-file record. True without a
    // record for a record that has no named file name; false for a record
    // that is not valid or a file without data.
    static bool AnalyzeMFT(const BCMFTHead* record, BFileInfor** out, uint64_t unused = 0,
                           uint32_t recordSize = kRecordBytes);
    // Cluster size and volume start from MFT records met in raw sectors at
    // `offset`: the MFT itself (5 valid records) or its mirror (4).
    static bool GetClusterInfor(IBDevice* device, uint64_t offset, uint32_t& clusterSize, uint64_t& volumeStart,
                                bool& isMirror);

private:
    // Cluster size, first-cluster offset (0) and volume size from a boot
    // sector; false when unusable.
    static bool Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                         uint64_t& firstClusterOffset, uint64_t& size);
    static bool IsBootSector(const uint8_t* sector);
    // The record at `position` is the MFT's own record (number 0).
    static bool IsFirstMFTRecord(IBDevice* device, uint64_t position, uint32_t sectorSize);
};
