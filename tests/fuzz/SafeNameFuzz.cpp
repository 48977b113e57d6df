/*
 * libFuzzer entry point that runs each input through the safe-name harness and returns 0.
 */
#include "SafeNameHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SafeNameOneInput(data, size);
    return 0;
}
