#pragma once

// The font families the interface names are Windows fonts. On Linux each is
// mapped to an installed family that covers the same script (fonts-noto-cjk,
// fonts-dejavu-core), so that the interface keeps asking for the Windows
// names and still gets the right glyphs. Needs Qt Gui; the engine-only build
// does not compile it.

#include <QList>
#include <QString>

namespace platform {

struct FontSubstitute {
    QString family;     // the name the interface asks for
    QString substitute; // the installed family that answers it
};

// The table, in the order the interface's languages name the families.
const QList<FontSubstitute>& fontSubstitutes();

// Installs the table as QFont substitutions. Call it once before the first
// text is laid out; calling it again changes nothing.
void installFontSubstitutes();

} // namespace platform
