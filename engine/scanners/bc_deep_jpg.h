#pragma once

// The built-in JPEG carver: JFIF files, whose end it looks for in the sectors
// before the next head when the file's markers do not lead to it.

#include "bc_analyze_file.h"

class sy_Deep_JPG final : public BCPendingCarver {
public:
    sy_Deep_JPG(IBDevice* device, BFileManager* files, uint64_t folderId);

    void AnalyzeHead(uint64_t offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) override;
    // Moves `end` back to where the file's data seem to stop: the first of a
    // run of zeros that ends a sector, else just after an end-of-image marker,
    // in the 16 sectors before `end`.
    bool FindTail(uint64_t start, uint64_t& end);

    static bool IsJpgSectionType(uint8_t marker);
    static bool IsZero(const uint8_t* bytes, uint32_t length);

private:
    void AddFile(const BCommonFileHead& head, uint64_t end, bool exact) override;

    uint64_t m_FolderId;
    uint32_t m_Max = 0;
    uint32_t m_Min = 0;
};
