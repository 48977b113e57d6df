#pragma once

// The "contrast-icons" image provider: an icon master cropped to a region and
// recoloured to one flat colour, for high contrast and for icons on coloured
// buttons. Requests read
//
//   <asset id>?color=%23rrggbb&region=x,y,w,h
//
// with the region in 1/256 of the master's width. Whatever cannot be served
// gives a null image.
//
// The Qt Quick engine may call requestImage from its image thread and from the
// main thread at once: one mutex guards the cache of decoded masters and is
// held only to look up and, on a miss, to decode. Of a master only its opacity
// inside the box of its drawn pixels is kept (the colour is replaced anyway,
// and the margins are transparent), and the cache is bounded by bytes (least
// recently used out): high contrast draws every icon through here, and every
// master kept whole would take about 570 MB.

#include <QAtomicInteger>
#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>
#include <QSet>
#include <QString>

#include <optional>

namespace recovery {

class ContrastIconProvider : public QQuickImageProvider {
public:
    static constexpr qsizetype kDefaultCacheBytes = 64 * 1024 * 1024;

    // The masters under root (":/ui-icons/" + asset id + ".png") are listed
    // once here; unknown ids are refused without reading anything.
    explicit ContrastIconProvider(const QString& root = QStringLiteral(":/ui-icons/"),
                                  qsizetype cacheBytes = kDefaultCacheBytes);
    ~ContrastIconProvider() override;

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // For tests and benchmarks: how many masters were decoded so far, and the
    // bytes the cache holds now.
    int mastersDecoded() const { return m_decoded.loadRelaxed(); }
    qsizetype cachedBytes() const;

private:
    struct Master {
        QSize size;    // of the whole master
        QRect drawn;   // box of the pixels that are not fully transparent
        QImage alpha;  // 8-bit opacity of that box
    };

    // The master, or nothing when it cannot be served.
    std::optional<Master> master(const QString& assetId);

    const QString m_root;
    QSet<QString> m_assetIds;
    mutable QMutex m_mutex;
    QCache<QString, Master> m_cache; // cost in KiB
    QSet<QString> m_broken;          // listed, but not decodable
    QAtomicInteger<int> m_decoded = 0;
};

} // namespace recovery
