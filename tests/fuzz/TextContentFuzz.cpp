/*
 * libFuzzer entry point that hands each input to TextContentOneInput from the reader harness and
 * returns 0.
 */
#include "ReaderHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::TextContentOneInput(data, size);
    return 0;
}
