/*
 * libFuzzer entry point that passes each input to the scan-state block harness and returns 0.
 */
#include "StateBlocksHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::StateBlocksOneInput(data, size);
    return 0;
}
