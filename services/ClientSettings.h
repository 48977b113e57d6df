#pragma once

// The user's persisted preferences, published to the interface as
// "preferences", and the local diagnostic event log, which is off by default.
// Main thread only.

#include <QObject>
#include <QString>

namespace recovery::services {

class ClientSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool preserveDirectories READ preserveDirectories WRITE setPreserveDirectories NOTIFY changed)
    Q_PROPERTY(bool skipExisting READ skipExisting WRITE setSkipExisting NOTIFY changed)
    Q_PROPERTY(bool openAfterSave READ openAfterSave WRITE setOpenAfterSave NOTIFY changed)
    Q_PROPERTY(bool rememberHistory READ rememberHistory WRITE setRememberHistory NOTIFY changed)
    Q_PROPERTY(bool diagnosticsEnabled READ diagnosticsEnabled WRITE setDiagnosticsEnabled NOTIFY changed)
    Q_PROPERTY(QString diagnosticsSize READ diagnosticsSize NOTIFY changed)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY changed)

public:
    // The log goes to `dataFolder`; an empty one means the application's
    // writable local data location.
    explicit ClientSettings(QObject* parent = nullptr, const QString& dataFolder = QString());

    bool preserveDirectories() const { return m_preserveDirectories; }
    bool skipExisting() const { return m_skipExisting; }
    bool openAfterSave() const { return m_openAfterSave; }
    bool rememberHistory() const { return m_rememberHistory; }
    bool diagnosticsEnabled() const { return m_diagnosticsEnabled; }
    // The log's size as "<bytes> B"; "0 B" without a log.
    QString diagnosticsSize() const;
    QString version() const;
    // The outcome of the last maintenance action, translated when it happened.
    QString status() const { return m_status; }

    // Each setter stores the value and saves all five, also when the value
    // did not change.
    void setPreserveDirectories(bool value);
    void setSkipExisting(bool value);
    void setOpenAfterSave(bool value);
    void setRememberHistory(bool value);
    void setDiagnosticsEnabled(bool value);

    // Writes the five preferences to the settings store and emits changed().
    void save();

    // Back to the five defaults; the account, the history, the language and
    // the log stay as they are.
    Q_INVOKABLE void resetDefaults();
    // Removes the log (only a regular file), reporting through status.
    Q_INVOKABLE void clearDiagnostics();

    // The text of one of "THIRD_PARTY_NOTICES.txt", "LICENSE.LGPL3",
    // "LICENSE.GPL3" and "QT_SOURCE_OFFER.txt" in the interface language;
    // `original` asks for a licence's English text. Unknown names give "".
    Q_INVOKABLE QString legalDocument(const QString& name, bool original = false) const;

    // Appends "<UTC time> <event> <version>" to the log while diagnostics are
    // on and the event is one of "app.started", "scan.completed" and
    // "recovery.completed". A link or anything but a regular file at the log's
    // path is never written; failures are silent.
    void recordEvent(const QString& event);
    QString diagnosticPath() const;

signals:
    void changed();

private:
    bool m_preserveDirectories = true;
    bool m_skipExisting = false;
    bool m_openAfterSave = false;
    bool m_rememberHistory = true;
    bool m_diagnosticsEnabled = false;
    QString m_dataFolder;
    QString m_status;
};

} // namespace recovery::services
