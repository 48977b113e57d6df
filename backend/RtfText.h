#pragma once

#include <QByteArray>
#include <QString>

namespace recovery {

// The readable text of an RTF document: formatting and non-text destinations
// dropped, paragraph, line and row marks as line feeds, tab and cell marks as
// tabs, 8-bit text decoded in the code page of the document and its fonts.
// Reads at most 2 MiB and returns at most 100,000 characters. `*invalid`
// (optional) is set when a text run did not decode; it shows as one U+FFFD.
QString rtfText(const QByteArray& bytes, bool* invalid);

} // namespace recovery
