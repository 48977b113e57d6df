/*
 * Turns one file's bytes into a preview result according to its kind. Images are decoded scaled
 * in-process, and PDF pages come from a separate helper process whose binary reply is checked
 * before use. Office files become HTML pages or an embedded snapshot, which is decoded again
 * through decodeBytes; RTF and text become plain text, and anything else becomes a hex dump of its
 * head. The functions share no state, and every path returns a Decoded whose message explains the
 * outcome.
 */
#include "backend/PreviewDecoder.h"

#include "backend/OfficeContent.h"
#include "backend/RtfText.h"
#include "backend/ScaledDecode.h"
#include "backend/TextContent.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

#include <algorithm>
#include <climits>

namespace recovery {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Recovery", text);
}

// Images above this many pixels are refused before any pixel is decoded: 10000 by 9000 (90
// million) is refused, while 8000 by 8000 (64 million) passes.
constexpr qint64 maxImagePixels = 80'000'000;
// A page that takes longer is taken for a damaged document.
constexpr int pdfPageMs = 10'000;
// The helper's reply starts with five big-endian 32-bit words read by replyWord: the magic at
// offset 0, a status at 4, the page count at 8, and the rendered width and height at 12 and 16.
// The pixels follow them.
constexpr qsizetype replyHeaderBytes = 20;
constexpr quint32 replyMagic = 0x4F504431; // "OPD1"
constexpr int hexDumpBytes = 4096;

// Only the header size is read before the check, so an oversized or unknown size fails early, and
// the image is then decoded once at the size fitting the box; for example, 4000x3000 shown full
// size becomes exactly 1600x1200. `bytes` and `device` hold the same data: the reduced decoders
// take the raw bytes, and the reader reads the device.
Decoded decodeImage(const QByteArray& bytes, QIODevice& device, int page, bool compact)
{
    Decoded result;
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    // Counted first: Qt's TIFF handler finds no frames once the size has
    // been read, and a three-frame TIFF would show one page.
    const int frames = reader.imageCount();
    const QSize size = reader.size();
    // A negative width or height means the reader could not tell the size, which is treated like a
    // damaged or unsupported file.
    if (size.width() < 0 || size.height() < 0 || qint64(size.width()) * size.height() > maxImagePixels) {
        result.message = tr("图像尺寸过大、数据不完整或当前解码器不支持该格式。");
        return result;
    }
    const QSize box = compact ? QSize(280, 200) : QSize(1600, 1200);
    const QSize scaled = size.scaled(box, Qt::KeepAspectRatio);
    reader.setScaledSize(scaled);
    result.pageCount = std::max(1, frames);
    if (page > 0) {
        // Some handlers (GIF) cannot jump; their frames are then read in turn.
        bool reached = page < result.pageCount && reader.jumpToImage(page);
        // Reading `page` frames in a row leaves the reader at frame `page`, so page 3 reads frames
        // 0, 1 and 2 and the read below returns frame 3. A page at or past the count is never
        // attempted.
        if (!reached && page < result.pageCount) {
            reached = true;
            for (int frame = 0; frame < page && reached; ++frame) {
                reader.setScaledSize(scaled);
                reached = !reader.read().isNull();
            }
        }
        if (!reached) {
            result.message = tr("无法读取此图像页或帧。");
            return result;
        }
    }
    // The reduced-size roads first; whatever they leave goes to the handler.
    std::optional<QImage> image;
    // Only the first frame takes the reduced decoders, because they start from the raw bytes and
    // know nothing of the frame the reader stands on. A null PNG or WebP result leaves `image`
    // empty for the handler, while a TIFF always keeps scaledByReader's result.
    if (page == 0) {
        const QByteArray format = reader.format();
        QImage reduced;
        if (format == "webp")
            reduced = scaledWebp(bytes, scaled);
        else if (format == "png")
            reduced = scaledPng(bytes, scaled);
        if (!reduced.isNull())
            image = reduced;
        else if (format == "tiff")
            image = scaledByReader(reader, scaled);
    }
    if (!image) {
        reader.setScaledSize(scaled);
        image = reader.read();
    }
    result.imageUrl = imageUrl(*image);
    if (result.imageUrl.isEmpty())
        result.message = tr("图像解码失败：") + reader.errorString();
    else
        result.message = tr("图片预览；可显示不代表文件完整。");
    return result;
}

quint32 replyWord(const QByteArray& reply, qsizetype at)
{
    return qFromBigEndian<quint32>(reply.constData() + at);
}

// The page goes through the helper beside the application (PdfPageMain.cpp):
// the PDF engine can loop for ever on a damaged document, and a thread lost
// to it could not be stopped.
Decoded decodePdf(const QByteArray& bytes, int page, bool compact, const PreviewCancelToken& cancelToken,
                  std::uint32_t tokenValue)
{
    Decoded result;
    // The helper is looked up only beside the executable, and it runs only when it exists as a
    // file and trustedPath accepts it; otherwise `run` keeps its default outcome.
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/orlenvue-pdf-page");
    const QSize box = compact ? QSize(280, 200) : QSize(1400, 1400);
    ProcessOutcome run;
    if (QFileInfo(helper).isFile() && trustedPath(helper)) {
        ProcessLimits limits;
        limits.totalMs = pdfPageMs;
        // The output limit equals the largest valid reply, 20 header bytes plus four bytes per
        // pixel of the box: at full size that is 1400 x 1400 x 4 + 20 = 7,840,020 bytes.
        limits.outputBytes = replyHeaderBytes + qsizetype(box.width()) * box.height() * 4;
        run = runBounded(helper,
                         {QString::number(page), QString::number(box.width()), QString::number(box.height())},
                         QString(), bytes, limits, cancelToken, tokenValue);
    }
    if (run.ending == ProcessOutcome::Ending::Cancelled)
        return result;
    const QByteArray& reply = run.output;
    // Any ending but Answered, a reply shorter than the header, or a wrong magic is a failure.
    // NotStarted gets the rendering message and every other failure gets the parse message.
    if (run.ending != ProcessOutcome::Ending::Answered || reply.size() < replyHeaderBytes ||
        replyWord(reply, 0) != replyMagic) {
        result.message = run.ending == ProcessOutcome::Ending::NotStarted ? tr("PDF 页面渲染失败。")
                                                                          : tr("PDF 无法解析，数据可能不完整。");
        return result;
    }
    const quint32 status = replyWord(reply, 4);
    const quint32 width = replyWord(reply, 12), height = replyWord(reply, 16);
    if (status != 0) {
        result.message =
            status == 2 ? tr("PDF 已加密，暂不提供密码解锁预览。") : tr("PDF 无法解析，数据可能不完整。");
        return result;
    }
    result.pageCount = int(std::min<quint32>(replyWord(reply, 8), INT_MAX));
    // A page outside the document returns the count alone, with no image and no message.
    if (page < 0 || page >= result.pageCount)
        return result;
    // The pixels are used only when the size is non-zero, fits the box, and the reply is exactly
    // the header plus width x height x 4 bytes; a 300 x 200 page must arrive as 240,020 bytes.
    if (width <= quint32(box.width()) && height <= quint32(box.height()) &&
        reply.size() == replyHeaderBytes + qsizetype(width) * height * 4 && width > 0 && height > 0) {
        // The image wraps the reply's bytes without copying them, with a stride of four bytes per
        // pixel, so it is encoded at once while `reply` still lives.
        const QImage image(reinterpret_cast<const uchar*>(reply.constData() + replyHeaderBytes), int(width),
                           int(height), qsizetype(width) * 4, QImage::Format_ARGB32);
        result.imageUrl = imageUrl(image);
    }
    result.message =
        result.imageUrl.isEmpty() ? tr("PDF 页面渲染失败。") : tr("PDF 只读预览；不执行文档脚本或外部链接。");
    return result;
}

Decoded decodeOffice(const QByteArray& bytes, const QString& extension, int page, const PreviewCancelToken& cancelToken,
                     std::uint32_t tokenValue, bool compact)
{
    // Files starting with the OLE compound-file signature go to the legacy reader, the only one
    // that takes the cancel token; all other files go to the reader that uses the extension.
    static const QByteArray ole = QByteArray::fromHex("d0cf11e0a1b11ae1");
    const OfficeContent content = bytes.startsWith(ole) ? readLegacyOfficeContent(bytes, cancelToken, tokenValue)
                                                        : readOfficeContent(bytes, extension, compact);
    Decoded result;
    if (!content.error.isEmpty()) {
        result.message = content.error;
        return result;
    }
    // An embedded picture or PDF is decoded again as its own kind, with no extension or text
    // encoding. Its bytes are handed back so the session can decode further pages from them
    // directly. The note replaces the message only when an image came out, so a failure keeps its
    // own reason.
    if (!content.embeddedBytes.isEmpty()) {
        result = decodeBytes(content.embeddedBytes, content.embeddedKind, QString(), page, cancelToken, tokenValue,
                             compact, QString());
        if (!result.imageUrl.isEmpty())
            result.message = content.note;
        result.replacementBytes = content.embeddedBytes;
        result.replacementKind = content.embeddedKind;
        return result;
    }
    result.pages = content.pages;
    result.pageCount = int(content.pages.size());
    result.text = content.pages.value(0);
    result.message = content.note;
    return result;
}

Decoded decodeRtf(const QByteArray& bytes)
{
    Decoded result;
    if (!bytes.startsWith("{\\rtf")) {
        result.message = tr("RTF 文件头无效，无法提取内容。");
        return result;
    }
    bool invalid = false;
    result.text = rtfText(bytes, &invalid);
    result.message = tr("RTF 文本提取（最多 10 万字符）；按文档代码页解码，不还原复杂排版，不执行嵌入对象。");
    if (invalid)
        result.message += tr(" 检测到无效编码，部分字符可能替换显示。");
    return result;
}

Decoded decodeText(const QByteArray& bytes, const QString& extension, const QString& textEncoding)
{
    Decoded result;
    const TextContent content = readTextContent(bytes, extension, textEncoding, 0);
    result.text = content.text;
    if (content.invalid || content.binary) {
        result.message = tr("内容可能损坏、不是纯文本或编码不匹配。请尝试切换文本编码；预览不会修改原文件。");
        return result;
    }
    result.message = tr("文本内容预览（最多 2 MB）；HTML/XML 显示源文本，不执行脚本或加载外链。") + QLatin1Char(' ') +
                     content.encoding;
    if (content.legacyGuess)
        result.message += tr(" 旧编码按系统设置推测；若显示异常，请切换文本编码。");
    return result;
}

Decoded hexDump(const QByteArray& bytes)
{
    Decoded result;
    result.message = tr("此格式尚无内容渲染器，以下仅为文件头十六进制检查，不代表文档预览。");
    const qsizetype end = std::min<qsizetype>(bytes.size(), hexDumpBytes);
    // Each line holds the offset as eight hex digits, two spaces, then up to 16 space-separated
    // hex bytes: offset 32 gives "00000020  " followed by bytes 32 to 47. The last line is shorter
    // when the size is not a multiple of 16.
    for (qsizetype offset = 0; offset < end; offset += 16) {
        const QByteArray line = bytes.mid(offset, std::min<qsizetype>(16, end - offset)).toHex(' ');
        result.text += QStringLiteral("%1  %2\n").arg(offset, 8, 16, QLatin1Char('0')).arg(QString::fromLatin1(line));
    }
    return result;
}

} // namespace

QString imageUrl(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // zlib level 4 rather than the handler's default: about a third of the
    // time for a few per cent more bytes, and the pixels are the same.
    writer.setQuality(50);
    if (!writer.write(image))
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

Decoded decodeBytes(const QByteArray& bytes, const QString& kind, const QString& extension, int page,
                    const PreviewCancelToken& cancelToken, std::uint32_t tokenValue, bool compact,
                    const QString& textEncoding)
{
    // QBuffer needs a modifiable array, so the reader works on a copy, while the other decoders
    // take the original bytes.
    QByteArray data = bytes;
    QBuffer device(&data);
    device.open(QIODevice::ReadOnly);
    if (kind == QLatin1String("image"))
        return decodeImage(data, device, page, compact);
    if (kind == QLatin1String("pdf"))
        return decodePdf(bytes, page, compact, cancelToken, tokenValue);
    if (kind == QLatin1String("office"))
        return decodeOffice(bytes, extension, page, cancelToken, tokenValue, compact);
    if (kind == QLatin1String("rtf"))
        return decodeRtf(bytes);
    if (kind == QLatin1String("text"))
        return decodeText(bytes, extension, textEncoding);
    return hexDump(bytes);
}

} // namespace recovery
