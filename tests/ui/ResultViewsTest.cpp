// The result views of the results page: the search field, the view switch,
// the thumbnail grid and the details list, in the real page over the real
// controller (see the fixture), driven by clicks and keys into the window.

#include "tests/ui/ResultsPageFixture.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QSignalSpy>

#include <set>

namespace {

using namespace resultspage;
using namespace testsupport;
using recovery::FileBatch;

// A one-pixel PNG as a data address, as the thumbnail service delivers them.
const QString kPixel = QStringLiteral(
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

class ResultViewsTest : public ResultsPageTest {
public:
    QQuickItem* modeButton(int mode)
    {
        const QList<QQuickItem*> buttons = shown("resultViewModeButton");
        EXPECT_EQ(buttons.size(), 3);
        // Side by side in one row: left to right.
        QList<QQuickItem*> sorted = buttons;
        std::sort(sorted.begin(), sorted.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).x() < b->mapToScene({}).x(); });
        return mode < sorted.size() ? sorted[mode] : nullptr;
    }
    int focusedId() const
    {
        const QVariant id = controller->focused().value(QStringLiteral("fileId"));
        return id.isValid() ? id.toInt() : -1;
    }
    // The ids of the filtered, sorted list.
    QList<int> listed() const
    {
        QList<int> ids;
        for (int row = 0; row < controller->results()->count(); ++row)
            ids << controller->results()->idAt(row);
        return ids;
    }
    // Cards or rows shown, top to bottom and left to right, by their file id.
    QList<QQuickItem*> cells(const char* name)
    {
        QList<QQuickItem*> items = shown(name);
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [](QQuickItem* item) { return item->property("pooled").toBool(); }),
                    items.end());
        std::stable_sort(items.begin(), items.end(), [](QQuickItem* a, QQuickItem* b) {
            const QPointF pa = a->mapToScene({}), pb = b->mapToScene({});
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        return items;
    }
    QList<int> ids(const QList<QQuickItem*>& items)
    {
        QList<int> result;
        for (QQuickItem* item : items)
            result << item->property("fileId").toInt();
        return result;
    }
    QQuickItem* cellOf(const char* name, int id)
    {
        for (QQuickItem* item : cells(name)) {
            if (item->property("fileId").toInt() == id)
                return item;
        }
        ADD_FAILURE() << name << " of file " << id;
        return nullptr;
    }
    // The names that the details list shows, top to bottom.
    QStringList detailNames()
    {
        QStringList names;
        for (QQuickItem* row : cells("detailRow"))
            names << named("detailName", row)->property("text").toString();
        return names;
    }
    void clickAt(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(harness->waitForFrame());
        QTest::mouseClick(harness->window(), button, {}, centre(item));
        QCoreApplication::processEvents();
    }
    QPoint centre(QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void typeKeys(const QString& keys, int gapMs)
    {
        for (const QChar key : keys) {
            QTest::keyClick(harness->window(), key.toLatin1());
            QTest::qWait(gapMs);
        }
    }
    // Files of several kinds and names, in one folder, found in this order.
    void scannedMixed()
    {
        FileBatch batch;
        batch.append(foundFile(0, "a", "b10.jpg", 300));
        batch.append(foundFile(1, "a", "b2.png", 5000));
        batch.append(foundFile(2, "a", "same.MP4", 70));
        batch.append(foundFile(3, "b", "same.MP4", 9000));
        batch.append(foundFile(4, "a", "A.mp3", 5000));
        // A picture whose name has no extension, as a file system may list
        // it (the model keeps only the kinds the scan looks for).
        recovery::RecoveredFile bare = foundFile(5, "a", "notes", 10);
        bare.category = Q("图片");
        batch.append(bare);
        scanned(batch);
    }
};

// Keys typed within 100 ms of each other send one search, 180 ms after the
// last; text that the page sets itself sends none.
TEST_F(ResultViewsTest, SearchWaitsForTheLastKey)
{
    scanned(filesIn({"a"}, 30));
    open();
    auto* field = named("fileSearch");
    auto* delay = named<QObject>("searchDelay");
    EXPECT_EQ(field->property("maximumLength").toInt(), 32768);
    EXPECT_EQ(field->property("placeholderText").toString(), Q("搜索文件名"));
    EXPECT_EQ(field->height(), 36);
    QSignalSpy searches(controller->results(), &recovery::FileFilter::filterChanged);

    field->forceActiveFocus();
    QElapsedTimer sinceLastKey;
    typeKeys(QStringLiteral("f1"), 60);
    QTest::keyClick(harness->window(), '2');
    sinceLastKey.start();
    EXPECT_TRUE(delay->property("running").toBool());
    EXPECT_EQ(searches.count(), 0);
    ASSERT_TRUE(waitUntil([&] { return searches.count() > 0; }, 2000));
    // A QML timer runs on the animation clock, which steps a frame at a
    // time: it may fire up to a frame before its 180 ms. A timer started at
    // the first key, and not again, would have fired 60 ms after the last.
    EXPECT_GE(sinceLastKey.elapsed(), 140);
    QTest::qWait(250);
    EXPECT_EQ(searches.count(), 1);
    EXPECT_EQ(controller->results()->property("query").toString(), "f12");
    EXPECT_EQ(controller->results()->count(), 1);

    // The page's own writes: a restore and a model reset.
    controller->results()->search(QStringLiteral("f2"));
    searches.clear();
    call("restoreView");
    EXPECT_EQ(field->property("text").toString(), "f2");
    controller->files()->clear();
    EXPECT_EQ(field->property("text").toString(), QString());
    EXPECT_FALSE(delay->property("running").toBool());
    QTest::qWait(250);
    EXPECT_EQ(searches.count(), 0);
}

// A mode button with nothing focused focuses the first listed file of the
// sorted list; with a focus it keeps it. The current mode's button is the
// primary one, its icon and label in the on-accent colour.
TEST_F(ResultViewsTest, ViewSwitchFocusesTheFirstListedFileOnlyWhenNoneIs)
{
    scannedMixed();
    controller->results()->sortBy(1, true);
    open();
    const QStringList labels{Q("缩略图"), Q("详情"), Q("预览")};
    for (int mode = 0; mode < 3; ++mode) {
        QQuickItem* button = modeButton(mode);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->property("text").toString(), labels[mode]);
        EXPECT_EQ(button->property("primary").toBool(), mode == 0);
        EXPECT_GE(button->width(), 82);
        EXPECT_EQ(button->height(), 36);
    }
    EXPECT_EQ(named("resultViewModeLabel", modeButton(0))->property("color").value<QColor>(), QColor("white"));
    EXPECT_EQ(named("resultViewModeLabel", modeButton(1))->property("color").value<QColor>(), QColor("#18232b"));

    EXPECT_EQ(focusedId(), -1);
    clickAt(modeButton(2));
    EXPECT_EQ(pageProp("viewMode").toInt(), 2);
    EXPECT_EQ(focusedId(), 3); // the largest file
    EXPECT_TRUE(modeButton(2)->property("primary").toBool());
    EXPECT_FALSE(modeButton(0)->property("primary").toBool());

    page->setProperty("zoom", 3);
    controller->focusFile(5);
    clickAt(modeButton(0));
    EXPECT_EQ(pageProp("viewMode").toInt(), 0);
    EXPECT_EQ(focusedId(), 5);
    EXPECT_DOUBLE_EQ(pageProp("zoom").toDouble(), 3); // no new focus, no zoom reset
    // The current mode's button again: nothing else changes.
    clickAt(modeButton(0));
    EXPECT_EQ(focusedId(), 5);

    // Nothing listed: nothing to focus.
    controller->focusFile(-1);
    controller->results()->search(QStringLiteral("nothing like it"));
    clickAt(modeButton(1));
    EXPECT_EQ(pageProp("viewMode").toInt(), 1);
    EXPECT_EQ(focusedId(), -1);
}

// Columns by the grid's width: whole 142-px steps, at least two. Below
// 316 px the search row no longer fits the main column, so the narrow widths
// are tried on the grid alone, the others in the page as well.
TEST_F(ResultViewsTest, GridColumnsFollowItsWidth)
{
    scanned(filesIn({"a"}, 12));
    const struct {
        int grid, columns;
    } cases[] = {{250, 2}, {283, 2}, {284, 2}, {426, 3}, {600, 4}};
    const auto check = [&](QQuickItem* root, const auto& c) {
        auto* grid = named("thumbnailGrid", root);
        ASSERT_TRUE(harness->waitForFrame());
        ASSERT_EQ(grid->width(), c.grid);
        EXPECT_DOUBLE_EQ(grid->property("cellWidth").toDouble(), double(c.grid) / c.columns);
        EXPECT_EQ(grid->property("cellHeight").toInt(), 158);
        std::set<int> columns;
        for (QQuickItem* card : shown("thumbnailCard", root)) {
            columns.insert(qRound(card->mapToItem(grid, QPointF()).x()));
            EXPECT_DOUBLE_EQ(card->width(), double(c.grid) / c.columns - 9);
            EXPECT_EQ(card->height(), 148);
        }
        EXPECT_EQ(int(columns.size()), c.columns);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grid);
        QTemporaryDir folder;
        QFile document(folder.filePath("Grid.qml"));
        ASSERT_TRUE(document.open(QIODevice::WriteOnly));
        document.write(QStringLiteral(R"(
import QtQuick
import Tarkel.Orlenvue
Item {
    id: stand
    width: %1; height: 400
    property int viewMode: 0
    function showFile(id) {}
    function inViewport(item, viewport, offset) { return true }
    ResultGrid { page: stand; width: %1; height: 400 }
})").arg(c.grid).toUtf8());
        document.close();
        check(qobject_cast<QQuickItem*>(harness->load(QUrl::fromLocalFile(document.fileName()).toString())), c);
        if (c.grid >= 316) {
            // The page's width less the margins, the narrow navigation column,
            // the gap and the view area's margins: 44 + 180 + 12 + 2 x 8.
            open(c.grid + 252, 900);
            check(page, c);
        }
    }
}

// A card without thumbnail shows its category's glyph and its extension, or
// "FILE"; a card with a thumbnail address shows neither, loaded or not. (The
// model holds only the three kinds a scan looks for, so the plain file glyph
// of the other kinds cannot show here.)
TEST_F(ResultViewsTest, CardsWithoutThumbnailShowGlyphAndExtension)
{
    scannedMixed();
    controller->files()->setThumbnail(1, kPixel);
    open();
    const struct {
        int id;
        const char* glyph;
        const char* extension;
    } cases[] = {{0, "image", "JPG"}, {2, "video", "MP4"}, {4, "audio", "MP3"}, {5, "image", "FILE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        QQuickItem* card = cellOf("thumbnailCell", c.id);
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(named("thumbnailFallback", card)->isVisible());
        EXPECT_EQ(named("thumbnailGlyph", card)->property("name").toString(), c.glyph);
        EXPECT_EQ(named("thumbnailGlyph", card)->width(), 44);
        EXPECT_EQ(named("thumbnailExtension", card)->property("text").toString(), c.extension);
    }
    QQuickItem* withThumbnail = cellOf("thumbnailCell", 1);
    ASSERT_NE(withThumbnail, nullptr);
    EXPECT_FALSE(named("thumbnailFallback", withThumbnail)->isVisible());
    auto* image = named("contentThumbnail", withThumbnail);
    EXPECT_TRUE(image->property("requested").toBool());
    EXPECT_EQ(image->property("source").toUrl(), QUrl(kPixel));
    // The data address loads through the engine's data-only network access.
    EXPECT_TRUE(waitUntil([&] { return image->property("status").toInt() == 1; })); // Image.Ready
    EXPECT_EQ(named("thumbnailName", withThumbnail)->property("text").toString(), "b2.png");
    EXPECT_EQ(named("thumbnailSize", withThumbnail)->property("text").toString(),
              controller->files()->get(1).value("sizeText").toString());
}

// A tap focuses, a double tap opens the preview view on the card's file, a
// click on the box selects only; leaving the grid destroys every card.
TEST_F(ResultViewsTest, GridCardsFocusOpenAndSelect)
{
    scannedMixed();
    open();
    page->setProperty("zoom", 2);
    clickAt(named("thumbnailName", cellOf("thumbnailCell", 4)));
    EXPECT_EQ(focusedId(), 4);
    EXPECT_DOUBLE_EQ(pageProp("zoom").toDouble(), 1);
    EXPECT_EQ(pageProp("viewMode").toInt(), 0);

    QQuickItem* card = named("thumbnailCard", cellOf("thumbnailCell", 1));
    auto* box = named("thumbnailSelection", card);
    EXPECT_EQ(QQmlProperty(box, QStringLiteral("Accessible.name"), qmlContext(box)).read().toString(),
              Q("选择 b2.png"));
    clickAt(box);
    EXPECT_TRUE(controller->files()->isSelected(1));
    EXPECT_EQ(focusedId(), 4);
    EXPECT_EQ(card->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#27654c"));
    EXPECT_EQ(card->property("color").value<QColor>(), QColor("#f0f8f6"));

    ASSERT_TRUE(harness->waitForFrame());
    QTest::mouseDClick(harness->window(), Qt::LeftButton, {}, centre(named("thumbnailImageArea", card)));
    ASSERT_TRUE(waitUntil([&] { return pageProp("viewMode").toInt() == 2; }));
    EXPECT_EQ(focusedId(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(cells("thumbnailCell").isEmpty());
    EXPECT_EQ(named("thumbnailGrid")->property("count").toInt(), 0);

    page->setProperty("viewMode", 0);
    EXPECT_EQ(ids(cells("thumbnailCell")), listed());
}

// Only cards on screen observe the selection and ask for thumbnails.
TEST_F(ResultViewsTest, OnlyCardsOnScreenAreActive)
{
    scanned(filesIn({"a"}, 400));
    open(1300, 800);
    auto* grid = named("thumbnailGrid");
    const auto active = [&] {
        int count = 0;
        for (QQuickItem* box : shown("thumbnailSelection"))
            count += box->property("viewportActive").toBool() ? 1 : 0;
        return count;
    };
    const int onScreen = active();
    EXPECT_GT(onScreen, 0);
    // Whole or partly visible rows of the grid's columns.
    const int columns = qRound(grid->width() / grid->property("cellWidth").toDouble());
    EXPECT_LE(onScreen, columns * (int(grid->height() / 158) + 2));
    grid->setProperty("contentY", 158 * 40);
    ASSERT_TRUE(harness->waitForFrame());
    EXPECT_LE(active(), columns * (int(grid->height() / 158) + 2));
    for (QQuickItem* box : shown("thumbnailSelection")) {
        const bool visible = box->mapToItem(grid, QPointF(0, 148)).y() > 0
                             && box->mapToItem(grid, QPointF()).y() < grid->height();
        EXPECT_EQ(box->property("viewportActive").toBool(), visible) << box->property("fileId").toInt();
    }
}

// Real clicks on the sort buttons order the rows of the list; the order
// holds in the grid too and survives a view switch.
TEST_F(ResultViewsTest, SortButtonsOrderTheRows)
{
    scannedMixed();
    controller->results()->filter(QString(), QString());
    open();
    page->setProperty("viewMode", 1);
    auto* byName = named("sortByNameButton");
    auto* bySize = named("sortBySizeButton");
    auto* byType = named("sortByTypeButton");
    EXPECT_EQ(byName->property("text").toString(), Q("文件名 ↓"));
    EXPECT_EQ(bySize->property("text").toString(), Q("大小 ↓"));
    EXPECT_EQ(byType->property("text").toString(), Q("类型"));
    EXPECT_EQ(bySize->width(), 88);
    EXPECT_EQ(byType->width(), 70);
    EXPECT_EQ(named("detailsHeader")->height(), 44);
    // Found order until a sort is chosen.
    EXPECT_EQ(ids(cells("detailRow")), (QList<int>{0, 1, 2, 3, 4, 5}));

    clickAt(byName);
    // Case folded, code by code: "10" before "2"; equal names in found order.
    EXPECT_EQ(detailNames(), (QStringList{"A.mp3", "b10.jpg", "b2.png", "notes", "same.MP4", "same.MP4"}));
    EXPECT_EQ(ids(cells("detailRow")), (QList<int>{4, 0, 1, 5, 2, 3}));
    for (int twice = 0; twice < 2; ++twice) {
        clickAt(bySize);
        // Largest first; the two files of 5000 bytes in found order.
        EXPECT_EQ(ids(cells("detailRow")), (QList<int>{3, 1, 4, 0, 2, 5}));
    }
    clickAt(byType);
    EXPECT_EQ(ids(cells("detailRow")), (QList<int>{5, 0, 4, 2, 3, 1}));
    EXPECT_EQ(listed(), (QList<int>{5, 0, 4, 2, 3, 1}));

    // Row cells: size as text, type in upper case, empty for no extension.
    QQuickItem* row = cellOf("detailRow", 2);
    EXPECT_EQ(named("detailType", row)->property("text").toString(), "MP4");
    EXPECT_EQ(named("detailType", cellOf("detailRow", 5))->property("text").toString(), QString());
    EXPECT_EQ(named("detailSize", row)->property("text").toString(),
              controller->files()->get(2).value("sizeText").toString());
    EXPECT_EQ(row->height(), 51);

    // The grid shows the same order.
    page->setProperty("viewMode", 0);
    EXPECT_EQ(ids(cells("thumbnailCell")), (QList<int>{5, 0, 4, 2, 3, 1}));
}

// Only a tap on the thumbnail or the name focuses the row's file.
TEST_F(ResultViewsTest, DetailRowsFocusFromNameAndThumbnailOnly)
{
    scannedMixed();
    open();
    page->setProperty("viewMode", 1);
    const struct {
        const char* cell;
        int id;
        int focused;
    } cases[] = {{"detailSize", 1, -1}, {"detailType", 1, -1}, {"detailName", 1, 1}, {"detailThumbnail", 4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        if (c.focused < 0)
            controller->focusFile(-1);
        clickAt(named(c.cell, cellOf("detailRow", c.id)));
        EXPECT_EQ(focusedId(), c.focused);
    }
    // The row's box selects, and the row takes the soft colour.
    QQuickItem* row = cellOf("detailRow", 0);
    clickAt(named("detailSelection", row));
    EXPECT_TRUE(controller->files()->isSelected(0));
    EXPECT_EQ(row->property("color").value<QColor>(), QColor("#edf6e8"));
    EXPECT_EQ(focusedId(), 4);

    // Glyphs of rows without thumbnail: audio is a plain file here.
    EXPECT_EQ(named("detailGlyph", cellOf("detailRow", 4))->property("name").toString(), "file");
    EXPECT_EQ(named("detailGlyph", cellOf("detailRow", 2))->property("name").toString(), "video");
    EXPECT_EQ(named("detailGlyph", cellOf("detailRow", 0))->property("name").toString(), "image");
    controller->files()->setThumbnail(0, kPixel);
    EXPECT_FALSE(named("detailGlyph", cellOf("detailRow", 0))->isVisible());
}

// The all-files box stands for every file of the model, listed or not.
TEST_F(ResultViewsTest, AllFilesBoxSelectsUnlistedFilesToo)
{
    scannedMixed();
    open();
    page->setProperty("viewMode", 1);
    controller->results()->search(QStringLiteral("nothing like it"));
    EXPECT_EQ(controller->results()->count(), 0);
    EXPECT_TRUE(cells("detailRow").isEmpty());
    auto* box = named("allFilesSelection");
    EXPECT_TRUE(box->isEnabled());
    clickAt(box);
    EXPECT_EQ(controller->files()->selectedCount(), 6);
    EXPECT_EQ(box->property("checkState").toInt(), int(Qt::Checked));
    clickAt(box);
    EXPECT_EQ(controller->files()->selectedCount(), 0);
    controller->files()->toggle(3);
    EXPECT_EQ(box->property("checkState").toInt(), int(Qt::PartiallyChecked));
    // Sorting an empty list changes nothing visible.
    clickAt(named("sortBySizeButton"));
    EXPECT_TRUE(cells("detailRow").isEmpty());

    controller->files()->clear();
    EXPECT_FALSE(box->isEnabled());
}

// Reused rows show their own file while the list scrolls; coming back to
// the list starts at its first row with the sort kept.
TEST_F(ResultViewsTest, ListScrollsReusesRowsAndStartsAgainAtTheTop)
{
    FileBatch batch;
    for (int id = 0; id < 300; ++id)
        batch.append(foundFile(id, "a", QStringLiteral("f%1.jpg").arg(id), 1000 + (id * 7919) % 300));
    scanned(batch);
    open(1300, 800);
    page->setProperty("viewMode", 1);
    clickAt(named("sortBySizeButton"));
    auto* list = named("detailsList");
    // From the top: the rows of the first files, each with its own name.
    const auto expectTopRows = [&] {
        const QList<QQuickItem*> rows = cells("detailRow");
        ASSERT_FALSE(rows.isEmpty());
        for (int k = 0; k < rows.size(); ++k) {
            const int id = controller->results()->idAt(k);
            EXPECT_EQ(rows[k]->property("fileId").toInt(), id) << k;
            EXPECT_EQ(named("detailName", rows[k])->property("text").toString(),
                      controller->files()->get(id).value("fileName").toString());
        }
    };
    for (const int y : {51 * 40, 51 * 41 + 20, 51 * 200, 51 * 3}) {
        list->setProperty("contentY", y);
        ASSERT_TRUE(harness->waitForFrame());
        // The rows in the list's visible range (the list keeps its current
        // row, the first, wherever it scrolls).
        QList<QQuickItem*> rows = cells("detailRow");
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](QQuickItem* row) {
                                      return row->y() + row->height() <= y || row->y() >= y + list->height();
                                  }),
                   rows.end());
        ASSERT_FALSE(rows.isEmpty());
        // Consecutive rows of the sorted list, each with its own file's name.
        const int first = listed().indexOf(rows.first()->property("fileId").toInt());
        for (int k = 0; k < rows.size(); ++k) {
            const int id = rows[k]->property("fileId").toInt();
            EXPECT_EQ(id, controller->results()->idAt(first + k));
            EXPECT_EQ(named("detailName", rows[k])->property("text").toString(), QStringLiteral("f%1.jpg").arg(id));
        }
        int active = 0;
        for (QQuickItem* box : shown("detailSelection"))
            active += box->property("viewportActive").toBool() ? 1 : 0;
        EXPECT_LE(active, int(list->height() / 51) + 2);
        EXPECT_GT(active, 0);
    }
    list->setProperty("contentY", 51 * 100);
    page->setProperty("viewMode", 0);
    EXPECT_EQ(list->property("count").toInt(), 0);
    page->setProperty("viewMode", 1);
    ASSERT_TRUE(harness->waitForFrame());
    // Rows of the list shown before are deleted at the next turn of the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(list->property("contentY").toDouble(), list->property("originY").toDouble());
    expectTopRows();
    EXPECT_EQ(controller->files()->get(controller->results()->idAt(0)).value("bytes").toULongLong(), 1299u);

    // A new search starts the list again at its first row, every row with
    // its own file.
    list->setProperty("contentY", 51 * 100);
    ASSERT_TRUE(harness->waitForFrame());
    controller->results()->search(QStringLiteral("1"));
    ASSERT_TRUE(harness->waitForFrame());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    expectTopRows();
}

// Names read from a disk are data: shown literally in the grid and the list,
// with no fetch of the address they hold, and thumbnails still shown.
TEST_F(ResultViewsTest, MarkupNamesAreShownLiterally)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const QString image = QStringLiteral("<img src=http://127.0.0.1:%1/x>.jpg").arg(listener.serverPort());
    FileBatch batch;
    batch.append(foundFile(0, "a", image));
    recovery::RecoveredFile odd = foundFile(1, "a", "<b>bold</b>.<i>x");
    odd.category = Q("图片");
    batch.append(odd);
    batch.append(foundFile(2, "a", "plain.jpg"));
    scanned(batch);
    controller->files()->setThumbnail(2, kPixel);
    open();
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        page->setProperty("viewMode", mode);
        const char* cell = mode == 0 ? "thumbnailCell" : "detailRow";
        const char* name = mode == 0 ? "thumbnailName" : "detailName";
        EXPECT_EQ(named(name, cellOf(cell, 0))->property("text").toString(), image);
        EXPECT_EQ(named(name, cellOf(cell, 1))->property("text").toString(), "<b>bold</b>.<i>x");
        if (mode == 0)
            EXPECT_EQ(named("thumbnailExtension", cellOf(cell, 1))->property("text").toString(), "<I>X");
        else
            EXPECT_EQ(named("detailType", cellOf(cell, 1))->property("text").toString(), "<I>X");
        auto* thumbnail = named("contentThumbnail", cellOf(cell, 2));
        EXPECT_TRUE(waitUntil([&] { return thumbnail->property("status").toInt() == 1; }));
        expectPlainTextUnder(page);
    }
    QTest::qWait(100);
    EXPECT_FALSE(listener.hasPendingConnections());
}

// Pictures of both views at both sides of the breakpoint, kept as test
// artefacts (under Xvfb by the screens test, offscreen otherwise).
TEST_F(ResultViewsTest, ScreenshotsOfTheViews)
{
    FileBatch batch;
    const char* names[] = {"IMG_2041.JPG", "DSC00017.jpg", "holiday video.mp4", "voice memo.m4a", "scan.tiff",
                           "a very long file name that is elided in the middle of its card.png",
                           "<b>markup</b>.jpg", "notes"};
    for (int id = 0; id < int(std::size(names)); ++id)
        batch.append(foundFile(id, "DCIM/100CANON", QString::fromUtf8(names[id]), 1000 + id * 123457));
    scanned(batch);
    controller->files()->setThumbnail(0, kPixel);
    controller->files()->toggle(1);
    controller->focusFile(2);
    for (const int width : {1049, 1050}) {
        for (const int mode : {0, 1}) {
            controller->setResultsViewState({{"viewMode", mode}});
            open(width, 768);
            ASSERT_TRUE(harness->waitForFrame());
            QTest::qWait(50);
            ASSERT_TRUE(harness->waitForFrame());
            const QString platform = QGuiApplication::platformName();
            const QString path = harness->screenshot(QStringLiteral("results-%1-%2-%3")
                                                         .arg(mode == 0 ? "grid" : "details")
                                                         .arg(width)
                                                         .arg(platform));
            EXPECT_FALSE(path.isEmpty());
            const QImage shot(path);
            EXPECT_EQ(shot.width(), width);
            // The view area is drawn: its white surface under the search row.
            auto* area = named("viewArea");
            const QPoint inside = area->mapToScene(QPointF(area->width() - 4, area->height() - 4)).toPoint();
            EXPECT_EQ(shot.pixelColor(inside), QColor("white"));
        }
    }
}

} // namespace
