/*
 * Exercises decodeBytes over real and synthesised inputs of each kind: images, PDFs, office
 * containers, RTF, text and raw binary. Helpers build inputs byte by byte where a normal writer
 * would not produce them: a header-only PNG, a PNG using every row filter, a huge TIFF with no
 * pixels and a PDF whose page tree loops. A table of cases checks each result's message, page
 * count and image size. Optional callbacks compare pixels with Qt's own scaling. Separate tests
 * cover the allocation limit and the data URL that carries images.
 */
#include "backend/PreviewDecoder.h"
#include "tests/backend/PreviewFixtures.h"
#include "tests/support/ZipWriter.h"

#include <QCoreApplication>
#include <QPainter>
#include <QtEndian>

#include <cstdlib>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using previewtest::media;
using previewtest::pdf;
using previewtest::written;
using recovery::decodeBytes;
using recovery::Decoded;

// Looks the text up in the Recovery translation context. With no translator installed, it returns
// the text unchanged.
QString tr(const char* text)
{
    return QCoreApplication::translate("Recovery", text);
}

// Any URL that is not a PNG data URL, including an empty one, gives a null image of size 0 by 0,
// so the size checks fail.
QImage picture(const QString& url)
{
    const QString prefix = QStringLiteral("data:image/png;base64,");
    if (!url.startsWith(prefix))
        return {};
    return QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "PNG");
}

// One PNG chunk: length, type, data and CRC.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    // The CRC covers the type and the data but not the length field. zlib's crc32 seeded with 0
    // gives the standard CRC.
    const QByteArray body = type + data;
    char length[4], crc[4];
    qToBigEndian<quint32>(quint32(data.size()), length);
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc);
    return QByteArray(length, 4) + body + QByteArray(crc, 4);
}

// A PNG signature and header chunk alone: the size is known, no pixel is.
QByteArray pngHeader(quint32 width, quint32 height)
{
    char words[8];
    qToBigEndian(width, words);
    qToBigEndian(height, words + 4);
    // The header data is thirteen bytes: big-endian width and height followed by five fixed bytes.
    return QByteArray::fromHex("89504e470d0a1a0a") +
           pngChunk("IHDR", QByteArray(words, 8).append("\x08\x02\x00\x00\x00", 5));
}

// An 8-bit RGB PNG whose rows take the five row filters in turn, over a
// pattern of gradients and stripes that every filter changes.
QByteArray everyFilterPng(int width, int height)
{
    // Three bytes per pixel, matching the header that pngHeader writes.
    const int rowBytes = width * 3;
    std::vector<std::vector<uchar>> rows(size_t(height), std::vector<uchar>(size_t(rowBytes), 0));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uchar* p = rows[size_t(y)].data() + x * 3;
            // Red rises from left to right and green from top to bottom, staying below 255: with
            // width 300, x = 299 gives 299 * 255 / 300 = 254. Blue alternates between 40 and 230
            // in 7-by-5 blocks.
            p[0] = uchar(x * 255 / width);
            p[1] = uchar(y * 255 / height);
            p[2] = uchar((x / 7 + y / 5) % 2 ? 230 : 40);
        }
    }
    QByteArray filtered;
    for (int y = 0; y < height; ++y) {
        // Rows cycle through filter types 0 to 4, and each filtered row begins with its filter
        // byte.
        const int filter = y % 5;
        filtered.append(char(filter));
        const uchar* row = rows[size_t(y)].data();
        for (int x = 0; x < rowBytes; ++x) {
            // The neighbours are the same channel one pixel left (3 bytes back), the byte above
            // and the byte above-left. Each is zero outside the image.
            const int left = x >= 3 ? row[x - 3] : 0;
            const int up = y > 0 ? rows[size_t(y - 1)][size_t(x)] : 0;
            const int corner = y > 0 && x >= 3 ? rows[size_t(y - 1)][size_t(x - 3)] : 0;
            const int p = left + up - corner;
            // The last predictor picks the neighbour closest to left + up - corner. On ties it
            // prefers left, then up.
            const int predictor[] = {0, left, up, (left + up) / 2,
                                     std::abs(p - left) <= std::abs(p - up) && std::abs(p - left) <= std::abs(p - corner)
                                         ? left
                                         : (std::abs(p - up) <= std::abs(p - corner) ? up : corner)};
            // The difference is stored modulo 256. For example, row[x] = 40 with predictor 230
            // stores 66, and adding 230 back gives 296 mod 256 = 40.
            filtered.append(char(uchar(row[x] - predictor[filter])));
        }
    }
    // compressBound reserves room for the worst case. compress then sets packedSize to the bytes
    // actually written, and the buffer is cut to that length.
    uLongf packedSize = compressBound(uLong(filtered.size()));
    QByteArray packed(qsizetype(packedSize), '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(filtered.constData()),
             uLong(filtered.size()));
    packed.truncate(qsizetype(packedSize));
    const QByteArray header = pngHeader(quint32(width), quint32(height));
    // Two IDAT chunks: the stream may be split anywhere.
    return header + pngChunk("IDAT", packed.left(packed.size() / 2)) + pngChunk("IDAT", packed.mid(packed.size() / 2)) +
           pngChunk("IEND", {});
}

// A one-page PDF whose page tree lists itself as its only kid, with a valid
// cross-reference table: the PDF engine never finishes loading it.
QByteArray selfListingPageTree()
{
    // The second object lists itself as its own only kid, which makes the page tree loop.
    const QByteArray objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
    QByteArray out = "%PDF-1.4\n";
    QByteArray xref = "xref\n0 4\n0000000000 65535 f \n";
    for (int i = 0; i < 3; ++i) {
        // Each offset is taken before its object is appended and padded to ten digits, so every
        // xref entry points at the start of its object.
        xref += QByteArray::number(out.size()).rightJustified(10, '0') + " 00000 n \n";
        out += QByteArray::number(i + 1) + " 0 obj " + objects[i] + " endobj\n";
    }
    // The xref keyword begins right after the last object, so startxref records this position.
    const qsizetype start = out.size();
    return out + xref + "trailer << /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(start) + "\n%%EOF\n";
}

// Wraps one named file in a single-entry ZIP archive, held in memory.
QByteArray zipOf(const std::string& name, const QByteArray& data)
{
    testsupport::ZipEntry entry;
    entry.name = name;
    entry.data = data.toStdString();
    const std::string bytes = testsupport::writeZip({entry});
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// What Qt's own decoder shows of `bytes`, smoothly scaled to `size`, within a
// mean difference a person would not see (or a closer one).
std::function<void(const Decoded&)> likeQtScaled(const QByteArray& bytes, const QSize& size, double within = 2.0)
{
    // Captures the bytes and target size by value so the check can run after this call returns.
    // Within is compared with the mean absolute channel difference over four channels and all
    // pixels. For example, a total of 532,000 over 266 x 200 pixels gives 532000 / 212800 = 2.5,
    // which fails the default of 2.0.
    return [bytes, size, within](const Decoded& got) {
        const QImage expected = QImage::fromData(bytes)
                                    .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_ARGB32);
        const QImage image = picture(got.imageUrl).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), expected.size());
        qint64 difference = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb a = image.pixel(x, y), b = expected.pixel(x, y);
                difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                              std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
            }
        }
        EXPECT_LE(double(difference) / (4.0 * image.width() * image.height()), within);
    };
}

// One table row holds the input, kind and extension, the page and compact flag passed to
// decodeBytes, and the expected message, page count and image size. A null message skips the
// message check, an invalid size expects no image, and check adds extra assertions when set.
struct Case {
    const char* what;
    QByteArray bytes;
    QString kind;
    QString extension;
    int page = 0;
    bool compact = false;
    QString message; // exact
    int pageCount = 0;
    QSize imageSize; // invalid: no image
    std::function<void(const Decoded&)> check = {};
};

TEST(PreviewDecoder, RoutesRealFilesToTheirRenderers)
{
    const QString imageMessage = tr("图片预览；可显示不代表文件完整。");
    const QString pdfMessage = tr("PDF 只读预览；不执行文档脚本或外部链接。");
    const QString tooLarge = tr("图像尺寸过大、数据不完整或当前解码器不支持该格式。");
    const QString noFrame = tr("无法读取此图像页或帧。");
    // At 10,000 x 8,000, this is the largest picture the size check still lets through. A flat
    // grey fill at quality 30 keeps the JPEG small.
    QImage large(10000, 8000, QImage::Format_Grayscale8);
    large.fill(128);
    const QByteArray largeJpeg = written(large, "jpeg", 30);
    // At 100 x 50, the full preview must scale it up 16 times, to 1600 x 800.
    QImage small(100, 50, QImage::Format_RGB32);
    small.fill(Qt::green);
    // The 8 header bytes plus 504 zeros make 512 bytes in all.
    const QByteArray ole = QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0');
    // Left half clear, right half a gradient: alpha and colour both scaled.
    QImage clearHalf(1200, 900, QImage::Format_ARGB32);
    clearHalf.fill(Qt::transparent);
    {
        QPainter painter(&clearHalf);
        QLinearGradient gradient(600, 0, 1200, 900);
        gradient.setColorAt(0, Qt::red);
        gradient.setColorAt(1, Qt::blue);
        painter.fillRect(600, 0, 600, 900, gradient);
    }
    const QByteArray alphaPng = written(clearHalf, "png");
    // Dropping alpha gives an opaque twin of the same picture, so scaling is checked both with and
    // without transparency.
    const QByteArray opaquePng = written(clearHalf.convertToFormat(QImage::Format_RGB32), "png");
    // Small enough that no block is averaged: the pixels the filters give
    // back are scaled as Qt scales the whole picture.
    const QByteArray filtersPng = everyFilterPng(300, 225);
    const QByteArray alphaTiff = written(clearHalf, "tiff");
    const QByteArray lossyWebp = written(clearHalf, "webp", 80);
    const QByteArray losslessWebp = written(clearHalf, "webp", 100);
    // A two-page PDF stored at QuickLook/Preview.pdf in a ZIP. The numbers case below expects page
    // count 2 from it.
    const QByteArray snapshot = zipOf("QuickLook/Preview.pdf", pdf(2));

    // Every compact size here fits 280 x 200 with its aspect ratio kept. For example, 1200 x 900
    // scaled by 200/900 is 266.7 by 200, truncated to 266 x 200, while a 2:1 picture becomes 280 x
    // 140.
    const std::vector<Case> cases = {
        {"EXIF orientation 6 turns the picture upright", media("oriented.jpg"), "image", "jpg", 0, false, imageMessage,
         1, QSize(800, 1600),
         [](const Decoded& got) {
             const QImage image = picture(got.imageUrl);
             // Red near the top and blue near the bottom of the 800 x 1600 result show the
             // orientation was applied.
             EXPECT_GT(qRed(image.pixel(400, 100)), 200);
             EXPECT_GT(qBlue(image.pixel(400, 1500)), 200);
         }},
        {"PNG", media("picture.png"), "image", "png", 0, false, imageMessage, 1, QSize(1600, 800)},
        {"TIFF", media("picture.tiff"), "image", "tif", 0, false, imageMessage, 1, QSize(1600, 800)},
        {"WebP", media("picture.webp"), "image", "webp", 0, false, imageMessage, 1, QSize(1600, 800)},
        {"PNG, compact", opaquePng, "image", "png", 0, true, imageMessage, 1, QSize(266, 200),
         likeQtScaled(opaquePng, QSize(266, 200))},
        {"PNG with alpha, compact", alphaPng, "image", "png", 0, true, imageMessage, 1, QSize(266, 200),
         likeQtScaled(alphaPng, QSize(266, 200))},
        {"PNG rows of every filter, compact", filtersPng, "image", "png", 0, true, imageMessage, 1, QSize(266, 200),
         likeQtScaled(filtersPng, QSize(266, 200), 0.0)},
        {"TIFF with alpha, compact", alphaTiff, "image", "tif", 0, true, imageMessage, 1, QSize(266, 200),
         likeQtScaled(alphaTiff, QSize(266, 200), 0.0)},
        {"a PNG cut short", opaquePng.left(opaquePng.size() / 2), "image", "png", 0, true,
         tr("图像解码失败：") + QStringLiteral("Unable to read image data"), 1, {}},
        {"WebP, compact", media("picture.webp"), "image", "webp", 0, true, imageMessage, 1, QSize(280, 140),
         likeQtScaled(media("picture.webp"), QSize(280, 140))},
        {"lossy WebP with alpha, compact", lossyWebp, "image", "webp", 0, true, imageMessage, 1, QSize(266, 200),
         likeQtScaled(lossyWebp, QSize(266, 200))},
        {"lossless WebP with alpha, compact", losslessWebp, "image", "webp", 0, true, imageMessage, 1,
         QSize(266, 200), likeQtScaled(losslessWebp, QSize(266, 200))},
        {"SVG", media("picture.svg"), "image", "svg", 0, true, imageMessage, 1, QSize(280, 140)},
        {"a small picture is enlarged to the box", written(small, "png"), "image", "png", 0, false, imageMessage, 1,
         QSize(1600, 800)},
        {"10,000 x 8,000 JPEG is decoded to the box", largeJpeg, "image", "jpg", 0, false, imageMessage, 1,
         QSize(1500, 1200)},
        {"10,000 x 8,000 JPEG, compact", largeJpeg, "image", "jpg", 0, true, imageMessage, 1, QSize(250, 200)},
        {"90 megapixels are refused before decoding",
         pngHeader(10000, 9000),
         "image",
         "png",
         0,
         false,
         tooLarge,
         0,
         {}},
        {"not a picture", QByteArray("plain words"), "image", "jpg", 0, false, tooLarge, 0, {}},
        {"GIF frames are pages", media("frames.gif"), "image", "gif", 3, false, imageMessage, 12, QSize(1200, 1200),
         [](const Decoded& got) { EXPECT_NEAR(qGray(picture(got.imageUrl).pixel(600, 600)), 60, 3); }},
        {"a frame past the last", media("frames.gif"), "image", "gif", 12, false, noFrame, 12, {}},
        {"encrypted PDF",
         media("encrypted.pdf"),
         "pdf",
         "pdf",
         0,
         false,
         tr("PDF 已加密，暂不提供密码解锁预览。"),
         0,
         {}},
        {"PDF page", pdf(3), "pdf", "pdf", 2, false, pdfMessage, 3, QSize(990, 1400)},
        {"PDF page, compact", pdf(3), "pdf", "pdf", 0, true, pdfMessage, 3, QSize(141, 200)},
        {"a PDF page past the last is silent", pdf(3), "pdf", "pdf", 3, false, QString(), 3, {}},
        {"damaged PDF", pdf(3).left(200), "pdf", "pdf", 0, false, tr("PDF 无法解析，数据可能不完整。"), 0, {}},
        // Its renderer is stopped at the time limit, and the decode returns.
        {"a page tree that lists itself",
         selfListingPageTree(),
         "pdf",
         "pdf",
         0,
         true,
         tr("PDF 无法解析，数据可能不完整。"),
         0,
         {}},
        {"OLE bytes under docx go to the legacy runtime",
         ole,
         "office",
         "docx",
         0,
         false,
         tr("此安装缺少文档预览组件，请使用包含 Apache POI 预览组件的完整安装包。"),
         0,
         {}},
        {"an iWork PDF snapshot is previewed in place of its container", snapshot, "office", "numbers", 1, false,
         QString(), 2, QSize(990, 1400),
         [](const Decoded& got) {
             // The snapshot is shown as a PDF. Its message is set but differs from the plain PDF
             // message, and the bytes handed on start with the PDF header.
             EXPECT_FALSE(got.message.isEmpty());
             EXPECT_NE(got.message, tr("PDF 只读预览；不执行文档脚本或外部链接。"));
             EXPECT_EQ(got.replacementKind, QStringLiteral("pdf"));
             EXPECT_TRUE(got.replacementBytes.startsWith("%PDF"));
         }},
        {"RTF signature in capitals",
         QByteArray("{\\RTF1 text}"),
         "rtf",
         "rtf",
         0,
         false,
         tr("RTF 文件头无效，无法提取内容。"),
         0,
         {}},
        {"RTF text",
         QByteArray("{\\rtf1\\ansi Hello}"),
         "rtf",
         "rtf",
         0,
         false,
         tr("RTF 文本提取（最多 10 万字符）；按文档代码页解码，不还原复杂排版，不执行嵌入对象。"),
         0,
         {},
         [](const Decoded& got) { EXPECT_EQ(got.text.trimmed(), QStringLiteral("Hello")); }},
        {"UTF-8 text",
         QByteArray("héllo\n"),
         "text",
         "txt",
         0,
         false,
         QString(),
         0,
         {},
         [](const Decoded& got) {
             EXPECT_EQ(got.text, QStringLiteral("héllo\n"));
             EXPECT_TRUE(got.message.startsWith(
                 tr("文本内容预览（最多 2 MB）；HTML/XML 显示源文本，不执行脚本或加载外链。") + QLatin1Char(' ')));
         }},
        {"binary under txt",
         media("picture.png"),
         "text",
         "txt",
         0,
         false,
         tr("内容可能损坏、不是纯文本或编码不匹配。请尝试切换文本编码；预览不会修改原文件。"),
         0,
         {}},
        {"hex dump of 20 bytes",
         QByteArray("0123456789abcdefWXYZ"),
         "binary",
         "dat",
         0,
         false,
         tr("此格式尚无内容渲染器，以下仅为文件头十六进制检查，不代表文档预览。"),
         0,
         {},
         [](const Decoded& got) {
             // Each line is an eight-digit hex offset and up to sixteen bytes, so 20 bytes give
             // one full line and a four-byte line at 00000010.
             EXPECT_EQ(got.text, QStringLiteral("00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66\n"
                                                "00000010  57 58 59 5a\n"));
         }},
        {"hex dump stops at 4,096 bytes",
         QByteArray(10000, '\xff'),
         "binary",
         "bin",
         0,
         false,
         tr("此格式尚无内容渲染器，以下仅为文件头十六进制检查，不代表文档预览。"),
         0,
         {},
         [](const Decoded& got) {
             // 4,096 bytes at 16 per line make 256 lines, the last at offset 4096 - 16 = 0xff0.
             // The other 5,904 bytes are not shown.
             EXPECT_EQ(got.text.count(QLatin1Char('\n')), 256);
             EXPECT_TRUE(
                 got.text.endsWith(QStringLiteral("00000ff0  ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff\n")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case passes the same null pointer, zero and empty string for the other arguments,
        // so only the table's fields vary.
        const Decoded got = decodeBytes(c.bytes, c.kind, c.extension, c.page, nullptr, 0, c.compact, QString());
        // A case written with QString() is null and leaves the message unchecked.
        if (!c.message.isNull()) {
            EXPECT_EQ(got.message.toStdString(), c.message.toStdString());
        }
        EXPECT_EQ(got.pageCount, c.pageCount);
        // An invalid expected size means the case must produce no image URL at all.
        if (c.imageSize.isValid())
            EXPECT_EQ(picture(got.imageUrl).size(), c.imageSize) << got.message.toStdString();
        else
            EXPECT_TRUE(got.imageUrl.isEmpty());
        if (c.check)
            c.check(got);
    }
}

// An uncompressed RGB TIFF of one strip; the pixel bytes are included only
// when `withPixels`, so a huge declared size costs nothing to write.
QByteArray rgbTiff(quint32 width, quint32 height, bool withPixels)
{
    QByteArray bytes("II*\0", 4);
    auto put16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        bytes.append(b, 2);
    };
    auto put32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        bytes.append(b, 4);
    };
    const quint32 entries = 10;
    // The three 16-bit sample sizes follow the directory. The 8-byte header, the 2-byte count, 10
    // entries of 12 bytes and the 4-byte next offset place them at 134, and the pixels at 134 + 6
    // = 140.
    const quint32 bitsAt = 8 + 2 + entries * 12 + 4;
    const quint32 dataAt = bitsAt + 6;
    put32(8);
    put16(quint16(entries));
    auto entry = [&](quint16 tag, quint16 type, quint32 value) {
        put16(tag);
        put16(type);
        // The entry with tag 258 holds three values stored elsewhere, so its value field is their
        // offset; every other entry holds one value.
        put32(tag == 258 ? 3 : 1);
        // A 16-bit value fills the first half of the four-byte value field, and zero pads the
        // rest.
        if (type == 3 && tag != 258) {
            put16(quint16(value));
            put16(0);
        } else {
            put32(value);
        }
    };
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, bitsAt);
    entry(259, 3, 1);
    entry(262, 3, 2);
    entry(273, 4, dataAt);
    entry(277, 3, 3);
    entry(278, 4, height);
    // The strip's byte count: 100 * 80 * 3 = 24,000 for the small image and 240,000,000 for 10,000
    // x 8,000, both within 32 bits.
    entry(279, 4, width * height * 3);
    entry(284, 3, 1);
    // A zero next-directory offset means this is the only directory.
    put32(0);
    put16(8);
    put16(8);
    put16(8);
    if (withPixels)
        bytes.append(QByteArray(qsizetype(width) * height * 3, '\x60'));
    return bytes;
}

// Global because the handler must be a capture-less lambda to convert to the QtMessageHandler
// function pointer.
QStringList g_imageIoMessages;

// A 10,000 x 8,000 picture passes the 80-megapixel check; its 320 MB bitmap
// is what the 128 MiB allocation limit refuses, before any pixel is read.
TEST(PreviewDecoder, APictureOverTheAllocationLimitIsRefused)
{
    // With its pixels present, the 100 x 80 TIFF decodes and, in compact mode, fills 250 x 200.
    const Decoded small = decodeBytes(rgbTiff(100, 80, true), QStringLiteral("image"), QStringLiteral("tif"), 0,
                                      nullptr, 0, true, QString());
    EXPECT_EQ(picture(small.imageUrl).size(), QSize(250, 200)) << small.message.toStdString();

    g_imageIoMessages.clear();
    // The capture is active only while the huge TIFF decodes, and the previous handler is restored
    // straight afterwards.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { g_imageIoMessages << message; });
    // No pixel bytes are written, so the refusal must come from the declared size. The captured
    // log must name the allocation limit.
    const Decoded huge = decodeBytes(rgbTiff(10000, 8000, false), QStringLiteral("image"), QStringLiteral("tif"), 0,
                                     nullptr, 0, true, QString());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(huge.imageUrl.isEmpty());
    EXPECT_TRUE(huge.message.startsWith(tr("图像解码失败："))) << huge.message.toStdString();
    EXPECT_TRUE(g_imageIoMessages.join('\n').contains(QLatin1String("allocation limit")))
        << g_imageIoMessages.join('\n').toStdString();

    // One pixel more than 80 megapixels is refused by the size check first.
    const Decoded over = decodeBytes(rgbTiff(10000, 8001, false), QStringLiteral("image"), QStringLiteral("tif"), 0,
                                     nullptr, 0, true, QString());
    // Here the answer is the exact size-check message, not the decode-failure prefix seen above.
    EXPECT_EQ(over.message, tr("图像尺寸过大、数据不完整或当前解码器不支持该格式。"));
}

TEST(PreviewDecoder, ImageUrlIsAPngDataAddress)
{
    // A null image gives an empty URL.
    EXPECT_TRUE(recovery::imageUrl(QImage()).isEmpty());
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString url = recovery::imageUrl(image);
    ASSERT_TRUE(url.startsWith(QStringLiteral("data:image/png;base64,")));
    // Decoding the URL back through picture() shows the payload is real PNG data with the original
    // dimensions.
    EXPECT_EQ(picture(url).size(), QSize(3, 2));
}

} // namespace
