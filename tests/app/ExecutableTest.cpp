// The real executable in processes of its own: its first frame, its window
// under X, the single-instance lock and the tables it copies at start.

#include "tests/support/XServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/QtFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Paths fixed by the build: the program under test, the source tree whose resources/config holds
// the shipped tables, and a folder where screenshots stay after the run.
const QString kExecutable = QStringLiteral(ORLENVUE_EXECUTABLE);
const QString kSourceDir = QStringLiteral(ORLENVUE_SOURCE_DIR);
const QString kArtifacts = QStringLiteral(ORLENVUE_BINARY_DIR "/test-artifacts");

// One run of the application with settings and data in a private home.
class AppProcess {
public:
    // Starts the program at once. The caller's sudo, pkexec and Wayland variables are dropped from
    // its environment, and every XDG folder points inside home. The runtime folder is made
    // owner-only, since Qt warns about one with wider permissions. The logging rule turns on the
    // orlenvue.startup category, whose first-frame note waitForFirstFrame looks for on standard
    // error.
    AppProcess(const QString& home, const QString& platform, const QString& display = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"SUDO_UID", "SUDO_USER", "PKEXEC_UID", "WAYLAND_DISPLAY", "QT_LOGGING_RULES"})
            environment.remove(QString::fromLatin1(name));
        // Never ask for root: the tests run as whoever runs them.
        environment.insert(QStringLiteral("ORLENVUE_NO_ELEVATE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/share"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        QDir().mkpath(home + QStringLiteral("/runtime"));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("orlenvue.startup.info=true"));
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        // Xvfb has no GPU: the software scene graph starts in half the time
        // of OpenGL through llvmpipe, and draws the same window.
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        m_process.setProcessEnvironment(environment);
        // Standard error is read on its own channel, which is where the startup notes arrive.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(kExecutable, {});
    }

    // Kills a run that is still going, so no program outlives its test, and waits up to five
    // seconds for it to end.
    ~AppProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Waits for the start-up's note of its first frame.
    bool waitForFirstFrame(int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        // The search runs over everything read so far, so a note split across two reads is still
        // found. Each pass waits at most 200 ms for more output, and the loop gives up when the
        // process has ended or the time is spent.
        while (!m_errors.contains("first frame")) {
            if (m_process.state() == QProcess::NotRunning || timer.elapsed() > timeoutMs)
                return false;
            m_process.waitForReadyRead(200);
            m_errors += m_process.readAllStandardError();
        }
        return true;
    }

    // The exit code, or -1 when the process did not end in time or crashed.
    int waitForExit(int timeoutMs = 30000)
    {
        if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        m_errors += m_process.readAllStandardError();
        return m_process.exitCode();
    }

    // Appends whatever standard error is pending and returns all of it, for use in failure
    // messages.
    QByteArray errors() { return m_errors += m_process.readAllStandardError(); }

private:
    QProcess m_process;
    QByteArray m_errors;
};

// The X tools the tests drive the window with (xdotool, x11-utils, imagemagick).
QString missingXTool()
{
    // Returns the first tool not found on PATH, or an empty string when all four are there.
    for (const char* tool : {"xdotool", "xwininfo", "xprop", "import"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QLatin1String(tool);
    return QString();
}

// Each test gets a fresh temporary home, removed when the test ends, so no run sees another test's
// tables or lock.
class ExecutableTest : public testing::Test {
protected:
    // The data folder the program is expected to use under XDG_DATA_HOME; its tables sit in Data
    // below it.
    QString dataFolder() const { return m_home.path() + QStringLiteral("/share/Tarkel/OrlenvueClient"); }
    QString table(const char* name) const { return dataFolder() + QStringLiteral("/Data/") + QLatin1String(name); }
    // The shipped copy of a table, which the program is expected to write back.
    static QByteArray original(const char* name)
    {
        return testsupport::readAll(kSourceDir + QStringLiteral("/resources/config/") + QLatin1String(name));
    }

    // The window of a process, once it is mapped; empty when none came.
    static QString windowOf(const testsupport::XServer& x, qint64 pid)
    {
        // A deadline, not a count of tries: on a loaded machine each xdotool
        // run alone can take a good part of a second.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            const QByteArray ids =
                x.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--pid"), QString::number(pid)});
            // xdotool prints one window id per line. With no match, the trimmed output is empty
            // and the split gives a single empty line. When there are several ids, the last is
            // taken.
            const QList<QByteArray> lines = ids.trimmed().split('\n');
            if (!lines.first().isEmpty())
                return QString::fromLatin1(lines.last());
            QThread::msleep(100);
        }
        return QString();
    }

    static QString screenshot(const testsupport::XServer& x, const QString& window, const char* name)
    {
        QDir().mkpath(kArtifacts);
        const QString path = kArtifacts + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
        // Removing an earlier file first keeps a stale screenshot from passing as a new one.
        QFile::remove(path);
        x.run(QStringLiteral("import"), {QStringLiteral("-window"), window, path});
        return QFileInfo(path).size() > 0 ? path : QString();
    }

    // Focuses a window and presses Return in it.
    static void pressReturn(const testsupport::XServer& x, const QString& window)
    {
        // --sync waits until the window actually has focus, so the key press lands in it.
        x.run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        x.run(QStringLiteral("xdotool"),
              {QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("Return")});
    }

    QTemporaryDir m_home;
};

TEST_F(ExecutableTest, StartsOffscreenAndRestoresTheTablesWithoutFollowingLinks)
{
    // Three kinds of table are set up: a shipped one the user edited, one the program does not
    // ship, and a shipped name that is a symbolic link to a file outside the folder.
    ASSERT_TRUE(QDir().mkpath(dataFolder() + QStringLiteral("/Data")));
    ASSERT_TRUE(testsupport::writeAll(table("DeepConfig.txt"), "edited"));
    ASSERT_TRUE(testsupport::writeAll(table("UserFeature.txt"), "the user's own table"));
    QTemporaryDir elsewhere;
    const QString target = elsewhere.path() + QStringLiteral("/Feature.txt");
    ASSERT_TRUE(testsupport::writeAll(target, "not a table of ours"));
    ASSERT_TRUE(QFile::link(target, table("Feature.txt")));
    {
        AppProcess app(m_home.path(), QStringLiteral("offscreen"));
        // The block ends the run right after the first frame, so the tables are checked as
        // start-up left them.
        ASSERT_TRUE(app.waitForFirstFrame()) << app.errors().constData();
    }
    EXPECT_EQ(testsupport::readAll(table("DeepConfig.txt")), original("DeepConfig.txt"));
    // The link is replaced by a regular file holding the shipped table, while the file it pointed
    // to keeps its own text.
    EXPECT_FALSE(QFileInfo(table("Feature.txt")).isSymLink());
    EXPECT_EQ(testsupport::readAll(table("Feature.txt")), original("Feature.txt"));
    EXPECT_EQ(testsupport::readAll(target), QByteArray("not a table of ours"));
    EXPECT_EQ(testsupport::readAll(table("UserFeature.txt")), QByteArray("the user's own table"));

    // Deleted tables must be written back on the next start.
    ASSERT_TRUE(QFile::remove(table("DeepConfig.txt")));
    ASSERT_TRUE(QFile::remove(table("Feature.txt")));
    {
        AppProcess app(m_home.path(), QStringLiteral("offscreen"));
        ASSERT_TRUE(app.waitForFirstFrame()) << app.errors().constData();
    }
    EXPECT_EQ(testsupport::readAll(table("DeepConfig.txt")), original("DeepConfig.txt"));
    EXPECT_EQ(testsupport::readAll(table("Feature.txt")), original("Feature.txt"));
}

TEST_F(ExecutableTest, UnderXTheWindowIsSizedAndASecondStartOnlyShowsAMessage)
{
    testsupport::XServer x(1920, 1080);
    if (!x.running())
        GTEST_SKIP() << "Xvfb is not available";
    if (!missingXTool().isEmpty())
        GTEST_SKIP() << missingXTool().toStdString() << " is not installed";
    AppProcess first(m_home.path(), QStringLiteral("xcb"), x.display());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.errors().constData();
    const QString window = windowOf(x, first.pid());
    ASSERT_FALSE(window.isEmpty());
    const QString info = QString::fromLatin1(x.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}));
    EXPECT_TRUE(info.contains(QStringLiteral("\"Tarkel Orlenvue\""))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Width: 1366"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Height: 768"))) << info.toStdString();
    EXPECT_FALSE(screenshot(x, window, "orlenvue-window-xvfb").isEmpty());

    // The table's inode and modification time, taken while the first instance runs, show below
    // whether the second start rewrote it.
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(table("Feature.txt")).constData(), &before), 0);

    // Same home, so the second start meets the first's lock and shows only a message window.
    // Return closes it, and that process must end with 0.
    AppProcess second(m_home.path(), QStringLiteral("xcb"), x.display());
    const QString message = windowOf(x, second.pid());
    ASSERT_FALSE(message.isEmpty()) << second.errors().constData();
    const QString messageInfo =
        QString::fromLatin1(x.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), message}));
    EXPECT_TRUE(messageInfo.contains(QStringLiteral("\"Tarkel Orlenvue\""))) << messageInfo.toStdString();
    EXPECT_FALSE(screenshot(x, message, "orlenvue-already-running").isEmpty());
    pressReturn(x, message);
    EXPECT_EQ(second.waitForExit(), 0);

    EXPECT_TRUE(first.running());
    struct stat after;
    ASSERT_EQ(::stat(QFile::encodeName(table("Feature.txt")).constData(), &after), 0);
    // Same inode and the same time to the nanosecond: the second instance did not copy the tables
    // again.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(ExecutableTest, TheMinimumSizeFollowsTheDesktop)
{
    const struct {
        int width, height;
        const char* minimum;
    } desktops[] = {{1366, 728, "960 by 600"}, {800, 560, "776 by 496"}, {500, 400, "480 by 360"}};
    for (const auto& desktop : desktops) {
        // A new X server for each size. The app is declared after it, so each iteration's program
        // is killed before its server goes away.
        testsupport::XServer x(desktop.width, desktop.height);
        if (!x.running())
            GTEST_SKIP() << "Xvfb is not available";
        if (!missingXTool().isEmpty())
            GTEST_SKIP() << missingXTool().toStdString() << " is not installed";
        AppProcess app(m_home.path(), QStringLiteral("xcb"), x.display());
        ASSERT_TRUE(app.waitForFirstFrame()) << app.errors().constData();
        const QString window = windowOf(x, app.pid());
        ASSERT_FALSE(window.isEmpty());
        const QString hints = QString::fromLatin1(
            x.run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_NORMAL_HINTS")}));
        EXPECT_TRUE(hints.contains(QStringLiteral("program specified minimum size: ") + QLatin1String(desktop.minimum)))
            << desktop.width << "x" << desktop.height << ": " << hints.toStdString();
    }
}

TEST_F(ExecutableTest, ADataFolderThatCannotExistEndsWithCodeOne)
{
    testsupport::XServer x(1920, 1080);
    if (!x.running())
        GTEST_SKIP() << "Xvfb is not available";
    if (!missingXTool().isEmpty())
        GTEST_SKIP() << missingXTool().toStdString() << " is not installed";
    // XDG_DATA_HOME is a regular file: the data folder would lie below it.
    ASSERT_TRUE(testsupport::writeAll(m_home.path() + QStringLiteral("/share"), "a file"));
    // Since the data folder cannot be made, the program shows a message window instead of its main
    // one and must exit with code 1 once Return closes it.
    AppProcess app(m_home.path(), QStringLiteral("xcb"), x.display());
    const QString message = windowOf(x, app.pid());
    ASSERT_FALSE(message.isEmpty()) << app.errors().constData();
    EXPECT_FALSE(screenshot(x, message, "orlenvue-data-folder-fault").isEmpty());
    pressReturn(x, message);
    EXPECT_EQ(app.waitForExit(), 1);
}

} // namespace
