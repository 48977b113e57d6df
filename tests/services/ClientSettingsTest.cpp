/*
 * Exercises ClientSettings against a throwaway settings location and a temporary data folder. It
 * checks the five boolean preferences, the diagnostic event log, the status messages, the version
 * and the legal documents. The fixture points QSettings' native user scope at one temporary
 * directory and passes another as the data folder, so each test starts with no stored keys and no
 * log. Tests that need logging store diagnostics as true before building the object, the same way
 * stored values reach a fresh instance in the first test. LegalDocumentTest adds a
 * language-specific translator and default locale on top, and puts the Chinese locale back after
 * each test.
 */
#include "services/ClientSettings.h"
#include "tests/support/CatalogTestTranslator.h"
#include "tests/support/FakePrivilegeSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "tests/support/QtFiles.h"

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

using recovery::services::ClientSettings;

namespace {

// Gives each test its own empty settings store and data folder; QTemporaryDir deletes both when
// the fixture is destroyed.
class ClientSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // If either temporary directory could not be created, settings or the log would point at
        // an invalid path, so the test stops here.
        ASSERT_TRUE(m_config.isValid());
        ASSERT_TRUE(m_data.isValid());
        // The organization and application names choose the settings file under the redirected
        // path; the version set here is what log lines and version() report as 1.0.3.
        QCoreApplication::setOrganizationName(QStringLiteral("Tarkel"));
        QCoreApplication::setApplicationName(QStringLiteral("OrlenvueClient"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.3"));
        // Redirects every default-constructed QSettings to the temporary config folder, so the
        // values ClientSettings writes land where these tests read them and no real user settings
        // are touched.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    }

    // The log file name ClientSettings is expected to use inside its data folder.
    QString logPath() const { return m_data.path() + QStringLiteral("/recovery-events.log"); }

    // Stores diagnostics as true before construction so the new instance starts with logging on; a
    // unique_ptr is returned because a QObject-derived object cannot be copied or moved.
    std::unique_ptr<ClientSettings> diagnosing()
    {
        QSettings().setValue(QStringLiteral("preferences/diagnostics"), true);
        return std::make_unique<ClientSettings>(nullptr, m_data.path());
    }

    QTemporaryDir m_config;
    QTemporaryDir m_data;
};

// A fresh instance reports the defaults: preserve directories and remember history on, the other
// three off. Stored values are converted to booleans, so the string "false", the integer 1 and the
// string "true" read as false, true and true.
TEST_F(ClientSettingsTest, UnsetKeysReadAsDefaultsAndStoredOnesAsBooleans)
{
    {
        // Scoped so the instance is destroyed before the settings are inspected, which shows that
        // neither construction nor destruction writes a key.
        ClientSettings fresh(nullptr, m_data.path());
        EXPECT_TRUE(fresh.preserveDirectories());
        EXPECT_FALSE(fresh.skipExisting());
        EXPECT_FALSE(fresh.openAfterSave());
        EXPECT_TRUE(fresh.rememberHistory());
        EXPECT_FALSE(fresh.diagnosticsEnabled());
    }
    // Nothing is written at construction.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());

    QSettings settings;
    settings.setValue(QStringLiteral("preferences/preserveDirectories"), QStringLiteral("false"));
    settings.setValue(QStringLiteral("preferences/skipExisting"), 1);
    settings.setValue(QStringLiteral("preferences/openAfterSave"), QStringLiteral("true"));
    settings.setValue(QStringLiteral("preferences/rememberHistory"), false);
    settings.setValue(QStringLiteral("preferences/diagnostics"), true);
    // Writes the values out before the second instance reads them.
    settings.sync();
    ClientSettings stored(nullptr, m_data.path());
    EXPECT_FALSE(stored.preserveDirectories());
    EXPECT_TRUE(stored.skipExisting());
    EXPECT_TRUE(stored.openAfterSave());
    EXPECT_FALSE(stored.rememberHistory());
    EXPECT_TRUE(stored.diagnosticsEnabled());
}

// Setting skipExisting to the value it already has still emits changed once and writes all five
// keys, not just the one set. A write through Qt's property system counts as a second change and
// is visible to a new instance.
TEST_F(ClientSettingsTest, WritingAValueSavesAllFiveAndNotifiesOnceEvenWhenUnchanged)
{
    ClientSettings preferences(nullptr, m_data.path());
    QSignalSpy changed(&preferences, &ClientSettings::changed);
    preferences.setSkipExisting(false);
    EXPECT_EQ(changed.count(), 1);
    const QSettings settings;
    // Five keys, one per preference; the untouched ones are saved at their defaults.
    EXPECT_EQ(settings.allKeys().size(), 5);
    EXPECT_EQ(settings.value(QStringLiteral("preferences/preserveDirectories")).toBool(), true);
    EXPECT_EQ(settings.value(QStringLiteral("preferences/skipExisting")).toBool(), false);
    EXPECT_EQ(settings.value(QStringLiteral("preferences/diagnostics")).toBool(), false);

    // Relies on openAfterSave being a writable property of the object.
    preferences.setProperty("openAfterSave", true);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(ClientSettings(nullptr, m_data.path()).openAfterSave());
}

// Logging is off by default, so recordEvent writes nothing and emits nothing. With diagnostics on,
// names must match exactly. A different case, a trailing space, an empty name or an unknown name
// is dropped. Each of the three accepted names appends one line and emits changed once.
TEST_F(ClientSettingsTest, EventsAreLoggedOnlyWhileDiagnosingAndOnlyTheThreeKnownOnes)
{
    {
        ClientSettings off(nullptr, m_data.path());
        QSignalSpy changed(&off, &ClientSettings::changed);
        off.recordEvent(QStringLiteral("app.started"));
        EXPECT_FALSE(QFile::exists(logPath()));
        EXPECT_EQ(changed.count(), 0);
    }
    const auto on = diagnosing();
    QSignalSpy changed(on.get(), &ClientSettings::changed);
    // Every name here is rejected: wrong case twice, an unknown event, an empty string, and a
    // known name with a trailing space.
    for (const char* name : {"App.Started", "scan.Completed", "recovery.failed", "", "app.started "})
        on->recordEvent(QString::fromLatin1(name));
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(changed.count(), 0);

    for (const char* name : {"app.started", "scan.completed", "recovery.completed"})
        on->recordEvent(QString::fromLatin1(name));
    EXPECT_EQ(changed.count(), 3);
    // Three lines that each end in a newline split into four parts, and the last part is empty.
    const QStringList lines = QString::fromUtf8(testsupport::readAll(logPath())).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.last(), QString());
    // Each line is a UTC timestamp to whole seconds with a Z suffix, then the event name and the
    // application version, separated by single spaces.
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (app\\.started|scan\\.completed|"
                       "recovery\\.completed) 1\\.0\\.3$"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(line.match(lines[i]).hasMatch()) << lines[i].toStdString();
    // Lines keep the order of the calls: the third event recorded is on the third line.
    EXPECT_TRUE(lines[2].contains(QStringLiteral(" recovery.completed ")));
}

// The size limit is inclusive. A log of exactly 262144 bytes is appended to, while one byte more
// makes the next event replace the whole file with just its own line.
TEST_F(ClientSettingsTest, ALogAboveTheLimitStartsAgainWithTheNewLine)
{
    const auto on = diagnosing();
    // Exactly at the limit, so the new line goes after the existing bytes.
    ASSERT_TRUE(testsupport::writeAll(logPath(), QByteArray(262144, 'x')));
    on->recordEvent(QStringLiteral("scan.completed"));
    const QByteArray appended = testsupport::readAll(logPath());
    EXPECT_GT(appended.size(), 262144);
    EXPECT_TRUE(appended.startsWith(QByteArray(262144, 'x')));

    // One byte over the limit, so the old content is discarded and the file holds only the new
    // line.
    ASSERT_TRUE(testsupport::writeAll(logPath(), QByteArray(262145, 'x')));
    on->recordEvent(QStringLiteral("scan.completed"));
    const QByteArray restarted = testsupport::readAll(logPath());
    EXPECT_TRUE(restarted.endsWith(" scan.completed 1.0.3\n"));
    EXPECT_EQ(restarted.count('\n'), 1);
    EXPECT_FALSE(restarted.contains('x'));
}

// With diagnostics on, recordEvent writes nothing and emits no changed signal when the log path is
// a symbolic link (to a file or dangling), a named pipe, or a directory.
TEST_F(ClientSettingsTest, OnlyARegularFileAtTheLogPathIsWritten)
{
    const auto on = diagnosing();
    QSignalSpy changed(on.get(), &ClientSettings::changed);

    // A link, to an existing file and dangling: neither the target nor a new
    // file at the link's target is written.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.path() + QStringLiteral("/target");
    ASSERT_TRUE(testsupport::writeAll(target, "keep"));
    // The link sits at the log path itself, so following it would append to the target.
    ASSERT_TRUE(QFile::link(target, logPath()));
    on->recordEvent(QStringLiteral("app.started"));
    EXPECT_EQ(testsupport::readAll(target), QByteArray("keep"));
    ASSERT_TRUE(QFile::remove(logPath()));
    const QString dangling = elsewhere.path() + QStringLiteral("/created");
    // A dangling link: opening it with creation would make a file at the link's target, and that
    // file must not appear.
    ASSERT_TRUE(QFile::link(dangling, logPath()));
    on->recordEvent(QStringLiteral("app.started"));
    EXPECT_FALSE(QFile::exists(dangling));
    ASSERT_TRUE(QFile::remove(logPath()));

    // A named pipe or a folder in its place.
    ASSERT_EQ(::mkfifo(QFile::encodeName(logPath()).constData(), 0644), 0);
    on->recordEvent(QStringLiteral("app.started"));
    ASSERT_TRUE(QFile::remove(logPath()));
    ASSERT_TRUE(QDir().mkdir(logPath()));
    on->recordEvent(QStringLiteral("app.started"));
    // Zero across all four cases: a refused write is silent.
    EXPECT_EQ(changed.count(), 0);
}

// The data folder and its missing parent are both created on the first logged event.
TEST_F(ClientSettingsTest, AMissingDataFolderIsCreatedForTheLog)
{
    const QString folder = m_data.path() + QStringLiteral("/a/b");
    QSettings().setValue(QStringLiteral("preferences/diagnostics"), true);
    ClientSettings preferences(nullptr, folder);
    preferences.recordEvent(QStringLiteral("app.started"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/recovery-events.log")));
}

// Runs only with a real root effective uid. The fake privilege system is given 4321 and 4322
// through beRootFor and stays installed for the rest of the test. Both the newly created data
// folder and the log must end up owned by uid 4321.
TEST_F(ClientSettingsTest, AsRootTheLogBelongsToTheInvokingUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "hands files over only as root";
    testsupport::FakePrivilegeSystem system;
    system.beRootFor(4321, 4322);
    testsupport::ScopedPrivilegeSystem installed(system);
    QSettings().setValue(QStringLiteral("preferences/diagnostics"), true);
    ClientSettings preferences(nullptr, m_data.path() + QStringLiteral("/made"));
    preferences.recordEvent(QStringLiteral("app.started"));
    // diagnosticPath() must name the log that was just written, so stat on it succeeds.
    for (const QString& path : {m_data.path() + QStringLiteral("/made"), preferences.diagnosticPath()}) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_uid, 4321u) << path.toStdString();
    }
}

// resetDefaults writes all five defaults, sets a status message and emits changed exactly once,
// even when nothing differs. The status is not stored: a new instance starts with an empty one.
TEST_F(ClientSettingsTest, ResetRestoresTheDefaultsAndSaysSoEvenWhenNothingChanged)
{
    ClientSettings preferences(nullptr, m_data.path());
    QSignalSpy changed(&preferences, &ClientSettings::changed);
    preferences.resetDefaults();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(preferences.status(), QStringLiteral("已恢复默认设置；账号、扫描记录和恢复文件保持不变"));
    QSettings written;
    EXPECT_EQ(written.allKeys().size(), 5);
    EXPECT_EQ(written.value(QStringLiteral("preferences/preserveDirectories")).toBool(), true);

    preferences.setSkipExisting(true);
    preferences.setOpenAfterSave(true);
    preferences.setRememberHistory(false);
    preferences.setDiagnosticsEnabled(true);
    preferences.setPreserveDirectories(false);
    // All five values were changed just above, so reading them through a new instance shows each
    // one is restored on disk and not only in memory.
    preferences.resetDefaults();
    ClientSettings reread(nullptr, m_data.path());
    EXPECT_TRUE(reread.preserveDirectories());
    EXPECT_FALSE(reread.skipExisting());
    EXPECT_FALSE(reread.openAfterSave());
    EXPECT_TRUE(reread.rememberHistory());
    EXPECT_FALSE(reread.diagnosticsEnabled());
    EXPECT_TRUE(reread.status().isEmpty());
}

// clearDiagnostics reports success when there is no log, or when there is a regular log it
// deletes. It reports failure for a link and leaves both the link and its target in place. Every
// call emits changed. diagnosticsSize counts only a regular file and is formatted in bytes.
TEST_F(ClientSettingsTest, ClearingTheLogRemovesOnlyARegularFile)
{
    const QString cleared = QStringLiteral("已清除本地诊断日志，不影响扫描结果和恢复文件");
    const QString failed = QStringLiteral("无法清除诊断日志");
    ClientSettings preferences(nullptr, m_data.path());
    QSignalSpy changed(&preferences, &ClientSettings::changed);

    // With no file the size reads "0 B", and clearing nothing still counts as success.
    EXPECT_EQ(preferences.diagnosticsSize(), QStringLiteral("0 B"));
    preferences.clearDiagnostics();
    EXPECT_EQ(preferences.status(), cleared);
    EXPECT_EQ(changed.count(), 1);

    ASSERT_TRUE(testsupport::writeAll(logPath(), QByteArray(512, 'x')));
    EXPECT_EQ(preferences.diagnosticsSize(), QStringLiteral("512 B"));
    preferences.clearDiagnostics();
    EXPECT_EQ(preferences.status(), cleared);
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(preferences.diagnosticsSize(), QStringLiteral("0 B"));

    // A link is reported and left alone, and so is what it points to.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.path() + QStringLiteral("/target");
    ASSERT_TRUE(testsupport::writeAll(target, "keep"));
    ASSERT_TRUE(QFile::link(target, logPath()));
    // The size does not follow the link either, even though its target holds four bytes.
    EXPECT_EQ(preferences.diagnosticsSize(), QStringLiteral("0 B"));
    preferences.clearDiagnostics();
    EXPECT_EQ(preferences.status(), failed);
    EXPECT_TRUE(QFileInfo(logPath()).isSymLink());
    EXPECT_EQ(testsupport::readAll(target), QByteArray("keep"));
    // Three calls to clearDiagnostics give three signals, so the failed one still notifies.
    EXPECT_EQ(changed.count(), 3);
}

// version() and the version property both report the application version set in SetUp.
TEST_F(ClientSettingsTest, TheVersionIsTheApplications)
{
    ClientSettings preferences(nullptr, m_data.path());
    EXPECT_EQ(preferences.version(), QStringLiteral("1.0.3"));
    EXPECT_EQ(preferences.property("version").toString(), QStringLiteral("1.0.3"));
}

// The legal documents under a language: the catalog's translator and the
// default locale, as applying a language sets both.
class LegalDocumentTest : public ClientSettingsTest {
protected:
    // Removes the translator and returns the default locale to Chinese/China, so the next test
    // starts from the same locale.
    void TearDown() override
    {
        QCoreApplication::removeTranslator(&m_translator);
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    }

    // The default locale always follows the language. zh_CN returns right after the old translator
    // is removed, so it runs with no catalog loaded.
    void use(const QString& language)
    {
        QCoreApplication::removeTranslator(&m_translator);
        QLocale::setDefault(QLocale(language));
        if (language == QLatin1String("zh_CN"))
            return;
        // Loads the catalog for the language from the i18n folder under the source directory
        // macro; a missing catalog fails the test here.
        ASSERT_TRUE(m_translator.load(QStringLiteral(ORLENVUE_SOURCE_DIR "/resources/i18n"), language));
        QCoreApplication::installTranslator(&m_translator);
    }

    // Returns an empty array when the system copy is absent, so callers can skip the comparison
    // instead of failing.
    static QByteArray systemLicence(const char* name)
    {
        QFile file(QStringLiteral("/usr/share/common-licenses/") + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    testsupport::CatalogTestTranslator m_translator;
};

// Only the four exact names return text. Any other case, a name without its suffix, and the empty
// name all give an empty string, also when the second argument is true.
TEST_F(LegalDocumentTest, OnlyTheFourNamesInTheirExactCase)
{
    ClientSettings preferences(nullptr, m_data.path());
    use(QStringLiteral("en_US"));
    for (const char* name : {"THIRD_PARTY_NOTICES.txt", "LICENSE.LGPL3", "LICENSE.GPL3", "QT_SOURCE_OFFER.txt"})
        EXPECT_FALSE(preferences.legalDocument(QLatin1String(name)).isEmpty()) << name;
    for (const char* name : {"license.gpl3", "License.LGPL3", "third_party_notices.txt", "QT_SOURCE_OFFER", ""})
        EXPECT_TRUE(preferences.legalDocument(QLatin1String(name), true).isEmpty()) << name;
}

// The bundled GPL and LGPL resources use CRLF on every line; with CRLF turned back into LF they
// must equal the system copies. In English, legalDocument returns the resource text unchanged
// whatever the second argument.
TEST_F(LegalDocumentTest, TheEnglishLicencesAreTheCommonLicensesTextsWithCrlfLineEnds)
{
    ClientSettings preferences(nullptr, m_data.path());
    for (const auto& [name, system] : {std::pair{"LICENSE.GPL3", "GPL-3"}, std::pair{"LICENSE.LGPL3", "LGPL-3"}}) {
        QFile resource(QStringLiteral(":/legal/") + QLatin1String(name));
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = resource.readAll();
        // Matching counts mean every newline belongs to a CRLF pair.
        EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n')) << name;
        const QByteArray expected = systemLicence(system);
        // Without a system copy the content check is skipped with a printed note, and the English
        // lookups for that name are skipped too.
        if (expected.isEmpty()) {
            std::cout << "no /usr/share/common-licenses/" << system << ": content not compared\n";
            continue;
        }
        EXPECT_EQ(QByteArray(bytes).replace("\r\n", "\n"), expected) << name;
        // English ignores `original`; the text is the resource's.
        use(QStringLiteral("en_US"));
        EXPECT_EQ(preferences.legalDocument(QLatin1String(name)), QString::fromUtf8(bytes));
        EXPECT_EQ(preferences.legalDocument(QLatin1String(name), true), QString::fromUtf8(bytes));
    }
}

// Under German, French and Chinese, the default lookup of the GPL gives a text that starts with
// the listed phrase. Passing true gives the licence itself, which starts with its title once
// trimmed.
TEST_F(LegalDocumentTest, OtherLanguagesHaveNoTranslatedLicenceButTheOriginal)
{
    ClientSettings preferences(nullptr, m_data.path());
    const struct {
        const char* language;
        const char* missing;
    } cases[] = {
        {"de_DE", "Dieses Distributionspaket enthält"},
        {"fr_FR", "Cette distribution"},
        {"zh_CN", "当前发行目录尚未提供此许可材料"},
    };
    for (const auto& entry : cases) {
        use(QLatin1String(entry.language));
        const QString translated = preferences.legalDocument(QStringLiteral("LICENSE.GPL3"));
        EXPECT_TRUE(translated.startsWith(QString::fromUtf8(entry.missing))) << entry.language << " " << translated.toStdString();
        EXPECT_TRUE(preferences.legalDocument(QStringLiteral("LICENSE.GPL3"), true)
                        .trimmed()
                        .startsWith(QLatin1String("GNU GENERAL PUBLIC LICENSE")))
            << entry.language;
    }
}

// The third-party notices embed the running Qt version and follow the current language. Both
// language versions have three paragraphs separated by single blank lines, end with a full stop
// and exactly one space, and keep no %1 placeholder. The source offer is checked against
// QLibraryInfo::version().
TEST_F(LegalDocumentTest, TheNoticesNameTheRunTimeQtAndFollowTheLanguage)
{
    ClientSettings preferences(nullptr, m_data.path());
    const QString qt = QString::fromLatin1(qVersion());
    use(QStringLiteral("zh_CN"));
    const QString chinese = preferences.legalDocument(QStringLiteral("THIRD_PARTY_NOTICES.txt"), true);
    use(QStringLiteral("en_US"));
    const QString english = preferences.legalDocument(QStringLiteral("THIRD_PARTY_NOTICES.txt"));
    for (const QString& notices : {chinese, english}) {
        EXPECT_TRUE(notices.contains(qt));
        // Three parts means exactly two paragraph breaks; the next check rules out a triple
        // newline, which would still split into three parts.
        EXPECT_EQ(notices.split(QStringLiteral("\n\n")).size(), 3);
        EXPECT_FALSE(notices.contains(QStringLiteral("\n\n\n")));
        // Accepts an English or a Chinese full stop followed by one space; the check after it
        // forbids a second trailing space.
        EXPECT_TRUE(notices.endsWith(QLatin1String(". ")) || notices.endsWith(QStringLiteral("。 ")));
        EXPECT_FALSE(notices.endsWith(QLatin1String("  ")));
        EXPECT_FALSE(notices.contains(QLatin1String("%1")));
    }
    EXPECT_TRUE(chinese.startsWith(QStringLiteral("本程序")));
    EXPECT_TRUE(english.startsWith(QLatin1String("This program")));

    const QString offer = preferences.legalDocument(QStringLiteral("QT_SOURCE_OFFER.txt"));
    const QString version = QLibraryInfo::version().toString();
    // The version line must be followed directly by an https link on the next line.
    EXPECT_TRUE(offer.startsWith(QStringLiteral("Upstream source archive for Qt ") + version + QStringLiteral(":\nhttps://")));
    EXPECT_TRUE(offer.contains(QStringLiteral("/") + version + QStringLiteral("/single/\n\n")));
}

} // namespace
