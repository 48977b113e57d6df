#include "platform/FontSubstitutes.h"

#include <QFont>

namespace platform {

const QList<FontSubstitute>& fontSubstitutes()
{
    static const QList<FontSubstitute> table{
        {QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")},
        // The office preview pages name the UI variant.
        {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC")},
        {QStringLiteral("Microsoft JhengHei UI"), QStringLiteral("Noto Sans CJK TC")},
        {QStringLiteral("Yu Gothic UI"), QStringLiteral("Noto Sans CJK JP")},
        {QStringLiteral("Malgun Gothic"), QStringLiteral("Noto Sans CJK KR")},
        {QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")},
    };
    return table;
}

void installFontSubstitutes()
{
    for (const FontSubstitute& entry : fontSubstitutes()) {
        // Replace, not append: a second call must not queue the same
        // substitute twice.
        QFont::removeSubstitutions(entry.family);
        QFont::insertSubstitution(entry.family, entry.substitute);
    }
}

} // namespace platform
