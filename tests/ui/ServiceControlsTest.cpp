// The service page, card, text and field.

#include "tests/ui/UiFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlProperty>
#include <QtTest/QTest>

using namespace uitest;

// Adds nothing to UiTest, so each test builds a fresh harness, theme probe, language manager and
// fake appearance source, and starts in normal contrast with zh_CN selected.
class ServiceControlsTest : public UiTest {};

TEST_F(ServiceControlsTest, PageColumnGeometry)
{
    // The Rectangle reads sectionHeight through the page id, so the test can later make the card
    // tall with setProperty on the root and watch contentHeight react.
    const QByteArray page = R"QML(
import QtQuick
import QtQuick.Layouts
import Tarkel.Orlenvue
ServicePage {
    property real sectionHeight: 100
    title: "扫描历史"
    height: 500
    ServiceCard {
        objectName: "card"
        Layout.fillWidth: true
        ServiceText { Layout.fillWidth: true; text: "一段说明" }
        Rectangle { implicitHeight: page.sectionHeight; Layout.fillWidth: true }
    }
    id: page
}
)QML";
    // Each tuple holds the page width, the expected column width and the expected column x. At 600
    // the column takes 600 - 2 * 24 = 552 at x 24. At 1400 it is capped at 1120, and centring
    // gives x = (1400 - 1120) / 2 = 140.
    for (auto [width, columnWidth, columnX] : {std::tuple{600, 552, 24}, {1400, 1120, 140}}) {
        // Both iterations write to the same Page.qml. loadInline truncates the file before
        // loading, and the width is given as an initial property, so the layout is built at that
        // width.
        QObject* root = loadInline(QStringLiteral("Page"), page, {{"width", width}});
        ASSERT_TRUE(root);
        auto* column = child(root, "servicePageColumn");
        EXPECT_EQ(column->width(), columnWidth) << width;
        EXPECT_EQ(column->x(), columnX) << width;
        EXPECT_EQ(column->y(), 24);
        // An empty subtitle takes no room: the sections follow the title.
        auto* title = child(root, "servicePageTitle");
        auto* subtitle = child(root, "servicePageSubtitle");
        auto* sections = child(root, "servicePageSections");
        EXPECT_FALSE(subtitle->isVisible());
        // With the subtitle hidden, the sections sit a single 12-pixel spacing below the title.
        EXPECT_EQ(sections->y(), title->height() + 12);
        EXPECT_EQ(title->width(), columnWidth);
        auto* card = child(root, "card");
        EXPECT_EQ(card->width(), columnWidth);
        // The card keeps its implicit height: the column does not stretch it to fill the page.
        EXPECT_EQ(card->height(), card->implicitHeight());
        // Short: fills the view without scrolling. Long: 24 pixels below.
        EXPECT_EQ(root->property("contentHeight").toReal(), 500);
        // Growing the rectangle from 100 to 1000 makes the column taller than the 500-pixel view.
        root->setProperty("sectionHeight", 1000);
        // Layouts settle at the next polish.
        frame();
        // A single frame may not be enough for the layouts to settle, so the test polls until
        // contentHeight grows before comparing exact values.
        ASSERT_TRUE(testsupport::waitUntil([&] { return root->property("contentHeight").toReal() > 500; }));
        // When the content is long, contentHeight is the column's implicit height plus 24 above
        // and 24 below.
        EXPECT_EQ(root->property("contentHeight").toReal(), column->implicitHeight() + 24 + 24);
        EXPECT_GT(root->property("contentHeight").toReal(), 500);
    }
}

TEST_F(ServiceControlsTest, SubtitleAndCard)
{
    QObject* root = loadInline(QStringLiteral("Subtitle"), R"QML(
import QtQuick
import QtQuick.Layouts
import Tarkel.Orlenvue
ServicePage {
    title: "设置"
    subtitle: "选择界面语言"
    width: 800
    height: 400
    ServiceCard {
        objectName: "card"
        Layout.fillWidth: true
        Rectangle { implicitHeight: 50; Layout.fillWidth: true }
        Rectangle { implicitHeight: 30; Layout.fillWidth: true }
    }
}
)QML");
    ASSERT_TRUE(root);
    auto* subtitle = child(root, "servicePageSubtitle");
    auto* title = child(root, "servicePageTitle");
    EXPECT_TRUE(subtitle->isVisible());
    // The subtitle sits 12 below the title, and the sections sit 12 below the subtitle.
    EXPECT_EQ(subtitle->y(), title->height() + 12);
    EXPECT_EQ(child(root, "servicePageSections")->y(), subtitle->y() + subtitle->height() + 12);
    EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), 28);
    EXPECT_TRUE(title->property("font").value<QFont>().bold());

    auto* card = child(root, "card");
    // Two children of 50 and 30 with 10 between them, plus 18 of padding at top and bottom: 50 +
    // 10 + 30 + 36 = 126.
    EXPECT_EQ(card->implicitHeight(), 50 + 10 + 30 + 2 * 18);
    EXPECT_EQ(card->property("radius").toReal(), 6);
    EXPECT_EQ(card->property("color").value<QColor>(), QColor("white"));
    EXPECT_EQ(QQmlProperty::read(card, "border.color").value<QColor>(), themeColor("line"));
    // setHighContrast flips the fake source and refreshes Appearance. The card's fill is a
    // binding, so it changes in place to the theme's paper role.
    setHighContrast(true);
    EXPECT_EQ(card->property("color").value<QColor>(), themeColor("paper"));
}

TEST_F(ServiceControlsTest, MarkupIsShownLiterally)
{
    QObject* root = loadInline(QStringLiteral("Markup"), R"QML(
import QtQuick
import QtQuick.Layouts
import Tarkel.Orlenvue
ServicePage {
    title: "<b>粗体</b>"
    subtitle: "<i>x</i>"
    width: 800
    height: 400
    ServiceText { objectName: "markup"; text: "<b>bold</b>" }
    ServiceText { objectName: "plain"; text: "bold" }
}
)QML");
    ASSERT_TRUE(root);
    // The title, the subtitle and ServiceText all use plain text, so markup in data is never
    // interpreted.
    for (const char* name : {"servicePageTitle", "servicePageSubtitle", "markup"})
        EXPECT_EQ(child(root, name)->property("textFormat").toInt(), int(Qt::PlainText)) << name;
    // The tags take room of their own.
    EXPECT_GT(child(root, "markup")->implicitWidth(), child(root, "plain")->implicitWidth() * 2);
    auto* text = child(root, "plain");
    // The default look of ServiceText: muted colour, a line height of 1.4 and 13-pixel text.
    EXPECT_EQ(text->property("color").value<QColor>(), themeColor("muted"));
    EXPECT_EQ(text->property("lineHeight").toReal(), 1.4);
    EXPECT_EQ(text->property("font").value<QFont>().pixelSize(), 13);
}

TEST_F(ServiceControlsTest, FieldLimitWhenTypingAndPasting)
{
    QObject* root = loadInline(QStringLiteral("Field"), R"QML(
import QtQuick
import Tarkel.Orlenvue
Column {
    width: 300
    property alias field: field
    property alias other: other
    ServiceField { id: field; width: 300 }
    ServiceField { id: other; width: 300; enabled: false }
}
)QML");
    ASSERT_TRUE(root);
    auto* field = root->property("field").value<QQuickItem*>();
    auto* other = root->property("other").value<QQuickItem*>();
    // The field is 38 high and accepts at most 256 characters.
    EXPECT_EQ(field->height(), 38);
    EXPECT_EQ(field->property("maximumLength").toInt(), 256);
    // Rendering a frame first makes sure the window is exposed before focus is forced onto the
    // field.
    frame();
    field->forceActiveFocus();
    ASSERT_TRUE(field->hasActiveFocus());
    // 250 'a' plus 9 more letters makes 259 keys. Only the first 256 are kept: the 250 'a' and
    // "bcdefg".
    const QByteArray typed = QByteArray(250, 'a') + "bcdefghij";
    for (char key : typed)
        QTest::keyClick(harness->window(), key);
    EXPECT_EQ(field->property("text").toString(), QString(250, QLatin1Char('a')) + QStringLiteral("bcdefg"));

    // The field is emptied before pasting so the limit applies to the pasted text alone.
    QMetaObject::invokeMethod(field, "clear");
    // The clipboard holds 400 characters: 200 'x' then 200 'y'.
    QGuiApplication::clipboard()->setText(QString(200, QLatin1Char('x')) + QString(200, QLatin1Char('y')));
    QMetaObject::invokeMethod(field, "paste");
    // Pasting is cut at 256 too: 200 'x' plus 56 'y'.
    EXPECT_EQ(field->property("text").toString(), QString(200, QLatin1Char('x')) + QString(56, QLatin1Char('y')));

    auto* background = child(field, "serviceFieldBackground");
    auto* disabledBackground = child(other, "serviceFieldBackground");
    // The focused, enabled field has a teal border on white. The disabled field uses the panel
    // fill with a line border.
    EXPECT_EQ(QQmlProperty::read(background, "border.color").value<QColor>(), themeColor("teal"));
    EXPECT_EQ(background->property("color").value<QColor>(), QColor("white"));
    EXPECT_EQ(disabledBackground->property("color").value<QColor>(), themeColor("panel"));
    EXPECT_EQ(QQmlProperty::read(disabledBackground, "border.color").value<QColor>(), themeColor("line"));

    setHighContrast(true);
    // In high contrast both fills become black. The focused border takes the fake desktop's
    // highlight, #2060e0, and the disabled border takes white.
    EXPECT_EQ(background->property("color").value<QColor>(), QColor("#000000"));
    EXPECT_EQ(disabledBackground->property("color").value<QColor>(), QColor("#000000"));
    EXPECT_EQ(QQmlProperty::read(background, "border.color").value<QColor>(), QColor("#2060e0"));
    EXPECT_EQ(QQmlProperty::read(disabledBackground, "border.color").value<QColor>(), QColor("#ffffff"));
}
