#pragma once

// Names of found files as the benchmarks make them by the million.

#include "engine/BCString.h"

#include <cstdint>

namespace bench {

// "IMG_00012345.JPG" and "DIR_00012345": names of the usual length.
inline BString Name(const char16_t* prefix, uint64_t n, const char16_t* suffix)
{
    char16_t text[40];
    int i = 0;
    for (const char16_t* p = prefix; *p; ++p)
        text[i++] = *p;
    for (uint64_t div = 10000000; div; div /= 10)
        text[i++] = char16_t(u'0' + (n / div) % 10);
    for (const char16_t* p = suffix; *p; ++p)
        text[i++] = *p;
    return BString(text, i);
}

} // namespace bench
