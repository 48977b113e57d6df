/*
 * Asks the loaded zlib and blkid for their run-time versions; no blkid answer gives an empty
 * string.
 */
#include "LibraryVersions.h"

#include <blkid/blkid.h>
#include <zlib.h>

namespace platform {

std::string zlibVersion()
{
    return ::zlibVersion();
}

std::string blkidVersion()
{
    const char* version = nullptr;
    blkid_get_library_version(&version, nullptr);
    return version ? version : "";
}

} // namespace platform
