/*
 * Tests the start-up helpers in the recovery namespace: window sizing and placement, the
 * single-instance lock, copying the configuration tables from the resources into a Data folder,
 * and the handlers for a finished task and a language change. Each table test gets a fresh
 * temporary folder as the data folder, and the handler tests point user-scope QSettings at a
 * temporary folder before they run. The last test changes the process-wide application font, so it
 * puts the old font back when it is done.
 */
#include "app/Startup.h"

#include "services/AccountService.h"
#include "services/ClientSettings.h"
#include "tests/support/FakePrivilegeSystem.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLockFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "tests/support/QtFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using recovery::ClientFit;
using recovery::InstanceLock;

namespace {

// Each case wants a 1366x768 frame. The client is that size less the frame margins, clamped to the
// available area less the frame. In the full-hd case, 1366-16=1350 and 768-39=729 fit inside
// 1904x1001. When that space is smaller than the minimum, the minimum is lowered to it: 800-16=784
// and 560-39=521.
TEST(WindowFit, ClientSizesForTheWantedFrame)
{
    struct Case {
        const char* name;
        QMargins frame;
        QSize minimum;
        std::optional<QRect> available;
        QSize client;
        QSize lowered;
    };
    // An area too small to hold the frame, as in the 10x10 case, gives the same result as having
    // no screen. With no screen, a minimum larger than the wanted size raises the client to that
    // minimum.
    const Case cases[] = {
        {"full-hd work area", QMargins(8, 31, 8, 8), QSize(960, 600), QRect(0, 0, 1920, 1040), QSize(1350, 729),
         QSize(960, 600)},
        {"no frame", QMargins(), QSize(960, 600), QRect(0, 0, 1920, 1080), QSize(1366, 768), QSize(960, 600)},
        {"area below the minimum", QMargins(8, 31, 8, 8), QSize(960, 600), QRect(0, 0, 800, 560), QSize(784, 521),
         QSize(784, 521)},
        {"narrow only", QMargins(), QSize(960, 600), QRect(0, 0, 900, 1000), QSize(900, 768), QSize(900, 600)},
        {"no screen", QMargins(8, 31, 8, 8), QSize(960, 600), std::nullopt, QSize(1350, 729), QSize(960, 600)},
        {"no screen, large minimum", QMargins(), QSize(1400, 800), std::nullopt, QSize(1400, 800), QSize(1400, 800)},
        {"area smaller than the frame", QMargins(8, 31, 8, 8), QSize(960, 600), QRect(0, 0, 10, 10), QSize(1350, 729),
         QSize(960, 600)},
    };
    for (const Case& c : cases) {
        const ClientFit fit = recovery::fitClientSize(QSize(1366, 768), c.frame, c.minimum, c.available);
        EXPECT_EQ(fit.client, c.client) << c.name;
        EXPECT_EQ(fit.minimum, c.lowered) << c.name;
    }
}

// Frames are moved, never resized. Over the edges, (1000,500) becomes (1920-1366, 1040-768) =
// (554,272). A negative origin is clamped to the area's top-left corner.
TEST(WindowFit, FramesAreMovedIntoTheArea)
{
    const QRect area(0, 0, 1920, 1040);
    // Inside: kept.
    EXPECT_EQ(recovery::placeFrame(QRect(100, 50, 1366, 768), area), QPoint(100, 50));
    // Over the right and bottom edges, and left of and above the area.
    EXPECT_EQ(recovery::placeFrame(QRect(1000, 500, 1366, 768), area), QPoint(554, 272));
    EXPECT_EQ(recovery::placeFrame(QRect(-40, -10, 1366, 768), area), QPoint(0, 0));
    // As large as the area, or larger: its top-left corner.
    const QRect second(1920, 100, 1280, 700);
    // The second area starts at x=1920, so placement works in that area's own coordinates and not
    // from the origin.
    EXPECT_EQ(recovery::placeFrame(QRect(0, 0, 1280, 700), second), QPoint(1920, 100));
    EXPECT_EQ(recovery::placeFrame(QRect(2500, 300, 1400, 800), second), QPoint(1920, 100));
}

// Two QLockFile objects on one path in this process stand for two instances. The second must
// report AlreadyRunning, not Failed.
TEST(InstanceLockTest, OnlyALockHeldElsewhereMeansAlreadyRunning)
{
    QTemporaryDir folder;
    QLockFile first(folder.path() + QStringLiteral("/client.lock"));
    EXPECT_EQ(recovery::lockInstance(first), InstanceLock::Held);
    QLockFile second(folder.path() + QStringLiteral("/client.lock"));
    EXPECT_EQ(recovery::lockInstance(second), InstanceLock::AlreadyRunning);

    // A data folder that cannot exist: below a regular file.
    ASSERT_TRUE(testsupport::writeAll(folder.path() + QStringLiteral("/file"), "x"));
    // The lock's folder cannot be created below a regular file. That gives Failed, which the
    // caller can tell apart from another running instance.
    QLockFile impossible(folder.path() + QStringLiteral("/file/data/client.lock"));
    EXPECT_EQ(recovery::lockInstance(impossible), InstanceLock::Failed);
}

// table() names a file under Data in the temporary data folder. resource() reads the copy built
// into the executable under :/config.
class TablesTest : public testing::Test {
protected:
    QString table(const char* name) const { return m_folder.path() + QStringLiteral("/Data/") + QLatin1String(name); }
    static QByteArray resource(const char* name)
    {
        return testsupport::readAll(QStringLiteral(":/config/") + QLatin1String(name));
    }

    QTemporaryDir m_folder;
};

TEST_F(TablesTest, EditedOrDeletedTablesAreRestoredAndTheUserTableKept)
{
    // Without these guards, an unreadable resource and a missing copy would both read as empty and
    // compare equal.
    ASSERT_FALSE(resource("Feature.txt").isEmpty());
    ASSERT_FALSE(resource("DeepConfig.txt").isEmpty());
    recovery::copyTables(m_folder.path());
    EXPECT_EQ(testsupport::readAll(table("Feature.txt")), resource("Feature.txt"));
    EXPECT_EQ(testsupport::readAll(table("DeepConfig.txt")), resource("DeepConfig.txt"));

    // A second copyTables run restores the edited table and the deleted table. A file that is not
    // among the resource tables, such as UserFeature.txt, is left as it is.
    ASSERT_TRUE(testsupport::writeAll(table("Feature.txt"), "edited"));
    ASSERT_TRUE(QFile::remove(table("DeepConfig.txt")));
    ASSERT_TRUE(testsupport::writeAll(table("UserFeature.txt"), "mine"));
    recovery::copyTables(m_folder.path());
    EXPECT_EQ(testsupport::readAll(table("Feature.txt")), resource("Feature.txt"));
    EXPECT_EQ(testsupport::readAll(table("DeepConfig.txt")), resource("DeepConfig.txt"));
    EXPECT_EQ(testsupport::readAll(table("UserFeature.txt")), QByteArray("mine"));
}

// A symlink in place of a table is replaced by a regular file holding the resource bytes. The
// link's target keeps its old content.
TEST_F(TablesTest, LinksAreNeverWrittenThrough)
{
    QTemporaryDir elsewhere;
    const QString target = elsewhere.path() + QStringLiteral("/target");
    ASSERT_TRUE(testsupport::writeAll(target, "someone else's"));
    ASSERT_TRUE(QDir().mkpath(m_folder.path() + QStringLiteral("/Data")));
    ASSERT_TRUE(QFile::link(target, table("Feature.txt")));
    recovery::copyTables(m_folder.path());
    EXPECT_EQ(testsupport::readAll(target), QByteArray("someone else's"));
    EXPECT_FALSE(QFileInfo(table("Feature.txt")).isSymLink());
    EXPECT_EQ(testsupport::readAll(table("Feature.txt")), resource("Feature.txt"));

    // A Data that is a link is left alone, and so is what it points to.
    QTemporaryDir linked;
    const QString data = linked.path() + QStringLiteral("/data");
    ASSERT_TRUE(QDir().mkpath(data));
    // Data itself is a link to another folder. QDir::System also lists special entries such as
    // links, so anything copied or linked in there would show up next to target.
    ASSERT_TRUE(QFile::link(elsewhere.path(), data + QStringLiteral("/Data")));
    recovery::copyTables(data);
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::System), QStringList{QStringLiteral("target")});
}

// A read-only Data folder keeps QSaveFile from writing, so the old table must survive whole. Root
// skips the test because it passes the permission checks.
TEST_F(TablesTest, AFailedWriteKeepsTheOldTable)
{
    // A read-only Data folder: QSaveFile cannot create its temporary file,
    // and the table in place stays whole. Root passes permission checks.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    ASSERT_TRUE(QDir().mkpath(m_folder.path() + QStringLiteral("/Data")));
    ASSERT_TRUE(testsupport::writeAll(table("Feature.txt"), "old table"));
    ASSERT_TRUE(QFile::setPermissions(m_folder.path() + QStringLiteral("/Data"), QFile::ReadOwner | QFile::ExeOwner));
    recovery::copyTables(m_folder.path());
    // Write permission is given back before the check, so the temporary folder can be removed
    // afterwards.
    QFile::setPermissions(m_folder.path() + QStringLiteral("/Data"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(testsupport::readAll(table("Feature.txt")), QByteArray("old table"));
}

TEST_F(TablesTest, AsRootTheFoldersAndCopiesBelongToTheInvokingUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "hands files over only as root";
    // The fake privilege system is installed only for this scope. The owner ids expected below are
    // the ones passed to beRootFor.
    testsupport::FakePrivilegeSystem system;
    system.beRootFor(4321, 4322);
    testsupport::ScopedPrivilegeSystem installed(system);
    // The made folder does not exist yet, so copyTables creates it, then Data, then both tables.
    // Each of those four must end up owned by 4321:4322.
    recovery::copyTables(m_folder.path() + QStringLiteral("/made"));
    for (const QString& path :
         {QStringLiteral("/made"), QStringLiteral("/made/Data"), QStringLiteral("/made/Data/Feature.txt"),
          QStringLiteral("/made/Data/DeepConfig.txt")}) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(m_folder.path() + path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_uid, 4321u) << path.toStdString();
        EXPECT_EQ(st.st_gid, 4322u) << path.toStdString();
    }
}

// Holds the dynamic properties state and success, which the test hands to handleTaskFinished as
// the controller.
class ControllerStub : public QObject {
public:
    void finish(const char* state, int success)
    {
        setProperty("state", QString::fromLatin1(state));
        setProperty("success", success);
    }
};

class HandlersTest : public testing::Test {
protected:
    // Points user-scope settings at m_config so no real settings are touched. It also turns on
    // preferences/diagnostics, under which each finished task is expected to add exactly one log
    // line.
    void SetUp() override
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarkel"));
        QCoreApplication::setApplicationName(QStringLiteral("OrlenvueClient"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        QSettings().setValue(QStringLiteral("preferences/diagnostics"), true);
    }

    QTemporaryDir m_config;
    QTemporaryDir m_data;
};

TEST_F(HandlersTest, TaskFinishedRecordsTheEventAndOpensTheFolderOnlyForSavedFiles)
{
    struct Case {
        const char* state;
        int success;
        bool openAfterSave;
        const char* event;
        bool opens;
    };
    // Only a recovered task with success above zero and open-after-save set opens the folder. A
    // stopped scan is still logged as scan.completed.
    const Case cases[] = {
        {"complete", 0, true, "scan.completed", false},       {"stopped", 3, true, "scan.completed", false},
        {"recovered", 3, true, "recovery.completed", true},   {"recovered", 0, true, "recovery.completed", false},
        {"recovered", 3, false, "recovery.completed", false},
    };
    for (const Case& c : cases) {
        // Each case starts with fresh settings and an empty diagnostic log, so the one-line count
        // holds for every case.
        recovery::services::ClientSettings preferences(nullptr, m_data.path());
        preferences.setOpenAfterSave(c.openAfterSave);
        QFile::remove(preferences.diagnosticPath());
        ControllerStub controller;
        controller.finish(c.state, c.success);
        int opened = 0;
        recovery::handleTaskFinished(controller, preferences, [&opened] { ++opened; });
        EXPECT_EQ(opened, c.opens ? 1 : 0) << c.state << " " << c.success;
        const QByteArray log = testsupport::readAll(preferences.diagnosticPath());
        EXPECT_EQ(log.count('\n'), 1) << c.state;
        EXPECT_TRUE(log.contains(QByteArray(" ") + c.event + " ")) << log.constData();
    }
}

TEST(LanguageChange, TheFontFollowsAndTheAccountIsToldOnce)
{
    const QFont before = QApplication::font();
    recovery::services::AccountService account;
    QSignalSpy told(&account, &recovery::services::AccountService::languageChanged);
    recovery::handleLanguageChanged(QStringLiteral("Yu Gothic UI"), account);
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(QApplication::font().families(), QStringList{QStringLiteral("Yu Gothic UI")});
    // Only the family is set: size and weight stay the platform's.
    EXPECT_EQ(QApplication::font().pointSizeF(), before.pointSizeF());
    EXPECT_EQ(QApplication::font().weight(), before.weight());
    // The application font is process-wide. Restoring it keeps the family set here from leaking
    // into later tests.
    QApplication::setFont(before);
}

} // namespace
