// The thumbnail renderer: which input wins, the 280 x 200 box, the cuts of
// long texts, real glyphs for Chinese text and HTML that loads nothing.

#include "backend/ThumbnailRenderer.h"
#include "platform/FontSubstitutes.h"
#include "tests/backend/PreviewFixtures.h"

#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>
#include <optional>

#include <gtest/gtest.h>

namespace {

using previewtest::written;
using recovery::thumbnailImage;

const QString kPrefix = QStringLiteral("data:image/png;base64,");

QString dataUrl(const QImage& image)
{
    return kPrefix + QString::fromLatin1(written(image, "PNG").toBase64());
}

QImage picture(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// What a thumbnail shows; a null image for "".
QImage shown(const QString& url)
{
    if (url.isEmpty())
        return {};
    EXPECT_TRUE(url.startsWith(kPrefix));
    return QImage::fromData(QByteArray::fromBase64(url.mid(kPrefix.size()).toLatin1()), "PNG")
        .convertToFormat(QImage::Format_RGB32);
}

QVideoFrame frameOf(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), size_t(image.width()) * 4);
    frame.unmap();
    return frame;
}

// The pixels the page shows, as the application would see them: the
// platform's font table applied, as the shell does at start-up.
QImage page(const QString& text, bool html)
{
    platform::installFontSubstitutes();
    return shown(thumbnailImage(QString(), text, html, QVideoFrame()));
}

bool blank(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}

TEST(ThumbnailRenderer, InputsAndTheBox)
{
    platform::installFontSubstitutes();
    const QString wide = dataUrl(picture(1000, 500, Qt::blue));
    const QString longText = QString(10000, QLatin1Char('x'));
    struct Case {
        const char* name;
        QString imageUrl;
        QString text;
        bool html;
        QVideoFrame frame;
        QSize size;                  // empty: ""
        std::optional<QRgb> centre;  // the colour in the middle, when it matters
    };
    const Case cases[] = {
        {"nothing", {}, {}, false, {}, {}, {}},
        {"frame wins over address and text", wide, QStringLiteral("text"), false,
         frameOf(picture(640, 320, Qt::red)), {280, 140}, qRgb(255, 0, 0)},
        {"1000 x 500 picture", wide, {}, false, {}, {280, 140}, qRgb(0, 0, 255)},
        {"100 x 50 picture is enlarged", dataUrl(picture(100, 50, Qt::green)), {}, false, {}, {280, 140},
         qRgb(0, 255, 0)},
        {"tall picture", dataUrl(picture(50, 400, Qt::green)), {}, false, {}, {25, 200}, qRgb(0, 255, 0)},
        {"address without a comma", QStringLiteral("data:image/png;base64"), {}, false, {}, {}, {}},
        {"address that is no picture", kPrefix + QStringLiteral("bm90IGEgcGljdHVyZQ=="), {}, false, {}, {}, {}},
        {"address wins over text", wide, QStringLiteral("text"), false, {}, {280, 140}, qRgb(0, 0, 255)},
        {"invalid frame falls through", wide, {}, false, QVideoFrame(), {280, 140}, qRgb(0, 0, 255)},
        {"plain text page", {}, longText, false, {}, {150, 200}, {}},
        {"HTML page", {}, QStringLiteral("<h1>Title</h1><p>text</p>"), true, {}, {150, 200}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString url = thumbnailImage(c.imageUrl, c.text, c.html, c.frame);
        if (c.size.isEmpty()) {
            EXPECT_EQ(url, QString());
            continue;
        }
        const QImage image = shown(url);
        EXPECT_EQ(image.size(), c.size);
        if (c.centre) {
            EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2), *c.centre);
        }
    }
}

TEST(ThumbnailRenderer, LongTextsAreCutBeforeLayout)
{
    // Only the first 6,000 code units are laid out: a longer text gives the
    // page of its cut, also when the cut splits a surrogate pair.
    QString text;
    while (text.size() < 10000)
        text += QStringLiteral("line %1 😀\n").arg(text.size());
    EXPECT_EQ(page(text, false), page(text.left(6000), false));

    // HTML is cut at 60,000 code units: a comment that closes only after
    // the cut hides everything behind it.
    auto document = [](int filler) {
        return QStringLiteral("<p>before</p><!--") + QString(filler, QLatin1Char('x')) +
               QStringLiteral("--><h1>VISIBLE</h1>");
    };
    ASSERT_EQ(document(69964).size(), 70000);
    const QImage cut = page(document(69964), true);
    EXPECT_EQ(cut, page(QStringLiteral("<p>before</p>"), true));
    // Closed before the cut, the heading does show.
    EXPECT_NE(page(document(50000), true), cut);
}

TEST(ThumbnailRenderer, ChineseTextIsPaintedWithRealGlyphs)
{
    platform::installFontSubstitutes();
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPixelSize(16);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'你'));
    // Missing glyphs would all be the same box.
    const QImage ni = page(QStringLiteral("你你你你"), false);
    const QImage hao = page(QStringLiteral("好好好好"), false);
    EXPECT_FALSE(blank(ni));
    EXPECT_NE(ni, hao);
}

TEST(ThumbnailRenderer, HtmlLoadsNoResources)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("red.png"));
    const QString html = QStringLiteral("<p>photo</p><img src=\"%1\" width=\"300\" height=\"300\">"
                                        "<img src=\"http://127.0.0.1:9/x.png\" width=\"50\" height=\"50\">")
                             .arg(QUrl::fromLocalFile(path).toString());
    const QImage without = page(html, true);
    ASSERT_TRUE(picture(300, 300, Qt::red).save(path, "PNG"));
    const QImage with = page(html, true);
    EXPECT_EQ(with, without);
    EXPECT_FALSE(blank(with));

    // The control: a plain text document given the same HTML does load the
    // picture, so the comparison above would have seen it.
    auto paint = [&] {
        QTextDocument document;
        document.setHtml(html);
        QImage image(420, 560, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        document.drawContents(&painter, QRectF(0, 0, 420, 560));
        return image;
    };
    const QImage loaded = paint();
    QFile::remove(path);
    EXPECT_NE(loaded, paint());
}

} // namespace
