/*
 * libFuzzer entry point that passes each input to the recogniser harness and always returns 0.
 */
#include "RecognisersHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RecognisersOneInput(data, size);
    return 0;
}
