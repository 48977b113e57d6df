/*
 * libFuzzer entry point that opens and re-protects each input through the token-blob harness.
 */
#include "TokenBlobHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::TokenBlobOneInput(data, size);
    return 0;
}
