#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace recovery {

// What an office document shows in a preview. A non-empty `error` wins and is
// shown alone; otherwise non-empty `embeddedBytes` (a snapshot the document
// carries) are previewed as a file of kind `embeddedKind` ("image" or "pdf");
// otherwise `pages`, complete HTML documents, are shown with `note`.
struct OfficeContent {
    QStringList pages;
    QString error;
    QString note;
    QByteArray embeddedBytes;
    QString embeddedKind;
};

// Reads a ZIP-based office document (OOXML, OpenDocument, iWork) into pages of
// its visible text, or its embedded snapshot. `extension` is lower case
// without the dot; `compact` (thumbnails) prefers an embedded thumbnail.
OfficeContent readOfficeContent(const QByteArray& bytes, const QString& extension, bool compact);

} // namespace recovery
