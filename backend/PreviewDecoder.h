#pragma once

// The preview decoder, internal to the preview session (and reached by its
// tests): turns the bytes of one found file into what the preview shows.

#include "backend/LegacyOfficeContent.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

namespace recovery {

struct Decoded {
    QString imageUrl;            // a PNG data address, or empty
    QString text;                // plain text, the hex dump, or the first office page
    QString message;             // translated status line
    QStringList pages;           // HTML pages of an office document
    int pageCount = 0;           // frames, PDF pages or office pages; 0 when not paged
    QByteArray replacementBytes; // the snapshot an office container was shown through
    QString replacementKind;     // "image" or "pdf" with replacementBytes
};

// Runs on the session's decode thread and depends only on its arguments.
// `kind` is a preview kind, `extension` lower case without the dot, `page`
// the frame or page to render, `compact` thumbnail sizes, `textEncoding` the
// user's choice for text (empty: detect).
Decoded decodeBytes(const QByteArray& bytes, const QString& kind, const QString& extension, int page,
                    const PreviewCancelToken& cancelToken, std::uint32_t tokenValue, bool compact,
                    const QString& textEncoding);

// "data:image/png;base64," and the image as PNG; empty for a null image.
QString imageUrl(const QImage& image);

} // namespace recovery
