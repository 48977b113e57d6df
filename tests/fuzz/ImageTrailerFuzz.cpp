/*
 * Passes each libFuzzer input to the image-trailer harness; always returns zero.
 */
#include "ImageTrailerHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ImageTrailerOneInput(data, size);
    return 0;
}
