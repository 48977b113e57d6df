/*
 * Passes each libFuzzer input to the carving-walk harness; always returns zero.
 */
#include "CarvingWalksHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CarvingWalksOneInput(data, size);
    return 0;
}
