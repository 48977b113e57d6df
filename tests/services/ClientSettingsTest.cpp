#include "services/ClientSettings.h"
#include "tests/support/FakePrivilegeSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "tests/support/QtFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using recovery::services::ClientSettings;

namespace {

class ClientSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        ASSERT_TRUE(m_data.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Tarkel"));
        QCoreApplication::setApplicationName(QStringLiteral("OrlenvueClient"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.3"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    }

    QString logPath() const { return m_data.path() + QStringLiteral("/recovery-events.log"); }

    std::unique_ptr<ClientSettings> diagnosing()
    {
        QSettings().setValue(QStringLiteral("preferences/diagnostics"), true);
        return std::make_unique<ClientSettings>(nullptr, m_data.path());
    }

    QTemporaryDir m_config;
    QTemporaryDir m_data;
};

TEST_F(ClientSettingsTest, UnsetKeysReadAsDefaultsAndStoredOnesAsBooleans)
{
    {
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
    settings.sync();
    ClientSettings stored(nullptr, m_data.path());
    EXPECT_FALSE(stored.preserveDirectories());
    EXPECT_TRUE(stored.skipExisting());
    EXPECT_TRUE(stored.openAfterSave());
    EXPECT_FALSE(stored.rememberHistory());
    EXPECT_TRUE(stored.diagnosticsEnabled());
}

TEST_F(ClientSettingsTest, WritingAValueSavesAllFiveAndNotifiesOnceEvenWhenUnchanged)
{
    ClientSettings preferences(nullptr, m_data.path());
    QSignalSpy changed(&preferences, &ClientSettings::changed);
    preferences.setSkipExisting(false);
    EXPECT_EQ(changed.count(), 1);
    const QSettings settings;
    EXPECT_EQ(settings.allKeys().size(), 5);
    EXPECT_EQ(settings.value(QStringLiteral("preferences/preserveDirectories")).toBool(), true);
    EXPECT_EQ(settings.value(QStringLiteral("preferences/skipExisting")).toBool(), false);
    EXPECT_EQ(settings.value(QStringLiteral("preferences/diagnostics")).toBool(), false);

    preferences.setProperty("openAfterSave", true);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(ClientSettings(nullptr, m_data.path()).openAfterSave());
}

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
    for (const char* name : {"App.Started", "scan.Completed", "recovery.failed", "", "app.started "})
        on->recordEvent(QString::fromLatin1(name));
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(changed.count(), 0);

    for (const char* name : {"app.started", "scan.completed", "recovery.completed"})
        on->recordEvent(QString::fromLatin1(name));
    EXPECT_EQ(changed.count(), 3);
    const QStringList lines = QString::fromUtf8(testsupport::readAll(logPath())).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.last(), QString());
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (app\\.started|scan\\.completed|"
                       "recovery\\.completed) 1\\.0\\.3$"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(line.match(lines[i]).hasMatch()) << lines[i].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral(" recovery.completed ")));
}

TEST_F(ClientSettingsTest, ALogAboveTheLimitStartsAgainWithTheNewLine)
{
    const auto on = diagnosing();
    ASSERT_TRUE(testsupport::writeAll(logPath(), QByteArray(262144, 'x')));
    on->recordEvent(QStringLiteral("scan.completed"));
    const QByteArray appended = testsupport::readAll(logPath());
    EXPECT_GT(appended.size(), 262144);
    EXPECT_TRUE(appended.startsWith(QByteArray(262144, 'x')));

    ASSERT_TRUE(testsupport::writeAll(logPath(), QByteArray(262145, 'x')));
    on->recordEvent(QStringLiteral("scan.completed"));
    const QByteArray restarted = testsupport::readAll(logPath());
    EXPECT_TRUE(restarted.endsWith(" scan.completed 1.0.3\n"));
    EXPECT_EQ(restarted.count('\n'), 1);
    EXPECT_FALSE(restarted.contains('x'));
}

TEST_F(ClientSettingsTest, OnlyARegularFileAtTheLogPathIsWritten)
{
    const auto on = diagnosing();
    QSignalSpy changed(on.get(), &ClientSettings::changed);

    // A link, to an existing file and dangling: neither the target nor a new
    // file at the link's target is written.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.path() + QStringLiteral("/target");
    ASSERT_TRUE(testsupport::writeAll(target, "keep"));
    ASSERT_TRUE(QFile::link(target, logPath()));
    on->recordEvent(QStringLiteral("app.started"));
    EXPECT_EQ(testsupport::readAll(target), QByteArray("keep"));
    ASSERT_TRUE(QFile::remove(logPath()));
    const QString dangling = elsewhere.path() + QStringLiteral("/created");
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
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ClientSettingsTest, AMissingDataFolderIsCreatedForTheLog)
{
    const QString folder = m_data.path() + QStringLiteral("/a/b");
    QSettings().setValue(QStringLiteral("preferences/diagnostics"), true);
    ClientSettings preferences(nullptr, folder);
    preferences.recordEvent(QStringLiteral("app.started"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/recovery-events.log")));
}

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
    for (const QString& path : {m_data.path() + QStringLiteral("/made"), preferences.diagnosticPath()}) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_uid, 4321u) << path.toStdString();
    }
}

} // namespace
