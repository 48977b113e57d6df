/*
 * Seals small secrets with AES-256-GCM under a 32-byte key kept in a file of its own. Protect
 * reads the key, creating the file only when none exists, and returns a blob made of one version
 * byte, a 12-byte random nonce, a ciphertext as long as the plaintext, and a 16-byte tag.
 * Unprotect checks the version, reads the same key and authenticates against the same associated
 * data. The key file is used only if it is a regular file owned by KeyOwner(), has no group or
 * other permissions, and is exactly 32 bytes long.
 */
#include "platform/TokenProtector.h"

#include "platform/Privilege.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr unsigned char kBlobVersion = 1;

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Wipes a key copy before its memory goes back to the allocator.
struct KeyWiper {
    std::string& key;
    // Holds a reference, so it wipes whatever the string holds when the scope ends, on every
    // return path.
    ~KeyWiper() { OPENSSL_cleanse(key.data(), key.size()); }
};

bool ReadExactly(int fd, char* buffer, size_t length)
{
    // Retries on EINTR and after short reads; reaching end of file before length bytes counts as a
    // failure.
    while (length > 0) {
        const ssize_t got = ::read(fd, buffer, length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        length -= size_t(got);
    }
    return true;
}

bool WriteAll(int fd, const char* buffer, size_t length)
{
    // Loops over partial writes and EINTR; a write of zero bytes counts as a failure, so the loop
    // cannot spin.
    while (length > 0) {
        const ssize_t put = ::write(fd, buffer, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        buffer += put;
        length -= size_t(put);
    }
    return true;
}

// Whom the key file belongs to: the user a root process works for (the data
// folder is theirs, and their files are handed over to them), else us.
uid_t KeyOwner()
{
    if (const std::optional<InvokingUser> user = invokingUser())
        return user->uid;
    return ::geteuid();
}

const unsigned char* Bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* Bytes(std::string& text)
{
    return reinterpret_cast<unsigned char*>(text.data());
}

} // namespace

KeyFileProtector::KeyFileProtector(std::string keyFilePath) : m_keyFilePath(std::move(keyFilePath)) {}

bool KeyFileProtector::ReadKey(std::string& key) const
{
    // O_NOFOLLOW refuses a symlink as the last component, and O_NONBLOCK keeps a FIFO in that
    // place from blocking the open; the S_ISREG check below then rejects it.
    const int fd = ::open(m_keyFilePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    FdCloser closer{fd};
    struct stat info {};
    // The checks run on the open descriptor, so they apply to the same file that is then read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != KeyOwner() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || info.st_size != off_t(kKeySize))
        return false;
    key.assign(kKeySize, '\0');
    // A file that shrinks after fstat makes ReadExactly reach end of file; the partial key is then
    // wiped.
    if (!ReadExactly(fd, key.data(), kKeySize)) {
        OPENSSL_cleanse(key.data(), key.size());
        key.clear();
        return false;
    }
    return true;
}

bool KeyFileProtector::CreateKey(std::string& key) const
{
    const size_t slash = m_keyFilePath.rfind('/');
    // slash > 0 skips a path whose only slash is the root's, such as "/key".
    if (slash != std::string::npos && slash > 0)
        makeUserFolders(m_keyFilePath.substr(0, slash));

    // O_EXCL makes the open fail when the file already exists, so two processes never both write a
    // key.
    const int fd = ::open(m_keyFilePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    FdCloser closer{fd};
    key.assign(kKeySize, '\0');
    // The mode is set again by hand: the umask may have taken bits away, and
    // the key must end up exactly 0600.
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && handOverDescriptor(fd) &&
                         RAND_bytes(Bytes(key), int(kKeySize)) == 1 &&
                         WriteAll(fd, key.data(), kKeySize) && ::fsync(fd) == 0;
    // Removing the half-written file lets a later Protect see ENOENT and create the key again;
    // otherwise a short file would fail ReadKey's size check.
    if (!written) {
        OPENSSL_cleanse(key.data(), key.size());
        key.clear();
        ::unlink(m_keyFilePath.c_str());
        return false;
    }
    return true;
}

bool KeyFileProtector::Protect(const std::string& plain, std::string& blob)
{
    std::string key;
    KeyWiper wiper{key};
    if (!ReadKey(key)) {
        // Only a missing key file is made anew; one that exists but fails the
        // checks stays as it is and nothing is protected with it.
        struct stat info {};
        // lstat looks at a link itself, so a symlink in the key file's place counts as existing;
        // any error other than ENOENT also fails.
        if (::lstat(m_keyFilePath.c_str(), &info) == 0 || errno != ENOENT)
            return false;
        if (!CreateKey(key) && !ReadKey(key)) // another process may have just made it
            return false;
    }

    // Example: a 20-byte secret gives 1 + 12 + 20 + 16 = 49 bytes, laid out as version, nonce,
    // ciphertext and tag.
    std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
    out[0] = char(kBlobVersion);
    unsigned char* nonce = Bytes(out) + 1;
    unsigned char* cipher = nonce + kNonceSize;
    unsigned char* tag = cipher + plain.size();
    // A fresh nonce on every call, so protecting the same value twice gives different blobs under
    // the same key.
    if (RAND_bytes(nonce, int(kNonceSize)) != 1)
        return false;

    CipherContext context(EVP_CIPHER_CTX_new());
    const std::string associated = kAssociatedData;
    int length = 0;
    int finalLength = 0;
    // The nonce length is set before the key and nonce are loaded. The associated data goes in
    // with a null output before the plaintext. GCM emits exactly as many bytes as it takes, which
    // the length check confirms.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, Bytes(key), nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(associated), int(associated.size())) != 1 ||
        EVP_EncryptUpdate(context.get(), cipher, &length, Bytes(plain), int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), cipher + length, &finalLength) != 1 ||
        size_t(length + finalLength) != plain.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag) != 1)
        return false;
    blob = std::move(out);
    return true;
}

bool KeyFileProtector::Unprotect(const std::string& blob, std::string& plain)
{
    // 29 bytes is the smallest valid blob: the one for an empty secret.
    if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kBlobVersion)
        return false;
    std::string key;
    KeyWiper wiper{key};
    if (!ReadKey(key))
        return false;

    const unsigned char* nonce = Bytes(blob) + 1;
    const unsigned char* cipher = nonce + kNonceSize;
    const size_t cipherSize = blob.size() - 1 - kNonceSize - kTagSize;
    // A copy is used because the set-tag control takes a non-const pointer and blob is const.
    std::string tag(reinterpret_cast<const char*>(cipher + cipherSize), kTagSize);
    std::string out(cipherSize, '\0');

    CipherContext context(EVP_CIPHER_CTX_new());
    const std::string associated = kAssociatedData;
    int length = 0;
    int finalLength = 0;
    // The tag is set before the final call, which fails when the tag, key, nonce or associated
    // data does not match.
    const bool opened =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, Bytes(key), nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(associated), int(associated.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), Bytes(out), &length, cipher, int(cipherSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), Bytes(out) + length, &finalLength) == 1;
    if (!opened) {
        // Nothing of a value that failed its tag is handed out.
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    plain = std::move(out);
    return true;
}

} // namespace platform
