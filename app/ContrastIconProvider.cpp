#include "app/ContrastIconProvider.h"

#include <QDir>
#include <QImageReader>
#include <QMutexLocker>
#include <QPainter>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cmath>

namespace recovery {

namespace {

constexpr double kRegionUnits = 256.0;
constexpr int kDefaultWidth = 256;
constexpr int kLargestSide = 1024;

bool validAssetId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9-]+$"));
    return pattern.match(id).hasMatch();
}

qsizetype costOf(const QImage& image)
{
    return std::max<qsizetype>(1, image.sizeInBytes() / 1024);
}

} // namespace

ContrastIconProvider::ContrastIconProvider(const QString& root, qsizetype cacheBytes)
    : QQuickImageProvider(QQmlImageProviderBase::Image)
    , m_root(root)
{
    m_cache.setMaxCost(std::max<qsizetype>(1, cacheBytes / 1024));
    const QStringList files = QDir(root).entryList({QStringLiteral("*.png")}, QDir::Files);
    for (const QString& file : files) {
        m_assetIds.insert(file.chopped(4));
    }
}

ContrastIconProvider::~ContrastIconProvider() = default;

qsizetype ContrastIconProvider::cachedBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_cache.totalCost() * 1024;
}

QImage ContrastIconProvider::master(const QString& assetId)
{
    if (!m_assetIds.contains(assetId)) {
        return {};
    }
    QMutexLocker lock(&m_mutex);
    if (const QImage* cached = m_cache.object(assetId)) {
        return *cached;
    }
    if (m_broken.contains(assetId)) {
        return {};
    }
    QImageReader reader(m_root + assetId + QStringLiteral(".png"));
    QImage decoded = reader.read();
    m_decoded.fetchAndAddRelaxed(1);
    if (decoded.isNull()) {
        m_broken.insert(assetId);
        return {};
    }
    decoded = decoded.convertToFormat(QImage::Format_Alpha8);
    const qsizetype cost = costOf(decoded);
    m_cache.insert(assetId, new QImage(decoded), cost);
    return decoded;
}

QImage ContrastIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const qsizetype mark = id.indexOf(QLatin1Char('?'));
    const QString assetId = mark < 0 ? id : id.left(mark);
    if (!validAssetId(assetId)) {
        return {};
    }
    const QImage alpha = master(assetId);
    if (alpha.isNull()) {
        return {};
    }

    const QUrlQuery query(mark < 0 ? QString() : id.mid(mark + 1));
    const QStringList parts = query.queryItemValue(QStringLiteral("region")).split(QLatin1Char(','));
    if (parts.size() != 4) {
        return {};
    }
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        // Text that is no number counts as 0; what toDouble accepts beyond
        // plain numbers (inf, nan, 1e300) must never reach the integer rect.
        numbers[i] = parts[i].trimmed().toDouble();
        if (!std::isfinite(numbers[i]) || numbers[i] < 0.0 || numbers[i] > kRegionUnits) {
            return {};
        }
    }
    const double scale = alpha.width() / kRegionUnits;
    const QRect crop =
        QRectF(numbers[0] * scale, numbers[1] * scale, numbers[2] * scale, numbers[3] * scale).toAlignedRect();
    if (!crop.isValid() || !alpha.rect().contains(crop)) {
        return {};
    }

    const QColor color = QColor::fromString(query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
    if (!color.isValid()) {
        return {};
    }

    // The alpha image converts to black with its opacity; painting the colour
    // "source in" gives every pixel the colour and keeps its opacity times
    // the colour's.
    QImage tinted = alpha.copy(crop).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&tinted);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), color);
    }

    int width = requestedSize.width() > 0 ? std::min(requestedSize.width(), kLargestSide) : kDefaultWidth;
    int height = std::max(1, qRound(double(crop.height()) * width / crop.width()));
    // Fit inside 1024 x 1024 all the same: a region one pixel wide would
    // otherwise scale to an image over a million pixels tall.
    if (height > kLargestSide) {
        height = kLargestSide;
        width = std::max(1, qRound(double(crop.width()) * kLargestSide / crop.height()));
    }
    QImage result = tinted.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (size != nullptr && !result.isNull()) {
        *size = result.size();
    }
    return result;
}

} // namespace recovery
