#include "bc_deep_xls.h"

#include <cstring>

const uint8_t g_Xls_Feature1[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const uint8_t g_Xls_Feature2[8] = {0xEC, 0xA5, 0xC1, 0x00, 0x5B, 0x80, 0x09, 0x04};

BCDeepXls::BCDeepXls(IBDevice* device, BFileManager* files, uint64_t folderId)
    : BCDeepOle(device, files, folderId, u"XLS")
{
}

bool BCDeepXls::IsBlock(const uint8_t* block)
{
    // The Word block's first four bytes, and not the language of the Word rule.
    return std::memcmp(block, g_Xls_Feature2, 4) == 0 && std::memcmp(block + 5, g_Xls_Feature2 + 5, 3) != 0;
}

void BCDeepXls::MakeHead(BCommonFileHead& head)
{
    head.kind = 4;
    head.extension = BString(u"xls");
}
