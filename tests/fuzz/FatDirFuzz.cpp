/*
 * Passes each libFuzzer input to the FAT directory harness; always returns zero.
 */
#include "FatDirHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FatDirOneInput(data, size);
    return 0;
}
