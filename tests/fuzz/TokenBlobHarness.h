#pragma once

// A stored refresh-token value as the key-file protector reads it back: the
// input is the protected blob (what the settings value holds once its Base64
// is undone), opened under a fixed key. Whatever it holds, opening fails or
// yields bytes, and protecting the input and opening the result gives the
// input back. A broken promise stops the run.

#include "platform/Privilege.h"
#include "platform/TokenProtector.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

// The key the committed seeds were made with (make_token_blob_seeds.py).
inline constexpr char kTokenBlobKey[] = "orlenvue token blob fuzzing key!";

// The key file's temporary folder, removed when the process ends.
inline char g_tokenBlobFolder[] = "/tmp/orlenvue-token-blob-XXXXXX";

inline void RemoveTokenBlobFolder()
{
    ::unlink((std::string(g_tokenBlobFolder) + "/key").c_str());
    ::rmdir(g_tokenBlobFolder);
}

inline platform::KeyFileProtector& TokenBlobProtector()
{
    static platform::KeyFileProtector protector = [] {
        if (!::mkdtemp(g_tokenBlobFolder))
            std::abort();
        std::atexit(RemoveTokenBlobFolder);
        const std::string path = std::string(g_tokenBlobFolder) + "/key";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (fd < 0 || ::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !platform::handOverDescriptor(fd) ||
            ::write(fd, kTokenBlobKey, 32) != 32)
            std::abort();
        ::close(fd);
        return platform::KeyFileProtector(path);
    }();
    return protector;
}

inline void TokenBlobOneInput(const uint8_t* data, size_t size)
{
    platform::KeyFileProtector& protector = TokenBlobProtector();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string plain = "unchanged";
    if (!protector.Unprotect(input, plain) && plain != "unchanged")
        std::abort(); // a failed open hands nothing out
    std::string blob;
    std::string back;
    if (!protector.Protect(input, blob) || blob.size() != input.size() + 29 || !protector.Unprotect(blob, back) ||
        back != input)
        std::abort();
}

} // namespace fuzz
