// A program run without root lists the devices it may not read, marked as
// needing administrator rights, instead of leaving them out: the device rows
// of a process that dropped to nobody, over a device map of one readable and
// one root-only disk image.

#include "platform/Privilege.h"

#include "tests/support/Fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testsupport;

// Runs the device lister as uid and gid 65534, and skips unless started as root, which is needed
// to switch users.
TEST(UnreadableDevicesTest, DevicesOnlyRootMayReadAreListedAndMarked)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running the lister as another user needs root";
    const std::string folder = scratchDirectory("UnreadableDevices");
    // 0755 lets the unprivileged process reach the images and the output file in the folder.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const std::string fixture = unpackedFixture("tests/engine/scanners/fixtures/fat32.img.gz");
    ASSERT_FALSE(fixture.empty());
    const std::string readable = folder + "/readable.img";
    const std::string secret = folder + "/secret.img";
    // Two copies of the same FAT32 image differ only in mode: 0644 is readable by others, 0600 by
    // root alone.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture), QString::fromStdString(readable)));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture), QString::fromStdString(secret)));
    ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string output = folder + "/rows.json";
    {
        // The output is created by root and opened to everyone with 0666, so the lister, which
        // cannot create files in this root-owned 0755 folder, can write into it.
        QFile out(QString::fromStdString(output));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(chmod(output.c_str(), 0666), 0);

    platform::LaunchRequest request;
    request.argv = {ORLENVUE_DEVICE_ROWS, output};
    // No inherited environment: only the device map, PATH and a HOME that does not exist.
    request.inheritEnvironment = false;
    // The map names the readable image as disk 0 and the root-only one as disk 1.
    request.environment = {"ORLENVUE_DEVICE_MAP=disk:0:0:0:" + readable + ";disk:1:0:0:" + secret,
                           "PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    request.switchUser = true;
    request.uid = 65534;
    request.gid = 65534;
    request.groups = {65534};
    ASSERT_EQ(platform::privilegeSystem().run(request), 0);

    QFile in(QString::fromStdString(output));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QJsonArray rows = QJsonDocument::fromJson(in.readAll()).array();
    QJsonObject first;
    QJsonObject second;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        // Rows are picked by source; if one is missing, the check below fails with the whole
        // listing printed.
        if (row.value("source").toString() == QStringLiteral("PhysicalDrive0"))
            first = row;
        if (row.value("source").toString() == QStringLiteral("PhysicalDrive1"))
            second = row;
    }
    ASSERT_FALSE(first.isEmpty()) << QJsonDocument(rows).toJson().toStdString();
    // The readable disk lacks the flag altogether rather than having it false, and it reports a
    // size.
    EXPECT_FALSE(first.contains("administratorRequired"));
    EXPECT_FALSE(first.value("size").toString().isEmpty());
    ASSERT_FALSE(second.isEmpty()) << QJsonDocument(rows).toJson().toStdString();
    EXPECT_EQ(second.value("name").toString(), QStringLiteral("Disk 1"));
    // The unreadable disk is still listed, under a generic name, flagged, with a notice and not
    // marked as an image.
    EXPECT_TRUE(second.value("administratorRequired").toBool());
    EXPECT_EQ(second.value("notice").toString(), QString::fromUtf8("需要管理员权限才能读取此设备"));
    EXPECT_FALSE(second.value("image").toBool());
}

} // namespace
