#include "backend/ThumbnailRenderer.h"

#include "backend/PreviewDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextDocument>
#include <QVariant>

namespace recovery {

namespace {

// A text document that never loads what its HTML names: no picture, style
// sheet or other resource, whatever its scheme. Found documents must not make
// us read local files or reach the network.
class LocalDocument : public QTextDocument {
public:
    explicit LocalDocument(QObject* parent = nullptr) : QTextDocument(parent) {}
    ~LocalDocument() override = default;

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        Q_UNUSED(type)
        Q_UNUSED(name)
        return {};
    }
};

constexpr int kPageWidth = 420;
constexpr int kPageHeight = 560;
constexpr int kHtmlUnits = 60000;
constexpr int kTextUnits = 6000;
const QSize kBox(280, 200);

QByteArray payload(const QString& url)
{
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    return comma < 0 ? QByteArray() : QByteArray::fromBase64(url.mid(comma + 1).toLatin1());
}

// A PNG address whose picture already touches the box with one side, as the
// compact decode makes them: drawing it again would give the same pixels.
bool alreadyFitted(const QString& url, const QByteArray& bytes)
{
    if (!url.startsWith(QLatin1String("data:image/png;base64,")))
        return false;
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "png");
    const QSize size = reader.size();
    return size.isValid() && !size.isEmpty() && size == size.scaled(kBox, Qt::KeepAspectRatio);
}

// One page of the text: what lies below it is cut off, so the cost does not
// grow with the document.
QImage textPage(const QString& text, bool html)
{
    LocalDocument document;
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPixelSize(16);
    document.setDefaultFont(font);
    document.setDocumentMargin(20);
    document.setPageSize(QSizeF(kPageWidth, kPageHeight));
    if (html)
        document.setHtml(text.left(kHtmlUnits));
    else
        document.setPlainText(text.left(kTextUnits));
    QImage page(kPageWidth, kPageHeight, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    document.drawContents(&painter, QRectF(0, 0, kPageWidth, kPageHeight));
    painter.end();
    return page;
}

} // namespace

QString thumbnailImage(QString imageUrl, QString text, bool html, QVideoFrame frame)
{
    QImage image;
    if (frame.isValid())
        image = frame.toImage();
    else if (!imageUrl.isEmpty()) {
        const QByteArray bytes = payload(imageUrl);
        if (alreadyFitted(imageUrl, bytes))
            return imageUrl;
        image = QImage::fromData(bytes);
    }
    else if (!text.isEmpty())
        image = textPage(text, html);
    if (image.isNull())
        return {};
    // Smaller pictures are enlarged too, until one side touches the box.
    return recovery::imageUrl(image.scaled(kBox, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace recovery
