// The real executable as a user without root gets it: started by a process
// that dropped to nobody, offscreen, with ORLENVUE_NO_ELEVATE=1 and a device
// map of one readable and one root-only disk image. Its source page lists
// both and says of the root-only one that administrator rights are needed
// to read it; the readable one, chosen as an image, is scanned and its files
// recovered into a folder of the user's; everything the program writes lies in that user's
// home and belongs to them. The window is read through the window probe
// (tools/WindowProbe.cpp), loaded with LD_PRELOAD.

#include "platform/Privilege.h"

#include "tests/support/UnprivilegedScratch.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

TEST(UnprivilegedExecutableTest, ListsMarksScansAndRecoversWritingOnlyTheUsersFiles)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running the executable as another user needs root";
    const testsupport::UnprivilegedScratch scratch("UnprivilegedExecutable", Nobody);
    ASSERT_FALSE(HasFatalFailure());
    const std::string& readable = scratch.readable;
    const std::string& secret = scratch.secret;
    const std::string& home = scratch.home;
    const std::string report = home + "/report.json";
    const std::string destination = home + "/Recovered";

    platform::LaunchRequest request;
    request.argv = {ORLENVUE_EXECUTABLE};
    request.inheritEnvironment = false;
    request.environment = {"ORLENVUE_DEVICE_MAP=disk:0:0:0:" + readable + ";disk:1:0:0:" + secret,
                           "ORLENVUE_WINDOW_PROBE_IMAGE=" + readable,
                           "ORLENVUE_NO_ELEVATE=1",
                           "QT_QPA_PLATFORM=offscreen",
                           "LD_PRELOAD=" ORLENVUE_WINDOW_PROBE,
                           "ORLENVUE_WINDOW_PROBE_REPORT=" + report,
                           "ORLENVUE_WINDOW_PROBE_DESTINATION=" + destination,
                           "PATH=/usr/bin:/bin",
                           "HOME=" + home,
                           "LANG=zh_CN.UTF-8"};
    request.switchUser = true;
    request.uid = Nobody;
    request.gid = Nobody;
    request.groups = {Nobody};
    ASSERT_EQ(platform::privilegeSystem().run(request), 0);

    QFile in(QString::fromStdString(report));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QJsonObject result = QJsonDocument::fromJson(in.readAll()).object();
    EXPECT_EQ(result.value("uid").toInt(), int(Nobody));
    const QJsonArray rows = result.value("rows").toArray();
    const QJsonArray details = result.value("details").toArray();
    const std::string shown = QJsonDocument(result).toJson().toStdString();
    ASSERT_EQ(rows.size(), 2) << shown;
    ASSERT_EQ(details.size(), 2) << shown;
    const QString notice = QString::fromUtf8("需要管理员权限才能读取此设备");
    int marked = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows[i].toObject();
        const bool secretRow = row.value("source").toString().endsWith(QStringLiteral("PhysicalDrive1"));
        EXPECT_EQ(row.value("administratorRequired").toBool(), secretRow) << shown;
        if (secretRow)
            EXPECT_EQ(row.value("notice").toString(), notice);
        marked += secretRow;
    }
    EXPECT_EQ(marked, 1) << shown;
    // The page shows the rows in the list's order.
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(details[i].toString() == notice, rows[i].toObject().value("administratorRequired").toBool())
            << shown;

    // The readable image scanned and every file found recovered.
    EXPECT_GE(result.value("found").toInt(), 5) << shown;
    EXPECT_EQ(result.value("success").toInt(), result.value("found").toInt()) << shown;
    EXPECT_EQ(result.value("failed").toInt(), 0) << shown;
    EXPECT_TRUE(result.value("errors").toArray().isEmpty()) << shown;

    // Besides the two images, everything below the scratch folder is in the
    // user's home and theirs: the data folder with its tables and lock, the
    // settings, the job folder and the recovered files.
    bool tables = false;
    int recovered = 0;
    for (const QString& path : scratch.written(Nobody)) {
        tables = tables || path.endsWith(QStringLiteral("/Data/Feature.txt"));
        recovered += QFileInfo(path).isFile() && path.startsWith(QString::fromStdString(destination) + "/");
    }
    EXPECT_TRUE(tables) << "the data folder's tables were not written";
    EXPECT_EQ(recovered, result.value("success").toInt());
}

} // namespace
