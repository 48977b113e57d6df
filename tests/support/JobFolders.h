#pragma once

// What a recovery wrote: the job folders it made in a destination and the
// files below one of them.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>

namespace testsupport {

// The job folders a recovery made in `destination`.
inline QStringList jobFolders(const QString& destination)
{
    return QDir(destination).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Every file below `root`, relative to it.
inline std::map<QString, QByteArray> filesBelow(const QString& root)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        files[QDir(root).relativeFilePath(path)] = file.readAll();
    }
    return files;
}

} // namespace testsupport
