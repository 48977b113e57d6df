/*
 * libFuzzer entry point that loads each input as a snapshot through its harness and returns 0.
 */
#include "SnapshotHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::SnapshotOneInput(data, size);
    return 0;
}
