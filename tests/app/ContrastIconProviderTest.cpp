// The "contrast-icons" provider against the real icon masters.

#include "app/ContrastIconProvider.h"

#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <thread>

using recovery::ContrastIconProvider;

namespace {

// Drives ContrastIconProvider::requestImage with ids of the form name?color=...&region=x,y,w,h. It
// checks the image returned, the size written back and the counters mastersDecoded() and
// cachedBytes(). Each test builds its own provider, so the counters start at zero. Together the
// tests show that one decoded master serves many colours, regions, requests and threads, that bad
// ids decode nothing, and that the cache stays under its byte bound by letting earlier masters go.
// kHome is the home icon, tinted white, over its drawn box.
const QString kHome = QStringLiteral("002-home?color=%23ffffff&region=40.63,45.52,174.55,164.95");

// Every pixel with any opacity has the colour rgb; and something is drawn.
bool flatlyTinted(const QImage& image, QRgb rgb)
{
    // ARGB32 holds straight rather than premultiplied colour, so each pixel's RGB can be compared
    // with rgb directly. Pixels under alpha 32 are kept out of the colour comparison, so faint
    // anti-aliased edges do not fail the check.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    bool drawn = false;
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            // Only a fully opaque pixel counts as drawn, so an image made of nothing but faint
            // edges gives false.
            drawn = drawn || qAlpha(line[x]) == 255;
            if (qAlpha(line[x]) >= 32 && (line[x] & 0xffffff) != (rgb & 0xffffff))
                return false;
        }
    }
    return drawn;
}

// One request: the id, the size asked for, and the size expected back both as the image's size and
// in the size out-parameter.
struct Case {
    const char* name;
    QString id;
    QSize requested;
    QSize expected; // empty: a null image
};

} // namespace

TEST(ContrastIconProviderTest, AnswersEveryKindOfRequest)
{
    // 002-home's region, rounded to two decimals, covers 856 x 809 master
    // pixels once aligned to whole pixels.
    const int homeHeight128 = 121;
    const int homeHeight256 = 242;
    // Worked sizes: the width follows the request, and the height follows the region's shape. For
    // 128, that gives 128 * 809 / 856 ≈ 121. With no size the result is 256 wide and 242 high. A
    // request for 2000 is held to 1024 by 968, and the tall chevron holds its height to 1024
    // instead. Missing, malformed, non-finite, negative or out-of-master regions and missing or
    // bad colours give a null image, while text that is not a number reads as 0.
    const Case cases[] = {
        {"home at 128", kHome, QSize(128, 0), QSize(128, homeHeight128)},
        {"home, requested height unused", kHome, QSize(128, 7), QSize(128, homeHeight128)},
        {"home without a size", kHome, QSize(), QSize(256, homeHeight256)},
        {"home at 2000", kHome, QSize(2000, 0), QSize(1024, 968)},
        {"whole master", "002-home?color=%23000000&region=0,0,256,256", QSize(), QSize(256, 256)},
        {"alpha-first colour", "002-home?color=%2380ffffff&region=0,0,256,256", QSize(64, 0), QSize(64, 64)},
        {"tall region fits 1024", "020-chevron-right?color=%23000000&region=95.54,70.84,64.92,114.12",
         QSize(1024, 0), QSize(585, 1024)},
        {"one-pixel-wide region", "002-home?color=%23000000&region=128,0,0.2,256", QSize(1024, 0), QSize(1, 1024)},
        {"empty region", "002-home?color=%23ffffff&region=0,0,0,0", QSize(), QSize()},
        {"region leaves the master", "002-home?color=%23ffffff&region=10,10,250,250", QSize(), QSize()},
        {"three numbers", "002-home?color=%23ffffff&region=0,0,256", QSize(), QSize()},
        {"five numbers", "002-home?color=%23ffffff&region=0,0,256,256,1", QSize(), QSize()},
        {"no region", "002-home?color=%23ffffff", QSize(), QSize()},
        {"no colour", "002-home?region=0,0,256,256", QSize(), QSize()},
        {"invalid colour", "002-home?color=%23zzzzzz&region=0,0,256,256", QSize(), QSize()},
        {"no query", "002-home", QSize(), QSize()},
        {"text counts as 0", "002-home?color=%23ffffff&region=x,0,256,256", QSize(), QSize(256, 256)},
        {"inf", "002-home?color=%23ffffff&region=0,0,inf,256", QSize(), QSize()},
        {"-inf", "002-home?color=%23ffffff&region=-inf,0,256,256", QSize(), QSize()},
        {"nan", "002-home?color=%23ffffff&region=nan,0,256,256", QSize(), QSize()},
        {"1e300", "002-home?color=%23ffffff&region=0,0,1e300,256", QSize(), QSize()},
        {"negative", "002-home?color=%23ffffff&region=-1,0,10,10", QSize(), QSize()},
        {"just above 256", "002-home?color=%23ffffff&region=0,0,256.01,10", QSize(), QSize()},
    };
    ContrastIconProvider provider;
    for (const Case& c : cases) {
        // An impossible size, so the test can tell whether requestImage wrote to it.
        QSize size(-5, -5);
        const QImage image = provider.requestImage(c.id, &size, c.requested);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(image.isNull()) << c.name;
            EXPECT_EQ(size, QSize(-5, -5)) << c.name << ": size of a null result left alone";
        } else {
            EXPECT_EQ(image.size(), c.expected) << c.name;
            EXPECT_EQ(size, c.expected) << c.name;
        }
    }
    // One master decoded for all of them, and one for the chevron.
    EXPECT_EQ(provider.mastersDecoded(), 2);
}

TEST(ContrastIconProviderTest, TintKeepsTheShapeAndReplacesTheColour)
{
    ContrastIconProvider provider;
    const QImage white = provider.requestImage(kHome, nullptr, QSize(128, 0));
    EXPECT_TRUE(flatlyTinted(white, qRgb(255, 255, 255)));
    // The badge's own colours go too: the photo badge comes out all red.
    const QImage red = provider.requestImage(QStringLiteral("010-photo?color=%23ff0000&region=0,0,256,256"), nullptr, {});
    EXPECT_TRUE(flatlyTinted(red, qRgb(255, 0, 0)));

    // Opacity follows the master's times the colour's.
    const QImage half = provider.requestImage(QStringLiteral("092-stop?color=%2380ffffff&region=0,0,256,256"), nullptr, {});
    // At the centre the stop master is opaque, so the result is 255 times the colour's 0x80 alpha.
    // The corner at (2, 2) is transparent in the master and stays 0.
    EXPECT_EQ(qAlpha(half.pixel(128, 128)), 0x80);
    EXPECT_EQ(qAlpha(half.pixel(2, 2)), 0);

    // Same shape as the master: the tinted whole square matches its alpha.
    QImageReader reader(QStringLiteral(":/ui-icons/092-stop.png"));
    // Scaling the master to 256 by 256 lines it up with the provider's whole-square region, so the
    // two can be compared pixel by pixel.
    reader.setScaledSize(QSize(256, 256));
    const QImage master = reader.read().convertToFormat(QImage::Format_ARGB32);
    const QImage tinted = provider.requestImage(QStringLiteral("092-stop?color=%23ffffff&region=0,0,256,256"), nullptr, {})
                              .convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            differing += std::abs(qAlpha(master.pixel(x, y)) - qAlpha(tinted.pixel(x, y))) > 40;
    EXPECT_LT(differing, 256) << "the outline follows the master's";
}

TEST(ContrastIconProviderTest, BadAndUnknownIdsReadNoResource)
{
    ContrastIconProvider provider;
    // Wrong case, a wrong separator, path pieces, an empty name, a resource path, a property-like
    // word, and names that are unknown or unused must all fail without decoding anything.
    for (const char* id : {"002-Home", "002_home", "../x", "", ":/ui-icons/002-home", "002-home/..", "constructor",
                           "999-missing", "004-unused"}) {
        const QString request = QLatin1String(id) + QStringLiteral("?color=%23ffffff&region=0,0,256,256");
        EXPECT_TRUE(provider.requestImage(request, nullptr, {}).isNull()) << id;
        // Asking again must fail the same way and still leave the cache empty, as the counters
        // below check.
        EXPECT_TRUE(provider.requestImage(request, nullptr, {}).isNull()) << id << ", asked again";
    }
    EXPECT_EQ(provider.mastersDecoded(), 0);
    EXPECT_EQ(provider.cachedBytes(), 0);
}

TEST(ContrastIconProviderTest, CacheIsBoundedByBytesAndAHitDecodesNothing)
{
    // Room for two or three masters: each keeps the opacity of its drawn box,
    // about 0.7 MB for these.
    ContrastIconProvider provider(QStringLiteral(":/ui-icons/"), 2 * 1024 * 1024);
    // Asked in this order, so 002-home is the earliest when the byte bound pushes masters out.
    const QStringList ids{"002-home", "003-history", "005-help", "006-settings", "007-about"};
    for (const QString& id : ids)
        ASSERT_FALSE(provider.requestImage(id + QStringLiteral("?color=%23000000&region=0,0,256,256"), nullptr, {}).isNull());
    EXPECT_EQ(provider.mastersDecoded(), 5);
    EXPECT_LE(provider.cachedBytes(), 2 * 1024 * 1024);
    EXPECT_GT(provider.cachedBytes(), 0);
    // The latest is still there; the first went out.
    provider.requestImage(QStringLiteral("007-about?color=%23ff0000&region=0,0,128,128"), nullptr, {});
    EXPECT_EQ(provider.mastersDecoded(), 5);
    provider.requestImage(QStringLiteral("002-home?color=%23ff0000&region=0,0,128,128"), nullptr, {});
    EXPECT_EQ(provider.mastersDecoded(), 6);
}

TEST(ContrastIconProviderTest, TwoThreadsShareOneDecode)
{
    ContrastIconProvider provider;
    QImage images[2];
    const QString ids[2] = {QStringLiteral("028-refresh?color=%23ff0000&region=45.93,48.38,164.75,163.11"),
                            QStringLiteral("028-refresh?color=%230000ff&region=45.93,48.38,164.75,163.11")};
    // Both threads ask for the same master at the same time in different colours. A decode count
    // of 1 shows the two requests share one decode.
    std::thread first([&] { images[0] = provider.requestImage(ids[0], nullptr, QSize(128, 0)); });
    std::thread second([&] { images[1] = provider.requestImage(ids[1], nullptr, QSize(128, 0)); });
    first.join();
    second.join();
    EXPECT_TRUE(flatlyTinted(images[0], qRgb(255, 0, 0)));
    EXPECT_TRUE(flatlyTinted(images[1], qRgb(0, 0, 255)));
    // 128 wide over a 164.75 by 163.11 region gives 128 * 163.11 / 164.75 ≈ 126.7, which comes to
    // 127 once the region is aligned to whole pixels.
    EXPECT_EQ(images[0].size(), QSize(128, 127));
    EXPECT_EQ(provider.mastersDecoded(), 1);
}
