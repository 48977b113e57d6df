#pragma once

// The exFAT reader: boot-sector recognisers and the directory entry sets
// (a file entry, its stream extension and its name entries) that become
// found-file records. exFAT fields are little-endian.

#include "engine/BCInterface.h"
#include "engine/BCTypes.h"

#include <cstdint>

class BFileInfor;

// A 32-byte exFAT directory entry as it lies on disk; byte 0 is its type.
struct BC_UserItem {
    uint8_t bytes[32];
};

class BCExFat {
public:
    // Looks at sector 0 of a volume device; on an exFAT volume fills the
    // cluster size, the first-cluster offset and the volume size in bytes.
    static bool AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size);
    // Judges a sector found at `offset` of `device`: the main or backup boot
    // sector of a volume whose root directory is where the sector says. Fills
    // `brief`, with the root directory's first cluster as first value.
    static bool StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                                 BVolumeBrief& brief);

    // Decodes the next reportable entry set of `length` bytes of directory
    // data: 0 = one record in `out` (the caller owns it and sets its parent
    // id), `consumed` = the bytes up to the end of the set and `dataLength`,
    // when given, the stream's data length (a folder's allocated size);
    // 1 = the data ran out, `consumed` = the bytes before an entry set that
    // continues past the end; -1 = not directory data. `allEntries` reports
    // live files too; each record is deleted or not as its set's in-use bit says.
    static int AnalyzeDirItem(IBDevice* device, const uint8_t* data, uint32_t length, uint32_t& consumed,
                              BFileInfor** out, bool allEntries, uint64_t* dataLength = nullptr);
    // An entry type that belongs in a directory: a file entry set's entries,
    // the root's label, bitmap and up-case entries, the benign entries (volume
    // GUID, padding, access control, vendor extensions), each also with its
    // in-use bit cleared. The end-of-directory type 0x00 is not.
    static bool CheckItem(const BC_UserItem* entry);
    // A root directory starts with a volume label (in use or not), the
    // allocation bitmap and the up-case table entries.
    static bool IsVolumeRoot(const uint8_t* data);

private:
    static bool IsBootSector(const uint8_t* sector);
    static bool Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                         uint64_t& firstClusterOffset, uint64_t& size);
};
