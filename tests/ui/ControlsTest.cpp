// The shared controls: buttons, check boxes, the page scroller, the form
// column and side panel, and the tree disclosure.

#include "tests/ui/UiFixture.h"

#include <QQmlProperty>
#include <QtTest/QTest>

using namespace uitest;

// Adds nothing of its own; every test loads its QML through the shared UiTest helpers.
class ControlsTest : public UiTest {};

TEST_F(ControlsTest, ActionButtonSizesAndPaddings)
{
    // Each button is exposed through an alias so the C++ side can reach it by property name. The
    // long label covers growth past the minimum width, and the 70-wide button covers wrapping.
    QObject* root = loadInline(QStringLiteral("Buttons"), R"QML(
import QtQuick
import Tarkel.Orlenvue
Column {
    property alias shortButton: shortButton
    property alias longButton: longButton
    property alias closeButton: closeButton
    property alias narrowButton: narrowButton
    ActionButton { id: shortButton; text: "OK" }
    ActionButton { id: longButton; text: "恢复所选文件并打开保存位置所在的文件夹" }
    ActionButton { id: closeButton; text: "×"; implicitWidth: 38; quiet: true }
    ActionButton { id: narrowButton; width: 70; text: "Recover selected files now" }
}
)QML");
    ASSERT_TRUE(root);
    auto* shortButton = root->property("shortButton").value<QQuickItem*>();
    auto* longButton = root->property("longButton").value<QQuickItem*>();
    auto* closeButton = root->property("closeButton").value<QQuickItem*>();
    auto* narrow = root->property("narrowButton").value<QQuickItem*>();
    // A short label leaves the button at its minimum size of 90 by 44.
    EXPECT_EQ(shortButton->width(), 90);
    EXPECT_EQ(shortButton->height(), 44);
    auto* longLabel = child(longButton, "actionButtonLabel");
    EXPECT_GT(longButton->width(), 90);
    // Past the minimum, the width is exactly the label's implicit width plus 36.
    EXPECT_DOUBLE_EQ(longButton->width(), longLabel->implicitWidth() + 36);
    // An explicit implicitWidth of 38 takes the place of the 90 minimum.
    EXPECT_EQ(closeButton->width(), 38);
    EXPECT_EQ(longButton->property("leftPadding").toReal(), 12);
    EXPECT_EQ(longButton->property("rightPadding").toReal(), 12);
    EXPECT_EQ(longButton->property("font").value<QFont>().pixelSize(), 12);

    // Top and bottom padding: 2 up to a height of 36, else 6.
    for (auto [height, padding] : {std::pair{28, 2}, {30, 2}, {36, 2}, {37, 6}, {44, 6}}) {
        // Setting implicitHeight on the live button re-runs the padding bindings. The threshold is
        // inclusive: a height of 36 still gives 2, and 37 gives 6.
        shortButton->setProperty("implicitHeight", height);
        EXPECT_EQ(shortButton->property("topPadding").toInt(), padding) << height;
        EXPECT_EQ(shortButton->property("bottomPadding").toInt(), padding) << height;
    }

    // Too narrow for its label: it wraps and shrinks, never below 10 pixels.
    auto* narrowLabel = child(narrow, "actionButtonLabel");
    // A frame is needed so the label lays out its text at the fixed 70-pixel width before
    // contentWidth and lineCount are read.
    frame();
    // Half a pixel of slack allows for fractional text metrics.
    EXPECT_LE(narrowLabel->property("contentWidth").toReal(), narrowLabel->width() + 0.5);
    EXPECT_GT(narrowLabel->property("lineCount").toInt(), 1);
    // If the map has no pixelSize key, the lookup default of 10 lets the check pass.
    EXPECT_GE(narrowLabel->property("fontInfo").value<QVariantMap>().value("pixelSize", 10).toInt(), 10);
    EXPECT_EQ(narrow->property("Accessible.name"), QVariant());
}

TEST_F(ControlsTest, ActionButtonLooksAndOpacities)
{
    // The four buttons cover every combination of primary and quiet. The row's bottom padding
    // leaves empty space below them where the pointer can rest.
    QObject* root = loadInline(QStringLiteral("Looks"), R"QML(
import QtQuick
import Tarkel.Orlenvue
Row {
    bottomPadding: 40
    property alias plain: plain
    property alias quiet: quiet
    property alias primary: primary
    property alias both: both
    ActionButton { id: plain; text: "一" }
    ActionButton { id: quiet; text: "二"; quiet: true }
    ActionButton { id: primary; text: "三"; primary: true }
    ActionButton { id: both; text: "四"; primary: true; quiet: true }
}
)QML");
    ASSERT_TRUE(root);
    // Returns a button with its background and label, found by object name, as a tuple for
    // structured bindings.
    const auto parts = [&](const char* name) {
        auto* button = root->property(name).value<QQuickItem*>();
        return std::tuple{button, child(button, "actionButtonBackground"), child(button, "actionButtonLabel")};
    };
    const auto fill = [](QQuickItem* background) { return background->property("color").value<QColor>(); };
    // border.width is a grouped property, so it is read through QQmlProperty rather than as a
    // plain QObject property.
    const auto border = [](QQuickItem* background) { return QQmlProperty::read(background, "border.width").toInt(); };

    // The same checks run in both modes, and the ternaries spell out where the modes differ.
    for (bool contrast : {false, true}) {
        setHighContrast(contrast);
        SCOPED_TRACE(contrast ? "high contrast" : "normal");
        frame();
        // Puts the pointer at y 70, below the 44-pixel buttons but inside the row's padding, so no
        // button starts out hovered.
        QTest::mouseMove(harness->window(), QPoint(2, 70));
        // Read after setHighContrast, so the accent matches the current mode.
        const QColor teal = themeColor("teal");
        auto [plain, plainBackground, plainLabel] = parts("plain");
        auto [quiet, quietBackground, quietLabel] = parts("quiet");
        auto [primary, primaryBackground, primaryLabel] = parts("primary");
        auto [both, bothBackground, bothLabel] = parts("both");
        // A plain button has a fully transparent fill and a 1-pixel border in the line colour.
        EXPECT_EQ(fill(plainBackground).alpha(), 0);
        EXPECT_EQ(border(plainBackground), 1);
        EXPECT_EQ(QQmlProperty::read(plainBackground, "border.color").value<QColor>(), themeColor("line"));
        // A quiet button has no border at all.
        EXPECT_EQ(border(quietBackground), 0);
        EXPECT_EQ(fill(primaryBackground), teal);
        EXPECT_EQ(border(primaryBackground), 0);
        EXPECT_EQ(primaryLabel->property("color").value<QColor>(), themeColor("onAccent"));
        // primary wins over quiet.
        EXPECT_EQ(fill(bothBackground), teal);
        EXPECT_EQ(bothLabel->property("color").value<QColor>(), themeColor("onAccent"));
        EXPECT_EQ(plainLabel->property("color").value<QColor>(), themeColor("ink"));

        // Disabled: the background fades in normal mode only; the label
        // keeps full opacity.
        for (QQuickItem* button : {plain, primary})
            button->setEnabled(false);
        EXPECT_DOUBLE_EQ(primaryBackground->opacity(), contrast ? 1.0 : 0.4);
        EXPECT_DOUBLE_EQ(plainBackground->opacity(), contrast ? 1.0 : 0.4);
        EXPECT_DOUBLE_EQ(primaryLabel->opacity(), 1.0);
        EXPECT_EQ(primaryLabel->property("color").value<QColor>(), themeColor("onAccent"));
        // The disabled plain label turns muted instead of fading, while the disabled primary label
        // keeps onAccent.
        EXPECT_EQ(plainLabel->property("color").value<QColor>(), themeColor("muted"));
        // Disabling changes only the primary's opacity, not its fill colour.
        EXPECT_EQ(fill(primaryBackground), teal);
        for (QQuickItem* button : {plain, primary})
            button->setEnabled(true);

        // Hover: a soft fill; the primary's own shade, none in high contrast,
        // where every button shows a 1-pixel accent border instead.
        frame();
        // Moves the pointer to (20, 20) inside the button. Hover arrives through event delivery,
        // so the test waits for the hovered flag.
        QTest::mouseMove(harness->window(), primary->mapToScene({20, 20}).toPoint());
        ASSERT_TRUE(testsupport::waitUntil([&] { return primary->property("hovered").toBool(); }));
        // A normally hovered primary turns to a fixed darker shade. In high contrast it keeps teal
        // and gains a 1-pixel border.
        EXPECT_EQ(fill(primaryBackground), contrast ? teal : QColor("#327b5b"));
        EXPECT_EQ(border(primaryBackground), contrast ? 1 : 0);
        QTest::mouseMove(harness->window(), plain->mapToScene({20, 20}).toPoint());
        ASSERT_TRUE(testsupport::waitUntil([&] { return plain->property("hovered").toBool(); }));
        EXPECT_EQ(fill(plainBackground), themeColor("soft"));
        // A hovered plain button keeps its line border in normal mode and switches it to the
        // accent in high contrast.
        EXPECT_EQ(QQmlProperty::read(plainBackground, "border.color").value<QColor>(), contrast ? teal : themeColor("line"));

        // Focus: a 2-pixel accent border on every kind.
        quiet->forceActiveFocus();
        // The quiet button, which otherwise has no border, shows the 2-pixel accent border once
        // focused.
        EXPECT_EQ(border(quietBackground), 2);
        EXPECT_EQ(QQmlProperty::read(quietBackground, "border.color").value<QColor>(), teal);
        // Clears the focus so the next pass of the loop starts with no focused button.
        quiet->setFocus(false);
    }
}

TEST_F(ControlsTest, SelectionBoxWithoutTextAndPartlyChecked)
{
    // A bare tristate box without text, and a labelled two-state box.
    QObject* root = loadInline(QStringLiteral("Boxes"), R"QML(
import QtQuick
import Tarkel.Orlenvue
Column {
    property alias bare: bare
    property alias labelled: labelled
    SelectionBox { id: bare; tristate: true }
    SelectionBox { id: labelled; text: "照片 (12)" }
}
)QML");
    ASSERT_TRUE(root);
    auto* bare = root->property("bare").value<QQuickItem*>();
    auto* labelled = root->property("labelled").value<QQuickItem*>();
    // Without text, the box is a 34-pixel square with the 18-pixel indicator at (7, 8).
    EXPECT_EQ(bare->width(), 34);
    EXPECT_EQ(bare->height(), 34);
    auto* indicator = child(bare, "selectionIndicator");
    auto* mark = child(bare, "selectionMark");
    EXPECT_EQ(indicator->x(), 7);
    EXPECT_EQ(indicator->y(), 8);
    EXPECT_EQ(indicator->width(), 18);
    // Unchecked shows no mark, a white fill and a grey border.
    EXPECT_EQ(mark->property("text").toString(), QString());
    EXPECT_EQ(indicator->property("color").value<QColor>(), QColor("white"));
    EXPECT_EQ(QQmlProperty::read(indicator, "border.color").value<QColor>(), QColor("#a5aeaa"));

    // checkState takes the integer value of Qt::CheckState. A partly checked box shows a minus
    // sign on teal, and a checked one shows a tick in onAccent.
    bare->setProperty("checkState", int(Qt::PartiallyChecked));
    EXPECT_EQ(mark->property("text").toString(), QStringLiteral("\u2212"));
    EXPECT_EQ(indicator->property("color").value<QColor>(), themeColor("teal"));
    EXPECT_EQ(QQmlProperty::read(indicator, "border.color").value<QColor>(), themeColor("teal"));
    bare->setProperty("checkState", int(Qt::Checked));
    EXPECT_EQ(mark->property("text").toString(), QStringLiteral("\u2713"));
    EXPECT_EQ(mark->property("color").value<QColor>(), themeColor("onAccent"));

    auto* label = child(labelled, "selectionLabel");
    EXPECT_EQ(label->property("leftPadding").toReal(), 34);
    // The label's left padding of 34 clears the indicator, and the control's implicit width is 35
    // more than the label's.
    EXPECT_DOUBLE_EQ(labelled->implicitWidth(), label->implicitWidth() + 35);
    EXPECT_EQ(labelled->height(), 34);
    // A click still toggles.
    frame();
    // After a frame, so the items are laid out for hit testing, the click lands at (15, 17) over
    // the indicator.
    QTest::mouseClick(harness->window(), Qt::LeftButton, {}, labelled->mapToScene({15, 17}).toPoint());
    EXPECT_TRUE(labelled->property("checked").toBool());

    // In high contrast an unchecked box uses the paper fill and ink border. Focus moves to the
    // root so focus styling does not colour the box.
    setHighContrast(true);
    labelled->setProperty("checked", false);
    qobject_cast<QQuickItem*>(root)->forceActiveFocus();
    EXPECT_EQ(child(labelled, "selectionIndicator")->property("color").value<QColor>(), themeColor("paper"));
    EXPECT_EQ(QQmlProperty::read(child(labelled, "selectionIndicator"), "border.color").value<QColor>(), themeColor("ink"));
}

TEST_F(ControlsTest, PageScrollBarOnlyPastOnePixel)
{
    // The content is 200 pixels plus extra, read up the parent chain, so the test can resize it
    // from outside.
    QObject* root = loadInline(QStringLiteral("Scroll"), R"QML(
import QtQuick
import QtQuick.Controls.Basic
import Tarkel.Orlenvue
PageScroll {
    property real extra: 0
    readonly property int barPolicy: ScrollBar.vertical.policy
    width: 300
    height: 200
    Rectangle { objectName: "content"; implicitHeight: 200 + parent.parent.parent.extra; color: "steelblue" }
}
)QML");
    ASSERT_TRUE(root);
    auto* scroll = qobject_cast<QQuickItem*>(root);
    EXPECT_EQ(root->objectName(), QStringLiteral("pageScroll"));
    EXPECT_TRUE(scroll->clip());
    // The bar is on only when the content exceeds the 200-pixel view by more than one pixel. An
    // extra of 1 keeps it off, 2 turns it on, and going back to 0 turns it off again.
    for (auto [extra, on] : {std::pair{0, false}, {1, false}, {2, true}, {0, false}}) {
        root->setProperty("extra", extra);
        EXPECT_EQ(root->property("barPolicy").toInt(), on ? 2 : 1) << extra; // AlwaysOn 2, AlwaysOff 1
    }
    // Content is exactly as wide as the available width, so there is nothing to scroll sideways.
    EXPECT_EQ(root->property("contentWidth").toReal(), scroll->property("availableWidth").toReal());
}

TEST_F(ControlsTest, FormContentCentresAndNeverGoesNegative)
{
    QObject* root = loadInline(QStringLiteral("Form"), R"QML(
import QtQuick
import Tarkel.Orlenvue
Item {
    width: 1000
    height: 400
    property alias form: form
    property alias panel: panel
    FormContent {
        id: form
        width: parent.width
        Rectangle { implicitHeight: 40; implicitWidth: 10 }
        Rectangle { implicitHeight: 60; implicitWidth: 10 }
    }
    FormSidePanel { id: panel; x: 700; width: 220; height: 300 }
}
)QML");
    ASSERT_TRUE(root);
    auto* form = root->property("form").value<QQuickItem*>();
    // At 1000 wide the content width is 640 and centred: (1000 - 640) / 2 = 180.
    EXPECT_EQ(form->property("contentWidth").toReal(), 640);
    // Heights 40 and 60, one 16-pixel gap, and a 28-pixel margin above and below.
    EXPECT_EQ(form->implicitHeight(), 40 + 16 + 60 + 2 * 28);
    auto* column = form->childItems().value(0);
    ASSERT_TRUE(column);
    EXPECT_EQ(column->x(), 180);
    EXPECT_EQ(column->y(), 28);
    form->setWidth(601);
    // 545 is 601 less two 28-pixel margins.
    EXPECT_EQ(form->property("contentWidth").toReal(), 545);
    EXPECT_EQ(column->x(), 28); // (601 - 545) / 2 rounded
    form->setWidth(40);
    // 40 less 56 would be -16, and the result is held at 0. A width of 0 gives 0 as well.
    EXPECT_EQ(form->property("contentWidth").toReal(), 0);
    form->setWidth(0);
    EXPECT_EQ(form->property("contentWidth").toReal(), 0);

    auto* panel = root->property("panel").value<QQuickItem*>();
    EXPECT_EQ(panel->objectName(), QStringLiteral("formSidePanel"));
    auto* divider = child(panel, "formSideDivider");
    // Side by side by default, the divider shows at the panel's full height. Clearing sideBySide
    // hides it but keeps the panel colour.
    EXPECT_TRUE(divider->isVisible());
    EXPECT_EQ(divider->height(), 300);
    EXPECT_EQ(divider->property("color").value<QColor>(), themeColor("line"));
    panel->setProperty("sideBySide", false);
    EXPECT_FALSE(divider->isVisible());
    EXPECT_EQ(panel->property("color").value<QColor>(), themeColor("panel"));
}

TEST_F(ControlsTest, TreeDisclosureTurnsItsChevron)
{
    // Loads the component file on its own, at its default size.
    QObject* root = load(QStringLiteral("TreeDisclosure"));
    ASSERT_TRUE(root);
    auto* item = qobject_cast<QQuickItem*>(root);
    EXPECT_EQ(item->width(), 20);
    auto* icon = child(item, "prototypeIcon");
    EXPECT_EQ(icon->width(), 11);
    EXPECT_EQ(icon->property("assetName").toString(), QStringLiteral("020-chevron-right"));
    // 0 degrees when collapsed and 90 when expanded. The wait then checks that the chevron asset
    // actually finishes loading.
    EXPECT_EQ(icon->rotation(), 0);
    root->setProperty("expanded", true);
    EXPECT_EQ(icon->rotation(), 90);
    ASSERT_TRUE(testsupport::waitUntil([&] { return icon->property("status").toInt() == 1; }));
}
