/*
 * libFuzzer entry point that feeds each input to the saved-text harness and returns 0.
 */
#include "SavedTextHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SavedTextOneInput(data, size);
    return 0;
}
