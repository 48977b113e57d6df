// The real executable as a user without root gets it: started by a process
// that dropped to nobody, offscreen, with ORLENVUE_NO_ELEVATE=1 and a device
// map of one readable and one root-only disk image. Its source page lists
// both, says of the root-only one that administrator rights are needed to
// read it, and everything the program writes lies in that user's home and
// belongs to them. The window is read through the window probe
// (tools/WindowProbe.cpp), loaded with LD_PRELOAD.

#include "platform/Privilege.h"

#include "tests/support/Fixture.h"

#include <QDirIterator>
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

TEST(UnprivilegedExecutableTest, ListsTheImagesMarksTheRootOnlyOneAndWritesOnlyTheUsersFiles)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running the executable as another user needs root";
    const std::string folder = testsupport::scratchDirectory("UnprivilegedExecutable");
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const std::string fixture = testsupport::unpackedFixture("tests/engine/scanners/fixtures/fat32.img.gz");
    ASSERT_FALSE(fixture.empty());
    const std::string readable = folder + "/readable.img";
    const std::string secret = folder + "/secret.img";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture), QString::fromStdString(readable)));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture), QString::fromStdString(secret)));
    ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string home = folder + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(chown(home.c_str(), Nobody, Nobody), 0);
    const std::string report = home + "/report.json";

    platform::LaunchRequest request;
    request.argv = {ORLENVUE_EXECUTABLE};
    request.inheritEnvironment = false;
    request.environment = {"ORLENVUE_DEVICE_MAP=disk:0:0:0:" + readable + ";disk:1:0:0:" + secret,
                           "ORLENVUE_NO_ELEVATE=1",
                           "QT_QPA_PLATFORM=offscreen",
                           "LD_PRELOAD=" ORLENVUE_WINDOW_PROBE,
                           "ORLENVUE_WINDOW_PROBE_REPORT=" + report,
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

    // Besides the two images, everything below the scratch folder is in the
    // user's home and theirs: the data folder with its tables and lock, the
    // settings.
    bool tables = false;
    QDirIterator it(QString::fromStdString(folder), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == QString::fromStdString(readable) || path == QString::fromStdString(secret))
            continue;
        EXPECT_TRUE(path.startsWith(QString::fromStdString(home))) << path.toStdString();
        EXPECT_EQ(it.fileInfo().ownerId(), Nobody) << path.toStdString();
        tables = tables || path.endsWith(QStringLiteral("/Data/Feature.txt"));
    }
    EXPECT_TRUE(tables) << "the data folder's tables were not written";
}

} // namespace
