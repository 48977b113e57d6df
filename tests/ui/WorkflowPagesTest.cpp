// The scenario, source and media types pages over the real recovery
// controller on the backend double: what each page calls, what it shows of
// the controller's state, and the layout rules that can break.

#include "backend/RecoveryController.h"
#include "platform/DeviceMap.h"
#include "tests/backend/BackendDouble.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"
#include "tests/ui/UiFixture.h"

#include <QDir>
#include <QQmlPropertyMap>
#include <QRegularExpression>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

using namespace uitest;
using testsupport::BackendDouble;

// Puts the real RecoveryController, driven by BackendDouble, behind the "recovery" context name,
// replacing UiTest's property map. It also adds a "preferences" map that the save page reads.
class WorkflowPagesTest : public UiTest {
protected:
    WorkflowPagesTest()
        : storage(std::make_shared<platform::DeviceMap>())
    {
        // Clears stored settings so one test's saved choices cannot leak into the next controller.
        QSettings().clear();
        backend = new BackendDouble;
        recovery = std::make_unique<recovery::RecoveryController>(backend);
        // The four dialog callbacks stand in for the file choosers. The first returns whatever
        // imageChoice holds when it is called, so a test sets imageChoice before clicking. The
        // others return an empty URL, which reads as a cancelled chooser.
        recovery->setDialogs({[this] { return imageChoice; }, [] { return QUrl(); }, [] { return QUrl(); },
                              [] { return QUrl(); }});
        // Replaces UiTest's "recovery" map before any document loads, so every page binds to this
        // controller.
        harness->setContextProperty(QStringLiteral("recovery"), recovery.get());
        // Default save options; one test overrides them before loading the save page.
        preferences.insert(QStringLiteral("skipExisting"), false);
        preferences.insert(QStringLiteral("preserveDirectories"), true);
        harness->setContextProperty(QStringLiteral("preferences"), &preferences);
    }
    ~WorkflowPagesTest() override
    {
        // The harness goes first, so the QML items bound to the controller are destroyed while the
        // controller still exists.
        harness.reset();
        recovery.reset();
    }

    // Runs body on the worker and returns once the main thread has handled
    // what it emitted.
    void fromWorker(std::function<void(BackendDouble*)> body)
    {
        bool done = false;
        // The completion callback runs on the main thread after the worker body. By then the
        // queued signals it emitted have been delivered, so a test can check the controller's
        // state right away.
        backend->onWorkerThenMain(std::move(body), [&done] { done = true; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
    }
    void sync()
    {
        // An empty round trip, used to flush work already queued towards the worker.
        fromWorker([](BackendDouble*) {});
    }
    void devices(const QVariantList& rows)
    {
        // A refresh puts the controller into "enumerating". The worker then answers with the given
        // rows, which brings it back to "idle" before any page loads.
        recovery->refreshDevices();
        fromWorker([rows](BackendDouble* b) { emit b->devicesReady(rows); });
        ASSERT_EQ(recovery->state(), QStringLiteral("idle"));
    }
    QUrl imageFile(const QString& name, int bytes = 4096)
    {
        // Writes a file of zero bytes of the given size into the test's image folder. A size of 0
        // gives an empty file, which the controller refuses.
        const QString path = m_images.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(bytes, '\0'));
        return QUrl::fromLocalFile(path);
    }

    // A tall default height of 2400 keeps most page content in view, so rows and buttons can be
    // clicked without scrolling.
    QQuickItem* page(const QString& document, qreal width = 1200, qreal height = 2400)
    {
        auto* item = qobject_cast<QQuickItem*>(load(document, {{"width", width}, {"height", height}}));
        EXPECT_NE(item, nullptr);
        settle();
        return item;
    }
    // Lets bindings, layouts and views catch up: one rendered frame polishes
    // every item.
    void settle()
    {
        // Queued events are handled first; then a rendered frame runs the pending polish of
        // layouts and views.
        QCoreApplication::processEvents();
        if (harness->window()) {
            EXPECT_TRUE(harness->waitForFrame());
        }
    }
    QList<QQuickItem*> named(QQuickItem* root, const char* name)
    {
        settle();
        QList<QQuickItem*> found;
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String(name))
                found.append(item);
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(root);
        // Items are sorted in reading order: top to bottom, then left to right. Tops are rounded
        // so that items on one row with sub-pixel differences still compare by x.
        std::stable_sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
            const QPointF pa = a->mapToScene({}), pb = b->mapToScene({});
            const int ya = qRound(pa.y()), yb = qRound(pb.y());
            return ya < yb || (ya == yb && pa.x() < pb.x());
        });
        return found;
    }
    QQuickItem* one(QQuickItem* root, const char* name)
    {
        const auto found = named(root, name);
        EXPECT_EQ(found.size(), 1) << name;
        // value(0) yields nullptr when nothing was found, so callers must not assume success after
        // a failed expectation.
        return found.value(0);
    }
    void click(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        settle();
        // Settling before the click makes the item's geometry current. The click lands on its
        // centre in scene coordinates, and settling afterwards lets the page's bindings catch up
        // with the controller.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(harness->window(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }
    static QString text(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

    testsupport::ScopedStorage storage;
    BackendDouble* backend = nullptr;
    std::unique_ptr<recovery::RecoveryController> recovery;
    // A finished image scan with `count` photos, all selected, and a
    // destination folder: the save page's starting point.
    void readyToSave(int count)
    {
        // The image chooser returns this file, and the scan runs over it. Both signals are emitted
        // in one worker body, so results arrive before the finish report.
        imageChoice = imageFile(QStringLiteral("disk.img"));
        recovery->chooseImage();
        recovery->startScan();
        recovery::FileBatch batch;
        for (int i = 0; i < count; ++i)
            batch.append(testsupport::foundFile(i, QStringLiteral("DCIM"), QStringLiteral("p%1.jpg").arg(i), 100 + i));
        fromWorker([batch](BackendDouble* b) {
            emit b->filesFound(batch);
            emit b->scanFinished(true, false, QStringLiteral("done"));
        });
        ASSERT_EQ(recovery->state(), QStringLiteral("complete"));
        recovery->files()->selectAll(true);
        ASSERT_TRUE(m_destination.isValid());
        recovery->setDestination(QUrl::fromLocalFile(m_destination.path()));
        // Asking to recover moves the controller to the save page, page 4.
        ASSERT_TRUE(recovery->requestRecovery());
        ASSERT_EQ(recovery->page(), 4);
    }

    QQmlPropertyMap preferences;
    QUrl imageChoice;
    QTemporaryDir m_images;
    QTemporaryDir m_destination;
};

QVariantMap row(const QString& source, const QString& name, const QVariantMap& more = {})
{
    // Defaults for a device row. Each entry in more is inserted over the defaults, so it replaces
    // a default with the same key.
    QVariantMap map{{"source", source}, {"name", name}, {"size", "8.0 GB"}, {"filesystem", "NTFS"}};
    for (auto it = more.begin(); it != more.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// ---- Scenario page ------------------------------------------------------

TEST_F(WorkflowPagesTest, ScenarioChoicesPassTheirIndexAndTheLastCardLoadsAScanState)
{
    struct Case {
        // Each case pairs the card to click with the scenario text the controller must store.
        int card; // -1: the hero's deep scan button
        const char* scenario;
    };
    const Case cases[] = {{-1, "智能诊断"},   {0, "误删除文件"}, {1, "清空回收站"},
                          {2, "磁盘被格式化"}, {3, "分区丢失"},   {4, "设备无法访问"}};
    for (const Case& c : cases) {
        // Going back to the scenario page before each case lets every click start the flow afresh.
        recovery->setPage(0);
        QQuickItem* root = page(QStringLiteral("ScenarioPage"));
        const auto cards = named(root, "scenarioCard");
        ASSERT_EQ(cards.size(), 6);
        EXPECT_EQ(text(cards[1]), QStringLiteral("清空回收站"));
        click(c.card < 0 ? one(root, "deepScanButton") : cards[c.card]);
        EXPECT_EQ(recovery->scenario(), QString::fromUtf8(c.scenario)) << c.card;
        EXPECT_EQ(recovery->page(), 1);
        // Picking a scenario opens the source page and starts a device refresh. The worker then
        // answers with no rows, ending the refresh before the next case.
        EXPECT_EQ(recovery->state(), QStringLiteral("enumerating"));
        fromWorker([](BackendDouble* b) { emit b->devicesReady({}); });
    }

    // The sixth card opens the scan-state chooser; cancelling it changes nothing.
    recovery->setPage(0);
    const QString scenario = recovery->scenario();
    QQuickItem* root = page(QStringLiteral("ScenarioPage"));
    int asked = 0;
    // Only the fourth callback, the scan-state chooser, is counted. It returns an empty URL, as a
    // cancelled chooser would.
    recovery->setDialogs({{}, {}, {}, [&asked] { ++asked; return QUrl(); }});
    click(named(root, "scenarioCard").value(5));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(recovery->page(), 0);
    EXPECT_EQ(recovery->scenario(), scenario);
}

TEST_F(WorkflowPagesTest, ScenarioGridColumnsAndHeroArtFollowTheWidth)
{
    // Grid width = page width - 48 while no scroll bar shows.
    const struct {
        int gridWidth;
        int columns;
    } grids[] = {{760, 3}, {759, 2}, {450, 2}, {449, 1}};
    for (const auto& g : grids) {
        QQuickItem* root = page(QStringLiteral("ScenarioPage"), g.gridWidth + 48, 3000);
        QQuickItem* grid = one(root, "scenarioGrid");
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->width(), g.gridWidth);
        EXPECT_EQ(grid->property("columns").toInt(), g.columns) << g.gridWidth;
        // Counting distinct card tops gives the row count: 6 cards make 2 rows in three columns, 3
        // in two and 6 in one.
        QSet<qreal> rows;
        for (QQuickItem* card : named(root, "scenarioCard"))
            rows.insert(card->y());
        EXPECT_EQ(rows.size(), 6 / g.columns) << g.gridWidth;
    }
    // The hero art shows only on pages wider than 920. Without it the hero card still keeps at
    // least 116 of height.
    for (const auto& [width, art] : {std::pair{920, false}, std::pair{921, true}}) {
        QQuickItem* root = page(QStringLiteral("ScenarioPage"), width, 3000);
        EXPECT_EQ(one(root, "heroArt")->isVisible(), art) << width;
        EXPECT_GE(one(root, "heroCard")->height(), 116);
    }
}

// ---- Source page --------------------------------------------------------

TEST_F(WorkflowPagesTest, DeviceListHeightAndScrollBarFollowTheRows)
{
    // Heights for 0 to 5 rows. With no rows the list is 160 high, showing the empty text. Each row
    // adds 82 from 72: 72, 154, 236, 318. The list stops growing at four rows, and from five the
    // scroll bar stays on.
    const int heights[] = {160, 72, 154, 236, 318, 318};
    for (int n = 0; n <= 5; ++n) {
        QVariantList rows;
        for (int i = 0; i < n; ++i)
            rows << row(QStringLiteral("PhysicalDrive%1").arg(i), QStringLiteral("Disk %1").arg(i));
        devices(rows);
        QQuickItem* root = page(QStringLiteral("DiskPage"));
        QQuickItem* list = one(root, "diskList");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->height(), heights[n]) << n;
        EXPECT_EQ(one(root, "diskListEmptyText")->isVisible(), n == 0);
        // The scroll bar is looked up by object parent with findChild rather than by the visual
        // walk.
        QObject* bar = root->findChild<QObject*>(QStringLiteral("diskListScrollBar"));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->property("policy").toInt(), n >= 5 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff) << n;
    }
}

TEST_F(WorkflowPagesTest, DeviceRowTextsIconsAndUsage)
{
    const QString markup = QStringLiteral("<b>x</b><img src=q>");
    // The three rows test clamping and fallbacks. sda has no name and a negative ratio. sdb has
    // markup as its name and a ratio above 1. C: has an unknown usage and its own usage text.
    devices({row("sda", "", {{"filesystem", "Unknown"}, {"usageKnown", true}, {"usageRatio", -0.2}}),
             row("sdb", markup, {{"filesystem", "UnKnow"}, {"usageKnown", true}, {"usageRatio", 1.5},
                                 {"partition", true}, {"windowsSystemVolume", true}}),
             row("C:", "System", {{"filesystem", ""}, {"usageKnown", false}, {"usageRatio", 0.5},
                                  {"windowsSystemVolume", true}, {"usageText", "已使用 40%"}})});
    QQuickItem* root = page(QStringLiteral("DiskPage"), 1100);
    const auto titles = named(root, "diskRowTitle");
    const auto details = named(root, "diskRowDetail");
    const auto icons = named(root, "diskRowIcon");
    const auto fills = named(root, "diskUsageFill");
    const auto tracks = named(root, "diskUsageTrack");
    const auto usage = named(root, "diskUsageText");
    ASSERT_EQ(titles.size(), 3);
    ASSERT_EQ(fills.size(), 3);
    ASSERT_EQ(usage.size(), 3);

    EXPECT_EQ(text(titles[0]), QStringLiteral("sda")); // no name: the source
    EXPECT_EQ(text(titles[1]), markup);
    EXPECT_EQ(titles[1]->property("textFormat").toInt(), Qt::PlainText);
    // Both "Unknown" and "UnKnow" are shown as the same unknown label, while an empty file system
    // gets a different label.
    EXPECT_EQ(text(details[0]), QStringLiteral("未知 · 8.0 GB"));
    EXPECT_EQ(text(details[1]), QStringLiteral("未知 · 8.0 GB"));
    EXPECT_EQ(text(details[2]), QStringLiteral("待识别 · 8.0 GB"));
    // The icon depends on the row's flags. A plain row gets disk-volume. The partition row marked
    // as a Windows system volume gets disk-unallocated. The row with only the system-volume flag
    // gets disk-windows.
    EXPECT_EQ(icons[0]->property("name").toString(), QStringLiteral("disk-volume"));
    EXPECT_EQ(icons[1]->property("name").toString(), QStringLiteral("disk-unallocated"));
    EXPECT_EQ(icons[2]->property("name").toString(), QStringLiteral("disk-windows"));
    // The usage ratio is clamped: -0.2 gives an empty fill, and 1.5 fills the whole track.
    EXPECT_EQ(fills[0]->width(), 0);
    EXPECT_EQ(fills[1]->width(), tracks[1]->width());
    EXPECT_GT(tracks[1]->width(), 0);
    EXPECT_EQ(fills[2]->width(), 0); // usage unknown, whatever the ratio
    // A row with no usage text shows the unavailable text, even though its usage is marked as
    // known.
    EXPECT_EQ(text(usage[0]), QStringLiteral("用量不可用"));
    EXPECT_EQ(text(usage[2]), QStringLiteral("已使用 40%"));


    // Usage column: min(280, 0.34 x row width); spacing 12 below 520 wide.
    const auto rows = named(root, "diskRow");
    const auto columns = named(root, "diskUsage");
    // The row is 1100 - 48 - 10 = 1042 wide. 0.34 * 1042 is about 354, so the usage column is
    // capped at 280.
    EXPECT_EQ(rows[0]->width(), 1100 - 48 - 10);
    EXPECT_EQ(columns[0]->width(), 280);
}

// A device the process may not read (no root) says so in its row, in the
// language of the interface, instead of a file system it cannot tell.
TEST_F(WorkflowPagesTest, ARowThatNeedsAdministratorRightsSaysSo)
{
    const QString notice = QString::fromUtf8("需要管理员权限才能读取此设备");
    devices({row("sda", "Disk A"),
             row("sdb", "Disk 1", {{"administratorRequired", true}, {"notice", notice}, {"filesystem", "UnKnow"}})});
    QQuickItem* root = page(QStringLiteral("DiskPage"), 1100);
    auto details = named(root, "diskRowDetail");
    ASSERT_EQ(details.size(), 2);
    EXPECT_EQ(text(details[0]), QStringLiteral("NTFS · 8.0 GB"));
    // The row shows the notice in place of the file system and size. It is plain text like the
    // other row texts.
    EXPECT_EQ(text(details[1]), notice);
    EXPECT_EQ(details[1]->property("textFormat").toInt(), Qt::PlainText);
    i18n->setSelected(QStringLiteral("en_US"));
    // The rows are looked up again after the switch. The detail follows the interface language
    // rather than keeping the Chinese notice from the data.
    details = named(root, "diskRowDetail");
    EXPECT_EQ(text(details[1]), QStringLiteral("Administrator rights are needed to read this device"));
}

TEST_F(WorkflowPagesTest, SelectionMarksAfterRowImageCancelledChooserAndRefresh)
{
    devices({row("sda", "Disk A"), row("sdb", "Disk B")});
    QQuickItem* root = page(QStringLiteral("DiskPage"));
    QQuickItem* next = one(root, "continueFileTypesButton");
    // Collects each row's selection mark in reading order.
    const auto marks = [&] {
        QList<bool> checked;
        for (QQuickItem* button : named(root, "diskSelection"))
            checked << button->property("checked").toBool();
        return checked;
    };
    // The image card counts as chosen when its border is drawn in teal.
    const auto imageMarked = [&] {
        return one(root, "diskImageCard")->property("border").value<QObject*>()->property("color").value<QColor>()
            == themeColor("teal");
    };
    EXPECT_EQ(marks(), (QList<bool>{false, false}));
    EXPECT_FALSE(next->isEnabled());

    click(named(root, "diskRow").value(1));
    EXPECT_EQ(recovery->source(), QStringLiteral("sdb"));
    EXPECT_EQ(marks(), (QList<bool>{false, true}));
    EXPECT_TRUE(next->isEnabled());

    // An image: no row marked, the card marked with the file's name.
    imageChoice = imageFile(QStringLiteral("<b>x<img src=q>.img"));
    click(one(root, "chooseDiskImageButton"));
    EXPECT_EQ(marks(), (QList<bool>{false, false}));
    EXPECT_TRUE(imageMarked());
    EXPECT_EQ(text(one(root, "diskImageTitle")), QStringLiteral("<b>x<img src=q>.img"));
    EXPECT_EQ(one(root, "diskImageTitle")->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_TRUE(next->isEnabled());

    // A row again: the mark moves back, the card reads its own text.
    click(named(root, "diskSelection").value(0));
    EXPECT_EQ(marks(), (QList<bool>{true, false}));
    EXPECT_FALSE(imageMarked());
    EXPECT_EQ(text(one(root, "diskImageTitle")), QStringLiteral("加载磁盘镜像"));

    // A cancelled chooser leaves nothing chosen.
    imageChoice = QUrl();
    click(one(root, "diskImageCardHitArea"));
    EXPECT_EQ(marks(), (QList<bool>{false, false}));
    EXPECT_FALSE(next->isEnabled());

    // A refused image (empty, a FIFO): no source, the open-failure text.
    const QString fifo = m_images.filePath(QStringLiteral("pipe.img"));
    // A named pipe, which the controller must refuse like an empty file. mkfifo is POSIX, so this
    // step needs a POSIX system.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QUrl& refused : {imageFile(QStringLiteral("empty.img"), 0), QUrl::fromLocalFile(fifo)}) {
        imageChoice = refused;
        click(one(root, "chooseDiskImageButton"));
        EXPECT_TRUE(recovery->source().isEmpty());
        EXPECT_FALSE(next->isEnabled());
        EXPECT_EQ(recovery->error(),
                  QStringLiteral("无法以只读方式打开扫描源。请检查授权、设备连接，或选择未压缩的 RAW / IMG 镜像。"));
    }

    // A refresh that no longer holds the chosen disk as it was: no mark and
    // continue disabled.
    click(named(root, "diskRow").value(0));
    ASSERT_TRUE(next->isEnabled());
    recovery->refreshDevices();
    settle();
    // While devices are being listed, every control that picks or changes the source is disabled.
    for (QQuickItem* control : {next, one(root, "chooseDiskImageButton"), one(root, "loadScanStateButton"),
                                one(root, "refreshDevicesButton"), named(root, "diskSelection").value(0)})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // The new list still has "sda", but under another name. That is no longer the disk that was
    // chosen, so the selection is dropped.
    fromWorker([](BackendDouble* b) { emit b->devicesReady({row("sda", "Disk B")}); });
    settle();
    EXPECT_EQ(marks(), (QList<bool>{false}));
    EXPECT_FALSE(next->isEnabled());
}

TEST_F(WorkflowPagesTest, EmptyListTextsAndScanMode)
{
    QQuickItem* root = page(QStringLiteral("DiskPage"));
    QQuickItem* empty = one(root, "diskListEmptyText");
    EXPECT_EQ(text(empty), QStringLiteral("未发现可访问的磁盘\n请检查设备连接，或在下方加载磁盘镜像"));
    // Scenario 0 starts a device refresh, and while the list is empty the page shows the
    // identifying text instead of the empty-list text.
    recovery->selectScenario(0);
    settle();
    EXPECT_EQ(text(empty), QStringLiteral("正在识别设备…"));
    // Scenario 0 uses the deep scan mode.
    EXPECT_TRUE(text(one(root, "diskScanModeText")).endsWith(QStringLiteral("深度扫描")));
    fromWorker([](BackendDouble* b) { emit b->devicesReady({}); });

    // A scenario stored in Chinese reads the same mode in English.
    recovery->setPage(0);
    // The controller stores scenario 1 as its Chinese text. The page still shows the English label
    // and mode after the switch.
    recovery->selectScenario(1);
    fromWorker([](BackendDouble* b) { emit b->devicesReady({}); });
    i18n->setSelected(QStringLiteral("en_US"));
    // The page is loaded again after the language switch.
    root = page(QStringLiteral("DiskPage"));
    EXPECT_EQ(text(one(root, "diskScanModeText")), QStringLiteral("Scan mode\nMatched to scenario"));
    EXPECT_EQ(text(one(root, "diskScenarioText")), QStringLiteral("Deleted files"));
    EXPECT_EQ(text(one(root, "diskListEmptyText")),
              QStringLiteral("No accessible disks found\nCheck connections or load a disk image below"));
}

// ---- Media types page ---------------------------------------------------

TEST_F(WorkflowPagesTest, MediaTypeBoxesFollowTheControllerAndToggleOnce)
{
    i18n->setSelected(QStringLiteral("en_US"));
    imageChoice = imageFile(QStringLiteral("disk.img"));
    // The first dialog callback hands over imageChoice, making the image the scan source.
    recovery->chooseImage();
    QQuickItem* root = page(QStringLiteral("TypesPage"));
    const auto cards = named(root, "fileTypeCard");
    const auto boxes = named(root, "fileTypeSelection");
    QQuickItem* all = one(root, "allFileTypesSelection");
    QQuickItem* counter = one(root, "fileTypeCounter");
    QQuickItem* start = one(root, "startTypeScan");
    ASSERT_EQ(cards.size(), 3);
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_EQ(text(cards[0]), QStringLiteral("Photos"));
    // All three categories are on by default.
    EXPECT_EQ(text(counter), QStringLiteral("3 / 3"));
    EXPECT_EQ(all->property("checkState").toInt(), Qt::Checked);

    // The photo card passes the category key, not its title.
    click(cards[0]);
    // Clicking the photo card removes its category key. The controller's list keeps the other two
    // keys in order.
    EXPECT_EQ(recovery->categories(), (QStringList{"音频", "视频"}));
    EXPECT_EQ(text(counter), QStringLiteral("2 / 3"));
    EXPECT_EQ(all->property("checkState").toInt(), Qt::PartiallyChecked);
    EXPECT_FALSE(boxes[0]->property("checked").toBool());

    // A card's own box toggles exactly once and shows the controller's state.
    click(boxes[0]);
    // A key that is turned back on is appended at the end of the list.
    EXPECT_EQ(recovery->categories(), (QStringList{"音频", "视频", "图片"}));
    EXPECT_TRUE(boxes[0]->property("checked").toBool());
    click(boxes[1]);
    EXPECT_EQ(recovery->categories(), (QStringList{"视频", "图片"}));
    EXPECT_FALSE(boxes[1]->property("checked").toBool());

    // Tri-state: partly checked chooses all, checked clears all.
    click(all);
    EXPECT_EQ(recovery->categories().size(), 3);
    EXPECT_EQ(all->property("checkState").toInt(), Qt::Checked);
    click(all);
    EXPECT_TRUE(recovery->categories().isEmpty());
    EXPECT_EQ(all->property("checkState").toInt(), Qt::Unchecked);
    EXPECT_EQ(text(counter), QStringLiteral("0 / 3"));
    // With no category chosen, the scan cannot start.
    EXPECT_FALSE(start->isEnabled());
    click(all);
    EXPECT_EQ(recovery->categories().size(), 3);
    EXPECT_TRUE(start->isEnabled());

    // Only the image file's name is shown, not its full path.
    EXPECT_EQ(text(one(root, "typesSourceText")), QStringLiteral("disk.img"));
    click(start);
    // Starting moves the controller to "scanning" and to page 3.
    EXPECT_EQ(recovery->state(), QStringLiteral("scanning"));
    EXPECT_EQ(recovery->page(), 3);
}

TEST_F(WorkflowPagesTest, MediaGridColumnsAndBusyStart)
{
    // 571 wide gives three columns, while 570 drops straight to one, with no two-column step.
    for (const auto& [gridWidth, columns] : {std::pair{571, 3}, std::pair{570, 1}}) {
        QQuickItem* root = page(QStringLiteral("TypesPage"), gridWidth + 48, 3000);
        QQuickItem* grid = one(root, "fileTypeGrid");
        EXPECT_EQ(grid->width(), gridWidth);
        EXPECT_EQ(grid->property("columns").toInt(), columns);
    }
    imageChoice = imageFile(QStringLiteral("disk.img"));
    recovery->chooseImage();
    QQuickItem* root = page(QStringLiteral("TypesPage"));
    QQuickItem* start = one(root, "startTypeScan");
    EXPECT_TRUE(start->isEnabled());
    // A device refresh makes the controller busy, which disables the start button even though the
    // choices are complete.
    recovery->refreshDevices(); // busy while enumerating
    settle();
    EXPECT_FALSE(start->isEnabled());
    // The refresh is finished so the controller is idle again when the test ends.
    fromWorker([](BackendDouble* b) { emit b->devicesReady({}); });
}

// ---- Save, recovering and completion pages ------------------------------

TEST_F(WorkflowPagesTest, SaveOptionsStartFromPreferencesAndGoToTheRequestOnly)
{
    // Set before the save page loads, so the page starts from these values. Skipping existing
    // files is shown as conflict choice index 1.
    preferences.insert(QStringLiteral("skipExisting"), true);
    preferences.insert(QStringLiteral("preserveDirectories"), false);
    readyToSave(3);
    QQuickItem* root = page(QStringLiteral("SavePage"));
    QQuickItem* conflict = one(root, "conflictChoice");
    QQuickItem* preserve = one(root, "preserveChoice");
    QQuickItem* start = one(root, "startRecoveryButton");
    EXPECT_EQ(conflict->property("currentIndex").toInt(), 1);
    EXPECT_FALSE(preserve->property("checked").toBool());
    EXPECT_EQ(text(start), QStringLiteral("恢复 3 个文件"));
    EXPECT_EQ(text(one(root, "summaryConflict")), QStringLiteral("冲突处理\n跳过同名文件"));
    EXPECT_EQ(text(one(root, "destinationLine")), m_destination.path());

    // Changed on the page: the summary follows, the request takes them.
    conflict->setProperty("currentIndex", 0);
    click(preserve);
    EXPECT_TRUE(preserve->property("checked").toBool());
    EXPECT_EQ(text(one(root, "summaryConflict")), QStringLiteral("冲突处理\n自动重命名"));

    // A refused destination (gone since it was chosen): the banner's text,
    // the page and its choices as they were.
    const QString kept = m_destination.path();
    // The destination folder disappears after it was chosen, so the request is refused.
    ASSERT_TRUE(m_destination.remove());
    click(start);
    EXPECT_FALSE(recovery->error().isEmpty());
    // The refusal happens before the backend is called. The page keeps the choices made on it, and
    // the state stays "complete".
    EXPECT_EQ(backend->count("recover"), 0);
    EXPECT_EQ(conflict->property("currentIndex").toInt(), 0);
    EXPECT_TRUE(preserve->property("checked").toBool());
    EXPECT_EQ(recovery->state(), QStringLiteral("complete"));

    ASSERT_TRUE(QDir().mkpath(kept));
    click(start);
    // The recover call goes to the backend through the worker, so the queue is flushed before
    // counting.
    sync();
    ASSERT_EQ(backend->count("recover"), 1);
    const auto call = backend->callsNamed("recover").front();
    // The call carries the page's choices, not the stored preferences.
    EXPECT_TRUE(call.args.at(2).toBool());  // preserve
    EXPECT_FALSE(call.args.at(3).toBool()); // skipExisting
    EXPECT_EQ(recovery->state(), QStringLiteral("recovering"));
    // Never written back.
    EXPECT_TRUE(preferences.value(QStringLiteral("skipExisting")).toBool());
    EXPECT_FALSE(preferences.value(QStringLiteral("preserveDirectories")).toBool());
}

TEST_F(WorkflowPagesTest, SaveStartNeedsADestinationAndSelectedFiles)
{
    readyToSave(1);
    QQuickItem* root = page(QStringLiteral("SavePage"));
    QQuickItem* start = one(root, "startRecoveryButton");
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(text(start), QStringLiteral("恢复 1 个文件"));
    // Clearing the selection disables the start button and sets the summary count to 0.
    recovery->files()->selectAll(false);
    settle();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(text(one(root, "summaryCount")), QStringLiteral("0"));

    // Side by side from 880, stacked below.
    for (const auto& [width, columns] : {std::pair{880, 2}, std::pair{879, 1}}) {
        QQuickItem* root = page(QStringLiteral("SavePage"), width, 3000);
        QQuickItem* panel = one(root, "saveSummaryPanel");
        EXPECT_EQ(panel->property("sideBySide").toBool(), columns == 2) << width;
        EXPECT_EQ(panel->width(), columns == 2 ? 300 : width) << width;
    }
}

TEST_F(WorkflowPagesTest, RecoveringProgressAndCancelConfirmation)
{
    readyToSave(8);
    // Starts recovering the eight files with directories kept and nothing skipped.
    recovery->recover(true, false);
    sync();
    ASSERT_EQ(recovery->state(), QStringLiteral("recovering"));
    QQuickItem* root = page(QStringLiteral("RecoveringPage"));
    QQuickItem* percent = one(root, "recoveryPercent");
    EXPECT_EQ(text(percent), QStringLiteral("0%")); // the scan had left progress at 1
    // 1 of 8 is 12.5%, which the page rounds to 13%.
    fromWorker([](BackendDouble* b) { emit b->recoveryProgress(1, 8); });
    EXPECT_EQ(text(percent), QStringLiteral("13%"));
    EXPECT_EQ(text(one(root, "recoveringDestination")), QStringLiteral("保存位置\n") + recovery->destination());

    // The dialog is reached through object parents, since it is not found by walking visual
    // children.
    QObject* dialog = root->findChild<QObject*>(QStringLiteral("cancelRecoveryDialog"));
    ASSERT_NE(dialog, nullptr);
    // Escape and Cancel leave the recovery running.
    click(one(root, "cancelRecoveryButton"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog->property("opened").toBool(); }));
    // Escape closes the dialog without asking the backend to cancel.
    QTest::keyClick(harness->window(), Qt::Key_Escape);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    // The toolkit's own buttons, by the toolkit's texts in the display language.
    const auto standardButton = [&](const char* source) -> QQuickItem* {
        const QString label = QCoreApplication::translate("QPlatformTheme", source);
        QQuickItem* found = nullptr;
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == label)
                found = item;
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        // A dialog without a footer yields no button, and the expectation below reports the label.
        if (auto* footer = dialog->property("footer").value<QQuickItem*>())
            walk(footer);
        EXPECT_NE(found, nullptr) << label.toStdString();
        return found;
    };
    click(one(root, "cancelRecoveryButton"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog->property("opened").toBool(); }));
    click(standardButton("Cancel"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    sync();
    // Cancel in the dialog sends no cancel request to the backend.
    EXPECT_EQ(backend->count("cancel"), 0);

    // OK asks once; the page stays until the backend reports the end.
    click(one(root, "cancelRecoveryButton"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog->property("opened").toBool(); }));
    click(standardButton("OK"));
    sync();
    // OK sends exactly one cancel request. The controller stays on the recovering page until the
    // backend reports the end.
    EXPECT_EQ(backend->count("cancel"), 1);
    EXPECT_EQ(recovery->state(), QStringLiteral("recovering"));
    EXPECT_EQ(recovery->page(), 4);
    fromWorker([](BackendDouble* b) { emit b->recoveryProgress(8, 8); });
    EXPECT_EQ(text(percent), QStringLiteral("100%"));
    // The finish report of 7 written, 1 failed and 4096 bytes moves the controller to the
    // completion page.
    fromWorker([](BackendDouble* b) { emit b->recoveryFinished(7, 1, 4096, {QStringLiteral("cancelled")}); });
    EXPECT_EQ(recovery->page(), 5);
}

TEST_F(WorkflowPagesTest, CompletionOutcomeIconsAndErrorList)
{
    // Before any recovery: no size text yet, no failure, no messages.
    QQuickItem* root = page(QStringLiteral("CompletePage"));
    auto stats = named(root, "completionStatistic");
    ASSERT_EQ(stats.size(), 3);
    // Re-sorted by x alone, so the three statistics read left to right even if their tops differ.
    std::sort(stats.begin(), stats.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).x() < b->mapToScene({}).x(); });
    // Before any recovery, the count reads 0 and the size reads 0 B.
    EXPECT_EQ(text(stats[2]), QStringLiteral("0 B"));
    EXPECT_EQ(text(stats[1]), QStringLiteral("0"));
    EXPECT_EQ(one(root, "completionStatusIcon")->property("name").toString(), QStringLiteral("complete-success"));
    EXPECT_EQ(text(one(root, "completionTitle")), QStringLiteral("恢复完成"));
    EXPECT_FALSE(one(root, "completionErrors")->isVisible());

    readyToSave(3);
    recovery->recover(true, false);
    sync();
    const QString hostile = QStringLiteral("<b>x</b><img src=q>: read error");
    // One failed file among the results turns the page into its warning outcome, with the message
    // shown as plain text.
    fromWorker([hostile](BackendDouble* b) { emit b->recoveryFinished(2, 1, 2048, {hostile}); });
    root = page(QStringLiteral("CompletePage"));
    EXPECT_EQ(one(root, "completionStatusIcon")->property("name").toString(), QStringLiteral("save-warning"));
    EXPECT_EQ(text(one(root, "completionTitle")), QStringLiteral("恢复结束，存在未完成项目"));
    EXPECT_EQ(text(one(root, "completionSummary")), QStringLiteral("已写入 2 个文件。请检查恢复文件的完整性。"));
    QQuickItem* errors = one(root, "completionErrors");
    QQuickItem* errorText = one(root, "completionErrorText");
    EXPECT_TRUE(errors->isVisible());
    EXPECT_EQ(text(errorText), hostile);
    EXPECT_EQ(errorText->property("textFormat").toInt(), Qt::PlainText);
    // The error box is the text's implicit height plus 8 while that stays small.
    EXPECT_EQ(errors->height(), errorText->property("implicitHeight").toReal() + 8);

    // Many messages: at most 132 high.
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("p%1.jpg: read error").arg(i);
    // newTask resets the controller so readyToSave can run its scan again.
    recovery->newTask();
    readyToSave(3);
    recovery->recover(true, false);
    sync();
    fromWorker([many](BackendDouble* b) { emit b->recoveryFinished(0, 3, 0, many); });
    root = page(QStringLiteral("CompletePage"));
    // Forty messages would be far taller, so the box is capped at 132.
    EXPECT_EQ(one(root, "completionErrors")->height(), 132);

    // Going back from completion returns to the results page, page 3.
    click(one(root, "backToResultsButton"));
    EXPECT_EQ(recovery->page(), 3);
}

TEST_F(WorkflowPagesTest, EnglishPagesShowNoChineseOutsideData)
{
    i18n->setSelected(QStringLiteral("en_US"));
    // Matches CJK ideographs from U+3400 to U+9FFF, which covers the common Chinese characters.
    const QRegularExpression han(QStringLiteral("[\\x{3400}-\\x{9fff}]"));
    for (const char* document : {"ScenarioPage", "DiskPage", "TypesPage", "SavePage", "RecoveringPage", "CompletePage"}) {
        QQuickItem* root = page(QString::fromLatin1(document));
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            const QVariant value = item->property("text");
            // Only visible items that have a text property are checked, so hidden Chinese texts do
            // not fail the test.
            if (value.isValid() && item->isVisible()) {
                EXPECT_FALSE(value.toString().contains(han)) << document << ": " << value.toString().toStdString();
            }
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(root);
    }
}

TEST_F(WorkflowPagesTest, ALanguageSwitchRetranslatesThePageInView)
{
    QQuickItem* root = page(QStringLiteral("TypesPage"));
    QQuickItem* card = named(root, "fileTypeCard").value(0);
    QQuickItem* scenario = one(root, "typesScenarioText");
    EXPECT_EQ(text(card), QStringLiteral("照片"));
    EXPECT_EQ(text(scenario), QStringLiteral("智能诊断"));
    i18n->setSelected(QStringLiteral("en_US"));
    // The same items are retranslated in place, without reloading the page.
    settle();
    EXPECT_EQ(text(card), QStringLiteral("Photos"));
    EXPECT_EQ(text(scenario), QStringLiteral("Smart diagnosis"));
    EXPECT_EQ(text(one(root, "startTypeScan")), QStringLiteral("Start scan  →"));
}

} // namespace
