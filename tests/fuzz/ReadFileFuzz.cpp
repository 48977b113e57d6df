/*
 * libFuzzer entry: reads a found file from a run list and device that both come from the input.
 */
#include "ReadFileHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ReadFileOneInput(data, size);
    return 0;
}
