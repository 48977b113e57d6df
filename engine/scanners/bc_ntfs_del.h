#pragma once

// The deleted-file scan of an NTFS volume: lists every folder, live or
// deleted, and every file whose MFT record is no longer in use, straight from
// the master file table, into the volume's file manager.

#include "bc_ntfs.h"
#include "engine/BCBitmap.h"
#include "engine/BCFileManager.h"
#include "engine/BCInterface.h"

#include <cstdint>
#include <vector>

class BCNTFSDel final : public IBScan {
public:
    // The scan of `device` (a volume), reporting through `callback`, into
    // `fileManager` (the device's own).
    BCNTFSDel(IBDevice* device, BICallback* callback, BFileManager* fileManager);

    // True when the whole MFT was read and listed; false when the volume was
    // refused before the MFT pass, or when parts of the MFT could not be read
    // (see GetUnreadCount): the records found stay listed.
    bool Scan() override;
    void Release() override;
    bool Save(IBFile* file) override;

    BFileManager* GetFileManager();
    // MFT records the last scan could not read, from unreadable sectors or
    // from extents past the end of the device.
    uint64_t GetUnreadCount() const { return m_UnreadableRecords; }
    // The size of an MFT record on the scanned volume; 0 before a scan.
    uint32_t GetRecordSize() const { return m_RecordSize; }

    // Present for callers to come; the scan does not need them.
    bool ReadDBR();
    uint64_t ClusterToByteOffset(uint64_t cluster);
    bool IsDeleteFile(BCMFTHead* record);

private:
    ~BCNTFSDel();

    // The MFT's own record (number 0), fixed up, into the record buffer.
    bool ReadMFTRecordZero();
    bool ReadMFTBitmap();
    bool ReadMFTRunList();
    bool ScanMFT();
    bool IsFree(const uint8_t* record);
    // Of `count` clusters from `start`, how many lie whole on the device.
    uint64_t ClustersOnDevice(uint64_t start, uint64_t count);
    uint64_t MftBytesOnDevice();

    // The MFT pass reads the MFT's extents as one stream of records: a
    // record may straddle two extents or two pieces of a failed read.
    void ReadChunk(uint64_t offset, uint64_t bytes, uint8_t* buffer);
    void ReadPieces(uint64_t offset, uint64_t bytes, uint8_t* buffer, uint64_t pieceBytes);
    void Process(uint8_t* data, uint64_t bytes);
    void Unreadable(uint64_t bytes);
    void HandleRecord(uint8_t* record);
    void Progress(uint64_t done, uint64_t total);
    bool Stopped();

    IBDevice* m_Device;
    BICallback* m_Callback;
    uint32_t m_ClusterSize = 0;
    uint64_t m_FirstClusterOffset = 0;
    uint64_t m_VolumeSize = 0;
    uint16_t m_SectorSize = 0;
    uint8_t m_BootSector[512] = {};
    BCBitmap* m_Bitmap = nullptr;
    bool m_BitmapValid = false;
    std::vector<uint8_t> m_RecordBuffer;
    BFileManager* m_FileManager = nullptr;
    uint64_t m_MftClusters = 0;
    uint64_t m_ClustersDone = 0;
    BCRunList* m_MftRunList = nullptr;

    uint32_t m_RecordSize = 0;
    // Bytes of the MFT's data passed so far, and the start of a record that
    // the last piece cut off.
    uint64_t m_StreamPos = 0;
    std::vector<uint8_t> m_Carry;
    uint64_t m_UnreadableRecords = 0;
    // One past the last record counted unreadable, so that a record met by
    // two failed pieces counts once.
    uint64_t m_UnreadableEnd = 0;
    // Device bytes from the first cluster on.
    uint64_t m_DeviceLimit = 0;
    uint32_t m_RecordsInChunk = 0;
    bool m_Stop = false;
};
