#pragma once

// Pictures drawn straight at a reduced size, for the formats whose Qt
// handlers decode the whole picture and scale it afterwards. Internal to the
// preview decoder (and reached by its tests). Each returns a null image for
// whatever it does not take on, and the caller then uses Qt's handler, so
// that every file the fast road refuses behaves exactly as before.

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <optional>

namespace recovery {

// A still WebP, rescaled row by row by libwebp as it decodes.
QImage scaledWebp(const QByteArray& bytes, const QSize& size);

// An 8-bit RGB or RGBA PNG without interlacing, colour-space chunks or
// orientation, inflated by libdeflate and box-reduced to at least twice
// `size` before a smooth scale to `size`.
QImage scaledPng(const QByteArray& bytes, const QSize& size);

// Reads the picture whole into 2 MiB pages, for a handler that writes into
// an image of its size and format (TIFF), and scales it smoothly to `size`,
// as the reader itself would. Nothing, with nothing read, for a picture
// whose format or orientation is not known ahead or that the allocation
// limit refuses; a null image after a failed read.
std::optional<QImage> scaledByReader(QImageReader& reader, const QSize& size);

} // namespace recovery
