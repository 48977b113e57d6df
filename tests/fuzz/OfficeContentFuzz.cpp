/*
 * libFuzzer entry: each input goes through the office-document content reader and its checks.
 */
#include "ReaderHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::OfficeContentOneInput(data, size);
    return 0;
}
