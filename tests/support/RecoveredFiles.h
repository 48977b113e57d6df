#pragma once

// Found-file records for the model tests (recovery::RecoveredFile), filled the way the scan backend fills
// them: lower-case extension from the name, category from the extension.

#include "backend/RecoveredFile.h"

namespace testsupport {

// Texts of the system (category names, the lost-path folder) are written in the tests as UTF-8.
inline QString Q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

inline recovery::RecoveredFile foundFile(int id, const QString& path, const QString& name, quint64 bytes = 100,
                                         bool deleted = false)
{
    recovery::RecoveredFile file;
    file.id = id;
    file.name = name;
    file.path = path;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    file.extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    file.category = recovery::categoryFor(file.extension);
    file.modified = QStringLiteral("3-14-2021");
    file.bytes = bytes;
    file.deleted = deleted;
    return file;
}

} // namespace testsupport
