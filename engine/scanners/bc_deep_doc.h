#pragma once

// The built-in Word carver, and what it shares with the spreadsheet carver:
// OLE2 compound files whose first sector after the header holds a Word file
// information block, looked for in steps of 1 KiB.

#include "bc_analyze_file.h"

extern const uint8_t g_Doc_Feature1[8];
extern const uint8_t g_Doc_Feature2[8];

// The walk over 1 KiB steps that the Word and spreadsheet carvers share.
class BCDeepOle : public BCPendingCarver {
public:
    void AnalyzeHead(uint64_t offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) override;

protected:
    BCDeepOle(IBDevice* device, BFileManager* files, uint64_t folderId, const char16_t* sizeName);

    // The test of the step's bytes 512 to 519.
    virtual bool IsBlock(const uint8_t* block) = 0;
    virtual void MakeHead(BCommonFileHead& head) = 0;
    // Whether a head found in the whole steps, or in the buffer's last
    // partial step, runs the flush check; how many sectors the latter claims.
    virtual bool FlushInWalk() = 0;
    virtual uint32_t TailClaim() = 0;
    virtual const char16_t* FileExtension() = 0;

private:
    void AddFile(const BCommonFileHead& head, uint64_t end, bool exact) override;

protected:
    uint64_t m_FolderId;
    uint32_t m_Min = 0;
    uint32_t m_Max = 0;
};

class sy_Deep_Doc final : public BCDeepOle {
public:
    sy_Deep_Doc(IBDevice* device, BFileManager* files, uint64_t folderId);

private:
    bool IsBlock(const uint8_t* block) override;
    void MakeHead(BCommonFileHead& head) override;
    bool FlushInWalk() override { return true; }
    uint32_t TailClaim() override { return 2; }
    const char16_t* FileExtension() override { return u"doc"; }
};
