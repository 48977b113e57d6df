#pragma once

// Found files at the size of a large disk, for benchmarks and the tests of
// the results page: a fixed random sequence, so that every run makes the
// same files.

#include "backend/FileModel.h"
#include "backend/RecoveredFile.h"

#include <random>

namespace testsupport {

// Found files as a scan reports them: camera folders, user folders several
// levels deep and a lost-path folder; every text its own string, as the
// backend makes them.
class FileMaker {
public:
    recovery::RecoveredFile make(int id)
    {
        static const char* const kinds[][2] = {
            {"IMG_", "JPG"}, {"DSC", "jpg"},        {"IMG_", "HEIC"},  {"Screenshot_", "png"}, {"VID_", "mp4"},
            {"MOV_", "MOV"}, {"Recording ", "m4a"}, {"Track ", "mp3"}, {"照片_", "jpg"},       {"PXL_", "jpg"},
        };
        const auto& kind = kinds[m_random() % 10];
        recovery::RecoveredFile file;
        file.id = id;
        file.name = QString::fromUtf8(kind[0]) + QString::number(20200000 + m_random() % 999999) + QLatin1Char('_') +
                    QString::number(id) + QLatin1Char('.') + QLatin1String(kind[1]);
        file.extension = QString::fromLatin1(kind[1]).toLower();
        file.category = recovery::categoryFor(file.extension);
        const unsigned folder = m_random() % 100;
        if (folder < 10)
            file.path = QString::fromUtf8("丢失路径");
        else if (folder < 40)
            file.path = QStringLiteral("DCIM/%1CANON").arg(100 + m_random() % 200);
        else
            file.path = QStringLiteral("Users/user%1/Pictures/%2/Event %3")
                            .arg(m_random() % 20)
                            .arg(2010 + m_random() % 14)
                            .arg(m_random() % 40);
        file.modified =
            QStringLiteral("%1-%2-%3").arg(1 + m_random() % 12).arg(1 + m_random() % 28).arg(2010 + m_random() % 14);
        file.bytes = 10000 + m_random() % 10000000;
        file.deleted = m_random() % 10 < 3;
        return file;
    }

    recovery::FileBatch batch(int firstId, int count)
    {
        recovery::FileBatch files;
        files.reserve(count);
        for (int id = firstId; id < firstId + count; ++id)
            files.append(make(id));
        return files;
    }

private:
    std::mt19937 m_random{20240601};
};

} // namespace testsupport
