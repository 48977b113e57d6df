#pragma once

// The NTFS reader: boot-sector recognisers and the master-file-table record
// test. NTFS fields are little-endian.

#include "engine/BCInterface.h"
#include "engine/BCTypes.h"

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

private:
    // Cluster size, first-cluster offset (0) and volume size from a boot
    // sector; false when unusable.
    static bool Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                         uint64_t& firstClusterOffset, uint64_t& size);
    static bool IsBootSector(const uint8_t* sector);
    // The record at `position` is the MFT's own record (number 0).
    static bool IsFirstMFTRecord(IBDevice* device, uint64_t position, uint32_t sectorSize);
};
