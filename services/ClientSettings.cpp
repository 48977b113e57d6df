/*
 * Keeps five on/off preferences in QSettings under the "preferences/" keys: the constructor loads
 * them with their defaults, every setter and resetDefaults writes all five back through save(),
 * and save() emits changed() so every bound property, status and diagnosticsSize included, is read
 * again. Diagnostics go through the platform log helpers to one file in the data folder, filtered
 * to three event names and capped by kLogLimit. legalDocument serves the licence texts: two are
 * assembled from translated text and the running library versions, two are read from Qt resources.
 */
#include "ClientSettings.h"

#include "platform/LibraryVersions.h"
#include "platform/LogFile.h"
#include "platform/Privilege.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>

namespace recovery::services {

namespace {

// Shared by the constructor and save(); renaming a key leaves the stored value behind, and that
// preference falls back to its default.
constexpr auto kPreserveDirectories = "preferences/preserveDirectories";
constexpr auto kSkipExisting = "preferences/skipExisting";
constexpr auto kOpenAfterSave = "preferences/openAfterSave";
constexpr auto kRememberHistory = "preferences/rememberHistory";
constexpr auto kDiagnostics = "preferences/diagnostics";

// Past this size the log starts again empty, so that it stays small.
constexpr quint64 kLogLimit = 262144;

// A licence resource larger than this counts as missing.
constexpr qint64 kLegalDocumentLimit = 2097152;

// The "Recovery" context must match the one named in every QT_TRANSLATE_NOOP marker, or the lookup
// finds no translation and the source text is shown.
QString translated(const char* source)
{
    return QCoreApplication::translate("Recovery", source);
}

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

// Built at each call, so the interface language and the versions are current; arg() fills the
// placeholders after translation, so translators never see version numbers.
QString thirdPartyNotices()
{
    // qVersion() is the Qt loaded at run time, which can differ from the one the build saw.
    const QString qt = QString::fromLatin1(qVersion());
    return translated(QT_TRANSLATE_NOOP("Recovery", "本程序动态使用系统的 Qt %1（Core、Gui、Widgets、Network、QML、Quick、Quick Controls、Multimedia、PDF）。"
              "Qt 及其第三方组件的版权归各自权利人所有。Qt 的适用许可证为 LGPLv3 / GPLv3 或各组件明确的其他许可证。"))
               .arg(qt) +
           QStringLiteral("\n\n") +
           translated(QT_TRANSLATE_NOOP("Recovery", "音视频预览使用系统 Qt Multimedia 的后端（FFmpeg 或 GStreamer）；扫描状态压缩使用 zlib %1；"
              "磁盘与分区识别使用 libblkid %2；账号令牌加密使用 %3；PDF 预览使用 Qt PDF 内含的 PDFium。"
              "以上均为系统提供的共享库，本产品仅开放照片、音频和视频恢复。未部署 Java 或 Office 预览运行时。"))
               .arg(fromStd(platform::zlibVersion()), fromStd(platform::blkidVersion()),
                    fromStd(platform::opensslVersion())) +
           QStringLiteral("\n\n") +
           translated(QT_TRANSLATE_NOOP("Recovery", "完整通知位置：系统中各软件包的版权文件（/usr/share/doc/软件包名/copyright）。"
              "LGPL/GPL 原文及源码说明可通过本页面单独打开。免费使用不等于免除分发义务；"
              "正式发行前仍须核对全部传递依赖及对应源码的提供安排。原始许可证具有优先效力。 "));
}

QString qtSourceOffer()
{
    // The running Qt's version; for 6.4.2 the address becomes .../archive/qt/6.4/6.4.2/single/.
    const QVersionNumber qt = QLibraryInfo::version();
    const QString address = QStringLiteral("https://download.qt.io/archive/qt/%1.%2/%3/single/")
                                .arg(qt.majorVersion())
                                .arg(qt.minorVersion())
                                .arg(qt.toString());
    return translated(QT_TRANSLATE_NOOP("Recovery", "Qt %1 对应上游源码归档：")).arg(qt.toString()) + QLatin1Char('\n') + address +
           QStringLiteral("\n\n") +
           translated(QT_TRANSLATE_NOOP("Recovery", "程序使用动态链接 Qt，未修改 Qt 库。在适用许可证要求范围内，允许替换为兼容的修改版库，"
              "并为调试此类修改进行逆向工程。原始许可证正文不会随界面语言翻译或改写。")) +
           QStringLiteral("\n\n") +
           translated(QT_TRANSLATE_NOOP("Recovery", "此页是源码获取说明，不是已经履行全部分发义务的声明。发行方必须提供与实际 Qt、FFmpeg、PDFium "
              "等二进制相符的源码及必要的构建、安装材料；仅提供上游链接不自动满足全部要求。"
              "请通过帮助与反馈联系发行方获取当前版本的材料。"));
}

} // namespace

// An empty dataFolder is resolved once here to the application's local data location; later calls
// never look it up again.
ClientSettings::ClientSettings(QObject* parent, const QString& dataFolder)
    : QObject(parent),
      m_dataFolder(dataFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                                        : dataFolder)
{
    // A key not yet stored yields the default given here; these defaults must stay equal to the
    // member initialisers and to resetDefaults.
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

// Writes all five even when one changed and always emits changed(), so the interface refreshes
// every property at once.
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
    // Checked first, so while diagnostics are off nothing on disk is created or touched.
    if (!m_diagnosticsEnabled)
        return;
    // Any other name is dropped without a trace; a new event kind needs an entry here.
    if (event != QLatin1String("app.started") && event != QLatin1String("scan.completed") &&
        event != QLatin1String("recovery.completed"))
        return;
    // The data folder may not exist yet, for example on a first run, so it is made before the
    // append.
    platform::makeUserFolders(QFile::encodeName(m_dataFolder).toStdString());
    // One line per event: ISO-format UTC time, the event name, the application version and a
    // newline.
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + event +
                         QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    // kLogLimit is 262144 bytes; changed() follows only a successful append, so diagnosticsSize is
    // read again only when the file really grew.
    if (platform::AppendToLog(QFile::encodeName(diagnosticPath()).toStdString(),
                              std::string_view(bytes.constData(), size_t(bytes.size())), kLogLimit))
        emit changed();
}

QString ClientSettings::diagnosticsSize() const
{
    return QString::number(platform::LogSize(QFile::encodeName(diagnosticPath()).toStdString())) +
           QStringLiteral(" B");
}

QString ClientSettings::version() const
{
    return QCoreApplication::applicationVersion();
}

void ClientSettings::resetDefaults()
{
    m_preserveDirectories = true;
    m_skipExisting = false;
    m_openAfterSave = false;
    m_rememberHistory = true;
    m_diagnosticsEnabled = false;
    // Set before save(), so the changed() that save() emits also publishes this message.
    m_status = translated(QT_TRANSLATE_NOOP("Recovery", "已恢复默认设置；账号、扫描记录和恢复文件保持不变"));
    save();
}

void ClientSettings::clearDiagnostics()
{
    // The result of RemoveLog picks the message; changed() is emitted either way so status
    // refreshes.
    m_status = platform::RemoveLog(QFile::encodeName(diagnosticPath()).toStdString())
                   ? translated(QT_TRANSLATE_NOOP("Recovery", "已清除本地诊断日志，不影响扫描结果和恢复文件"))
                   : translated(QT_TRANSLATE_NOOP("Recovery", "无法清除诊断日志"));
    emit changed();
}

QString ClientSettings::legalDocument(const QString& name, bool original) const
{
    if (name == QLatin1String("THIRD_PARTY_NOTICES.txt"))
        return thirdPartyNotices();
    if (name == QLatin1String("QT_SOURCE_OFFER.txt"))
        return qtSourceOffer();
    // Names outside the four known ones give an empty string before any resource is opened.
    if (name != QLatin1String("LICENSE.LGPL3") && name != QLatin1String("LICENSE.GPL3"))
        return QString();
    // Translated copies would live under :/legal/localized/<locale>/; none are
    // shipped, so every language but English gets the missing-material text.
    const QString locale = QLocale().name();
    // original or the en_US locale reads the English resource; a de_DE interface asks for
    // ":/legal/localized/de_DE/LICENSE.GPL3" instead.
    const QString path = original || locale == QLatin1String("en_US")
                             ? QStringLiteral(":/legal/") + name
                             : QStringLiteral(":/legal/localized/") + locale + QLatin1Char('/') + name;
    QFile file(path);
    // A resource that does not open or exceeds kLegalDocumentLimit (2097152 bytes) is treated as
    // absent, so an oversized text never reaches the interface.
    if (file.open(QIODevice::ReadOnly) && file.size() <= kLegalDocumentLimit)
        return QString::fromUtf8(file.readAll());
    return translated(QT_TRANSLATE_NOOP("Recovery", "当前发行目录尚未提供此许可材料。正式发布前必须补齐经审核的第三方声明、许可证和对应源码获取说明。"));
}

} // namespace recovery::services
