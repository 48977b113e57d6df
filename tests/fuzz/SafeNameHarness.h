#pragma once

// A found name and a found folder path from the input (UTF-16 code units,
// little-endian, the path after the first U+0000), made safe: whatever a
// volume holds, the result is one name that stays inside its folder and fits
// the destination, or a relative path of such names. A broken promise stops
// the run.

#include "backend/FileAccess.h"

#include <QString>

#include <cstdlib>

namespace fuzz {

inline void SafeNameCheck(bool holds)
{
    if (!holds)
        std::abort();
}

inline void SafeNameCheckName(const QString& name)
{
    using recovery::FileAccess;
    SafeNameCheck(!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String(".."));
    SafeNameCheck(!name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' ')));
    SafeNameCheck(name.size() <= 180 && name.toUtf8().size() <= FileAccess::maxNameBytes);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        SafeNameCheck(c.unicode() >= 0x20 && !QStringLiteral("<>:\"/\\|?*").contains(c));
        // Whole characters only: every surrogate is half of a pair.
        if (c.isHighSurrogate())
            SafeNameCheck(i + 1 < name.size() && name[++i].isLowSurrogate());
        else
            SafeNameCheck(!c.isSurrogate());
    }
    // Safe names are left as they are.
    SafeNameCheck(FileAccess::safeName(name) == name);
}

inline void SafeNameOneInput(const uint8_t* data, size_t size)
{
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    for (size_t i = 0; i + 1 < size; i += 2)
        text[qsizetype(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));
    const qsizetype split = text.indexOf(QChar(0));
    const QString name = split < 0 ? text : text.left(split);
    const QString path = split < 0 ? text : text.mid(split + 1);

    SafeNameCheckName(recovery::FileAccess::safeName(name));
    const QString relative = recovery::FileAccess::safeRelativePath(path);
    SafeNameCheck(!relative.startsWith(QLatin1Char('/')));
    if (relative.isEmpty())
        return;
    const QStringList parts = relative.split(QLatin1Char('/'));
    SafeNameCheck(parts.size() <= 16);
    for (const QString& part : parts)
        SafeNameCheckName(part);
}

} // namespace fuzz
