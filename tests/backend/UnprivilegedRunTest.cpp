// What a user without root gets: a process that dropped to nobody, over a
// device map of one readable and one root-only disk image, lists the devices
// it may not read marked as needing administrator rights instead of leaving
// them out, scans the readable image and recovers from it into a folder of
// its home, and writes nowhere else.

#include "platform/Privilege.h"

#include "tests/support/UnprivilegedScratch.h"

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

using namespace testsupport;

constexpr uid_t Nobody = 65534;

TEST(UnprivilegedRunTest, ListsMarksScansAndRecoversOnlyIntoTheUsersFolders)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running the backend as another user needs root";
    const testsupport::UnprivilegedScratch scratch("UnprivilegedRun", Nobody);
    ASSERT_FALSE(HasFatalFailure());
    const std::string& readable = scratch.readable;
    const std::string& secret = scratch.secret;
    const std::string& home = scratch.home;
    const std::string destination = home + "/Recovered";
    const std::string output = home + "/result.json";

    platform::LaunchRequest request;
    request.argv = {ORLENVUE_BACKEND_RUN, output, readable, destination};
    request.inheritEnvironment = false;
    request.environment = {"ORLENVUE_DEVICE_MAP=disk:0:0:0:" + readable + ";disk:1:0:0:" + secret,
                           "ORLENVUE_NO_ELEVATE=1", "PATH=/usr/bin:/bin", "HOME=" + home};
    request.switchUser = true;
    request.uid = Nobody;
    request.gid = Nobody;
    request.groups = {Nobody};
    // The destination is the user's own folder, made by them.
    platform::LaunchRequest makeFolder = request;
    makeFolder.argv = {"/bin/mkdir", destination};
    ASSERT_EQ(platform::privilegeSystem().run(makeFolder), 0);
    ASSERT_EQ(platform::privilegeSystem().run(request), 0);

    QFile in(QString::fromStdString(output));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QJsonObject result = QJsonDocument::fromJson(in.readAll()).object();
    const QJsonArray rows = result.value("rows").toArray();
    QJsonObject first;
    QJsonObject second;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        if (row.value("source").toString() == QStringLiteral("PhysicalDrive0"))
            first = row;
        if (row.value("source").toString() == QStringLiteral("PhysicalDrive1"))
            second = row;
    }
    const std::string listed = QJsonDocument(rows).toJson().toStdString();
    ASSERT_FALSE(first.isEmpty()) << listed;
    EXPECT_FALSE(first.contains("administratorRequired"));
    EXPECT_FALSE(first.value("size").toString().isEmpty());
    ASSERT_FALSE(second.isEmpty()) << listed;
    EXPECT_EQ(second.value("name").toString(), QStringLiteral("Disk 1"));
    EXPECT_TRUE(second.value("administratorRequired").toBool());
    EXPECT_EQ(second.value("notice").toString(), QString::fromUtf8("需要管理员权限才能读取此设备"));
    EXPECT_FALSE(second.value("image").toBool());

    EXPECT_GE(result.value("found").toInt(), 5);
    EXPECT_EQ(result.value("success").toInt(), result.value("found").toInt());
    EXPECT_EQ(result.value("failed").toInt(), 0);
    EXPECT_TRUE(result.value("errors").toArray().isEmpty());

    // Besides the two images, everything below the scratch folder is in the
    // user's home and theirs.
    int recovered = 0;
    for (const QString& path : scratch.written(Nobody))
        recovered += QFileInfo(path).isFile() && path.startsWith(QString::fromStdString(destination) + "/");
    EXPECT_EQ(recovered, result.value("success").toInt());
}

} // namespace
