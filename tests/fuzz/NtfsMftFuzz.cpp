/*
 * libFuzzer entry: each input goes to the harness that picks either one MFT record or a whole
 * small volume.
 */
#include "NtfsMftHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::NtfsMftOneInput(data, size);
    return 0;
}
