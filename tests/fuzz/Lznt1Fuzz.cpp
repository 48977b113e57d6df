/*
 * Passes each libFuzzer input to the LZNT1 harness; always returns zero.
 */
#include "Lznt1Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Lznt1OneInput(data, size);
    return 0;
}
