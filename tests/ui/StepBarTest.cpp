// The step bar's circles, marks, labels and connectors on the workflow pages,
// in normal and high contrast, with screenshots for the eye.

#include "tests/ui/UiFixture.h"


using namespace uitest;

namespace {

constexpr int kBarWidth = 700;
// Row of 640 (the default maximum) centred in 700: cells of 128 from x 30.
constexpr qreal kRowX = 30;
constexpr qreal kCell = 128;

qreal circleCentre(int step) { return kRowX + kCell * step + kCell / 2; }

} // namespace

class StepBarTest : public UiTest {
protected:
    QQuickItem* bar()
    {
        auto* item = qobject_cast<QQuickItem*>(load(QStringLiteral("StepBar"), {{"width", kBarWidth}}));
        EXPECT_TRUE(item);
        return item;
    }
    QList<QQuickItem*> items(QQuickItem* root, const char* name) { return itemsNamed(root, QLatin1String(name)); }

    // Checks every step of a frame against the looks of done, current and
    // future steps.
    void checkPage(QQuickItem* root, int page)
    {
        controller.insert(QStringLiteral("page"), page);
        const int step = std::min(page, 4);
        EXPECT_EQ(root->property("step").toInt(), step);
        const QImage image = frame();
        const QColor teal = themeColor("teal"), paper = themeColor("paper"), line = themeColor("line"),
                     muted = themeColor("muted"), onAccent = themeColor("onAccent");

        const QList<QQuickItem*> marks = items(root, "stepMark");
        const QList<QQuickItem*> labels = items(root, "stepLabel");
        ASSERT_EQ(marks.size(), 5);
        ASSERT_EQ(labels.size(), 5);
        for (int i = 0; i < 5; ++i) {
            const bool future = i > step;
            const qreal cx = circleCentre(i);
            SCOPED_TRACE(testing::Message() << "page " << page << " step " << i);
            // Fill inside the circle, above the mark; the border at its left.
            EXPECT_TRUE(near(pixel(image, cx, 17), future ? paper : teal)) << pixel(image, cx, 17).name().toStdString();
            EXPECT_TRUE(near(pixel(image, cx - 13 + 0.5, 27), future ? line : teal, 40))
                << pixel(image, cx - 13, 27).name().toStdString();
            // The mark: its text, and its colour drawn somewhere in the circle.
            const QString expectedMark = (i < step || page == 5) ? QStringLiteral("\u2713") : QString::number(i + 1);
            EXPECT_EQ(marks[i]->property("text").toString(), expectedMark);
            bool markDrawn = false;
            for (int y = 20; y < 35 && !markDrawn; ++y)
                for (int x = int(cx) - 6; x <= int(cx) + 6 && !markDrawn; ++x)
                    markDrawn = near(pixel(image, x, y), future ? muted : onAccent, 24);
            EXPECT_TRUE(markDrawn);
            EXPECT_EQ(labels[i]->property("color").value<QColor>(), i == step ? teal : muted);
            if (i < 4) {
                const QColor connector = pixel(image, cx + 40, 27);
                EXPECT_TRUE(near(connector, i < step ? teal : line)) << connector.name().toStdString();
                // One pixel thin: nothing drawn two pixels below.
                EXPECT_EQ(pixel(image, cx + 40, 29), pixel(image, cx + 40, 4));
            }
        }
    }
};

TEST_F(StepBarTest, PagesInNormalAndHighContrast)
{
    QQuickItem* root = bar();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->height(), 84);
    for (bool contrast : {false, true}) {
        setHighContrast(contrast);
        for (int page : {0, 3, 4, 5}) {
            checkPage(root, page);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(StepBarTest, NarrowBarShrinksTheRowAndLabelsFit)
{
    i18n->setSelected(QStringLiteral("en_US"));
    auto* root = qobject_cast<QQuickItem*>(load(QStringLiteral("StepBar"), {{"width", 480}}));
    ASSERT_TRUE(root);
    const QList<QQuickItem*> labels = items(root, "stepLabel");
    ASSERT_EQ(labels.size(), 5);
    // 480 - 2 * 28 = 424 for five cells.
    EXPECT_DOUBLE_EQ(labels[0]->width(), 424.0 / 5 - 8);
    EXPECT_EQ(labels[4]->property("text").toString(), QStringLiteral("Recover and save"));
    for (QQuickItem* label : labels) {
        EXPECT_LE(label->property("contentHeight").toReal(), 34.0) << label->property("text").toString().toStdString();
        EXPECT_LE(label->property("contentWidth").toReal(), label->width() + 0.5);
    }
}

TEST_F(StepBarTest, Screenshots)
{
    for (const char* language : {"zh_CN", "en_US"}) {
        i18n->setSelected(QLatin1String(language));
        QQuickItem* root = bar();
        ASSERT_TRUE(root);
        controller.insert(QStringLiteral("page"), 3);
        for (bool contrast : {false, true}) {
            setHighContrast(contrast);
            // On the window's own background, as the main window shows it.
            harness->window()->setColor(themeColor("paper"));
            frame();
            EXPECT_FALSE(harness->screenshot(QStringLiteral("stepbar-%1-%2")
                                                 .arg(QLatin1String(language),
                                                      contrast ? QStringLiteral("contrast") : QStringLiteral("normal")))
                             .isEmpty());
        }
    }
}
