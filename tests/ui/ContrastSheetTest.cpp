// A sheet of every control and every icon master: in high contrast it holds
// only the four system colours and blends of two of them, and its pictures
// in both modes and two languages go to test-artifacts/.

#include "tests/ui/UiFixture.h"

#include <QDir>
#include <QHash>

#include <cmath>

using namespace uitest;

namespace {

// Whether c is a blend of a and b: in the colours' own space (shapes, images)
// or in the gamma of 1.7 that text is blended in.
bool blendOf(QRgb c, const QColor& a, const QColor& b)
{
    for (double gamma : {1.0, 1.7}) {
        double A[3], B[3], C[3];
        const int ca[3] = {a.red(), a.green(), a.blue()}, cb[3] = {b.red(), b.green(), b.blue()},
                  cc[3] = {qRed(c), qGreen(c), qBlue(c)};
        double dot = 0, length = 0;
        for (int k = 0; k < 3; ++k) {
            A[k] = std::pow(ca[k] / 255.0, gamma);
            B[k] = std::pow(cb[k] / 255.0, gamma);
            C[k] = std::pow(cc[k] / 255.0, gamma);
            dot += (C[k] - A[k]) * (B[k] - A[k]);
            length += (B[k] - A[k]) * (B[k] - A[k]);
        }
        const double t = length > 0 ? std::clamp(dot / length, 0.0, 1.0) : 0.0;
        bool close = true;
        for (int k = 0; k < 3 && close; ++k)
            close = std::abs(255.0 * std::pow(A[k] + t * (B[k] - A[k]), 1.0 / gamma) - cc[k]) <= 6.0;
        if (close)
            return true;
    }
    return false;
}

bool fromTheColours(QRgb c, const QList<QColor>& colours)
{
    for (int i = 0; i < colours.size(); ++i)
        for (int j = i; j < colours.size(); ++j)
            if (blendOf(c, colours[i], colours[j]))
                return true;
    return false;
}

} // namespace

class ContrastSheetTest : public UiTest {
protected:
    QQuickItem* sheet()
    {
        QStringList masters;
        for (const QString& file : QDir(QStringLiteral(":/ui-icons")).entryList({QStringLiteral("*.png")}, QDir::Files))
            masters << file.chopped(4);
        EXPECT_EQ(masters.size(), 91);
        auto* root = qobject_cast<QQuickItem*>(
            harness->load(QStringLiteral("file://" ORLENVUE_SOURCE_DIR "/tests/ui/ControlSheet.qml"),
                          {{"masters", masters}}));
        EXPECT_TRUE(root);
        controller.insert(QStringLiteral("page"), 3);
        return root;
    }
    // Every picture of the sheet loaded: the 91 masters and the glyphs.
    bool allIconsReady(QQuickItem* root)
    {
        return testsupport::waitUntil([root] {
            int ready = 0;
            for (QQuickItem* item : allItems(root)) {
                if (item->inherits("QQuickImageBase") && item->property("status").toInt() != 1)
                    return false;
                ready += item->inherits("QQuickImageBase");
            }
            return ready >= 91 + 10 + 2;
        }, 50000); // 91 masters decoded on one image thread, on a busy machine
    }
    static QList<QQuickItem*> allItems(QQuickItem* root)
    {
        QList<QQuickItem*> items{root};
        for (qsizetype i = 0; i < items.size(); ++i)
            items += items[i]->childItems();
        return items;
    }
};

TEST_F(ContrastSheetTest, HighContrastHoldsOnlyTheFourColours)
{
    setHighContrast(true);
    QQuickItem* root = sheet();
    ASSERT_TRUE(root);
    ASSERT_TRUE(allIconsReady(root));
    const QImage image = frame();
    const recovery::SystemColors c = contrastColors();
    const QList<QColor> colours{c.window, c.windowText, c.highlight, c.highlightedText};
    QHash<QRgb, bool> known;
    int foreign = 0;
    QPoint first;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb rgb = image.pixel(x, y);
            auto it = known.find(rgb);
            if (it == known.end())
                it = known.insert(rgb, fromTheColours(rgb, colours));
            if (!it.value() && foreign++ == 0)
                first = QPoint(x, y);
        }
    }
    EXPECT_EQ(foreign, 0) << "first at " << first.x() << "," << first.y() << ": "
                          << QColor(image.pixel(first)).name().toStdString();

    // Pictures for the eye, in both languages.
    harness->screenshot(QStringLiteral("sheet-zh_CN-contrast"));
    i18n->setSelected(QStringLiteral("en_US"));
    frame();
    EXPECT_FALSE(harness->screenshot(QStringLiteral("sheet-en_US-contrast")).isEmpty());
}

TEST_F(ContrastSheetTest, NormalScreenshots)
{
    QQuickItem* root = sheet();
    ASSERT_TRUE(root);
    for (const char* language : {"zh_CN", "en_US"}) {
        i18n->setSelected(QLatin1String(language));
        ASSERT_TRUE(allIconsReady(root));
        frame();
        const QString name = QStringLiteral("sheet-%1-normal").arg(QLatin1String(language));
        EXPECT_FALSE(harness->screenshot(name).isEmpty()) << name.toStdString();
    }
}
