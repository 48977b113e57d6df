// The results page frame: header, view state, navigation column and the
// selection boxes, over the real controller (see the fixture).

#include "tests/ui/ResultsPageFixture.h"

namespace {

using namespace resultspage;
using namespace testsupport;
using recovery::FileBatch;

// The header through a whole scan, driven by its own buttons.
TEST_F(ResultsPageTest, HeaderFollowsTheScanThroughItsButtons)
{
    // The scan runs before the page opens, so the header starts in the scanning state.
    startScan();
    open();
    auto* pause = named("pauseScanButton");
    auto* stop = named("stopScanButton");
    auto* save = named("saveScanStateButton");
    auto* resume = named("resumeSavedScanButton");
    auto* again = named("chooseAgainButton");
    auto* ring = named("statusRingArc");
    auto* turn = named<QObject>("statusRingTurn");
    auto* glyph = named("statusGlyph");

    // One expected header state: the controller state, glyph name and title, whether the ring
    // shows and turns, and which buttons are visible.
    struct Row {
        QString state, glyph, title;
        bool ring, turning;
        QStringList buttons; // shown, "text:enabled"
    };
    // Buttons are read in a fixed order (pause, stop, save, resume, again), and only if visible,
    // each as its text plus :on or :off for enabled. The expected list therefore also pins which
    // buttons are hidden.
    const auto check = [&](const Row& row) {
        SCOPED_TRACE(row.state.toStdString());
        EXPECT_EQ(controller->state(), row.state);
        EXPECT_EQ(glyph->property("name").toString(), row.glyph);
        EXPECT_EQ(text("scanTitle"), row.title);
        EXPECT_EQ(ring->isVisible(), row.ring);
        EXPECT_EQ(turn->property("running").toBool(), row.turning);
        QStringList buttons;
        for (QQuickItem* button : {pause, stop, save, resume, again}) {
            if (button->isVisible())
                buttons << button->property("text").toString() + (button->isEnabled() ? ":on" : ":off");
        }
        EXPECT_EQ(buttons, row.buttons);
    };

    // The phase text sent with the progress becomes the title while scanning.
    progress(0.456, QStringLiteral("正在扫描"));
    check({"scanning", "scan", Q("正在扫描"), true, true, {Q("暂停:on"), Q("停止扫描:on")}});
    EXPECT_EQ(named("scanPauseResumeIcon")->property("name").toString(), "scan-pause");
    // Turning: two frames draw the ring at different angles.
    const QRectF box = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
    ASSERT_TRUE(harness->waitForFrame());
    const QImage first = harness->window()->grabWindow().copy(box.toRect());
    QTest::qWait(200);
    const QImage second = harness->window()->grabWindow().copy(box.toRect());
    EXPECT_NE(first, second);

    // The pause button toggles: one click pauses and switches to the resume text and scan-resume
    // icon, a second click resumes.
    click(pause);
    check({"paused", "scan", Q("扫描已暂停"), true, false, {Q("继续:on"), Q("停止扫描:on")}});
    EXPECT_EQ(named("scanPauseResumeIcon")->property("name").toString(), "scan-resume");
    click(pause);
    EXPECT_EQ(controller->state(), QStringLiteral("scanning"));
    // While stopping, both buttons stay shown but disabled until the backend reports the end.
    click(stop);
    check({"stopping", "scan", Q("正在停止…"), true, false, {Q("暂停:off"), Q("停止扫描:off")}});
    // The resume point's description contains markup; the tip must keep it as the very same text.
    fromWorker([](BackendDouble* b) { emit b->resumeStateChanged(true, QStringLiteral("<b>point</b>")); });
    // A cancelled finish leads to stopped, with the message shown as the title and the save,
    // resume and choose-again buttons offered.
    finish(true, true, QStringLiteral("stopped"));
    check({"stopped", "check", Q("stopped"), false, false,
           {Q("保存扫描状态:on"), Q("继续扫描:on"), Q("重新选择:on")}});
    EXPECT_EQ(named<QObject>("resumeScanTip")->property("text").toString(), "<b>point</b>");
    EXPECT_EQ(named<QObject>("saveScanStateTip")->property("text").toString(),
              Q("保存扫描源、扫描结果及浏览筛选；打开状态文件后自动识别原扫描源并回到结果页。建议保存到其他物理磁盘；"
                "同盘保存需要确认风险。"));
    click(resume);
    EXPECT_EQ(controller->state(), QStringLiteral("scanning"));
    // Resume starts scanning again. A normal finish with an empty message then gives the complete
    // state, without the resume button.
    found(filesIn({"DCIM"}, 3));
    finish(true, false, QString());
    check({"complete", "check", Q("扫描结果"), false, false, {Q("保存扫描状态:on"), Q("重新选择:on")}});
    click(again);
    // Choosing again takes the controller back to page 1.
    EXPECT_EQ(controller->page(), 1);
}

// Four files are found, then a path filter narrows the list to two. The count line still says 4
// and rounds the 0.456 progress to 46%, while the bar fill is 45.6% of the bar's width to within
// half a pixel.
TEST_F(ResultsPageTest, CountLineCountsAllFilesAndRoundsTheProgress)
{
    startScan();
    open();
    found(filesIn({"a", "b"}, 2));
    progress(0.456);
    controller->results()->filter(QStringLiteral("path"), QStringLiteral("a"));
    EXPECT_EQ(controller->results()->count(), 2);
    EXPECT_EQ(text("scanCount"), Q("已发现 4 个文件  ·  46%"));
    auto* fill = named("scanProgressFill");
    EXPECT_NEAR(fill->width(), named("scanProgress")->width() * 0.456, 0.5);
}

// Stored records restore as far as they make sense.
TEST_F(ResultsPageTest, RestoresStoredViewRecords)
{
    scanned(filesIn({"a"}, 2));
    // The live extension filter decides the selected node, so every case expects JPG whatever the
    // record holds, a stale selectedNode included.
    controller->results()->filter(QStringLiteral("extension"), QStringLiteral("jpg"));
    const struct {
        QVariantMap record;
        int viewMode, treeMode;
        double zoom;
    } cases[] = {
        {{}, 0, 0, 1},
        {{{"viewMode", 7}, {"treeMode", 2}, {"zoom", 0}}, 2, 0, 1},
        {{{"viewMode", -3}, {"treeMode", "1"}, {"zoom", 0.01}}, 0, 1, 0.1},
        {{{"viewMode", "abc"}, {"treeMode", 1}, {"zoom", 20}}, 0, 1, 8},
        {{{"viewMode", 1}, {"treeMode", "x"}, {"zoom", -1}}, 1, 0, 0.1},
        {{{"viewMode", 2}, {"zoom", "abc"}, {"selectedNode", "stale"}}, 2, 0, 1},
    };
    // The cases are clamps and fallbacks. viewMode 7 becomes 2 and -3 becomes 0. treeMode 2 and
    // "x" fall back to 0, while the string "1" reads as 1. zoom 20 is held to 8, and 0.01 and -1
    // to 0.1, while zoom 0 or a non-number falls back to 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(QVariant(c.record).toString().toStdString());
        // The record is stored before each open(), so every newly loaded page reads it at
        // creation.
        controller->setResultsViewState(c.record);
        open();
        EXPECT_EQ(pageProp("viewMode").toInt(), c.viewMode);
        EXPECT_EQ(pageProp("treeMode").toInt(), c.treeMode);
        EXPECT_DOUBLE_EQ(pageProp("zoom").toDouble(), c.zoom);
        EXPECT_EQ(pageProp("selectedNode").toString(), "JPG");
        // None of the records carries collapsed folders or expanded types, so both maps start
        // empty.
        EXPECT_TRUE(pageProp("collapsedPaths").toMap().isEmpty());
        EXPECT_TRUE(pageProp("expandedTypes").toMap().isEmpty());
    }
}

// Leaving just after typing applies the text once; leaving later sends
// nothing; a reset clears only the search and the collapsed folders; the
// next visit restores what the last one left.
TEST_F(ResultsPageTest, CapturesResetsAndComesBack)
{
    scanned(filesIn({"a", "a/b", "c"}, 1));
    open();
    // The view state is set directly on the page; leaving must capture it.
    page->setProperty("viewMode", 1);
    page->setProperty("treeMode", 1);
    page->setProperty("zoom", 2.5);
    page->setProperty("collapsedPaths", QVariantMap{{"a", true}});
    page->setProperty("expandedTypes", QVariantMap{{Q("图片"), true}});
    auto* field = named("fileSearch");
    // Typing f1 starts the delay timer, and the filter's query stays empty until the timer fires.
    field->forceActiveFocus();
    QTest::keyClick(harness->window(), Qt::Key_F);
    QTest::keyClick(harness->window(), Qt::Key_1);
    auto* delay = named<QObject>("searchDelay");
    EXPECT_TRUE(delay->property("running").toBool());
    EXPECT_EQ(controller->results()->property("query").toString(), QString());
    int searches = 0;
    // Connected only now, so the counter sees just the filter changes made from here on.
    QObject::connect(controller->results(), &recovery::FileFilter::filterChanged, [&] { ++searches; });
    // Leaving the results page applies the pending text at once: the query becomes f1 with one
    // filter change, and the timer stops.
    controller->setPage(6);
    EXPECT_EQ(controller->results()->property("query").toString(), "f1");
    EXPECT_EQ(searches, 1);
    EXPECT_FALSE(delay->property("running").toBool());
    // Waiting 250 ms more must not bring a second change.
    QTest::qWait(250);
    EXPECT_EQ(searches, 1);
    // What the controller stored on leaving: the view mode, the root node as the selection, and
    // the collapsed folders.
    const QVariantMap stored = controller->resultsViewState();
    EXPECT_EQ(stored.value("viewMode").toInt(), 1);
    EXPECT_EQ(stored.value("selectedNode").toString(), Q("全部文件"));
    EXPECT_EQ(stored.value("collapsedPaths").toMap(), (QVariantMap{{"a", true}}));

    // The page host destroys the page and makes a new one on the way back.
    page->deleteLater();
    // Runs the deferred delete before the page comes back.
    QCoreApplication::processEvents();
    // Back on page 3, the new page restores every captured field, the search text included.
    controller->setPage(3);
    open();
    EXPECT_EQ(pageProp("viewMode").toInt(), 1);
    EXPECT_EQ(pageProp("treeMode").toInt(), 1);
    EXPECT_DOUBLE_EQ(pageProp("zoom").toDouble(), 2.5);
    EXPECT_EQ(pageProp("collapsedPaths").toMap(), (QVariantMap{{"a", true}}));
    EXPECT_EQ(pageProp("expandedTypes").toMap(), (QVariantMap{{Q("图片"), true}}));
    EXPECT_EQ(named("fileSearch")->property("text").toString(), "f1");
    // Leaving later than the delay sends nothing again.
    controller->setPage(6);
    EXPECT_EQ(searches, 1);
    controller->setPage(3);

    // Clearing the files resets only the search, the collapsed folders and the selection; view
    // mode, tree mode, zoom and expanded types survive.
    controller->files()->clear();
    EXPECT_EQ(named("fileSearch")->property("text").toString(), QString());
    EXPECT_TRUE(pageProp("collapsedPaths").toMap().isEmpty());
    EXPECT_EQ(pageProp("selectedNode").toString(), Q("全部文件"));
    EXPECT_EQ(pageProp("viewMode").toInt(), 1);
    EXPECT_EQ(pageProp("treeMode").toInt(), 1);
    EXPECT_DOUBLE_EQ(pageProp("zoom").toDouble(), 2.5);
    EXPECT_EQ(pageProp("expandedTypes").toMap(), (QVariantMap{{Q("图片"), true}}));
}

// A filter node's label follows the language: the deleted filter reads in Chinese, then in English
// after the switch. A folder name comes from the disk, so under de_DE the path filter still reads
// a.
TEST_F(ResultsPageTest, LanguageSwitchRelabelsFiltersButNotFolders)
{
    scanned(filesIn({"a"}, 1));
    open();
    controller->results()->filter(QStringLiteral("deleted"), QStringLiteral("1"));
    // The filter is set from C++ here, so updateSelectedNode is called to make the page derive its
    // label from the new filter.
    call("updateSelectedNode");
    EXPECT_EQ(pageProp("selectedNode").toString(), Q("已删除文件"));
    i18n->setSelected(QStringLiteral("en_US"));
    EXPECT_EQ(pageProp("selectedNode").toString(), "Deleted files");
    controller->results()->filter(QStringLiteral("path"), QStringLiteral("a"));
    call("updateSelectedNode");
    i18n->setSelected(QStringLiteral("de_DE"));
    EXPECT_EQ(pageProp("selectedNode").toString(), "a");
}

// Every kind of row sets its filter, the label and the highlight; the tree
// switch clears the filter.
TEST_F(ResultsPageTest, NavigationRowsSetTheFilter)
{
    startScan();
    FileBatch batch = filesIn({"a", "a/b"}, 2);
    // One more file, in folder c; it is the single file the deleted filter finds below.
    batch.append(foundFile(10, "c", "v.mp4", 100, true));
    found(batch);
    finish();
    open();
    // Folder rows appear only after the folder model is flushed.
    flushFolders();
    auto* results = controller->results();
    // Reduces the filter snapshot to kind=value, so the root shows as = with both parts empty.
    const auto snapshot = [&] {
        const QVariantMap s = results->snapshot();
        return s.value("kind").toString() + "=" + s.value("value").toString();
    };
    const auto labelOf = [&](QQuickItem* row) { return named("navigationLabel", row); };

    // Clicking folder a filters by path and counts 4: a's own two files plus the two in a/b. The
    // row shows that count after its name.
    click(labelOf(folderRow("a")));
    EXPECT_EQ(snapshot(), "path=a");
    EXPECT_EQ(pageProp("selectedNode").toString(), "a");
    EXPECT_EQ(results->count(), 4); // a/b included
    EXPECT_EQ(named("navigationLabelText", folderRow("a"))->property("text").toString(), "a   4");
    // The highlight: the selected a and the unselected a/b have different label colours.
    EXPECT_EQ(named("navigationLabelText", folderRow("a"))->property("color").value<QColor>(), QColor("#27654c"));
    EXPECT_EQ(named("navigationLabelText", folderRow("a/b"))->property("color").value<QColor>(), QColor("#697789"));

    const QList<QQuickItem*> labels = shown("navigationLabel");
    // Root, existing, deleted, then the folders.
    ASSERT_GE(labels.size(), 3);
    // labels[2] is the deleted node, with 1 file; labels[1] is the existing node, giving
    // deleted=0; labels[0] is the root, which clears the filter and shows all 5 files.
    click(labels[2]);
    EXPECT_EQ(snapshot(), "deleted=1");
    EXPECT_EQ(pageProp("selectedNode").toString(), Q("已删除文件"));
    EXPECT_EQ(results->count(), 1);
    click(labels[1]);
    EXPECT_EQ(snapshot(), "deleted=0");
    click(labels[0]);
    EXPECT_EQ(snapshot(), "=");
    EXPECT_EQ(pageProp("selectedNode").toString(), Q("全部文件"));
    EXPECT_EQ(named("navigationLabelText", labels[0])->property("text").toString(), Q("扫描结果    5"));

    // Switching to the type tree sets treeMode to 1.
    click(named("typeTreeButton"));
    EXPECT_EQ(pageProp("treeMode").toInt(), 1);
    // Types of the scan only: the default scan looks for all three.
    QList<QQuickItem*> types = shown("typeNode");
    ASSERT_EQ(types.size(), 3);
    // types[1] is the second type; clicking its label filters by that category.
    click(labelOf(types[1]));
    EXPECT_EQ(snapshot(), Q("category=视频"));
    EXPECT_EQ(pageProp("selectedNode").toString(), Q("视频"));
    // The first type's arrow expands it, records it in expandedTypes and shows its 8 extensions in
    // the fixed order checked below.
    click(named("treeArrow", types[0]));
    EXPECT_EQ(pageProp("expandedTypes").toMap(), (QVariantMap{{Q("图片"), true}}));
    const QList<QQuickItem*> extensions = shown("extensionSelection");
    ASSERT_EQ(extensions.size(), 8);
    QStringList values;
    for (QQuickItem* box : extensions)
        values << box->property("value").toString();
    EXPECT_EQ(values, (QStringList{"jpg", "jpeg", "png", "heic", "raw", "bmp", "gif", "tiff"}));
    // The JPG row is found by its label text among all shown navigation labels.
    QQuickItem* jpgLabel = nullptr;
    for (QQuickItem* label : shown("navigationLabel")) {
        if (named("navigationLabelText", label)->property("text").toString() == "JPG")
            jpgLabel = label;
    }
    click(jpgLabel);
    EXPECT_EQ(snapshot(), "extension=jpg");
    EXPECT_EQ(pageProp("selectedNode").toString(), "JPG");
    // The switch clears the filter, also for the tree already shown.
    click(named("typeTreeButton"));
    EXPECT_EQ(snapshot(), "=");
    EXPECT_EQ(pageProp("selectedNode").toString(), Q("全部文件"));
    // A filter set from C++ is cleared as well when switching back to the folder tree.
    results->filter("deleted", "1");
    click(named("folderTreeButton"));
    EXPECT_EQ(snapshot(), "=");
    EXPECT_EQ(pageProp("treeMode").toInt(), 0);
}

// Only one category is chosen before the scan, so the type tree shows a single node; its key is
// the category name while its label text differs.
TEST_F(ResultsPageTest, TypeTreeFollowsTheCategoriesOfTheScan)
{
    controller->allCategories(false);
    controller->toggleCategory(Q("图片"));
    startScan();
    open();
    // Tree mode is set directly on the page, not through the button.
    page->setProperty("treeMode", 1);
    QStringList keys;
    for (QQuickItem* node : shown("typeNode"))
        keys << node->property("key").toString();
    EXPECT_EQ(keys, QStringList{Q("图片")});
    EXPECT_EQ(named("navigationLabelText", shown("typeNode")[0])->property("text").toString(), Q("照片"));
}

// Collapsing folders: what the list holds, with the order that keeps every
// folder's subfolders right under it.
TEST_F(ResultsPageTest, CollapsedFoldersLeaveTheList)
{
    startScan();
    open();
    found(filesIn({"a/b/c", "ab/c", "a-x", "a 2"}));
    flushFolders();
    // Subfolders stay right under their parent even where plain string order would differ: ' ' and
    // '-' sort before '/', so by characters a 2 and a-x would come before a/b.
    EXPECT_EQ(folderRows(), (QStringList{"a", "a/b", "a/b/c", "a 2", "a-x", "ab", "ab/c"}));
    const auto arrow = [&](const QString& path) { return named("treeArrow", folderRow(path)); };

    // Collapsing a hides a/b and a/b/c, and pathVisible reports the same. ab/c stays visible
    // because ab is not under a.
    click(arrow("a"));
    EXPECT_EQ(folderRows(), (QStringList{"a", "a 2", "a-x", "ab", "ab/c"}));
    EXPECT_FALSE(call("pathVisible", "a/b").toBool());
    EXPECT_FALSE(call("pathVisible", "a/b/c").toBool());
    EXPECT_TRUE(call("pathVisible", "a").toBool());
    EXPECT_TRUE(call("pathVisible", "ab/c").toBool());
    click(arrow("a"));
    EXPECT_EQ(folderRows(), (QStringList{"a", "a/b", "a/b/c", "a 2", "a-x", "ab", "ab/c"}));
    // Expanding stores a as false rather than removing the key.
    EXPECT_EQ(pageProp("collapsedPaths").toMap(), (QVariantMap{{"a", false}}));
    EXPECT_TRUE(call("pathVisible", "a/b").toBool());

    // a/b, then a, then a again: a/b comes back collapsed, a/b/c stays hidden.
    click(arrow("a/b"));
    // Collapsing a keeps a/b's own collapsed mark, so expanding a again shows a/b but not a/b/c.
    click(arrow("a"));
    EXPECT_EQ(folderRows(), (QStringList{"a", "a 2", "a-x", "ab", "ab/c"}));
    click(arrow("a"));
    EXPECT_EQ(folderRows(), (QStringList{"a", "a/b", "a 2", "a-x", "ab", "ab/c"}));
    // The arrow's first child holds the expanded state, which is false for a/b.
    EXPECT_FALSE(named("treeArrow", folderRow("a/b"))->findChild<QQuickItem*>()->property("expanded").toBool());

    // Rows arriving during the scan under a collapsed folder stay hidden.
    found(filesIn({"a/b/d", "a/b/c/e", "a/z", "a 3"}, 1, 100));
    flushFolders();
    // a/b/d and a/b/c/e land under the collapsed a/b and stay hidden, while a/z and a 3 take their
    // places.
    EXPECT_EQ(folderRows(), (QStringList{"a", "a/b", "a/z", "a 2", "a 3", "a-x", "ab", "ab/c"}));
    click(arrow("a/b"));
    EXPECT_EQ(folderRows(),
              (QStringList{"a", "a/b", "a/b/c", "a/b/c/e", "a/b/d", "a/z", "a 2", "a 3", "a-x", "ab", "ab/c"}));

    // A restored record hides its folders in a fresh page.
    page->setProperty("collapsedPaths", QVariantMap{{"a/b", true}, {"a", false}});
    EXPECT_EQ(folderRows(), (QStringList{"a", "a/b", "a/z", "a 2", "a 3", "a-x", "ab", "ab/c"}));
    // Clearing the files empties the folder list.
    controller->files()->clear();
    EXPECT_TRUE(folderRows().isEmpty());
}

// Folders arriving while the page is shown land at their place in the list.
TEST_F(ResultsPageTest, FoldersArrivingDuringTheScanTakeTheirPlace)
{
    startScan();
    open();
    found(filesIn({"a/b/c", "a 2", "ab"}));
    flushFolders();
    EXPECT_EQ(folderRows(), (QStringList{"a", "a/b", "a/b/c", "a 2", "ab"}));
    // Nothing is collapsed here. The second batch's folders slot into depth-first order: a/b/c/e
    // right after a/b/c, and a/z after a/b/d.
    found(filesIn({"a/b/d", "a/b/c/e", "a/z", "a 3"}, 1, 100));
    flushFolders();
    EXPECT_EQ(folderRows(), (QStringList{"a", "a/b", "a/b/c", "a/b/c/e", "a/b/d", "a/z", "a 2", "a 3", "ab"}));
}

TEST_F(ResultsPageTest, FolderRowsIndentAndElideInTheNarrowColumn)
{
    startScan();
    // At 1049 pixels the page is narrow: a navigation column 180 wide and no quick preview. 1050
    // switches it to wide below.
    open(1049, 800);
    EXPECT_FALSE(pageProp("wide").toBool());
    EXPECT_EQ(named("navigationColumn")->width(), 180);
    EXPECT_FALSE(named("quickPreviewColumn")->isVisible());
    const QString longName = QStringLiteral("a-very-long-folder-name-that-cannot-fit-the-column");
    found(filesIn({"1/2/3/4/5/6/7/8", "1/2/3/4/5/" + longName}, 1));
    flushFolders();
    // The indent grows 8 pixels per level from 0 at depth 1, so a path of five parts sits at 32.
    // It stops at 40, so depths 7 and 8 line up.
    EXPECT_EQ(named("treeArrow", folderRow("1/2/3/4/5/6/7/8"))->x(), 40);
    EXPECT_EQ(named("treeArrow", folderRow("1/2/3/4/5/6/7"))->x(), 40);
    EXPECT_EQ(named("treeArrow", folderRow("1/2/3/4/5"))->x(), 32);
    EXPECT_EQ(named("treeArrow", folderRow("1"))->x(), 0);
    auto* label = named("navigationLabelText", folderRow("1/2/3/4/5/" + longName));
    ASSERT_TRUE(harness->waitForFrame());
    // After a frame, the long name is truncated, with the elision in the middle.
    EXPECT_TRUE(label->property("truncated").toBool());
    EXPECT_TRUE(label->property("elide").toInt() == Qt::ElideMiddle);
    // Both the window and the page are resized before waiting for the frame.
    harness->window()->resize(1050, 800);
    page->setWidth(1050);
    ASSERT_TRUE(harness->waitForFrame());
    EXPECT_TRUE(pageProp("wide").toBool());
    EXPECT_EQ(named("navigationColumn")->width(), 210);
    EXPECT_TRUE(named("quickPreviewColumn")->isVisible());
}

// Group and file boxes by real clicks, and boxes off screen hold no
// connection to the model.
TEST_F(ResultsPageTest, SelectionBoxesFollowTheModelOnlyOnScreen)
{
    startScan();
    open(1300, 700);
    // 200 folders, f000 to f199, with 2 files each give 400 files; f000 holds ids 0 and 1.
    QStringList folders;
    for (int i = 0; i < 200; ++i)
        folders << QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'));
    found(filesIn(folders, 2));
    flushFolders();
    auto* files = controller->files();
    files->toggle(0); // one file of f000

    auto* box = named("directorySelection", folderRow("f000"));
    // With one of its two files selected, the box is partly checked. A click selects the whole
    // group, and a second click clears it.
    EXPECT_EQ(box->property("checkState").toInt(), int(Qt::PartiallyChecked));
    click(box);
    EXPECT_EQ(box->property("checkState").toInt(), int(Qt::Checked));
    EXPECT_TRUE(files->isSelected(1));
    click(box);
    EXPECT_EQ(box->property("checkState").toInt(), int(Qt::Unchecked));
    EXPECT_FALSE(files->isSelected(0));

    auto* root = named("resultRootSelection");
    EXPECT_EQ(root->property("checkState").toInt(), int(Qt::Unchecked));
    // With f000 selected again, the root box is partly checked. Clicking it selects all 400, which
    // the folder box also shows; clicking again selects none.
    click(box);
    EXPECT_EQ(root->property("checkState").toInt(), int(Qt::PartiallyChecked));
    click(root);
    EXPECT_EQ(root->property("checkState").toInt(), int(Qt::Checked));
    EXPECT_EQ(files->selectedCount(), 400);
    EXPECT_EQ(box->property("checkState").toInt(), int(Qt::Checked));
    click(root);
    EXPECT_EQ(files->selectedCount(), 0);

    // Only the boxes on screen listen: the folders' and the grid's cards'.
    int cardsOnScreen = 0;
    for (QQuickItem* card : shown("thumbnailSelection"))
        cardsOnScreen += card->property("observing").toBool() ? 1 : 0;
    // Fewer than 60 cards may observe on screen, and fewer than 180 boxes when each card counts as
    // two.
    EXPECT_LT(cardsOnScreen, 60);
    const int boxesOnScreen = shown("directorySelection").size() + 2 * cardsOnScreen;
    EXPECT_LT(boxesOnScreen, 180);
    // Receivers of the model's two signals, the controller's own included.
    struct Peek : recovery::FileModel {
        using QObject::receivers;
    };
    // Peek exposes QObject's protected receivers() on the file model. The count is the receivers
    // of groupsChanged plus selectionChanged, and it must stay within the on-screen boxes plus 10,
    // before and after scrolling.
    const auto listeners = [&] {
        const auto* peek = static_cast<const Peek*>(files);
        return peek->receivers(SIGNAL(groupsChanged())) + peek->receivers(SIGNAL(selectionChanged()));
    };
    EXPECT_LE(listeners(), boxesOnScreen + 10);
    auto* list = named("folderList");
    // At 35 pixels per row, 7000 scrolls 200 rows down.
    list->setProperty("contentY", 2 * 35 * 100);
    QCoreApplication::processEvents();
    EXPECT_LE(listeners(), boxesOnScreen + 10);
    // f150 is selected while off screen, then scrolled into view; its box reads the model at once
    // and shows checked.
    files->selectGroup("path", "f150", true);
    list->setProperty("contentY", 150 * 35);
    QCoreApplication::processEvents();
    EXPECT_EQ(named("directorySelection", folderRow("f150"))->property("checkState").toInt(), int(Qt::Checked));
    // A box scrolled away stops observing; back on screen it reads at once.
    list->setProperty("contentY", 0);
    QCoreApplication::processEvents();
    // Back at the top, a change made while f001 is on screen shows right away.
    files->selectGroup("path", "f001", true);
    EXPECT_EQ(named("directorySelection", folderRow("f001"))->property("checkState").toInt(), int(Qt::Checked));
}

// A file box and a thumbnail as the views place them.
TEST_F(ResultsPageTest, FileBoxAndThumbnailOfAFile)
{
    scanned(filesIn({"a"}, 2));
    // A small QML card with one file box and one thumbnail is written to a temporary folder and
    // loaded, so both are tested outside the page's views.
    QTemporaryDir folder;
    QFile document(folder.filePath("Card.qml"));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write(R"(
import QtQuick
import Tarkel.Orlenvue
Item {
    width: 400; height: 300
    property bool shown: true
    ResultSelectionBox { objectName: "fileBox"; fileId: 1 }
    Item {
        y: 50; width: 200; height: 200; visible: shown
        ThumbnailImage {
            width: 100; height: 100; fileId: 1; viewportActive: true; category: "视频"
            imageUrl: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="
        }
    }
})");
    document.close();
    QObject* card = harness->load(QUrl::fromLocalFile(document.fileName()).toString());
    ASSERT_NE(card, nullptr);
    auto* box = named("fileBox", card);
    // A file box is two-state and starts unchecked. Clicking it selects file 1, and toggling the
    // file from C++ unchecks the box.
    EXPECT_FALSE(box->property("tristate").toBool());
    EXPECT_EQ(box->property("checkState").toInt(), int(Qt::Unchecked));
    click(box);
    EXPECT_TRUE(controller->files()->isSelected(1));
    EXPECT_EQ(box->property("checkState").toInt(), int(Qt::Checked));
    controller->files()->toggle(1);
    EXPECT_EQ(box->property("checkState").toInt(), int(Qt::Unchecked));

    auto* thumb = named("contentThumbnail", card);
    // The thumbnail requests its image while visible. Hiding its parent drops the request and
    // clears the source, and leaving for page 6 drops it too.
    EXPECT_TRUE(thumb->property("requested").toBool());
    EXPECT_FALSE(thumb->property("source").toString().isEmpty());
    card->setProperty("shown", false);
    EXPECT_FALSE(thumb->property("requested").toBool());
    EXPECT_TRUE(thumb->property("source").toString().isEmpty());
    card->setProperty("shown", true);
    controller->setPage(6);
    EXPECT_FALSE(thumb->property("requested").toBool());
}

// Names from the disk are shown as they are: no markup, no fetch.
TEST_F(ResultsPageTest, MarkupInNamesIsShownLiterally)
{
    // A local server whose port the markup points at; any fetch of that image would show up as a
    // pending connection.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    // A "/" would split a folder name, so the address goes into the texts
    // that come whole: the phase and the resume point's description.
    const QString image = QStringLiteral("<img src=http://127.0.0.1:%1/x>").arg(listener.serverPort());
    startScan();
    open();
    // Folder names with markup: <b>bold counts its own file and the one in <b>bold/<i>it, and the
    // child row shows only its last part.
    found(filesIn({"<b>bold", "<img src=x>", "<b>bold/<i>it"}, 1));
    flushFolders();
    // The phase text carries the image tag and must become the title unchanged.
    fromWorker([&](BackendDouble* b) { emit b->progress(0.5, image, 0); });
    ASSERT_TRUE(harness->waitForFrame());
    EXPECT_EQ(named("navigationLabelText", folderRow("<img src=x>"))->property("text").toString(), "<img src=x>   1");
    EXPECT_EQ(named("navigationLabelText", folderRow("<b>bold"))->property("text").toString(), "<b>bold   2");
    EXPECT_EQ(named("navigationLabelText", folderRow("<b>bold/<i>it"))->property("text").toString(), "<i>it   1");
    EXPECT_EQ(text("scanTitle"), image);
    // Selecting the folder puts its raw name into selectedNode.
    click(named("navigationLabel", folderRow("<b>bold")));
    EXPECT_EQ(pageProp("selectedNode").toString(), "<b>bold");
    fromWorker([&](BackendDouble* b) { emit b->resumeStateChanged(true, image); });
    finish(true, true);
    EXPECT_EQ(named<QObject>("resumeScanTip")->property("text").toString(), image);
    ASSERT_TRUE(harness->waitForFrame());
    // A frame and 100 ms more give any fetch time to connect before the check.
    QTest::qWait(100);
    EXPECT_FALSE(listener.hasPendingConnections());
    // Finally, any text item that shows a < must use plain text format.
    expectPlainTextUnder(page);
}

}
