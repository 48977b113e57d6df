#pragma once

// The scratch folder of a test that runs a program as another user (as
// root): two copies of the fat32 fixture, one anyone may read and one only
// root may, and a home folder that belongs to the user.

#include "tests/support/Fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QString>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

struct UnprivilegedScratch {
    std::string folder;
    std::string readable; // folder/readable.img, 0644
    std::string secret;   // folder/secret.img, 0600
    std::string home;     // folder/home, 0700, the user's

    // Check HasFatalFailure() after it.
    UnprivilegedScratch(const std::string& name, uid_t user)
        : folder(scratchDirectory(name))
        , readable(folder + "/readable.img")
        , secret(folder + "/secret.img")
        , home(folder + "/home")
    {
        make(user);
    }

    // Every path below the folder besides the two images, each checked to lie
    // in the home and to belong to `user`.
    QStringList written(uid_t user) const
    {
        QStringList paths;
        QDirIterator it(QString::fromStdString(folder),
                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path == QString::fromStdString(readable) || path == QString::fromStdString(secret))
                continue;
            const QString inHome = QString::fromStdString(home);
            EXPECT_TRUE(path == inHome || path.startsWith(inHome + QLatin1Char('/'))) << path.toStdString();
            EXPECT_EQ(it.fileInfo().ownerId(), user) << path.toStdString();
            paths.append(path);
        }
        return paths;
    }

private:
    void make(uid_t user)
    {
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        const std::string fixture = unpackedFixture("tests/engine/scanners/fixtures/fat32.img.gz");
        ASSERT_FALSE(fixture.empty());
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture), QString::fromStdString(readable)));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture), QString::fromStdString(secret)));
        ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(chown(home.c_str(), user, user), 0);
    }
};

} // namespace testsupport
