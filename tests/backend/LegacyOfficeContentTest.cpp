/*
 * Drives readLegacyOfficeContent against a fake launcher copied into a temporary runtime folder,
 * one folder per Runtime. Each test writes a mode file for the launcher, calls run, then reads
 * back the files the launcher leaves (seen, pid, child-pid, input-size) to check the command line,
 * the environment, how replies are decoded, refusals, limits and cancellation. A missing file
 * reads as empty, and the tests take that to mean the launcher never ran. gone and eventuallyGone
 * confirm that stopped processes, including a forked grandchild, no longer live.
 */
#include "backend/LegacyOfficeContent.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

namespace {

using recovery::LegacyRuntimeLimits;
using recovery::OfficeContent;
using recovery::PreviewCancelToken;
using recovery::readLegacyOfficeContent;

// Looks texts up under the Recovery context, so the expected messages match whatever translation
// the code under test returns for the same source text.
QString tr(const char* text)
{
    return QCoreApplication::translate("Recovery", text);
}

// Eight signature bytes padded with 504 zero bytes to a 512-byte input; run sends it by default,
// and input-size must later read 512.
const QByteArray ole = QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0');

// Encodes value as four big-endian bytes, the unit the reply cases below use for the status, the
// page count and each page length.
QByteArray word(quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// A runtime folder with the fake launcher and an empty main class.
struct Runtime {
    QTemporaryDir dir;
    QString path() const { return dir.path(); }

    // Lays out jre/bin, classes and lib, and copies the fake launcher to jre/bin/java with
    // owner-only read, write and execute. Unless withClass is false it also creates the empty main
    // class file; the refusal test checks what happens when that file is absent.
    explicit Runtime(bool withClass = true)
    {
        QDir(path()).mkpath(QStringLiteral("jre/bin"));
        QDir(path()).mkpath(QStringLiteral("classes/com/tarkel/preview"));
        QDir(path()).mkpath(QStringLiteral("lib"));
        const QString java = path() + QStringLiteral("/jre/bin/java");
        EXPECT_TRUE(QFile::copy(QStringLiteral(ORLENVUE_FAKE_RUNTIME), java));
        QFile::setPermissions(java, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (withClass) {
            QFile mainClass(path() + QStringLiteral("/classes/com/tarkel/preview/DocumentPreview.class"));
            EXPECT_TRUE(mainClass.open(QIODevice::WriteOnly));
        }
    }
    // Overwrites the mode file before each run. It holds either a named mode or, in the reply
    // cases, the hex text of the exact reply bytes.
    void mode(const QByteArray& mode) const
    {
        QFile file(path() + QStringLiteral("/mode"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mode + "\n");
    }
    // Yields an empty array when the file does not exist, so an empty seen shows the launcher was
    // never started.
    QByteArray read(const char* name) const
    {
        QFile file(path() + QLatin1Char('/') + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    OfficeContent run(const QByteArray& bytes = ole, LegacyRuntimeLimits limits = {},
                      const PreviewCancelToken& token = nullptr) const
    {
        // The fixed 0 pairs with the token: the tests treat a token that still holds 0 as live and
        // any later value as cancelled.
        return readLegacyOfficeContent(bytes, token, 0, path(), limits);
    }
};

// An empty pid means no pid file was written, which counts as not gone. If the signal-0 probe
// fails there is no such process. Otherwise a state of Z in /proc/<pid>/stat means the process has
// exited and awaits reaping, and that also counts as gone. An unreadable stat file gives false.
bool gone(const QByteArray& pid)
{
    if (pid.isEmpty())
        return false;
    if (::kill(pid_t(pid.toInt()), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
}

// A killed grandchild is reaped by whoever adopted it, a moment later.
bool eventuallyGone(const QByteArray& pid)
{
    // Polls up to 100 times, 20 ms apart, so it waits about two seconds before giving up.
    for (int i = 0; i < 100; ++i) {
        if (gone(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(LegacyOfficeContent, RepliesOfTheRuntime)
{
    Runtime runtime;
    const QString encrypted = tr("此文档已加密、数据不完整或格式版本尚不支持；不能生成内容预览。");
    const QString invalid = tr("文档预览组件返回了无效数据。");
    const QString failed = tr("文档解析失败或超出内存限制，原始文件未修改。");
    const QByteArray one = word(1) + word(2) + "<p>";
    struct Case {
        const char* what;
        QByteArray mode;
        QString error;
        qsizetype pages;
    };
    // A reply is a four-byte magic, a status word and a page count, then a length word and the
    // bytes of each page. A bad or short header, a nonzero status, zero pages or 101 pages give
    // the unsupported-document error. A body that disagrees with its lengths, or a page of 256,001
    // bytes, gives the invalid-data error. An abort, or exit code 3 even after a good reply, gives
    // the failure error.
    const std::vector<Case> cases = {
        {"two pages", "good", QString(), 2},
        {"exit 3 after a good reply", "good-exit-3", failed, 0},
        {"abort", "abort", failed, 0},
        {"status 1", ("KRX1" + word(1) + one).toHex(), encrypted, 0},
        {"other magic", ("KRX2" + word(0) + one).toHex(), encrypted, 0},
        {"no pages", ("KRX1" + word(0) + word(0)).toHex(), encrypted, 0},
        {"101 pages", ("KRX1" + word(0) + word(101) + word(0)).toHex(), encrypted, 0},
        {"too short", QByteArray("4b5258"), encrypted, 0},
        {"one empty page", ("KRX1" + word(0) + word(1) + word(0)).toHex(), QString(), 1},
        {"two declared, one carried", ("KRX1" + word(0) + word(2) + word(3) + "<p>").toHex(), invalid, 0},
        {"a byte after the last page", ("KRX1" + word(0) + one + "x").toHex(), invalid, 0},
        {"a page of 256,001 bytes", ("KRX1" + word(0) + word(1) + word(256001)).toHex(), invalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime.mode(c.mode);
        const OfficeContent got = runtime.run();
        EXPECT_EQ(got.error.toStdString(), c.error.toStdString());
        EXPECT_EQ(got.pages.size(), c.pages);
        // A note is expected only when the run succeeded and produced at least one page.
        EXPECT_EQ(got.note.isEmpty(), !c.error.isEmpty() || c.pages == 0);
    }
    runtime.mode("good");
    const OfficeContent good = runtime.run();
    EXPECT_EQ(good.pages, QStringList({QStringLiteral("<p>a"), QStringLiteral("<p>b")}));
    // The launcher records how many bytes it received, so the whole 512-byte input must have
    // reached it.
    EXPECT_EQ(runtime.read("input-size"), QByteArray::number(ole.size()));
    EXPECT_FALSE(QFile::exists(runtime.path() + QStringLiteral("/NUL")));
}

TEST(LegacyOfficeContent, CommandLineAndScrubbedEnvironment)
{
    Runtime runtime;
    runtime.mode("good");
    // These variables can inject options or libraries into the launched runtime; the unrelated
    // variable checks that the rest of the environment still passes through.
    for (const char* name : {"JAVA_TOOL_OPTIONS", "CLASSPATH", "LD_LIBRARY_PATH", "_JAVA_OPTIONS"})
        qputenv(name, "/nonexistent");
    qputenv("ORLENVUE_KEPT", "yes");
    runtime.run();
    // Cleared straight after the run so that later tests start from the normal environment.
    for (const char* name : {"JAVA_TOOL_OPTIONS", "CLASSPATH", "LD_LIBRARY_PATH", "_JAVA_OPTIONS", "ORLENVUE_KEPT"})
        qunsetenv(name);
    const QByteArray seen = runtime.read("seen");
    QByteArrayList arguments;
    // seen holds one line per argument, prefixed "arg ", and one line per environment entry,
    // prefixed "env ".
    for (const QByteArray& line : seen.split('\n'))
        if (line.startsWith("arg "))
            arguments << line.mid(4);
    // The whole list is compared, so the order and the count of arguments must match exactly.
    EXPECT_EQ(arguments,
              QByteArrayList({"-Xint", "-Xms16m", "-Xmx256m", "-XX:ActiveProcessorCount=2", "-XX:-UsePerfData",
                              "-XX:-HeapDumpOnOutOfMemoryError", "-XX:-CreateCoredumpOnCrash", "-Xshare:off",
                              "-XX:ErrorFile=/dev/null", "-Djava.awt.headless=true", "-Dfile.encoding=UTF-8", "-cp",
                              "classes:lib/*", "com.tarkel.preview.DocumentPreview"}));
    // The leading newline ties each match to the start of an env line, so a value that merely
    // contains the name does not count.
    EXPECT_TRUE(seen.contains("\nenv ORLENVUE_KEPT=yes\n"));
    for (const char* name : {"JAVA_TOOL_OPTIONS=", "CLASSPATH=", "LD_LIBRARY_PATH=", "_JAVA_OPTIONS="})
        EXPECT_FALSE(seen.contains(QByteArray("\nenv ") + name)) << name;
}

TEST(LegacyOfficeContent, RefusedBeforeAnythingIsStarted)
{
    const QString notOle = tr("文件并非可识别的旧版 Office 复合文档，或超过 32 MB 预览限制。");
    Runtime runtime;
    runtime.mode("good");
    QByteArray largest = ole;
    // 33,554,432 bytes is exactly 32 × 1,048,576, the largest size accepted. One more byte is
    // refused with the same message as a file that is not a compound document.
    largest.resize(33'554'432);
    EXPECT_EQ(runtime.run(largest).error.toStdString(), "");
    EXPECT_EQ(runtime.run(largest + "x").error, notOle);
    EXPECT_EQ(runtime.run(QByteArray("PK\x03\x04 zip")).error, notOle);
    // Clears the record of the run above, so the later empty-seen checks on this runtime show that
    // nothing was started.
    QFile::remove(runtime.path() + QStringLiteral("/seen"));

    Runtime noClass(false);
    noClass.mode("good");
    EXPECT_EQ(noClass.run().error, tr("此安装缺少文档预览组件，请使用包含 Apache POI 预览组件的完整安装包。"));
    EXPECT_TRUE(noClass.read("seen").isEmpty());

    auto token = std::make_shared<std::atomic<std::uint32_t>>(1); // moved past the decode's 0
    const OfficeContent cancelled = runtime.run(ole, {}, token);
    // A cancelled call returns an all-empty result rather than an error.
    EXPECT_TRUE(cancelled.error.isEmpty() && cancelled.pages.isEmpty() && cancelled.note.isEmpty());
    EXPECT_TRUE(runtime.read("seen").isEmpty());

    // A launcher someone else may replace is not run.
    QFile::setPermissions(runtime.path() + QStringLiteral("/jre/bin/java"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteOther);
    // Once others may write the launcher, the call ends with the start-failure message and the
    // launcher is never executed.
    EXPECT_EQ(runtime.run().error, tr("文档预览组件无法启动，请检查安装包或平台签名。"));
    EXPECT_TRUE(runtime.read("seen").isEmpty());
}

TEST(LegacyOfficeContent, StoppedRuntimesLeaveNoProcessBehind)
{
    const QString stopped = tr("文档解析超过时间或内容上限，已安全停止预览。");
    LegacyRuntimeLimits limits;
    // A 400 ms total budget makes each slow mode hit the limit quickly.
    limits.totalMs = 400;
    limits.killGraceMs = 500;
    // Each mode must end with the stopped message, and its recorded pid must be gone by the time
    // run returns. A forked child, adopted by another process once its parent dies, is only
    // checked eventually.
    for (const char* mode : {"sleep", "sleep-unread", "fork"}) {
        SCOPED_TRACE(mode);
        Runtime runtime;
        runtime.mode(mode);
        // More than a pipe holds, so an unread input blocks the writer; the
        // forking runtime reads it all before it forks.
        const QByteArray document = QByteArray(mode) == "fork" ? ole : ole + QByteArray(4 << 20, 'd');
        EXPECT_EQ(runtime.run(document, limits).error, stopped);
        EXPECT_TRUE(gone(runtime.read("pid")));
        if (QByteArray(mode) == "fork") {
            EXPECT_TRUE(eventuallyGone(runtime.read("child-pid")));
        }
    }

    // Output past the cap while the runtime still writes.
    Runtime flood;
    flood.mode("flood");
    // The time budget is raised so that the 1 MiB output cap, not the clock, is what stops the
    // flooding launcher.
    limits.totalMs = 10000;
    limits.outputBytes = 1 << 20;
    EXPECT_EQ(flood.run(ole, limits).error, stopped);
    EXPECT_TRUE(gone(flood.read("pid")));
}

TEST(LegacyOfficeContent, ACancelEndsTheRuntimeQuietly)
{
    Runtime runtime;
    runtime.mode("fork");
    auto token = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Moves the token past the 0 that run starts from while the forked launcher is still
        // running.
        token->fetch_add(1);
    });
    QElapsedTimer timer;
    timer.start();
    const OfficeContent got = runtime.run(ole, {}, token);
    canceller.join();
    // Three seconds bounds how long the cancel may take to stop the launcher and its child.
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_TRUE(got.error.isEmpty() && got.pages.isEmpty() && got.note.isEmpty());
    EXPECT_TRUE(gone(runtime.read("pid")));
    EXPECT_TRUE(eventuallyGone(runtime.read("child-pid")));
}

} // namespace
