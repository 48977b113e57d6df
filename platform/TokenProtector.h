#pragma once

// Protection of a small secret (the account's refresh token) for the current
// user on this computer: AES-256-GCM with a random key kept in a key file that
// only this user can read. A value protected under another key (another user,
// another home folder, a replaced key file) or changed in any byte cannot be
// recovered.

#include <string>

namespace platform {

// The seam the credential store works through; tests put a double behind it.
class DataProtector {
public:
    virtual ~DataProtector() = default;
    // Protects `plain`; false when no protection is possible (then `blob` is
    // left as it was).
    virtual bool Protect(const std::string& plain, std::string& blob) = 0;
    // Recovers what Protect made; false for anything else.
    virtual bool Unprotect(const std::string& blob, std::string& plain) = 0;
};

// The key lives in `keyFilePath`: 32 random bytes, created by the first
// Protect with mode 0600 and owned by the user the data folder belongs to
// (the one who asked for root, when root works for someone). A key file that
// is a link, not a regular file, owned by anyone else, readable or writable
// by group or others, or of another size is never used: both operations fail
// and it stays untouched.
class KeyFileProtector final : public DataProtector {
public:
    explicit KeyFileProtector(std::string keyFilePath);

    bool Protect(const std::string& plain, std::string& blob) override;
    bool Unprotect(const std::string& blob, std::string& plain) override;

    // Bound into every blob; a blob made for another purpose does not open.
    static constexpr const char* kAssociatedData = "Tarkel refresh token";

private:
    bool ReadKey(std::string& key) const;
    bool CreateKey(std::string& key) const;

    std::string m_keyFilePath;
};

} // namespace platform
