#pragma once

// The second OLE2 rule, whose files are named .xls: a Word file information
// block of another language.

#include "bc_deep_doc.h"

extern const uint8_t g_Xls_Feature1[8];
extern const uint8_t g_Xls_Feature2[8];

class BCDeepXls final : public BCDeepOle {
public:
    BCDeepXls(IBDevice* device, BFileManager* files, uint64_t folderId);

private:
    bool IsBlock(const uint8_t* block) override;
    void MakeHead(BCommonFileHead& head) override;
    bool FlushInWalk() override { return false; }
    uint32_t TailClaim() override { return 4; }
    const char16_t* FileExtension() override { return u"xls"; }
};
