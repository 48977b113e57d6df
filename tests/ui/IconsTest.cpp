// The icon documents: which address each one asks for, in which mode, and
// what the pictures then hold.

#include "tests/ui/UiFixture.h"

#include <QDir>
#include <QJSValue>
#include <QQmlProperty>

using namespace uitest;

namespace {

// The high-contrast address of the refresh icon: the provider URL carries the percent-encoded
// foreground colour and the region that normal mode applies as a clip.
const QString kDiskRefreshContrast =
    QStringLiteral("image://contrast-icons/028-refresh?color=%23ffffff&region=45.93,48.38,164.75,163.11");

} // namespace

class IconsTest : public UiTest {
protected:
    // Status 1 is Image.Ready. The wait ends false if the image never gets there.
    bool ready(QQuickItem* image)
    {
        return testsupport::waitUntil([image] { return image->property("status").toInt() == 1; });
    }
    // The whole address as a string, so tests can compare or prefix-match it.
    QString source(QQuickItem* image) { return image->property("source").toUrl().toString(); }
    QRectF clip(QQuickItem* image) { return image->property("sourceClipRect").toRectF(); }
};

TEST_F(IconsTest, PrototypeIconAddressesInBothModes)
{
    // Two alias names and one asset id, all at 24 by 24.
    QObject* root = loadInline(QStringLiteral("Icons"), R"QML(
import QtQuick
import Tarkel.Orlenvue
Row {
    property alias refresh: refresh
    property alias byAlias: byAlias
    property alias byId: byId
    PrototypeIcon { id: refresh; name: "disk-refresh"; width: 24; height: 24 }
    PrototypeIcon { id: byAlias; name: "disk-windows"; width: 24; height: 24 }
    PrototypeIcon { id: byId; name: "025-windows"; width: 24; height: 24 }
}
)QML");
    ASSERT_TRUE(root);
    auto* refresh = root->property("refresh").value<QQuickItem*>();
    auto* byAlias = root->property("byAlias").value<QQuickItem*>();
    auto* byId = root->property("byId").value<QQuickItem*>();
    EXPECT_EQ(refresh->objectName(), QStringLiteral("prototypeIcon"));
    // Normal mode loads the master straight from resources and crops it with sourceClipRect.
    EXPECT_EQ(source(refresh), QStringLiteral("qrc:/ui-icons/028-refresh.png"));
    EXPECT_EQ(clip(refresh), QRectF(45.93, 48.38, 164.75, 163.11));
    // Decoded at 256 wide. A height of 0 keeps the aspect ratio.
    EXPECT_EQ(refresh->property("sourceSize").toSize(), QSize(256, 0));
    EXPECT_TRUE(refresh->property("asynchronous").toBool());
    EXPECT_TRUE(refresh->property("mipmap").toBool());

    // An alias and its asset id show the same picture.
    EXPECT_EQ(byAlias->property("assetName").toString(), QStringLiteral("025-windows"));
    EXPECT_EQ(source(byAlias), source(byId));
    EXPECT_EQ(clip(byAlias), clip(byId));
    ASSERT_TRUE(ready(byAlias) && ready(byId) && ready(refresh));
    // Cut to the region: the picture is the region's size at 256 wide.
    EXPECT_EQ(refresh->property("implicitWidth").toInt(), 165);

    // High contrast with a white foreground re-addresses to the provider.
    setHighContrast(true);
    // In high contrast the region travels in the address, so the clip is cleared and the picture
    // is not cut twice.
    EXPECT_EQ(source(refresh), kDiskRefreshContrast);
    EXPECT_EQ(clip(refresh), QRectF());
    ASSERT_TRUE(ready(refresh));
    const QImage image = frame();
    // The icon is white on the window now.
    bool white = false;
    // Looks for a white pixel in the icon's 24-by-24 area, skipping the leftmost column.
    for (int y = 0; y < 24 && !white; ++y)
        for (int x = 0; x < 24 && !white; ++x)
            white = QColor(image.pixel(x, y)) == QColor("#ffffff") && x > 0;
    EXPECT_TRUE(white);
    setHighContrast(false);
    // Turning high contrast off goes back to the resource address.
    EXPECT_EQ(source(refresh), QStringLiteral("qrc:/ui-icons/028-refresh.png"));
}

TEST_F(IconsTest, GlyphNamesAndColours)
{
    QObject* root = loadInline(QStringLiteral("Glyphs"), R"QML(
import QtQuick
import Tarkel.Orlenvue
Row {
    property alias archive: archive
    property alias image: image
    property alias folder: folder
    property alias constructorName: constructorName
    Glyph { id: archive; name: "archive" }
    Glyph { id: image; name: "image" }
    Glyph { id: folder; name: "folder" }
    Glyph { id: constructorName; name: "constructor" }
}
)QML");
    ASSERT_TRUE(root);
    auto* archive = root->property("archive").value<QQuickItem*>();
    auto* image = root->property("image").value<QQuickItem*>();
    auto* folder = root->property("folder").value<QQuickItem*>();
    EXPECT_EQ(archive->width(), 32);
    // archive and constructor both name the same master. The constructor lookup must find the
    // table's own entry.
    EXPECT_EQ(archive->property("assetName").toString(), QStringLiteral("048-file"));
    EXPECT_EQ(root->property("constructorName").value<QQuickItem*>()->property("assetName").toString(),
              QStringLiteral("048-file"));
    EXPECT_FALSE(archive->property("originalColors").toBool());
    // Tinted glyphs go through the provider with the colour in the address, even in normal mode.
    EXPECT_TRUE(source(archive).startsWith(QStringLiteral("image://contrast-icons/048-file?color=%2327654c&region=")));

    // A glyph that keeps its original colours loads from resources with a non-empty clip.
    EXPECT_TRUE(image->property("originalColors").toBool());
    EXPECT_EQ(source(image), QStringLiteral("qrc:/ui-icons/010-photo.png"));
    EXPECT_FALSE(clip(image).isEmpty());
    EXPECT_FALSE(folder->property("originalColors").toBool());
    EXPECT_TRUE(source(folder).startsWith(QStringLiteral("image://contrast-icons/032-folder-outline?color=%2327654c")));
    ASSERT_TRUE(ready(archive) && ready(image) && ready(folder));

    setHighContrast(true);
    // In high contrast even the original-colour glyph is tinted, and every tint switches to the
    // contrast accent.
    EXPECT_FALSE(image->property("originalColors").toBool());
    EXPECT_TRUE(source(image).startsWith(QStringLiteral("image://contrast-icons/010-photo?color=%232060e0&region=")));
    EXPECT_TRUE(source(folder).startsWith(QStringLiteral("image://contrast-icons/032-folder-outline?color=%232060e0")));
    ASSERT_TRUE(ready(image));

    // A colour that is not opaque travels with its alpha first.
    image->setProperty("ink", QColor::fromRgba(qRgba(255, 0, 0, 0x80)));
    // 0x80 alpha followed by ff0000 in the address.
    EXPECT_TRUE(source(image).startsWith(QStringLiteral("image://contrast-icons/010-photo?color=%2380ff0000&region=")));
}

TEST_F(IconsTest, EveryGlyphNameNamesAMaster)
{
    QObject* glyph = load(QStringLiteral("Glyph"));
    ASSERT_TRUE(glyph);
    // assets is a JavaScript object on the component, converted to a map so every value can be
    // checked against the resource files.
    const QVariantMap assets = glyph->property("assets").value<QJSValue>().toVariant().toMap();
    EXPECT_EQ(assets.size(), 25);
    for (auto it = assets.cbegin(); it != assets.cend(); ++it)
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/ui-icons/") + it.value().toString() + QStringLiteral(".png")))
            << it.key().toStdString();
}

TEST_F(IconsTest, TintedIconIgnoresSourceRegion)
{
    QObject* root = loadInline(QStringLiteral("Tinted"), R"QML(
import QtQuick
import Tarkel.Orlenvue
Row {
    property alias plain: plain
    property alias withRegion: withRegion
    TintedPrototypeIcon { id: plain; name: "view-thumbnails"; tint: "#c55040" }
    TintedPrototypeIcon { id: withRegion; name: "view-thumbnails"; tint: "#c55040"; sourceRegion: Qt.rect(10, 10, 40, 40) }
}
)QML");
    ASSERT_TRUE(root);
    auto* plain = root->property("plain").value<QQuickItem*>();
    auto* withRegion = root->property("withRegion").value<QQuickItem*>();
    // The default size is 18 square. It loads synchronously and is decoded at 128 wide.
    EXPECT_EQ(plain->width(), 18);
    EXPECT_EQ(plain->height(), 18);
    EXPECT_FALSE(plain->property("asynchronous").toBool());
    EXPECT_EQ(plain->property("sourceSize").toSize(), QSize(128, 0));
    // The region is ignored: both addresses match and neither image has a clip.
    EXPECT_EQ(source(plain), source(withRegion));
    EXPECT_TRUE(source(plain).startsWith(QStringLiteral("image://contrast-icons/038-grid-view?color=%23c55040&region=")));
    EXPECT_EQ(clip(withRegion), QRectF());
    // Synchronous: ready at once.
    EXPECT_EQ(plain->property("status").toInt(), 1);
    const QImage image = frame();
    // The two icons sit side by side at x 0 and x 18 and must be identical pixel for pixel.
    const QImage left = image.copy(0, 0, 18, 18);
    const QImage right = image.copy(18, 0, 18, 18);
    EXPECT_EQ(left, right);
    bool tinted = false;
    // At least one pixel must be exactly the tint colour.
    for (int y = 0; y < 18 && !tinted; ++y)
        for (int x = 0; x < 18 && !tinted; ++x)
            tinted = QColor(left.pixel(x, y)) == QColor("#c55040");
    EXPECT_TRUE(tinted);
}
