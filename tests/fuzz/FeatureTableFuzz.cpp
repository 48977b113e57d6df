/*
 * Passes each libFuzzer input to the signature-table harness; always returns zero.
 */
#include "FeatureTableHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FeatureTableOneInput(data, size);
    return 0;
}
