/*
 * libFuzzer entry: the whole input is parsed as one NTFS data-run list.
 */
#include "NtfsMftHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::NtfsRunsOneInput(data, size);
    return 0;
}
