/*
 * Keeps one refresh token in QSettings under a fixed key, encrypted by a DataProtector and written
 * as Base64; save, load and clear all use that key. A null protector is replaced by the key-file
 * protector with session.key in the application data folder. A stored value that cannot be decoded
 * or unprotected is removed when it is loaded.
 */
#include "services/CredentialStore.h"

#include "platform/TokenProtector.h"

#include <QSettings>
#include <QStandardPaths>

#include <string>

namespace recovery::services {

// Chosen once, so m_protector is never null in any later call.
CredentialStore::CredentialStore(std::shared_ptr<platform::DataProtector> protector)
    : m_protector(protector ? std::move(protector)
                            : std::make_shared<platform::KeyFileProtector>(defaultKeyFilePath().toStdString()))
{
}

QString CredentialStore::settingsKey()
{
    return QStringLiteral("account/protectedRefreshToken");
}

QString CredentialStore::defaultKeyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/session.key");
}

bool CredentialStore::saveRefreshToken(const QString& token) const
{
    // An empty token removes the stored value and counts as success.
    if (token.isEmpty()) {
        clear();
        return true;
    }
    const QByteArray plain = token.toUtf8();
    std::string blob;
    // On failure the earlier token is removed too, so an outdated one cannot be loaded later;
    // false tells the caller nothing was kept.
    if (!m_protector->Protect(plain.toStdString(), blob)) {
        clear();
        return false;
    }
    // Base64 keeps the binary blob intact in settings formats that store text.
    QSettings().setValue(settingsKey(), QByteArray::fromStdString(blob).toBase64());
    return true;
}

QString CredentialStore::loadRefreshToken() const
{
    const QByteArray stored = QSettings().value(settingsKey()).toByteArray();
    if (stored.isEmpty())
        return {};
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(stored, QByteArray::AbortOnBase64DecodingErrors);
    std::string plain;
    if (!decoded || decoded.decoded.isEmpty() || !m_protector->Unprotect(decoded.decoded.toStdString(), plain)) {
        // Removed, so that the same failure does not come back at every start.
        clear();
        return {};
    }
    return QString::fromUtf8(plain.data(), qsizetype(plain.size()));
}

void CredentialStore::clear() const
{
    QSettings().remove(settingsKey());
}

} // namespace recovery::services
