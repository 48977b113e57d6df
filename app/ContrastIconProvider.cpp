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

// The box of the pixels of an 8-bit alpha image that are not fully
// transparent; one pixel at the origin when there are none.
QRect drawnBox(const QImage& alpha)
{
    int left = alpha.width(), top = alpha.height(), right = -1, bottom = -1;
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar* line = alpha.constScanLine(y);
        int first = 0;
        while (first < alpha.width() && line[first] == 0)
            ++first;
        if (first == alpha.width())
            continue;
        int last = alpha.width() - 1;
        while (line[last] == 0)
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    return right < 0 ? QRect(0, 0, 1, 1) : QRect(QPoint(left, top), QPoint(right, bottom));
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

std::optional<ContrastIconProvider::Master> ContrastIconProvider::master(const QString& assetId)
{
    if (!m_assetIds.contains(assetId)) {
        return std::nullopt;
    }
    QMutexLocker lock(&m_mutex);
    if (const Master* cached = m_cache.object(assetId)) {
        return *cached;
    }
    if (m_broken.contains(assetId)) {
        return std::nullopt;
    }
    QImageReader reader(m_root + assetId + QStringLiteral(".png"));
    const QImage decoded = reader.read();
    m_decoded.fetchAndAddRelaxed(1);
    if (decoded.isNull()) {
        m_broken.insert(assetId);
        return std::nullopt;
    }
    Master entry;
    entry.size = decoded.size();
    const QImage alpha = decoded.convertToFormat(QImage::Format_Alpha8);
    entry.drawn = drawnBox(alpha);
    entry.alpha = alpha.copy(entry.drawn);
    m_cache.insert(assetId, new Master(entry), costOf(entry.alpha));
    return entry;
}

QImage ContrastIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const qsizetype mark = id.indexOf(QLatin1Char('?'));
    const QString assetId = mark < 0 ? id : id.left(mark);
    if (!validAssetId(assetId)) {
        return {};
    }
    const std::optional<Master> found = master(assetId);
    if (!found) {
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
    const double scale = found->size.width() / kRegionUnits;
    const QRect crop =
        QRectF(numbers[0] * scale, numbers[1] * scale, numbers[2] * scale, numbers[3] * scale).toAlignedRect();
    if (!crop.isValid() || !QRect(QPoint(0, 0), found->size).contains(crop)) {
        return {};
    }

    const QColor color = QColor::fromString(query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
    if (!color.isValid()) {
        return {};
    }

    int width = requestedSize.width() > 0 ? std::min(requestedSize.width(), kLargestSide) : kDefaultWidth;
    int height = std::max(1, qRound(double(crop.height()) * width / crop.width()));
    // Fit inside 1024 x 1024 all the same: a region one pixel wide would
    // otherwise scale to an image over a million pixels tall.
    if (height > kLargestSide) {
        height = kLargestSide;
        width = std::max(1, qRound(double(crop.width()) * kLargestSide / crop.height()));
    }

    // The part of the drawn box under the crop; what lies outside it is
    // transparent, as copy() fills it. The opacity converts to black with that
    // opacity, is scaled, and painting the colour "source in" then gives every
    // pixel the colour and keeps its opacity times the colour's.
    QImage result = found->alpha.copy(crop.translated(-found->drawn.topLeft()))
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                        .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    {
        QPainter painter(&result);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), color);
    }
    if (size != nullptr && !result.isNull()) {
        *size = result.size();
    }
    return result;
}

} // namespace recovery
