/*
 * libFuzzer entry: each input runs the deep scan's NTFS analyser over raw sectors.
 */
#include "NtfsRawHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::NtfsRawOneInput(data, size);
    return 0;
}
