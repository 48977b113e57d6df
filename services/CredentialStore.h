#pragma once

// Keeps the account's refresh token between runs, protected for this user on
// this computer (never in the clear), under one key of the application's
// settings store. The access token is never stored.

#include <QString>

#include <memory>

namespace platform {
class DataProtector;
}

namespace recovery::services {

class CredentialStore {
public:
    // Without a protector, the token is protected with a key file in the
    // application's data folder, apart from the settings file.
    explicit CredentialStore(std::shared_ptr<platform::DataProtector> protector = {});

    static QString settingsKey();
    static QString defaultKeyFilePath();

    // An empty token removes the stored one. When the token cannot be
    // protected, false, and the stored value is removed too: an older token
    // must not bring back a session the user has since left.
    bool saveRefreshToken(const QString& token) const;
    // Empty when nothing usable is stored; a value that cannot be recovered
    // (bad Base64, another key, changed bytes) is removed.
    QString loadRefreshToken() const;
    void clear() const;

private:
    std::shared_ptr<platform::DataProtector> m_protector;
};

} // namespace recovery::services
