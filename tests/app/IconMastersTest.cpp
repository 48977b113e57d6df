// The icon masters and the branding files as the executable carries them,
// and the table of drawn regions that the icon documents cut them by.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJSEngine>
#include <QJSValueIterator>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Every master is expected to be a square of this side; region rows use a 256-unit square, so one
// pixel is 256/1254 units. For example, a box starting at x 199 gives 199 × 256 / 1254 ≈ 40.625.
constexpr int kMasterSize = 1254;
// Pixels with alpha 0 to 7 are treated as undrawn and never widen the box.
constexpr int kAlphaThreshold = 8;

// The tables of PrototypeIconClips.js, read by a script engine.
struct Clips {
    // Maps each alias name to a master id. EveryAliasNamesAMaster checks each value against the
    // PNG names.
    std::map<QString, QString> aliases;
    // Maps each master id to its row of numbers. The tests expect four numbers: x, y, width and
    // height in 256 units.
    std::map<QString, std::vector<double>> regions;
};

Clips readClips()
{
    // A failed open only marks the test failed. Evaluation then runs on empty source and leaves
    // both maps empty, which the count checks report.
    QFile file(QStringLiteral(":/qt/qml/Tarkel/Orlenvue/qml/PrototypeIconClips.js"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QString source = QString::fromUtf8(file.readAll());
    source.replace(QStringLiteral(".pragma library"), QString());
    QJSEngine engine;
    const QJSValue result = engine.evaluate(source);
    EXPECT_FALSE(result.isError()) << result.toString().toStdString();
    Clips clips;
    // Walks the own enumerable properties of the global "aliases" object; each property name is
    // the alias.
    QJSValueIterator alias(engine.globalObject().property(QStringLiteral("aliases")));
    while (alias.next())
        clips.aliases[alias.name()] = alias.value().toString();
    QJSValueIterator region(engine.globalObject().property(QStringLiteral("regions")));
    while (region.next()) {
        std::vector<double> numbers;
        // Each region is read as an array by its length and index, and every entry goes through
        // toNumber.
        for (int i = 0; i < region.value().property(QStringLiteral("length")).toInt(); ++i)
            numbers.push_back(region.value().property(quint32(i)).toNumber());
        clips.regions[region.name()] = numbers;
    }
    return clips;
}

// The ids are the PNG names with ".png" cut off. The QDir default sort is by name, so the
// three-digit prefixes put the ids in numeric order.
QStringList masterIds()
{
    QStringList ids;
    for (const QString& file : QDir(QStringLiteral(":/ui-icons")).entryList({QStringLiteral("*.png")}, QDir::Files))
        ids << file.chopped(4);
    return ids;
}

// The tight box of the pixels whose alpha is kAlphaThreshold or more.
QRect drawnBox(const QImage& image)
{
    // Starts from an inverted box, so the first drawn pixel sets all four edges; right stays -1
    // only when nothing is drawn.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Reading a line as QRgb needs a 32-bit format, which is why callers convert to ARGB32
        // first.
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) >= kAlphaThreshold) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // The two-point QRect is inclusive, so width is right - left + 1. An image with no drawn pixel
    // gives a null rect, which fails isValid.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

TEST(IconMastersTest, EveryMasterHasItsRegionRow)
{
    const QStringList ids = masterIds();
    // There are 91 masters: the numbers 1 to 93 without 4 and 79.
    ASSERT_EQ(ids.size(), 91);
    QStringList expected;
    for (int n = 1; n <= 93; ++n) {
        if (n != 4 && n != 79)
            expected << QString::asprintf("%03d", n);
    }
    // This relies on the sorted order: index 3 must start with "005-", because 004 is absent.
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_TRUE(ids[i].startsWith(expected[i] + QLatin1Char('-'))) << ids[i].toStdString();

    const Clips clips = readClips();
    ASSERT_EQ(clips.regions.size(), 91u);
    for (const QString& id : ids) {
        const QImage master(QStringLiteral(":/ui-icons/") + id + QStringLiteral(".png"));
        ASSERT_EQ(master.size(), QSize(kMasterSize, kMasterSize)) << id.toStdString();
        EXPECT_TRUE(master.hasAlphaChannel()) << id.toStdString();
        const QRect box = drawnBox(master.convertToFormat(QImage::Format_ARGB32));
        ASSERT_TRUE(box.isValid()) << id.toStdString();

        const auto row = clips.regions.find(id);
        ASSERT_NE(row, clips.regions.end()) << id.toStdString();
        ASSERT_EQ(row->second.size(), 4u);
        const double scale = 256.0 / kMasterSize;
        // Example: a box of (199, 223, 855, 808) becomes about (40.63, 45.52, 174.55, 164.95).
        const double computed[4] = {box.x() * scale, box.y() * scale, box.width() * scale, box.height() * scale};
        for (int i = 0; i < 4; ++i) {
            // A value written with two decimals lies within 0.005 of the exact one; the extra
            // 0.0001 absorbs floating error.
            EXPECT_NEAR(row->second[size_t(i)], computed[i], 0.0051) << id.toStdString() << " value " << i;
            EXPECT_GE(row->second[size_t(i)], 0.0);
        }
        // The row must stay inside the 256 square, with 0.01 of slack for rounding.
        EXPECT_LE(row->second[0] + row->second[2], 256.0 + 0.01) << id.toStdString();
        EXPECT_LE(row->second[1] + row->second[3], 256.0 + 0.01) << id.toStdString();
    }
}

// Pins the exact pixel boxes of six masters. For example, width 855 from x 199 means the drawing
// ends at column 1053.
TEST(IconMastersTest, DrawnBoxesOfTheTellingMasters)
{
    const struct {
        const char* id;
        QRect box;
    } rows[] = {
        {"002-home", QRect(199, 223, 855, 808)},       {"020-chevron-right", QRect(468, 347, 318, 559)},
        {"022-window-minimize", QRect(411, 602, 432, 49)}, {"076-media-video", QRect(37, 350, 1181, 580)},
        {"078-avatar", QRect(121, 125, 1011, 1003)},   {"028-refresh", QRect(225, 237, 807, 799)},
    };
    for (const auto& row : rows) {
        const QImage master(QStringLiteral(":/ui-icons/") + QLatin1String(row.id) + QStringLiteral(".png"));
        EXPECT_EQ(drawnBox(master.convertToFormat(QImage::Format_ARGB32)), row.box) << row.id;
    }
}

TEST(IconMastersTest, EveryAliasNamesAMaster)
{
    const QStringList ids = masterIds();
    const Clips clips = readClips();
    // The table must hold exactly 44 aliases, and each must point to an existing master id.
    EXPECT_EQ(clips.aliases.size(), 44u);
    for (const auto& [alias, id] : clips.aliases)
        EXPECT_TRUE(ids.contains(id)) << alias.toStdString() << " -> " << id.toStdString();
}

TEST(IconMastersTest, BrandingHoldsNineIconSizesAnd1024Png)
{
    QImageReader ico(QStringLiteral(":/branding/TarkelOrlenvue.ico"));
    ASSERT_TRUE(ico.canRead()) << ico.errorString().toStdString();
    // The icon file must hold nine images, each read through jumpToImage by index.
    EXPECT_EQ(ico.imageCount(), 9);
    QList<int> sizes;
    for (int i = 0; i < ico.imageCount(); ++i) {
        ASSERT_TRUE(ico.jumpToImage(i));
        const QImage image = ico.read();
        ASSERT_FALSE(image.isNull()) << i;
        EXPECT_EQ(image.width(), image.height());
        sizes << image.width();
    }
    // Sorting makes the comparison independent of the order in which the file stores its images.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
    const QImage large(QStringLiteral(":/branding/AppIcon1024.png"));
    EXPECT_EQ(large.size(), QSize(1024, 1024));
}
