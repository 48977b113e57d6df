#pragma once

// Run-time versions of the system libraries this build links, for the
// third-party notices.

#include <string>

namespace platform {

std::string zlibVersion();
std::string blkidVersion();
// Only in the crypto library (libcrypto).
std::string opensslVersion();

} // namespace platform
