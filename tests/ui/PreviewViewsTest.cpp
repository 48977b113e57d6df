// The results page's previews as the user meets them: the preview view with
// its film strip, the quick-preview column and the two preview panes, in a
// real engine over the real controller. The backend double answers the
// controller's preview requests with the bytes of real files, which the real
// preview session decodes.

#include "app/LanguageManager.h"
#include "app/Appearance.h"
#include "app/ContrastIconProvider.h"
#include "backend/RecoveryController.h"
#include "platform/DeviceMap.h"
#include "platform/FakeAppearanceSource.h"
#include "tests/backend/BackendDouble.h"
#include "tests/support/Fixture.h"
#include "tests/support/NullSink.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"
#include "tests/support/XServer.h"
#include "tests/support/ZipWriter.h"
#include "tests/ui/ResultsPageFixture.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QMediaPlayer>
#include <QProcess>
#include <QQuickItem>
#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;
using recovery::FileBatch;
using resultspage::kPage;

// Reads a fixture file from the source tree's tests/backend/fixtures folder. A file that cannot be
// opened records a non-fatal failure naming it and yields an empty array, so the test carries on
// with empty preview bytes.
QByteArray mediaFile(const QString& name)
{
    QFile file(QString::fromStdString(sourcePath("tests/backend/fixtures/")) + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// A DOCX of one paragraph, its text already escaped for XML.
QByteArray docxWith(const std::string& escapedText)
{
    // The archive holds only word/document.xml, a minimal body of one run. The text is pasted in
    // as given, so callers pass it already escaped; unescaped markup in it would become real XML
    // elements.
    ZipEntry entry;
    entry.name = "word/document.xml";
    entry.data = "<w:document xmlns:w='urn:w'><w:body><w:p><w:r><w:t>" + escapedText
                 + "</w:t></w:r></w:p></w:body></w:document>";
    const std::string bytes = writeZip({entry});
    // writeZip returns the archive as a std::string, whose bytes are copied with the explicit size
    // so zero bytes inside the archive are kept.
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// The results page's fixture, with the previews' own helpers.
class PreviewViewsTest : public resultspage::ResultsPageTest {
public:
    // Adds to the base fixture's scan a check that the controller has left the scanning state, so
    // every test built on it starts from a finished scan.
    void scanned(const FileBatch& files)
    {
        ResultsPageTest::scanned(files);
        ASSERT_FALSE(controller->scanning());
    }
    // Ids follow list order from 0, so {"a.jpg", "b.png"} gives files 0 and 1, both in the same
    // folder. The names only label the cards: the kind a preview decodes follows the extension
    // passed to preview, as gb.jpg being previewed as txt below shows.
    static FileBatch named(const QStringList& names, const QString& folder = QStringLiteral("DCIM"))
    {
        FileBatch batch;
        for (int id = 0; id < names.size(); ++id)
            batch.append(foundFile(id, folder, names.at(id)));
        return batch;
    }

    // Loads the results page at the given size, then sets viewMode, 2 being the preview view with
    // its film strip. The frame wait lets the layout settle before items are looked up; a failed
    // load is recorded and null comes back.
    QQuickItem* open(int width = 1300, int height = 800, int viewMode = 2)
    {
        page = qobject_cast<QQuickItem*>(harness->load(kPage, {{"width", width}, {"height", height}}));
        EXPECT_NE(page, nullptr);
        if (page) {
            page->setProperty("viewMode", viewMode);
            EXPECT_TRUE(harness->waitForFrame());
        }
        return page;
    }

    // The first item named `name` under root (the page), by visual parent
    // as well: list delegates and popups have no object parent.
    QQuickItem* item(const char* name, QQuickItem* root = nullptr)
    {
        // Depth-first, parent before children, over childItems (the visual children), returning
        // the first hit.
        const std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* at) -> QQuickItem* {
            if (at->objectName() == QLatin1String(name))
                return at;
            for (QQuickItem* child : at->childItems()) {
                if (QQuickItem* hit = walk(child))
                    return hit;
            }
            return nullptr;
        };
        // With no root the search covers the whole window's content, not only the page, so popups
        // shown in the window are found too.
        QQuickItem* found = walk(root ? root : harness->window()->contentItem());
        // A miss is a non-fatal failure naming the object, and null comes back.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Unlike item, collects every match in depth-first order, including matches nested inside
    // another match; an empty list is not a failure.
    QList<QQuickItem*> all(const char* name, QQuickItem* root = nullptr)
    {
        QList<QQuickItem*> items;
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
            if (at->objectName() == QLatin1String(name))
                items << at;
            for (QQuickItem* child : at->childItems())
                walk(child);
        };
        walk(root ? root : harness->window()->contentItem());
        return items;
    }
    QQuickItem* largePane() { return item("largePreviewPane"); }
    QQuickItem* compactPane() { return item("compactPreviewPane"); }
    // Null gives an empty string, so a missed lookup becomes a failed comparison here rather than
    // a crash.
    QString text(QQuickItem* at) { return at ? at->property("text").toString() : QString(); }
    QString text(const char* name, QQuickItem* root = nullptr) { return text(item(name, root)); }

    // fraction picks the x position across the item's width (0.5 the centre, 0.8 near the right
    // edge), while y is always the vertical middle. The frame wait makes the item's scene position
    // current before mapping, and the event processing afterwards lets handlers run before the
    // caller checks their effects. The ASSERTs end only this helper, not the calling test.
    void click(QQuickItem* at, Qt::MouseButton button = Qt::LeftButton, double fraction = 0.5)
    {
        ASSERT_NE(at, nullptr);
        ASSERT_TRUE(at->isVisible());
        ASSERT_TRUE(harness->waitForFrame());
        const QPoint point = at->mapToScene(QPointF(at->width() * fraction, at->height() / 2)).toPoint();
        QTest::mouseClick(harness->window(), button, {}, point);
        QCoreApplication::processEvents();
    }
    // pixels and angle are the pixel and angle deltas of the event, 120 of angle being one notch.
    // The event goes to the window at the item's centre, so whichever item lies there takes it, as
    // with a real wheel.
    void wheel(QQuickItem* at, QPoint pixels, QPoint angle)
    {
        const QPointF point = at->mapToScene(QPointF(at->width() / 2, at->height() / 2));
        QWheelEvent event(point, harness->window()->mapToGlobal(point), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(harness->window(), &event);
    }
    // Calls a one-argument function declared on a QML object and returns its value; a missing
    // function or a wrong signature fails the expectation and leaves an invalid QVariant.
    QVariant call(QObject* on, const char* function, const QVariant& argument)
    {
        QVariant result;
        EXPECT_TRUE(QMetaObject::invokeMethod(on, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, argument)));
        return result;
    }

    // Kept under test-artifacts/, named after the platform that drew it.
    void shot(const QString& name)
    {
        // The platform suffix keeps the offscreen and xcb runs of one test in separate files;
        // EveryKindIsDrawn looks for the -xcb ones.
        ASSERT_TRUE(harness->waitForFrame());
        EXPECT_FALSE(harness->screenshot(name + QLatin1Char('-') + QGuiApplication::platformName()).isEmpty());
    }

    recovery::PreviewSession* session() { return controller->previewSession(); }
    // Focuses id as a tap would, and answers its preview with `bytes`.
    void preview(int id, const QByteArray& bytes, const QString& extension, const QString& message = QString())
    {
        // Counting requests before and after proves that showFile sent exactly one new preview
        // request for this tap.
        const int before = backend->count(QStringLiteral("requestPreview"));
        QMetaObject::invokeMethod(page, "showFile", Q_ARG(QVariant, id));
        ASSERT_EQ(backend->count(QStringLiteral("requestPreview")), before + 1);
        // The second argument of the request is its ticket, and the answer carries the same ticket
        // so the session can match it to the current request.
        const uint ticket = backend->callsNamed(QStringLiteral("requestPreview")).back().args.at(1).toUInt();
        // The answer is emitted from the backend's worker side, as a real backend would send it,
        // so it reaches the controller across threads.
        fromWorker([=](BackendDouble* b) { emit b->previewReady(id, ticket, bytes, extension, message); });
        // Decoding has finished once the session leaves busy; up to ten seconds are allowed for
        // media files.
        ASSERT_TRUE(waitUntil([&] { return !session()->busy(); }, 10000));
        ASSERT_TRUE(harness->waitForFrame());
    }
};

// ------------------------------------------------------------ preview view

TEST_F(PreviewViewsTest, EmptyResultsAndNothingFocused)
{
    // The scan is started but not finished, so the page loads in its scanning state.
    startScan();
    open();
    QQuickItem* message = item("emptyResultsMessage");
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(text(message), QStringLiteral("正在寻找可恢复的文件…\n文件将在扫描过程中陆续显示"));
    EXPECT_FALSE(item("largePreviewContent")->isVisible());
    EXPECT_FALSE(largePane()->property("active").toBool());
    // The view area asks for no height of its own yet is laid out at 320 or more, so the empty
    // message has room.
    EXPECT_EQ(item("viewArea")->property("implicitHeight").toInt(), 0);
    EXPECT_GE(item("viewArea")->height(), 320);
    EXPECT_TRUE(text("resultCountLine").endsWith(QStringLiteral("  ·  0 个文件")));

    // Finishing the scan with no files switches the message from the scanning text to the no-match
    // text with its hints.
    fromWorker([](BackendDouble* b) { emit b->scanFinished(true, false, QStringLiteral("done")); });
    EXPECT_EQ(text(message), QStringLiteral("没有符合条件的文件\n可尝试切换分类、清除搜索或使用深度扫描"));
}

TEST_F(PreviewViewsTest, NothingFocusedThenATapOnACard)
{
    scanned(named({"a.jpg", "b.png"}));
    // At 900 wide the page is narrow, the only width where the file details line shows.
    open(900, 900);
    ASSERT_FALSE(page->property("wide").toBool());
    EXPECT_FALSE(item("emptyResultsMessage")->isVisible());
    EXPECT_TRUE(item("largePreviewContent")->isVisible());
    EXPECT_FALSE(item("focusedFileSelection")->isVisible());
    EXPECT_EQ(text("previewFileName"), QStringLiteral("请选择一个文件"));
    // With nothing focused each field falls back to a placeholder: a dash for size and type,
    // unknown time, pending integrity, and an empty folder before the first newline.
    EXPECT_EQ(text("previewFileDetails"),
              QStringLiteral("\n大小：—  ·  类型：—\n修改时间：未知  ·  恢复完整性：待验证"));
    EXPECT_EQ(text("previewStatusMessage", largePane()), QStringLiteral("选择文件以预览"));
    for (const char* row : {"previewEncodingRow", "previewTransportRow", "previewVolumeRow", "previewPageRow",
                            "previewZoomRow", "previewMessageLine"})
        EXPECT_FALSE(item(row, largePane())->isVisible()) << row;
    const QList<QQuickItem*> cards = all("previewStripCard");
    ASSERT_EQ(cards.size(), 2);
    // #27654c is the focus border colour, so no card starts focused.
    for (QQuickItem* card : cards)
        EXPECT_NE(card->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#27654c"));
    EXPECT_EQ(text("previewStripExtension", cards.at(0)), QStringLiteral("JPG"));
    shot(QStringLiteral("preview-view-nothing-focused-900"));

    // A tap on a card focuses it: teal border, details, the box shown.
    click(cards.at(1), Qt::LeftButton, 0.8);
    // The click at 80% of the card's width still focuses file 1, so the whole card takes the tap,
    // not only its middle.
    EXPECT_EQ(controller->focusedFileId(), 1);
    EXPECT_EQ(cards.at(1)->property("border").value<QObject*>()->property("color").value<QColor>(),
              QColor("#27654c"));
    EXPECT_EQ(text("previewFileName"), QStringLiteral("b.png"));
    // Details read folder, then size, type and modified time; the size text is taken from the
    // controller so the check does not depend on how sizes are formatted.
    EXPECT_TRUE(text("previewFileDetails").startsWith(QStringLiteral("DCIM\n大小：") + controller->focused().value("sizeText").toString() + QStringLiteral("  ·  类型：PNG\n修改时间：3-14-2021")));
    EXPECT_TRUE(item("focusedFileSelection")->isVisible());

    // Details show on a narrow page only.
    harness->window()->resize(1300, 900);
    // The page was loaded with an explicit width, so it is widened itself as well as the window.
    page->setWidth(1300);
    ASSERT_TRUE(harness->waitForFrame());
    EXPECT_TRUE(page->property("wide").toBool());
    EXPECT_FALSE(item("previewFileDetails")->isVisible());
}

TEST_F(PreviewViewsTest, TheStripWheelMovesByCardsAndStopsAtItsEnds)
{
    // Forty cards make the strip far wider than the 1300-px page, so it can scroll both ways.
    QStringList names;
    for (int i = 0; i < 40; ++i)
        names << QStringLiteral("f%1.jpg").arg(i);
    scanned(named(names));
    open(1300, 700);
    QQuickItem* strip = item("previewStrip");
    ASSERT_TRUE(harness->waitForFrame());
    const auto x = [&] { return strip->property("contentX").toReal(); };
    auto* scroller = page->property("contentItem").value<QQuickItem*>();
    const qreal pageY = scroller->property("contentY").toReal();
    // The content width is 40 × 94 − 8, so the furthest scroll is that minus the visible width; it
    // must exceed 300 for the steps below to stay inside the range.
    const qreal end = 40 * 94 - 8 - strip->width();
    ASSERT_GT(end, 300);

    // One notch down (angle −120) moves one card: 0 → 94.
    wheel(strip, {}, {0, -120});
    EXPECT_EQ(x(), 94);
    // When a pixel delta is present it wins over the angle: 94 + 33 = 127.
    wheel(strip, {0, -33}, {0, -120});
    EXPECT_EQ(x(), 127);
    // Half a notch back moves half a card: 127 − 47 = 80.
    wheel(strip, {}, {0, 60});
    EXPECT_EQ(x(), 80);
    // Ten notches back would pass the start; the position clamps at 0, and a further notch back
    // leaves it there.
    wheel(strip, {}, {0, 1200});
    EXPECT_EQ(x(), 0);
    wheel(strip, {}, {0, 120});
    EXPECT_EQ(x(), 0);
    // A hundred notches forward clamp at end, and the page behind has not scrolled, so the strip
    // keeps the wheel to itself.
    wheel(strip, {}, {0, -120 * 100});
    EXPECT_DOUBLE_EQ(x(), end);
    EXPECT_EQ(scroller->property("contentY").toReal(), pageY);

    // Outside view mode 2 the handler takes nothing, and the strip lets go
    // of its cards.
    page->setProperty("viewMode", 0);
    ASSERT_TRUE(harness->waitForFrame());
    // Either the cards are gone or the strip is hidden; both count as letting go.
    EXPECT_TRUE(all("previewStripCard").isEmpty() || !strip->isVisible());
    // The wheel handler is a plain child object, not a visual item, so it is found with findChild
    // rather than item.
    auto* handler = strip->findChild<QObject*>(QStringLiteral("previewStripWheel"));
    ASSERT_NE(handler, nullptr);
    EXPECT_FALSE(handler->property("enabled").toBool());
}

TEST_F(PreviewViewsTest, AStripWhoseCardsAllFitDoesNotMove)
{
    scanned(named({"a.jpg", "b.jpg"}));
    open(1300, 700);
    QQuickItem* strip = item("previewStrip");
    const auto x = [&] { return strip->property("contentX").toReal(); };
    // With both cards visible, neither an angle nor a pixel delta moves the strip from 0.
    wheel(strip, {}, {0, -120});
    wheel(strip, {0, -40}, {});
    EXPECT_EQ(x(), 0);
}

TEST_F(PreviewViewsTest, CountLineTranslatesCategoriesAndKeepsPaths)
{
    scanned(named({"a.jpg", "b.png", "c.mp3"}, QStringLiteral("<b>DCIM</b>")));
    // Switched to en_US after the scan and before loading, so the page shows the English texts.
    i18n->setSelected(QStringLiteral("en_US"));
    open(1300, 800, 0);
    // setFilter takes a filter kind, a value and a label; the category is given in its source
    // language and the count line shows its translation.
    QMetaObject::invokeMethod(page, "setFilter", Q_ARG(QVariant, QStringLiteral("category")),
                              Q_ARG(QVariant, QStringLiteral("图片")), Q_ARG(QVariant, QStringLiteral("图片")));
    ASSERT_TRUE(harness->waitForFrame());
    // The count line is label, separator and the number of matching files: two of the three are
    // pictures.
    EXPECT_EQ(text("resultCountLine"), i18n->text(QStringLiteral("图片")) + QStringLiteral("  ·  2") + i18n->text(QStringLiteral(" 个文件")));
    // Guards the check above: if the translation equalled the source, that check would pass
    // without proving anything was translated.
    EXPECT_NE(i18n->text(QStringLiteral("图片")), QStringLiteral("图片"));
    QMetaObject::invokeMethod(page, "setFilter", Q_ARG(QVariant, QStringLiteral("path")),
                              Q_ARG(QVariant, QStringLiteral("<b>DCIM</b>")), Q_ARG(QVariant, QStringLiteral("<b>DCIM</b>")));
    ASSERT_TRUE(harness->waitForFrame());
    // The path filter shows the folder text as given, markup included, and counts all three files.
    EXPECT_TRUE(text("resultCountLine").startsWith(QStringLiteral("<b>DCIM</b>  ·  3")));
    EXPECT_EQ(item("resultCountLine")->property("textFormat").toInt(), 0); // Text.PlainText
}

// ----------------------------------------------------------- preview pane

TEST_F(PreviewViewsTest, PicturesZoomCentreAndPage)
{
    // The names only label files 0 to 3; each preview below passes its own bytes and extension,
    // which is why pages.png is answered with a PDF.
    scanned(named({"wide.png", "frames.tiff", "pages.png", "oriented.jpg"}));
    open(1300, 800);
    QQuickItem* pane = largePane();
    preview(0, mediaFile("media/picture.png"), QStringLiteral("png"));
    QQuickItem* viewport = item("previewImageViewport", pane);
    ASSERT_TRUE(viewport->isVisible());
    // Status 1 is Image.Ready; sizes only mean something once the picture has loaded.
    ASSERT_TRUE(waitUntil([&] { return item("previewImage", pane)->property("status").toInt() == 1; }));
    EXPECT_TRUE(item("previewZoomRow", pane)->isVisible());
    EXPECT_EQ(text("previewZoomText", pane), QStringLiteral("100%"));
    // At 1 the picture fits the viewport.
    QQuickItem* image = item("previewImage", pane);
    // Fitting keeps the aspect ratio: one side meets the viewport within a pixel and neither side
    // exceeds it.
    EXPECT_TRUE(qAbs(image->width() - viewport->width()) < 1 || qAbs(image->height() - viewport->height()) < 1);
    EXPECT_LE(image->width(), viewport->width() + 1);
    EXPECT_LE(image->height(), viewport->height() + 1);
    shot(QStringLiteral("preview-pane-image"));

    QStringList steps;
    // Each step adds 25%, so 100 + 12 × 25 reaches 400% on the twelfth click and the thirteenth
    // stays at that ceiling.
    for (int i = 0; i < 13; ++i) {
        click(item("previewZoomInButton", pane));
        steps << text("previewZoomText", pane);
    }
    EXPECT_EQ(steps.first(), QStringLiteral("125%"));
    EXPECT_EQ(steps.at(11), QStringLiteral("400%"));
    EXPECT_EQ(steps.last(), QStringLiteral("400%"));
    ASSERT_TRUE(harness->waitForFrame());
    // Every step shows the middle of the picture.
    const auto centred = [&] {
        return qAbs(viewport->property("contentX").toReal()
                    - (viewport->property("contentWidth").toReal() - viewport->width()) / 2) < 1
               && qAbs(viewport->property("contentY").toReal()
                       - (viewport->property("contentHeight").toReal() - viewport->height()) / 2) < 1;
    };
    EXPECT_TRUE(centred());
    // Scrolling away from the middle first shows that Fit re-centres rather than only resetting
    // the zoom.
    viewport->setProperty("contentX", 0);
    click(item("previewFitButton", pane));
    EXPECT_EQ(text("previewZoomText", pane), QStringLiteral("100%"));
    EXPECT_TRUE(centred());
    // Thirteen steps out from 100% stay at 100%, so zooming out never goes below the fitted size.
    for (int i = 0; i < 13; ++i)
        click(item("previewZoomOutButton", pane));
    EXPECT_EQ(text("previewZoomText", pane), QStringLiteral("100%"));

    // A new picture starts at 100%.
    click(item("previewZoomInButton", pane));
    // One step above 100% before the next preview, so a reset by the new file is visible.
    EXPECT_EQ(text("previewZoomText", pane), QStringLiteral("125%"));
    preview(3, mediaFile("media/oriented.jpg"), QStringLiteral("jpg"));
    // zoom 1.0 is the pane's 100%; a single JPEG shows no page row.
    EXPECT_EQ(pane->property("zoom").toReal(), 1.0);
    EXPECT_FALSE(item("previewPageRow", pane)->isVisible());

    // Pages of a TIFF and of a PDF.
    for (const auto& [id, file, extension] : {std::tuple{1, "media/frames.tiff", "tiff"},
                                              std::tuple{2, "media/pages.pdf", "pdf"}}) {
        SCOPED_TRACE(file);
        preview(id, mediaFile(QString::fromLatin1(file)), QString::fromLatin1(extension));
        // Both fixtures have three pages, and navigation behaves the same for a TIFF's frames and
        // a PDF's pages.
        ASSERT_EQ(session()->pageCount(), 3);
        QQuickItem* previous = item("previewPreviousPage", pane);
        QQuickItem* next = item("previewNextPage", pane);
        EXPECT_TRUE(item("previewPageRow", pane)->isVisible());
        EXPECT_EQ(text("previewPageText", pane), QStringLiteral("1 / 3"));
        EXPECT_FALSE(previous->isEnabled());
        EXPECT_TRUE(next->isEnabled());
        click(next);
        // While the next page decodes both buttons are off; this is only checked if decoding has
        // not already finished when the click returns.
        if (session()->busy()) {
            EXPECT_FALSE(previous->isEnabled());
            EXPECT_FALSE(next->isEnabled());
        }
        ASSERT_TRUE(waitUntil([&] { return !session()->busy(); }));
        click(next);
        ASSERT_TRUE(waitUntil([&] { return !session()->busy(); }));
        ASSERT_TRUE(harness->waitForFrame());
        // After two Next clicks the last page disables Next and enables Previous.
        EXPECT_EQ(text("previewPageText", pane), QStringLiteral("3 / 3"));
        EXPECT_TRUE(previous->isEnabled());
        EXPECT_FALSE(next->isEnabled());
        ASSERT_TRUE(waitUntil([&] { return item("previewImage", pane)->property("status").toInt() == 1; }));
        shot(QStringLiteral("preview-pane-page-") + QString::fromLatin1(extension));
    }
}

TEST_F(PreviewViewsTest, TextEncodingsOfficeAndMarkup)
{
    // A local server on a free port: any markup the previews render as HTML would fetch the image
    // from it and leave a connection pending.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const QString remote = QStringLiteral("<img src=\"http://127.0.0.1:%1/x.png\">").arg(listener.serverPort());
    // The fourth name carries an img tag pointing at the server, to show that a file name is not
    // rendered as markup either.
    scanned(named({"gb.jpg", "sjis.jpg", "text.jpg", remote + ".jpg", "dump.jpg"}));
    open(1300, 800);
    QQuickItem* pane = largePane();
    QQuickItem* box = item("previewTextEncoding", pane);
    QQuickItem* document = item("previewDocumentText", pane);

    // Each row pairs a fixture with the encoding to pick and the text it must decode to.
    const struct {
        int id;
        const char* file;
        const char* encoding;
        const char* utf8;
    } texts[] = {
        {0, "media/gb18030.txt", "GB18030", "简体中文的预览文本：数据恢复工具。\n第二行。\n"},
        {1, "media/shift-jis.txt", "Shift_JIS", "シフトJISのテキストです。日本語の文章。\n二行目。\n"},
    };
    for (const auto& row : texts) {
        SCOPED_TRACE(row.file);
        preview(row.id, mediaFile(QString::fromLatin1(row.file)), QStringLiteral("txt"));
        ASSERT_EQ(session()->kind(), QStringLiteral("text"));
        EXPECT_TRUE(item("previewEncodingRow", pane)->isVisible());
        // The box lists 14 entries with automatic detection first, so box entry n + 1 is session
        // encoding n.
        EXPECT_EQ(box->property("count").toInt(), 14);
        QString first;
        QMetaObject::invokeMethod(box, "textAt", Q_RETURN_ARG(QString, first), Q_ARG(int, 0));
        EXPECT_EQ(first, QStringLiteral("自动识别"));
        // Decoded text is shown as plain text, so tags in a text file stay literal.
        EXPECT_EQ(document->property("textFormat").toInt(), 0); // PlainText
        // The user picks the encoding: the file is decoded again with it.
        const int entry = session()->textEncodings().indexOf(QString::fromLatin1(row.encoding)) + 1;
        // indexOf gives −1 for a missing encoding, which becomes 0 here and fails this check.
        ASSERT_GT(entry, 0);
        // Invoking the box's activated signal stands in for the user's choice; the session then
        // decodes the same bytes again with that encoding.
        QMetaObject::invokeMethod(box, "activated", Q_ARG(int, entry));
        ASSERT_TRUE(waitUntil([&] { return !session()->busy(); }));
        EXPECT_EQ(session()->textEncoding(), QString::fromLatin1(row.encoding));
        EXPECT_EQ(session()->text(), QString::fromUtf8(row.utf8));
        EXPECT_EQ(box->property("currentIndex").toInt(), entry);
        ASSERT_TRUE(harness->waitForFrame());
        EXPECT_EQ(document->property("text").toString(), QString::fromUtf8(row.utf8));
        shot(QStringLiteral("preview-pane-text-") + QString::fromLatin1(row.encoding));
        // Entry 0 returns to automatic detection so the next row starts from the same state.
        QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 0));
        ASSERT_TRUE(waitUntil([&] { return !session()->busy(); }));
        EXPECT_EQ(box->property("currentIndex").toInt(), 0);
    }

    preview(2, mediaFile("office/text.docx"), QStringLiteral("docx"));
    ASSERT_EQ(session()->kind(), QStringLiteral("office"));
    // Office documents are shown as rich text and offer no encoding choice.
    EXPECT_EQ(document->property("textFormat").toInt(), 1); // RichText
    EXPECT_FALSE(item("previewEncodingRow", pane)->isVisible());
    shot(QStringLiteral("preview-pane-office"));

    // Markup in the document's text stays text, and nothing is fetched.
    const std::string escaped = QStringLiteral("&lt;img src=&quot;http://127.0.0.1:%1/x.png&quot;&gt;")
                                    .arg(listener.serverPort()).toStdString();
    // The text is escaped once for XML, so the document holds the literal characters of an img
    // tag, not an element.
    preview(3, docxWith(escaped), QStringLiteral("docx"));
    ASSERT_EQ(session()->kind(), QStringLiteral("office"));
    QString plain;
    // getText returns the visible characters of the rich text; finding the whole tag there shows
    // it was kept as text.
    QMetaObject::invokeMethod(document, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0),
                              Q_ARG(int, document->property("length").toInt()));
    EXPECT_TRUE(plain.contains(QStringLiteral("<img src=\"http://127.0.0.1:%1/x.png\">").arg(listener.serverPort())));
    // The file name with markup is shown literally too.
    EXPECT_EQ(text("previewFileName"), remote + QStringLiteral(".jpg"));

    // Length 14 is 2 control bytes, 11 for "<b>bold</b>" and 1 high byte; the dump stays plain
    // text, so the tag is not rendered bold.
    preview(4, QByteArray("\x01\x02<b>bold</b>\xff", 14), QStringLiteral("bin"));
    EXPECT_EQ(document->property("textFormat").toInt(), 0);
    shot(QStringLiteral("preview-pane-binary"));
    // Gives a fetch up to 300 ms to arrive; the wait's result is not checked, since timing out is
    // the passing case.
    waitUntil([&] { return listener.hasPendingConnections(); }, 300);
    EXPECT_FALSE(listener.hasPendingConnections());
    // Destroys the harness while the listener still exists, before the test's locals go away.
    harness.reset();
}

TEST_F(PreviewViewsTest, CopyGoesThroughTheControllerAndCutChangesNothing)
{
    scanned(named({"note.jpg"}));
    open(1300, 800);
    QQuickItem* pane = largePane();
    // Plain bytes with the txt extension give a text preview in the large pane.
    preview(0, QByteArray("Hello preview text"), QStringLiteral("txt"));
    QQuickItem* document = item("previewDocumentText", pane);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known clipboard value shows whether the cut below changes it.
    clipboard->setText(QStringLiteral("before"));

    // The text needs active focus for the shortcuts to reach it; 0 to 5 selects "Hello".
    QMetaObject::invokeMethod(document, "forceActiveFocus");
    QMetaObject::invokeMethod(document, "select", Q_ARG(int, 0), Q_ARG(int, 5));
    // Cut does nothing on the preview: neither the clipboard nor the text changes.
    QTest::keyClick(harness->window(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
    EXPECT_EQ(document->property("text").toString(), QStringLiteral("Hello preview text"));
    QTest::keyClick(harness->window(), Qt::Key_C, Qt::ControlModifier);
    // Copy puts exactly the selection on the clipboard.
    EXPECT_EQ(clipboard->text(), QStringLiteral("Hello"));

    // The context menu: copy, then select all.
    QMetaObject::invokeMethod(document, "select", Q_ARG(int, 6), Q_ARG(int, 13));
    // Characters 6 to 13 are "preview"; a right-click at 30% of the width opens the text's context
    // menu.
    click(document, Qt::RightButton, 0.3);
    // The menu is a child object of the text item, while its actions are looked up from the
    // window's content.
    auto* menu = document->findChild<QObject*>(QStringLiteral("previewTextMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    QQuickItem* copy = item("previewCopyAction");
    EXPECT_TRUE(copy->isEnabled());
    click(copy);
    EXPECT_EQ(clipboard->text(), QStringLiteral("preview"));
    // The menu closes after an action; waiting for that makes the next right-click open it afresh.
    ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    click(document, Qt::RightButton, 0.3);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    click(item("previewSelectAllAction"));
    EXPECT_EQ(document->property("selectedText").toString(), QStringLiteral("Hello preview text"));

    // With nothing selected the entry is off.
    QMetaObject::invokeMethod(document, "deselect");
    // The select-all click closed the menu; waiting for that first makes the next right-click open
    // a new one.
    ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    click(document, Qt::RightButton, 0.3);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_FALSE(item("previewCopyAction")->isEnabled());
    // Escape closes the menu so it is not left open at teardown.
    QTest::keyClick(harness->window(), Qt::Key_Escape);
}

TEST_F(PreviewViewsTest, CompactPaneAndQuickColumn)
{
    // The name is long enough to need more than the two lines the column's name label allows.
    const QString longName = QStringLiteral("a-very-long-file-name-that-cannot-fit-on-two-lines-of-the-quick-column-"
                                            "because-it-goes-on-and-on-and-on-without-end-really.mp3");
    scanned(named({"<b>song</b>.mp3", longName, "note.jpg"}));
    // 1049 is one pixel below the wide threshold, where the quick column is hidden; at 1050 the
    // page is wide and shows the 220-px column.
    open(1049, 800, 0);
    EXPECT_FALSE(page->property("wide").toBool());
    EXPECT_FALSE(item("quickPreviewColumn")->isVisible());
    page->setWidth(1050);
    harness->window()->resize(1050, 800);
    ASSERT_TRUE(harness->waitForFrame());
    ASSERT_TRUE(page->property("wide").toBool());
    QQuickItem* column = item("quickPreviewColumn");
    EXPECT_TRUE(column->isVisible());
    EXPECT_EQ(column->width(), 220);

    // Idle.
    EXPECT_EQ(text("quickPreviewTitle"), QStringLiteral("快速预览"));
    EXPECT_EQ(text("previewStatusMessage", compactPane()), QStringLiteral("选择文件以预览"));
    EXPECT_EQ(text("quickPreviewName"), QStringLiteral("尚未选择文件"));
    EXPECT_EQ(text("quickPreviewPath"), QStringLiteral("点击文件查看详细信息"));
    EXPECT_EQ(text("quickPreviewSize"), QStringLiteral("大小       —"));
    EXPECT_EQ(text("quickPreviewType"), QStringLiteral("类型       —"));
    EXPECT_EQ(text("quickPreviewModified"), QStringLiteral("修改时间   未知"));
    EXPECT_EQ(text("quickPreviewIntegrity"), QStringLiteral("恢复完整性   待验证"));
    EXPECT_FALSE(item("quickPreviewMessage")->isVisible());
    // In view mode 0 the compact pane, not the large one, is the active preview.
    EXPECT_TRUE(compactPane()->property("active").toBool());

    // Audio in the compact pane: only the transport, smaller.
    preview(0, mediaFile("media/tone.mp3"), QStringLiteral("mp3"));
    QQuickItem* pane = compactPane();
    EXPECT_EQ(session()->kind(), QStringLiteral("audio"));
    EXPECT_EQ(text("quickPreviewName"), QStringLiteral("<b>song</b>.mp3"));
    EXPECT_EQ(text("quickPreviewType"), QStringLiteral("类型       MP3"));
    EXPECT_TRUE(item("previewTransportRow", pane)->isVisible());
    // The compact pane shows the transport row but not the volume row, with a 64-px picture and a
    // 48-px play button.
    EXPECT_FALSE(item("previewVolumeRow", pane)->isVisible());
    EXPECT_EQ(item("previewAudioPicture", pane)->width(), 64);
    EXPECT_EQ(item("previewPlayButton", pane)->width(), 48);
    // time takes milliseconds and writes minutes:seconds with no hours: 3 723 000 ms is 3723 s,
    // that is 62 min 3 s; 65 000 ms is 1:05.
    EXPECT_EQ(call(pane, "time", 3723000).toString(), QStringLiteral("62:03"));
    EXPECT_EQ(call(pane, "time", 65000).toString(), QStringLiteral("1:05"));
    EXPECT_EQ(call(pane, "time", 0).toString(), QStringLiteral("0:00"));
    shot(QStringLiteral("quick-column-audio"));

    preview(2, QByteArray("plain words"), QStringLiteral("txt"));
    // Compact text previews have no encoding row, no mouse selection and a status message of at
    // most four lines.
    EXPECT_FALSE(item("previewEncodingRow", pane)->isVisible());
    EXPECT_FALSE(item("previewDocumentText", pane)->property("selectByMouse").toBool());
    EXPECT_EQ(item("previewStatusMessage", pane)->property("maximumLineCount").toInt(), 4);

    // A long name ends in an ellipsis on its second line; resting on it
    // shows the whole name.
    preview(1, QByteArray(), QStringLiteral("mp3"), QStringLiteral("预览失败：测试"));
    // Empty bytes with a message make a failed preview of file 1, whose long name the column now
    // shows.
    QQuickItem* name = item("quickPreviewName");
    EXPECT_TRUE(name->property("truncated").toBool());
    EXPECT_EQ(name->property("lineCount").toInt(), 2);
    QObject* tip = name->findChild<QObject*>(QStringLiteral("quickPreviewNameTip"));
    ASSERT_NE(tip, nullptr);
    QTest::mouseMove(harness->window(), name->mapToScene(QPointF(20, 8)).toPoint());
    // The tip is not open after 300 ms of resting but opens within two seconds, so it waits out a
    // hover delay.
    QTest::qWait(300);
    EXPECT_FALSE(tip->property("visible").toBool() && tip->property("opened").toBool());
    ASSERT_TRUE(waitUntil([&] { return tip->property("opened").toBool(); }, 2000));
    EXPECT_EQ(tip->property("text").toString(), longName);

    // A failed preview: its message in the pane and in the column.
    const QString failure = i18n->savedText(session()->message());
    ASSERT_FALSE(failure.isEmpty());
    EXPECT_EQ(text("previewStatusMessage", pane), failure);
    EXPECT_EQ(text("quickPreviewMessage"), failure);
    EXPECT_TRUE(item("quickPreviewMessage")->isVisible());
    shot(QStringLiteral("quick-column-failure"));

    // The preview view hides only the column's pane.
    page->setProperty("viewMode", 2);
    ASSERT_TRUE(harness->waitForFrame());
    // viewMode 2 hides and deactivates the compact pane while the large pane becomes active; the
    // column's name and message stay visible.
    EXPECT_FALSE(pane->isVisible());
    EXPECT_FALSE(pane->property("active").toBool());
    EXPECT_TRUE(largePane()->property("active").toBool());
    EXPECT_TRUE(item("quickPreviewName")->isVisible());
    EXPECT_TRUE(item("quickPreviewMessage")->isVisible());
}

// Plays through a sound server: a private null sink where the machine has
// no output.
TEST_F(PreviewViewsTest, MediaTransportAndSwitchingPanes)
{
    // Without a sound output the test runs itself again inside a private null sink and passes on
    // that run's result; insideNullSinkRun keeps the inner run from starting another.
    if (!hasSoundOutput() && !insideNullSinkRun()) {
        if (!canStartNullSink())
            GTEST_SKIP() << "no sound output and no pulseaudio for a private null sink";
        EXPECT_TRUE(passesWithNullSink(QStringLiteral("PreviewViewsTest.MediaTransportAndSwitchingPanes")));
        return;
    }
    scanned(named({"clip.mp4", "tone.mp3"}));
    open(1300, 800, 2);
    QQuickItem* pane = largePane();
    preview(0, mediaFile("media/clip.mp4"), QStringLiteral("mp4"));
    ASSERT_EQ(session()->kind(), QStringLiteral("video"));
    QMediaPlayer* player = session()->player();
    QQuickItem* play = item("previewPlayButton", pane);
    // Play is enabled only once the media is ready to play.
    ASSERT_TRUE(waitUntil([&] { return play->isEnabled(); }));
    EXPECT_EQ(text(play), QStringLiteral("播放"));
    click(play);
    ASSERT_TRUE(waitUntil([&] { return player->playbackState() == QMediaPlayer::PlayingState; }));
    EXPECT_EQ(text(play), QStringLiteral("暂停"));
    shot(QStringLiteral("preview-pane-video"));
    click(play);
    ASSERT_TRUE(waitUntil([&] { return player->playbackState() != QMediaPlayer::PlayingState; }));
    EXPECT_EQ(text(play), QStringLiteral("播放"));

    // The slider seeks where it is clicked.
    QQuickItem* slider = item("previewPositionSlider", pane);
    ASSERT_TRUE(waitUntil([&] { return slider->isEnabled(); }));
    click(slider, Qt::LeftButton, 0.5);
    // A click at the slider's middle seeks to between 250 and 750 ms, so the position label still
    // reads 0:00.
    ASSERT_TRUE(waitUntil([&] { return player->position() > 250 && player->position() < 750; }));
    EXPECT_EQ(text("previewPositionText", pane), QStringLiteral("0:00"));

    // Mute and volume reach the session's audio output.
    click(item("previewMuteButton", pane));
    EXPECT_TRUE(session()->audio()->isMuted());
    EXPECT_EQ(text("previewMuteButton", pane), QStringLiteral("取消静音"));
    click(item("previewMuteButton", pane));
    EXPECT_FALSE(session()->audio()->isMuted());
    // A click at a quarter of the slider sets the volume below half.
    click(item("previewVolumeSlider", pane), Qt::LeftButton, 0.25);
    EXPECT_LT(session()->audio()->volume(), 0.5);

    // Switching views while the video plays pauses it; the other pane shows
    // the frames once Play is pressed there.
    click(play);
    ASSERT_TRUE(waitUntil([&] { return player->playbackState() == QMediaPlayer::PlayingState; }));
    // Leaving the preview view pauses playback at once: the check runs without waiting.
    page->setProperty("viewMode", 0);
    EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);
    QQuickItem* compact = compactPane();
    ASSERT_TRUE(compact->property("active").toBool());
    ASSERT_TRUE(harness->waitForFrame());
    EXPECT_EQ(text("previewPlayButton", compact), QStringLiteral("播放"));
    click(item("previewPlayButton", compact));
    QQuickItem* video = item("previewVideoOutput", compact);
    // A non-empty source rect shows the compact pane's video output is receiving frames; up to
    // eight seconds are allowed.
    ASSERT_TRUE(waitUntil([&] { return video->property("sourceRect").toRectF().width() > 0; }, 8000));
    shot(QStringLiteral("quick-column-video"));

    // Audio: the picture, the label following the player.
    preview(1, mediaFile("media/tone.mp3"), QStringLiteral("mp3"));
    // Back in the preview view the large pane plays the audio with its picture; switching to mode
    // 1 afterwards pauses it too.
    page->setProperty("viewMode", 2);
    ASSERT_TRUE(harness->waitForFrame());
    EXPECT_TRUE(item("previewAudioPicture", pane)->isVisible());
    ASSERT_TRUE(waitUntil([&] { return play->isEnabled(); }));
    click(play);
    ASSERT_TRUE(waitUntil([&] { return player->playbackState() == QMediaPlayer::PlayingState; }));
    EXPECT_EQ(text(play), QStringLiteral("暂停"));
    shot(QStringLiteral("preview-pane-audio"));
    page->setProperty("viewMode", 1);
    EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);
}

// The tests that keep screenshots, drawn again by a real X server (Xvfb) in
// a child process.
TEST(PreviewViewsUnderX, EveryKindIsDrawn)
{
    // Only an offscreen run starts an X server; a run already under a window system draws its
    // screenshots itself.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        GTEST_SKIP() << "already under a window system";
    // A 1600 × 1000 virtual screen, larger than any page size the tests open.
    XServer x(1600, 1000);
    if (!x.running())
        GTEST_SKIP() << "Xvfb is not installed";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child is this same test binary, switched to the xcb platform on the new display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), x.display());
    QProcess child;
    child.setProcessEnvironment(environment);
    // The filter runs the four screenshot-taking tests whose files the list below checks.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PreviewViewsTest.NothingFocusedThenATapOnACard:"
                                "PreviewViewsTest.PicturesZoomCentreAndPage:PreviewViewsTest.TextEncodingsOfficeAndMarkup:"
                                "PreviewViewsTest.CompactPaneAndQuickColumn")});
    // Up to 100 s for the child; its output is printed with any failure.
    ASSERT_TRUE(child.waitForFinished(100000));
    const QByteArray output = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << output.constData() << child.readAllStandardError().constData();
    // The summary line also catches a filter that matched fewer than four tests yet still exited
    // with 0.
    EXPECT_TRUE(output.contains("[  PASSED  ] 4 tests")) << output.constData();
    // Each name gets the -xcb suffix that shot adds under xcb, in the harness's artifact folder.
    for (const char* name : {"preview-pane-image", "preview-pane-page-tiff", "preview-pane-page-pdf", "preview-pane-text-GB18030",
                             "preview-pane-office", "preview-pane-binary", "quick-column-audio", "quick-column-failure",
                             "preview-view-nothing-focused-900"})
        EXPECT_TRUE(QFile::exists(QmlHarness::artifactFolder() + QLatin1Char('/') + QLatin1String(name) + "-xcb.png"))
            << name;
}

} // namespace
