#include "backend/ScaledDecode.h"

#include "platform/LargeBuffer.h"

#include <QImageReader>
#include <QtEndian>

#include <libdeflate.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace recovery {

namespace {

// The allocation limit Qt's handlers obey, in bytes; 0 when there is none.
qint64 allocationLimit()
{
    return qint64(QImageReader::allocationLimit()) * 1024 * 1024;
}

bool overLimit(qint64 bytes)
{
    const qint64 limit = allocationLimit();
    return limit > 0 && bytes > limit;
}

// A large scratch buffer in huge pages where the kernel offers them: filled
// once and dropped, it costs one page fault per 2 MiB instead of one per
// 4 KiB, which under virtualisation is most of the time of filling it.
struct FreeScratch {
    size_t bytes = 0;
    void operator()(uchar* data) const { platform::FreeLargeBuffer(data, bytes); }
};
using ScratchBuffer = std::unique_ptr<uchar, FreeScratch>;

ScratchBuffer allocateScratch(size_t bytes)
{
    return ScratchBuffer(static_cast<uchar*>(platform::AllocateLargeBuffer(bytes)), FreeScratch{bytes});
}

} // namespace

// Animations, an ICC profile (Qt's handler keeps it), growing rather than
// shrinking, and pictures whose full size the allocation limit refuses
// (lossless and alpha planes are decoded whole) stay with the handler.
QImage scaledWebp(const QByteArray& bytes, const QSize& size)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const auto length = size_t(bytes.size());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, length, &config.input) != VP8_STATUS_OK)
        return {};
    const WebPBitstreamFeatures& features = config.input;
    constexpr char iccFlag = 0x20;
    const bool icc = bytes.mid(12, 4) == "VP8X" && bytes.size() > 20 && (bytes.at(20) & iccFlag) != 0;
    if (features.has_animation || icc || size.width() > features.width || size.height() > features.height ||
        overLimit(qint64(features.width) * features.height * 4))
        return {};
    QImage image(size, features.has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    config.options.use_scaling = 1;
    config.options.scaled_width = size.width();
    config.options.scaled_height = size.height();
    // QImage's 32-bit formats are 0xAARRGGBB words.
    config.output.colorspace = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? MODE_BGRA : MODE_ARGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.bits();
    config.output.u.RGBA.stride = int(image.bytesPerLine());
    config.output.u.RGBA.size = size_t(image.sizeInBytes());
    const VP8StatusCode status = WebPDecode(data, length, &config);
    WebPFreeDecBuffer(&config.output);
    return status == VP8_STATUS_OK ? image : QImage();
}

namespace {

struct PngLayout {
    quint32 width = 0;
    quint32 height = 0;
    int channels = 0; // 3 RGB, 4 RGBA
    QByteArray compressed;
};

// Walks the chunks, checking every CRC as libpng does; false for anything
// the fast road leaves to Qt's handler.
bool readPngLayout(const QByteArray& bytes, PngLayout& out)
{
    static const QByteArray signature = QByteArray::fromHex("89504e470d0a1a0a");
    if (!bytes.startsWith(signature))
        return false;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    qint64 at = signature.size();
    bool header = false;
    bool idatSeen = false;
    bool idatEnded = false;
    while (at + 12 <= size) {
        const qint64 length = qFromBigEndian<quint32>(data + at);
        if (length > size - at - 12)
            return false;
        const QByteArrayView type(bytes.constData() + at + 4, 4);
        const uchar* body = data + at + 8;
        const quint32 crc = qFromBigEndian<quint32>(body + length);
        if (libdeflate_crc32(0, data + at + 4, size_t(length) + 4) != crc)
            return false;
        if (!header) {
            // Bit depth 8, colour type 2 or 6, deflate, adaptive filters, no interlacing.
            if (type != "IHDR" || length != 13 || body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[10] != 0 ||
                body[11] != 0 || body[12] != 0)
                return false;
            out.width = qFromBigEndian<quint32>(body);
            out.height = qFromBigEndian<quint32>(body + 4);
            // libpng's own limit on each side.
            if (out.width > 1'000'000 || out.height > 1'000'000)
                return false;
            out.channels = body[9] == 2 ? 3 : 4;
            header = true;
        } else if (type == "IDAT") {
            if (idatEnded)
                return false;
            idatSeen = true;
            out.compressed.append(reinterpret_cast<const char*>(body), length);
        } else if (type == "IEND") {
            return idatSeen;
        } else if ((type[0] & 0x20) == 0 || type == "tRNS" || type == "gAMA" || type == "cHRM" ||
                   type == "sRGB" || type == "iCCP" || type == "eXIf" || type == "sBIT") {
            // Other critical chunks, transparency, colour space and
            // orientation are the handler's.
            return false;
        } else {
            idatEnded = idatSeen;
        }
        at += length + 12;
    }
    // Cut short: the handler fails it as before.
    return false;
}

int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Undoes the filter of one row in place; `previous` is null for the first.
bool unfilter(uchar* row, const uchar* previous, qsizetype bytes, int pixelBytes)
{
    const int filter = row[-1];
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (qsizetype x = pixelBytes; x < bytes; ++x)
            row[x] = uchar(row[x] + row[x - pixelBytes]);
        return true;
    case 2:
        if (previous) {
            for (qsizetype x = 0; x < bytes; ++x)
                row[x] = uchar(row[x] + previous[x]);
        }
        return true;
    case 3:
        for (qsizetype x = 0; x < bytes; ++x) {
            const int left = x >= pixelBytes ? row[x - pixelBytes] : 0;
            const int up = previous ? previous[x] : 0;
            row[x] = uchar(row[x] + ((left + up) >> 1));
        }
        return true;
    case 4:
        for (qsizetype x = 0; x < bytes; ++x) {
            const int left = x >= pixelBytes ? row[x - pixelBytes] : 0;
            const int up = previous ? previous[x] : 0;
            const int corner = previous && x >= pixelBytes ? previous[x - pixelBytes] : 0;
            row[x] = uchar(row[x] + paeth(left, up, corner));
        }
        return true;
    default:
        return false;
    }
}

} // namespace

QImage scaledPng(const QByteArray& bytes, const QSize& size)
{
    PngLayout png;
    if (!readPngLayout(bytes, png) || png.width == 0 || png.height == 0 || size.isEmpty() ||
        quint32(size.width()) >= png.width || quint32(size.height()) >= png.height)
        return {};
    const qint64 rowBytes = qint64(png.width) * png.channels;
    const qint64 stride = rowBytes + 1;
    const qint64 inflatedBytes = stride * png.height;
    // The whole inflated picture is held at once, like the handler's image.
    if (overLimit(std::max(inflatedBytes, qint64(png.width) * png.height * 4)))
        return {};
    ScratchBuffer inflated = allocateScratch(size_t(inflatedBytes));
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflated || !inflater)
        return {};
    size_t produced = 0;
    if (libdeflate_zlib_decompress(inflater.get(), png.compressed.constData(), size_t(png.compressed.size()),
                                   inflated.get(), size_t(inflatedBytes), &produced) != LIBDEFLATE_SUCCESS ||
        produced != size_t(inflatedBytes))
        return {};

    // Whole blocks of `block` x `block` pixels are averaged into a picture at
    // least twice the final size; the smooth scale then takes it the rest of
    // the way, as Qt would from the full picture.
    const int block = std::max(1, int(std::min(png.width / quint32(size.width()), png.height / quint32(size.height())) / 2));
    const int reducedWidth = int((png.width + quint32(block) - 1) / quint32(block));
    const int reducedHeight = int((png.height + quint32(block) - 1) / quint32(block));
    const bool alpha = png.channels == 4;
    QImage reduced(reducedWidth, reducedHeight, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (reduced.isNull())
        return {};
    // Colour is summed weighted by alpha, so that clear pixels lend none.
    std::vector<quint64> sums(size_t(reducedWidth) * 4);
    int rowsInBlock = 0;
    for (quint32 y = 0; y < png.height; ++y) {
        uchar* row = inflated.get() + qint64(y) * stride + 1;
        const uchar* previous = y > 0 ? row - stride : nullptr;
        if (!unfilter(row, previous, rowBytes, png.channels))
            return {};
        for (int bx = 0; bx < reducedWidth; ++bx) {
            const quint32 from = quint32(bx) * quint32(block);
            const quint32 to = std::min(png.width, from + quint32(block));
            quint64 r = 0, g = 0, b = 0, a = 0;
            const uchar* const end = row + qint64(to) * png.channels;
            if (alpha) {
                for (const uchar* p = row + qint64(from) * 4; p < end; p += 4) {
                    r += quint32(p[0]) * p[3];
                    g += quint32(p[1]) * p[3];
                    b += quint32(p[2]) * p[3];
                    a += p[3];
                }
            } else {
                for (const uchar* p = row + qint64(from) * 3; p < end; p += 3) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
            }
            quint64* sum = sums.data() + size_t(bx) * 4;
            sum[0] += r;
            sum[1] += g;
            sum[2] += b;
            sum[3] += a;
        }
        ++rowsInBlock;
        if (rowsInBlock == block || y + 1 == png.height) {
            auto* line = reinterpret_cast<QRgb*>(reduced.scanLine(int(y / quint32(block))));
            for (int bx = 0; bx < reducedWidth; ++bx) {
                const quint32 from = quint32(bx) * quint32(block);
                const quint64 count = quint64(std::min(png.width, from + quint32(block)) - from) * quint64(rowsInBlock);
                quint64* sum = sums.data() + size_t(bx) * 4;
                if (!alpha)
                    line[bx] = qRgb(int(sum[0] / count), int(sum[1] / count), int(sum[2] / count));
                else if (sum[3] == 0)
                    line[bx] = 0;
                else
                    line[bx] = qRgba(int(sum[0] / sum[3]), int(sum[1] / sum[3]), int(sum[2] / sum[3]),
                                     int(sum[3] / count));
                std::fill(sum, sum + 4, 0);
            }
            rowsInBlock = 0;
        }
    }
    inflated.reset();
    return reduced.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QImage> scaledByReader(QImageReader& reader, const QSize& size)
{
    const QSize whole = reader.size();
    const QImage::Format format = reader.imageFormat();
    if (format == QImage::Format_Invalid || whole.isEmpty() || reader.transformation() != QImageIOHandler::TransformationNone)
        return {};
    const qint64 bytesPerLine = (qint64(whole.width()) * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32 * 4;
    const qint64 bytes = bytesPerLine * whole.height();
    if (overLimit(bytes) || bytes > std::numeric_limits<qsizetype>::max() / 2)
        return {};
    ScratchBuffer data = allocateScratch(size_t(bytes));
    if (!data)
        return {};
    // The image owns the buffer from here on, and frees it with its pixels.
    auto* owner = new ScratchBuffer(std::move(data));
    QImage target(owner->get(), whole.width(), whole.height(), qsizetype(bytesPerLine), format,
                  [](void* info) { delete static_cast<ScratchBuffer*>(info); }, owner);
    if (!reader.read(&target))
        return QImage();
    return target.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace recovery
