/*
 * libFuzzer entry: each input runs the raw FAT, exFAT and HFS+ analysers.
 */
#include "RawVolumesHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RawVolumesOneInput(data, size);
    return 0;
}
