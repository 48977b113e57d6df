#include "LibraryVersions.h"

#include <openssl/crypto.h>

namespace platform {

std::string opensslVersion()
{
    // "OpenSSL 3.0.x <date>": the name and number are what the notice needs.
    const std::string full = OpenSSL_version(OPENSSL_VERSION);
    const auto second = full.find(' ', full.find(' ') + 1);
    return second == std::string::npos ? full : full.substr(0, second);
}

} // namespace platform
