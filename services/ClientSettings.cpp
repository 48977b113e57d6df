#include "ClientSettings.h"

#include "platform/LogFile.h"
#include "platform/Privilege.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace recovery::services {

namespace {

constexpr auto kPreserveDirectories = "preferences/preserveDirectories";
constexpr auto kSkipExisting = "preferences/skipExisting";
constexpr auto kOpenAfterSave = "preferences/openAfterSave";
constexpr auto kRememberHistory = "preferences/rememberHistory";
constexpr auto kDiagnostics = "preferences/diagnostics";

// Past this size the log starts again empty, so that it stays small.
constexpr quint64 kLogLimit = 262144;

} // namespace

ClientSettings::ClientSettings(QObject* parent, const QString& dataFolder)
    : QObject(parent),
      m_dataFolder(dataFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                                        : dataFolder)
{
    const QSettings settings;
    m_preserveDirectories = settings.value(kPreserveDirectories, true).toBool();
    m_skipExisting = settings.value(kSkipExisting, false).toBool();
    m_openAfterSave = settings.value(kOpenAfterSave, false).toBool();
    m_rememberHistory = settings.value(kRememberHistory, true).toBool();
    m_diagnosticsEnabled = settings.value(kDiagnostics, false).toBool();
}

void ClientSettings::setPreserveDirectories(bool value)
{
    m_preserveDirectories = value;
    save();
}

void ClientSettings::setSkipExisting(bool value)
{
    m_skipExisting = value;
    save();
}

void ClientSettings::setOpenAfterSave(bool value)
{
    m_openAfterSave = value;
    save();
}

void ClientSettings::setRememberHistory(bool value)
{
    m_rememberHistory = value;
    save();
}

void ClientSettings::setDiagnosticsEnabled(bool value)
{
    m_diagnosticsEnabled = value;
    save();
}

void ClientSettings::save()
{
    QSettings settings;
    settings.setValue(kPreserveDirectories, m_preserveDirectories);
    settings.setValue(kSkipExisting, m_skipExisting);
    settings.setValue(kOpenAfterSave, m_openAfterSave);
    settings.setValue(kRememberHistory, m_rememberHistory);
    settings.setValue(kDiagnostics, m_diagnosticsEnabled);
    emit changed();
}

QString ClientSettings::diagnosticPath() const
{
    return m_dataFolder + QStringLiteral("/recovery-events.log");
}

void ClientSettings::recordEvent(const QString& event)
{
    if (!m_diagnosticsEnabled)
        return;
    if (event != QLatin1String("app.started") && event != QLatin1String("scan.completed") &&
        event != QLatin1String("recovery.completed"))
        return;
    platform::makeUserFolders(QFile::encodeName(m_dataFolder).toStdString());
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + event +
                         QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    if (platform::AppendToLog(QFile::encodeName(diagnosticPath()).toStdString(),
                              std::string_view(bytes.constData(), size_t(bytes.size())), kLogLimit))
        emit changed();
}

} // namespace recovery::services
