#pragma once

// The deep scan's NTFS analyser. On a device that is itself an NTFS volume
// it reads the volume's whole MFT once, files every record into a child that
// mirrors the device, and indexes the byte ranges the live files occupy: the
// scan skips or claims them, and the analyser then looks only at the free
// space for MFT records the volume no longer lists (a volume formatted over
// an older one). On any other device it looks at every unclaimed sector for
// NTFS boot sectors, which become child volumes, and MFT records, which are
// filed into the volume that contains them.

#include "bc_analyze_buffer.h"
#include "bc_ntfs.h"
#include "bc_raw_volumes.h"

#include "engine/BCInterface.h"
#include "engine/BFileInfor.h"

#include <cstdint>
#include <vector>

class BCNTFSFormat final : public BCIVolumeAnalyze {
public:
    // Records 0 to 23 are the file system's own and never filed.
    static constexpr uint64_t LastMetadataRecord = 23;
    // The most records the fast list reserves room for at once.
    static constexpr uint64_t MostReserved = 8388608;

    // Half-open device byte range of a live file's clusters.
    struct Range {
        uint64_t start;
        uint64_t end;
    };

    BCNTFSFormat(IBDevice* device, BICallback* callback);

    // False only when the known volume's MFT could not be read: the
    // analyser then examines this and later buffers as raw sectors.
    bool Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flush) override;
    void Release() override;
    void Clear() override;

    void MarkAllocatedSectors(uint64_t offset, BCIAnalyzeBuffer* buffer) override;
    bool IsRangeFullyAllocated(uint64_t offset, uint64_t length) override;
    bool ShouldUseSparseRawScan(uint64_t deviceSize, uint64_t bufferLength) override;
    bool GetNextUnallocatedRange(uint64_t& cursor, uint64_t limit, uint64_t& start, uint64_t& end) override;

    bool IsKnownVolume() const { return m_KnownVolume; }
    BCRawVolumes& Volumes() { return m_Volumes; }
    const std::vector<Range>& AllocatedRanges() const { return m_Allocated; }

    bool ScanKnownVolumeMFT();
    bool GetMFTRunList(BCRunList** list);
    void FlushFastFileList(bool free);
    void AddFilesToFileManager(bool free);
    void SaveFileInfor(BFileInfor* file, uint64_t offset);
    // A volume from the $MFT record (number 0) found at `offset`.
    bool CreateChildDevice(uint64_t offset, const BCMFTHead* record);
    // A volume from a boot sector found at `offset`.
    bool CreateChildDevice(uint64_t offset, const uint8_t* sector, uint32_t size);
    void AddAllocatedRangesFromFile(BFileInfor* file);
    void BuildAllocatedRangeIndex();
    // Adds a range as the MFT pass does; BuildAllocatedRangeIndex must follow.
    void AddAllocatedRange(uint64_t start, uint64_t end) { m_Allocated.push_back({start, end}); }

    bool ReadDBR();
    uint64_t ClusterToByteOffset(uint64_t cluster);

private:
    ~BCNTFSFormat();

    struct FastEntry {
        BFileInfor* record;
        uint64_t offset;
    };

    bool IsStop();
    void Progress(uint64_t done, uint64_t total, uint32_t phase);
    // Looks at the unclaimed sectors of a buffer for MFT records (and, unless
    // the device is a known volume, boot sectors).
    void ScanRawSectors(uint64_t offset, BCIAnalyzeBuffer* buffer);
    // The size of the MFT record whose header is at `head`, from its
    // update-sequence array; 0 when it is no record size this analyser reads.
    uint32_t RawRecordSize(const uint8_t* head) const;
    // Fixes up and decodes the `size`-byte record in the record buffer.
    bool DecodeRecord(uint32_t size, BFileInfor** file);
    // The MFT pass: records of one chunk, a record cut by the chunk's end
    // carried into the next.
    void MFTChunk(uint8_t* data, uint64_t bytes, uint64_t offset, uint64_t& records);
    void MFTPieces(uint8_t* data, uint64_t bytes, uint64_t offset, uint64_t& records, uint64_t piece = 0);
    // Passes over `count` x `unit` bytes of the MFT that were not read.
    void SkipMFTBytes(uint64_t count, uint64_t unit);
    void MFTRecord(uint8_t* record, uint64_t offset);
    void FreeFastList();
    // The index of the first merged range whose end is above `position`.
    size_t FirstRangeEndingAfter(uint64_t position) const;

    IBDevice* m_Device;
    BICallback* m_Callback;
    uint64_t m_DeviceSize = 0;
    uint16_t m_SectorSize = 0;
    uint32_t m_ClusterSize = 0;
    uint64_t m_FirstClusterOffset = 0;
    bool m_IsVolume = false;
    BCRawVolumes m_Volumes;
    std::vector<FastEntry> m_FastFiles;
    std::vector<Range> m_Allocated;
    std::vector<uint8_t> m_Record;
    bool m_KnownVolume = false;
    bool m_MFTRead = false;
    bool m_Stopped = false;
    uint8_t m_BootSector[512] = {};
    BCRunList* m_MFTRunList = nullptr;
    // The known volume's record size, and the MFT pass's stream of records.
    uint32_t m_RecordSize = 0;
    // Bytes of the MFT's data passed so far, and the start of a record that
    // the last chunk cut off.
    uint64_t m_StreamPos = 0;
    std::vector<uint8_t> m_Carry;
    uint64_t m_CarryOffset = 0;
    // The buffer whose allocated sectors were last claimed.
    uint64_t m_MarkedOffset = 0;
    bool m_MarkedValid = false;
};
