#pragma once

// The deep scan's buffer and the parsers it feeds. Beside the bytes, the
// buffer holds one claim byte per sector: a parser that recognises a structure
// claims its sectors and later parsers pass them over, so that a sector yields
// at most one finding and the carvers do not cut files out of metadata.

#include <cstdint>

class BCIAnalyzeBuffer {
public:
    // The first byte of `sector`; null past the last sector.
    virtual uint8_t* GetBuffer(uint32_t sector) = 0;
    virtual uint32_t GetBufferLen() = 0;
    virtual uint32_t GetSecterSize() = 0;
    virtual uint32_t GetSecterCount() = 0;
    // Claimed run lengths added up (a sector claimed twice counts twice).
    virtual uint32_t GetScanedSecterCount() = 0;
    // True past the last sector.
    virtual bool IsScanedSecter(uint32_t sector) = 0;
    // The run is cut at the last sector.
    virtual void SetScanedSecter(uint32_t start, uint32_t count, bool claim) = 0;
    virtual bool ClearState() = 0;
    virtual bool IsFinish() = 0;

protected:
    ~BCIAnalyzeBuffer() = default;
};

class BCAnalyzeBuffer final : public BCIAnalyzeBuffer {
public:
    BCAnalyzeBuffer(uint32_t sectorSize, uint32_t sectorCount);
    ~BCAnalyzeBuffer();
    BCAnalyzeBuffer(const BCAnalyzeBuffer&) = delete;
    BCAnalyzeBuffer& operator=(const BCAnalyzeBuffer&) = delete;

    uint8_t* GetBuffer(uint32_t sector) override;
    uint32_t GetBufferLen() override;
    uint32_t GetSecterSize() override;
    uint32_t GetSecterCount() override;
    uint32_t GetScanedSecterCount() override;
    bool IsScanedSecter(uint32_t sector) override;
    void SetScanedSecter(uint32_t start, uint32_t count, bool claim) override;
    bool ClearState() override;
    bool IsFinish() override;

    // The claim bytes themselves, one per sector, 1 = claimed.
    uint8_t* GetScanMap() { return m_ScanMap; }

    // The first HeadBytes bytes of every sector, side by side: what the
    // carvers test first, so that they walk a small array that stays in the
    // cache instead of one line of every sector of the whole buffer. The
    // reader copies them with NoteSectorHeads as each piece arrives; when
    // fewer than all sectors were noted since the last ClearState, ClearState
    // notes them all.
    static constexpr uint32_t HeadBytes = 16;
    const uint8_t* GetSectorHeads() const { return m_Heads; }
    void NoteSectorHeads(uint32_t first, uint32_t count);

private:
    uint32_t m_SectorSize;
    uint32_t m_SectorCount;
    uint8_t* m_Data;
    bool m_LargeData;
    uint8_t* m_ScanMap;
    bool m_LargeMap;
    uint8_t* m_Heads;
    bool m_LargeHeads;
    uint32_t m_Noted = 0;
    uint32_t m_Scaned = 0;
};

// One parser of the deep scan.
class BCIAnalyze {
public:
    // One buffer whose first byte lies at device byte `offset`.
    virtual bool Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer) = 0;
    // The scan has passed its last buffer: turn what is pending into results.
    virtual bool AnalyzeFinish(bool flush) = 0;
    virtual void Release() = 0;
    // Drops what is pending without results (a stopped scan).
    virtual void Clear() = 0;

protected:
    ~BCIAnalyze() = default;
};

// A parser that rebuilds a file system from structures found in raw sectors
// (the parser types 2, 3, 5 and 6). Beside a parser's work it tells the scan
// where the volume's own files lie, so that the carvers only see free space.
class BCIVolumeAnalyze : public BCIAnalyze {
public:
    // Claims every sector of the buffer that the volume's files occupy. The
    // scan asks every volume parser after its Analyze.
    virtual void MarkAllocatedSectors(uint64_t offset, BCIAnalyzeBuffer* buffer) {}
    // The volume's files fill [offset, offset + length): the buffer need not be read.
    virtual bool IsRangeFullyAllocated(uint64_t offset, uint64_t length) { return false; }
    // Whether carving only the unallocated ranges pays on a device of
    // `deviceSize` bytes read in buffers of `bufferLength`.
    virtual bool ShouldUseSparseRawScan(uint64_t deviceSize, uint64_t bufferLength) { return false; }
    // The next unallocated range [start, end) at or after `cursor`, which
    // moves past it; false when there is none.
    virtual bool GetNextUnallocatedRange(uint64_t& cursor, uint64_t deviceSize, uint64_t& start, uint64_t& end)
    {
        return false;
    }

protected:
    ~BCIVolumeAnalyze() = default;
};

// Which sectors of a buffer are still unclaimed and what their first bytes
// are, as the raw analysers test them: from the deep scan's own buffer they
// come from its side-by-side claim and head arrays, so that most sectors are
// never touched; any other buffer answers from its sectors.
class BCSectorHeads {
public:
    explicit BCSectorHeads(BCIAnalyzeBuffer* buffer)
        : m_Buffer(buffer)
    {
        if (auto* scan = dynamic_cast<BCAnalyzeBuffer*>(buffer)) {
            m_Heads = scan->GetSectorHeads();
            m_Claims = scan->GetScanMap();
        }
    }
    bool Claimed(uint32_t sector) const
    {
        return m_Claims ? m_Claims[sector] != 0 : m_Buffer->IsScanedSecter(sector);
    }
    const uint8_t* Head(uint32_t sector) const
    {
        return m_Heads ? m_Heads + uint64_t(sector) * BCAnalyzeBuffer::HeadBytes : m_Buffer->GetBuffer(sector);
    }

private:
    BCIAnalyzeBuffer* m_Buffer;
    const uint8_t* m_Heads = nullptr;
    const uint8_t* m_Claims = nullptr;
};
