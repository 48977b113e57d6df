#pragma once

// Found bytes through the preview decoder. The first byte picks the route
// (its low three bits), compact mode (bit 3) and the page or frame (bits 4
// and 5); the rest is the file. A decode may fail, never crash or hang, and
// never makes a bitmap larger than its box. Compact results go on through
// the thumbnail renderer, as the thumbnail service passes them.

#include "backend/PreviewDecoder.h"
#include "backend/ThumbnailRenderer.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <cstdlib>

namespace fuzz {

inline void PreviewDecodeOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    static const char* const kinds[] = {"image", "pdf", "office", "rtf", "text", "binary", "image", "pdf"};
    const uint8_t control = data[0];
    const QString kind = QString::fromLatin1(kinds[control & 7]);
    const bool compact = (control & 8) != 0;
    const int page = (control >> 4) & 3;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const recovery::Decoded got =
        recovery::decodeBytes(bytes, kind, QStringLiteral("docx"), page, nullptr, 0, compact, QString());
    auto fits = [](const QString& url, int width, int height) {
        const QImage image = QImage::fromData(
            QByteArray::fromBase64(url.mid(int(sizeof("data:image/png;base64,")) - 1).toLatin1()), "PNG");
        return !image.isNull() && image.width() <= width && image.height() <= height;
    };
    if (!got.imageUrl.isEmpty()) {
        const int box = compact ? 280 : 1600;
        if (!fits(got.imageUrl, box, box))
            std::abort();
    }
    if (got.pageCount < 0)
        std::abort();
    if (compact && (!got.imageUrl.isEmpty() || !got.text.isEmpty())) {
        const QString thumbnail = recovery::thumbnailImage(got.imageUrl, got.text, kind == QLatin1String("office"), {});
        if (!thumbnail.isEmpty() && !fits(thumbnail, 280, 200))
            std::abort();
        // Text always makes a page.
        if (got.imageUrl.isEmpty() && thumbnail.isEmpty())
            std::abort();
    }
}

} // namespace fuzz
