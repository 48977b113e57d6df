#pragma once

// Found bytes through the preview decoder. The first byte picks the route
// (its low three bits), compact mode (bit 3) and the page or frame (bits 4
// and 5); the rest is the file. A decode may fail, never crash or hang, and
// never makes a bitmap larger than its box.

#include "backend/PreviewDecoder.h"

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
    if (!got.imageUrl.isEmpty()) {
        const QImage image = QImage::fromData(
            QByteArray::fromBase64(got.imageUrl.mid(int(sizeof("data:image/png;base64,")) - 1).toLatin1()), "PNG");
        const int box = compact ? 280 : 1600;
        if (image.isNull() || image.width() > box || image.height() > box)
            std::abort();
    }
    if (got.pageCount < 0)
        std::abort();
}

} // namespace fuzz
