#pragma once

// The deep scan: reads the whole device in 64 MiB buffers and hands each, in
// a fixed order, to a list of parsers (file-system structures found in raw
// sectors, signature carving). It also numbers the carved files and keeps the
// ordered index of every file head found, where carvers look up where the
// next file begins.

#include "bc_analyze_buffer.h"

#include "engine/BCInterface.h"
#include "engine/BCString.h"
#include "engine/BCTypes.h"

#include <cstdint>
#include <set>
#include <vector>

class BFileManager;

class BCDeep final : public IBScan {
public:
    static constexpr uint32_t BufferBytes = 64 * 1024 * 1024;
    static constexpr uint32_t MostParsers = 12;

    BCDeep(IBDevice* device, BICallback* callback);

    // Makes the parsers of `types` in order (at most MostParsers).
    bool InitParser(BList<BCParserType>& types);
    bool CreateParser(BCParserType type, IBDevice* device);
    // Appends a parser of `type`, which the scan owns from then on.
    bool AddParser(BCParserType type, BCIAnalyze* parser);
    // Whether CreateParser can make a parser of this type.
    static bool IsParserAvailable(BCParserType type);
    void ClearParser();

    // IBScan. False when the scan could not read everything: a buffer was
    // unreadable or the device went away. A stop is no failure.
    bool Scan() override;
    void Release() override;
    bool Save(IBFile* file) override;

    static uint64_t GetFileIndex();
    static void AddFileHead(uint64_t offset);
    // The first head strictly after `offset`.
    static bool FindOffset(uint64_t& offset);
    static void ClearFileHeads();

    void SetPart(uint64_t part) { m_Part = part; }
    uint64_t CaptureRestartOffset(uint64_t offset);
    bool IsSingleKnownNtfsParser();
    BFileManager* GetFileManager() { return m_FileManager; }
    // What the last Scan could not read: buffers (or chunks) skipped, and
    // whether it ended because the device was gone.
    uint64_t GetUnreadableCount() const { return m_Unreadable; }
    bool IsDeviceLost() const { return m_DeviceLost; }
    // Whether the last Scan had a carving parser but no signature table to
    // carve with (Data/Feature.txt missing or unreadable). A carving-only scan
    // then reads nothing; a scan with structure parsers runs them. Either way
    // Scan reports failure instead of a complete scan that found nothing.
    bool IsTablesMissing() const { return m_TablesMissing; }
    uint32_t GetParserCount() const { return m_ParserList.Count(); }
    BCIAnalyze* GetParser(uint32_t i) { return i < m_ParserList.Count() ? m_ParserList.GetAt(i) : nullptr; }

    // Where a stopped or incomplete carving-only scan can start again: a
    // multiple of the buffer length.
    uint64_t m_RestartOffset = 0;
    // The first sector of the next buffer to read.
    uint64_t m_Part = 0;
    BCParserType m_ParserTypes[MostParsers] = {};

    static uint64_t m_FileIndex;
    // Heads in order: appends at or above the last element go to the sorted
    // vector; the few that arrive below it (each carver walks the buffer on
    // its own) wait in a small ordered set until it is folded in.
    static std::vector<uint64_t> m_FileHeadIndex;
    static std::multiset<uint64_t> m_FileHeadLate;
    static bool m_FileHeadIndexDirty;
    static BList<uint64_t> m_FileHeads;

private:
    ~BCDeep();

    // The signature carver, on the device's "Deep" child (made when missing).
    void CreateCarvingParser(IBDevice* device);
    void Progress(uint64_t done);
    bool IsStop();
    bool IsCarvingOnly() const;
    BCIVolumeAnalyze* VolumeParser(uint32_t i);
    // The NTFS parser of the list, when there is one.
    int NtfsParser();
    void StopParsers();
    void FinishParsers();
    // A read failed at `offset`: counts it, and tells whether the device is gone.
    bool ReadFailed(uint64_t offset);
    // Fills the buffer with `length` bytes from `offset` (bounded; zeros
    // after them and past the device's end); false when a read fails.
    bool ReadBuffer(uint64_t offset, uint32_t length);
    bool ScanKnownNtfs();
    bool ScanSparse(int ntfs, bool& done);
    void ScanGeneral(int ntfs);
    uint64_t CarvingRestart(uint64_t offset);
    static void FoldLateHeads();

    IBDevice* m_Device;
    BICallback* m_Callback;
    BFileManager* m_FileManager = nullptr;
    uint32_t m_ClusterSize = 0;
    uint64_t m_DeviceSize = 0;
    // Where the last Scan stops reading: the device's size, or less when its
    // file holds less.
    uint64_t m_ScanLimit = 0;
    uint16_t m_SectorSize = 0;
    uint64_t m_TotalSectors = 0;
    BList<BCIAnalyze*> m_ParserList;
    BCAnalyzeBuffer* m_AnalyzeBuffer = nullptr;
    uint64_t m_Unreadable = 0;
    uint64_t m_FirstUnreadable = ~uint64_t(0);
    bool m_DeviceLost = false;
    bool m_Stopped = false;
    bool m_TablesMissing = false;
};
