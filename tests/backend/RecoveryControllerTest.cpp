// The recovery controller against a backend double on its worker thread: the
// page model, scenarios, source and category choice, the derived flags, the
// state machine, scans with their batches and progress, focus and preview
// feeding, the thumbnail rule, opening the destination, device refreshes and
// shutdown.

#include "tests/backend/ControllerFixture.h"
#include "tests/support/FakePrivilegeSystem.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cmath>
#include <limits>

#include <sys/stat.h>

namespace {

using namespace testsupport;
using recovery::RecoveryController;

TEST_F(ControllerTest, FreshControllerStartsIdleOnTheFirstPage)
{
    EXPECT_FALSE(controller->busy());
    EXPECT_TRUE(controller->canBrowseAccount());
    EXPECT_FALSE(controller->canSaveScanState());
    EXPECT_FALSE(controller->canResumeScan());
    EXPECT_FALSE(controller->sourceIsImage());
    EXPECT_FALSE(controller->imageOnly());
    // A fresh controller is idle on page 0 with the first scenario and every category chosen.
    EXPECT_EQ(controller->state(), QStringLiteral("idle"));
    EXPECT_EQ(controller->page(), 0);
    EXPECT_EQ(controller->scenario(), Q("智能诊断"));
    EXPECT_EQ(controller->categories(), recovery::fileCategories());
    EXPECT_FALSE(controller->thumbnails()->enabled());
    sync();
    // Flow control on, thumbnails off; nothing posted to the worker, no
    // enumeration yet.
    EXPECT_EQ(backend->names(), (QStringList{"enableBatchFlowControl", "cancelThumbnail"}));
}

// ------------------------------------------------------------ page model

TEST_F(ControllerTest, PagesOutOfRangeChangeNothing)
{
    // 12 and -1 lie outside the page range; setPage ignores them and emits no change.
    for (int page : {12, -1}) {
        changed->clear();
        controller->setPage(page);
        EXPECT_EQ(controller->page(), 0);
        EXPECT_EQ(changed->count(), 0);
    }
}

TEST_F(ControllerTest, LeavingTheResultsPageCapturesTheViewAndReturnsThere)
{
    QSignalSpy captured(controller.get(), &RecoveryController::captureResultsViewState);
    // Entering page 3 captures nothing; leaving it for page 5 asks the page for its view exactly
    // once.
    controller->setPage(3);
    EXPECT_EQ(captured.count(), 0);
    controller->setPage(5);
    EXPECT_EQ(captured.count(), 1);
    EXPECT_EQ(controller->page(), 5);
    controller->setPage(10);
    // Page 10 is not remembered as a place to return to, so returnToRecovery goes back to 5.
    controller->returnToRecovery();
    EXPECT_EQ(controller->page(), 5);

    controller->setPage(2);
    controller->setPage(10);
    controller->setPage(8);
    // Pages 10 and 8 are skipped over in the same way, so the return goes to 2.
    controller->returnToRecovery();
    EXPECT_EQ(controller->page(), 2);

    controller->setPage(4);
    changed->clear();
    // On page 4 itself the return keeps page 4 yet still emits one change.
    controller->returnToRecovery();
    EXPECT_EQ(controller->page(), 4);
    EXPECT_EQ(changed->count(), 1);
}

TEST_F(ControllerTest, WhileBusyOnlyResultsAndAccountPagesOpen)
{
    struct Case {
        int page;
        bool scanningAccepts;
        bool scanStateAccepts;
    };
    // While scanning, pages 3 and 11 open and the rest leave the page on 3; during a scan-state
    // operation only page 3 does.
    const Case cases[] = {{3, true, true}, {11, true, false}, {7, false, false}, {0, false, false}, {5, false, false}};
    startScan();
    for (const Case& c : cases) {
        controller->setPage(3);
        controller->setPage(c.page);
        EXPECT_EQ(controller->page(), c.scanningAccepts ? c.page : 3) << c.page;
    }
    finish();
    // A load makes the scan-state work busy, which also closes the account page.
    ASSERT_TRUE(controller->loadScanStateFrom(QUrl::fromLocalFile(folder("Controller.state") + "/x.tklscan")));
    ASSERT_TRUE(controller->scanStateBusy());
    EXPECT_FALSE(controller->canBrowseAccount());
    for (const Case& c : cases) {
        controller->setPage(3);
        controller->setPage(c.page);
        EXPECT_EQ(controller->page(), c.scanStateAccepts ? c.page : 3) << c.page;
    }
}

TEST_F(ControllerTest, OnlyPageAndViewStateAreWritableProperties)
{
    const QMetaObject* meta = controller->metaObject();
    QStringList writable;
    // Starting at propertyOffset skips the properties inherited from QObject, such as objectName.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        if (meta->property(i).isWritable())
            writable << QString::fromLatin1(meta->property(i).name());
    EXPECT_EQ(writable, (QStringList{"page", "resultsViewState"}));

    const QVariantMap view{{"mode", "grid"}};
    controller->setProperty("resultsViewState", view);
    EXPECT_EQ(controller->resultsViewState(), view);
    EXPECT_EQ(changed->count(), 1);
    // Setting an equal view again emits no second change.
    controller->setProperty("resultsViewState", view);
    EXPECT_EQ(changed->count(), 1);
}

// ------------------------------------------------------------ scenarios, source, categories

TEST_F(ControllerTest, ScenariosChooseTheirNameAndModeAndEnumerate)
{
    struct Case {
        int index;
        const char* name;
        int mode;
    };
    // Indexes outside 0..5, here 9 and -1, fall back to the first scenario with mode 0.
    const Case cases[] = {{0, "智能诊断", 0},     {1, "误删除文件", 1}, {2, "清空回收站", 1}, {3, "磁盘被格式化", 2},
                          {4, "分区丢失", 0},     {5, "设备无法访问", 0}, {9, "智能诊断", 0},  {-1, "智能诊断", 0}};
    for (const Case& c : cases) {
        // forget clears the double's record of calls, so each case counts only its own enumerate.
        backend->forget();
        controller->selectScenario(c.index);
        EXPECT_EQ(controller->scenario(), Q(c.name)) << c.index;
        EXPECT_EQ(controller->scanMode(), c.mode) << c.index;
        EXPECT_EQ(controller->page(), 1);
        EXPECT_EQ(controller->state(), QStringLiteral("enumerating"));
        // Busy until the list arrives: a second choice is ignored meanwhile.
        controller->selectScenario(3);
        EXPECT_EQ(controller->scanMode(), c.mode);
        sync();
        ASSERT_EQ(backend->count("enumerate"), 1);
        EXPECT_TRUE(backend->callsNamed("enumerate")[0].onWorker);
        // An empty device list still ends the enumeration and returns the controller to idle.
        fromWorker([](BackendDouble* b) { emit b->devicesReady({}); });
        EXPECT_EQ(controller->state(), QStringLiteral("idle"));
    }
    backend->forget();
    // Scenario 6 opens page 6 directly, without enumerating devices.
    controller->selectScenario(6);
    EXPECT_EQ(controller->page(), 6);
    EXPECT_EQ(controller->state(), QStringLiteral("idle"));
    sync();
    EXPECT_EQ(backend->count("enumerate"), 0);
}

TEST_F(ControllerTest, ImageChoice)
{
    // A cancelled dialog leaves the source empty, the image flag set.
    ASSERT_TRUE(controller->setImage(imageFile()));
    // Without a picker callable set, choosing gives no file, so the source and the image flag both
    // end up cleared.
    controller->chooseImage();
    EXPECT_TRUE(controller->source().isEmpty());
    EXPECT_FALSE(controller->sourceIsImage());

    const QUrl chosen = imageFile(QStringLiteral("chosen.img"));
    // The first of the four dialog callables is the image picker.
    controller->setDialogs({[chosen] { return chosen; }, {}, {}, {}});
    controller->chooseImage();
    EXPECT_EQ(controller->source(), chosen.toLocalFile());
    EXPECT_EQ(controller->sourceName(), QStringLiteral("chosen.img"));
    EXPECT_TRUE(controller->sourceIsImage());

    // Anything but a regular file with a readable first sector is refused
    // with the open-failure text, and a FIFO does not block the refusal.
    const QString dir = folder("Controller.image");
    const QString fifo = dir + "/pipe.img";
    QFile::remove(fifo);
    // A FIFO at an image path; the refusal must come without waiting for a writer on the pipe.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile shortFile(dir + "/short.img");
    ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly));
    // 511 bytes, one short of 512, so the first sector cannot be read whole.
    shortFile.write(QByteArray(511, 'x'));
    shortFile.close();
    // An empty file, created by opening it for writing.
    QFile(dir + "/empty.img").open(QIODevice::WriteOnly);
    const QUrl refused[] = {QUrl(QStringLiteral("https://example.org/disk.img")),
                            QUrl::fromLocalFile(dir + "/missing.img"),
                            QUrl::fromLocalFile(dir),
                            QUrl::fromLocalFile(fifo),
                            QUrl::fromLocalFile(QStringLiteral("/dev/null")),
                            QUrl::fromLocalFile(dir + "/empty.img"),
                            QUrl::fromLocalFile(dir + "/short.img")};
    const QString openFailure = QStringLiteral(
        "无法以只读方式打开扫描源。请检查授权、设备连接，或选择未压缩的 RAW / IMG 镜像。");
    for (const QUrl& url : refused) {
        // A readable image is chosen before each refused one, so each refusal is seen to clear a
        // source that was set.
        controller->setDialogs({[chosen] { return chosen; }, {}, {}, {}});
        controller->chooseImage();
        controller->setDialogs({[url] { return url; }, {}, {}, {}});
        controller->chooseImage();
        EXPECT_TRUE(controller->source().isEmpty()) << url.toString().toStdString();
        EXPECT_TRUE(controller->sourceName().isEmpty());
        EXPECT_EQ(controller->error(), openFailure) << url.toString().toStdString();
    }
    // A readable image chosen after a refused one takes the refusal away.
    controller->setDialogs({[chosen] { return chosen; }, {}, {}, {}});
    controller->chooseImage();
    EXPECT_EQ(controller->source(), chosen.toLocalFile());
    EXPECT_TRUE(controller->error().isEmpty());
}

TEST_F(ControllerTest, DeviceChoiceAndRefreshRecheckTheChosenSource)
{
    const auto row = [](const char* source, const char* name) {
        return QVariantMap{{"source", source}, {"name", name}};
    };
    controller->refreshDevices();
    fromWorker([&](BackendDouble* b) { emit b->devicesReady({row("sda", "Disk A"), row("sdb", "Disk B")}); });
    // Indexes outside the two rows leave the source empty.
    for (int index : {-1, 2}) {
        controller->selectDevice(index);
        EXPECT_TRUE(controller->source().isEmpty());
    }
    controller->selectDevice(1);
    EXPECT_EQ(controller->source(), QStringLiteral("sdb"));
    EXPECT_EQ(controller->sourceName(), QStringLiteral("Disk B"));
    EXPECT_FALSE(controller->sourceIsImage());

    // Still there as it was: the choice stays.
    controller->refreshDevices();
    fromWorker([&](BackendDouble* b) { emit b->devicesReady({row("sdb", "Disk B")}); });
    EXPECT_EQ(controller->source(), QStringLiteral("sdb"));
    EXPECT_EQ(controller->sourceName(), QStringLiteral("Disk B"));
    // Gone, or its name taken by another disk (other name or other size):
    // nothing is chosen any more.
    const QVariantMap resized{{"source", "sdb"}, {"name", "Disk B"}, {"size", "2.0 GB"}};
    // Three lists that invalidate sdb: it is missing, it has another name, or it carries a size
    // entry the earlier row lacked.
    const QVariantList stale[] = {{row("sda", "Disk A")}, {row("sdb", "Backup")}, {resized}};
    for (const QVariantList& rows : stale) {
        controller->refreshDevices();
        fromWorker([&](BackendDouble* b) { emit b->devicesReady({row("sda", "Disk A"), row("sdb", "Disk B")}); });
        controller->selectDevice(1);
        ASSERT_EQ(controller->source(), QStringLiteral("sdb"));
        controller->refreshDevices();
        fromWorker([&](BackendDouble* b) { emit b->devicesReady(rows); });
        EXPECT_TRUE(controller->source().isEmpty());
        EXPECT_TRUE(controller->sourceName().isEmpty());
    }
    // An image stays whatever the device list holds.
    chooseImage();
    controller->refreshDevices();
    fromWorker([&](BackendDouble* b) { emit b->devicesReady({}); });
    EXPECT_TRUE(controller->sourceIsImage());
}

TEST_F(ControllerTest, CategoryChoice)
{
    const QString photo = Q("图片"), audio = Q("音频"), video = Q("视频");
    // Toggling removes a chosen category; toggling photo back appends it at the end, not at its
    // former place.
    controller->toggleCategory(Q("文档"));
    EXPECT_EQ(controller->categories(), (QStringList{photo, audio, video}));
    controller->toggleCategory(photo);
    EXPECT_EQ(controller->categories(), (QStringList{audio, video}));
    controller->toggleCategory(photo);
    EXPECT_EQ(controller->categories(), (QStringList{audio, video, photo}));
    controller->allCategories(false);
    EXPECT_TRUE(controller->categories().isEmpty());
    // Without categories there is nothing to scan for.
    chooseImage();
    // With no categories startScan does nothing and the state stays idle.
    controller->startScan();
    EXPECT_EQ(controller->state(), QStringLiteral("idle"));
    controller->allCategories(true);
    EXPECT_EQ(controller->categories(), recovery::fileCategories());
    startScan();
    // During a scan the categories cannot change.
    controller->toggleCategory(photo);
    EXPECT_EQ(controller->categories(), recovery::fileCategories());
}

// ------------------------------------------------------------ scans

TEST_F(ControllerTest, ScanPostsTheChosenSourceAndShowsResults)
{
    // Scenario 3 sets mode 2; its enumeration is answered with an empty list to end the busy
    // state.
    controller->selectScenario(3);
    fromWorker([](BackendDouble* b) { emit b->devicesReady({}); });
    // A view set before the scan is cleared as the scan starts.
    controller->setResultsViewState({{"mode", "grid"}});
    startScan();
    EXPECT_EQ(controller->page(), 3);
    EXPECT_EQ(controller->phase(), Q("正在打开扫描源"));
    EXPECT_TRUE(controller->resultsViewState().isEmpty());
    EXPECT_TRUE(controller->busy());
    EXPECT_TRUE(controller->scanning());
    EXPECT_TRUE(controller->canBrowseAccount());
    sync();
    const auto scans = backend->callsNamed("scan");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].args,
              (QVariantList{controller->source(), true, 2, QVariant(recovery::fileCategories())}));
    EXPECT_TRUE(scans[0].onWorker);
    const QStringList names = backend->names();
    // The worker is prepared before the scan is posted.
    EXPECT_LT(names.indexOf("prepare"), names.indexOf("scan"));
}

TEST_F(ControllerTest, ProgressIsClampedToAFraction)
{
    struct Case {
        double given;
        double shown;
    };
    // 1.7 shows as 1, -0.2 and NaN as 0, and 0.25 unchanged.
    const Case cases[] = {{1.7, 1.0}, {-0.2, 0.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0}, {0.25, 0.25}};
    startScan();
    for (const Case& c : cases) {
        fromWorker([&](BackendDouble* b) { emit b->progress(c.given, QStringLiteral("Scanning"), 7); });
        EXPECT_EQ(controller->progress(), c.shown) << c.given;
        EXPECT_EQ(controller->phase(), QStringLiteral("Scanning"));
    }
}

TEST_F(ControllerTest, PauseAndStopInEveryState)
{
    struct Case {
        const char* from;
        std::function<void(ControllerTest&)> reach;
        const char* afterPause;
        QStringList pauseCalls;
        const char* afterStop;
        bool stopCancels;
    };
    // Pause acts only on scanning and paused, posting pause; stop moves those two to stopping, and
    // cancels any busy work, while idle and complete states stay as they are.
    const Case cases[] = {
        {"idle", [](ControllerTest&) {}, "idle", {}, "idle", false},
        {"enumerating", [](ControllerTest& t) { t.controller->refreshDevices(); }, "enumerating", {}, "enumerating",
         true},
        {"scanning", [](ControllerTest& t) { t.startScan(); }, "paused", {"pause"}, "stopping", true},
        {"paused",
         [](ControllerTest& t) {
             t.startScan();
             t.controller->togglePause();
         },
         "scanning", {"pause"}, "stopping", true},
        {"stopping",
         [](ControllerTest& t) {
             t.startScan();
             t.controller->stop();
         },
         "stopping", {}, "stopping", true},
        {"complete", [](ControllerTest& t) { t.scanned(photos(1)); }, "complete", {}, "complete", false},
        // Other busy work is cancelled but ends through its own signal.
        {"recovering",
         [](ControllerTest& t) {
             t.scanned(photos(1));
             t.controller->files()->selectAll(true);
             t.controller->setDestination(QUrl::fromLocalFile(t.folder("Controller.pause.out")));
             t.controller->recover(true, false);
         },
         "recovering", {}, "recovering", true},
        {"complete",
         [](ControllerTest& t) {
             t.scanned(photos(1));
             ASSERT_TRUE(t.controller->saveScanStateTo(QUrl::fromLocalFile(t.folder("Controller.pause") + "/s")));
         },
         "complete", {}, "complete", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        TearDown();
        SetUp();
        c.reach(*this);
        ASSERT_EQ(controller->state(), QString::fromLatin1(c.from));
        // Calls made while reaching the state are forgotten, so only the pause's calls are
        // compared.
        backend->forget();
        controller->togglePause();
        EXPECT_EQ(controller->state(), QString::fromLatin1(c.afterPause));
        EXPECT_EQ(backend->names(), c.pauseCalls);
        backend->forget();
        controller->stop();
        EXPECT_EQ(controller->state(), QString::fromLatin1(c.afterStop));
        EXPECT_EQ(backend->count("cancel"), c.stopCancels ? 1 : 0);
    }
    // Twice from scanning: pause(true), then pause(false).
    TearDown();
    SetUp();
    startScan();
    backend->forget();
    controller->togglePause();
    controller->togglePause();
    const auto pauses = backend->callsNamed("pause");
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].args, QVariantList{true});
    EXPECT_EQ(pauses[1].args, QVariantList{false});
    EXPECT_EQ(controller->state(), QStringLiteral("scanning"));
}

TEST_F(ControllerTest, ScanEndStates)
{
    struct Case {
        bool ok;
        bool cancelled;
        const char* state;
        double progress;
        bool error;
    };
    // An ok end without cancel completes with progress 1; a failure without cancel becomes an
    // error whose text is the message; any cancelled end stops with progress kept at 0.4.
    const Case cases[] = {{true, false, "complete", 1.0, false},
                          {false, false, "error", 0.4, true},
                          {true, true, "stopped", 0.4, false},
                          {false, true, "stopped", 0.4, false}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        QSignalSpy finished(controller.get(), &RecoveryController::taskFinished);
        startScan();
        found(photos(3));
        fromWorker([](BackendDouble* b) { emit b->progress(0.4, QStringLiteral("Scanning"), 0); });
        finish(c.ok, c.cancelled, QStringLiteral("the end"));
        EXPECT_EQ(controller->state(), QString::fromLatin1(c.state));
        EXPECT_EQ(controller->progress(), c.progress);
        EXPECT_EQ(controller->phase(), QStringLiteral("the end"));
        EXPECT_EQ(controller->error(), c.error ? QStringLiteral("the end") : QString());
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(controller->busy());
        EXPECT_TRUE(controller->canSaveScanState());
        // The folder list is complete at once, without waiting for its timer.
        EXPECT_EQ(controller->navigation()->rowCount(), 1);
    }
}

TEST_F(ControllerTest, EachBatchIsAcknowledgedOnceAfterTheModelHoldsIt)
{
    startScan();
    int expected = 0;
    std::vector<int> heldAtAcknowledgement;
    // onAcknowledge runs when an acknowledgement reaches the double and records how many files the
    // model holds at that moment.
    backend->onAcknowledge = [&] { heldAtAcknowledgement.push_back(controller->files()->count()); };
    for (int batch = 0; batch < 5; ++batch) {
        // Ids start at batch * 10, so the five batches give fifty distinct files.
        found(photos(10, batch * 10));
        expected += 10;
        EXPECT_EQ(heldAtAcknowledgement.back(), expected);
    }
    // A refresh is acknowledged like a found batch, making six in all.
    refreshed(photos(50));
    EXPECT_EQ(heldAtAcknowledgement.size(), 6u);
    EXPECT_EQ(backend->count("acknowledgeBatch"), 6);
    // Acknowledgements are sent from the main thread, not posted to the worker.
    for (const auto& call : backend->callsNamed("acknowledgeBatch"))
        EXPECT_FALSE(call.onWorker);
}

// A batch larger than the main thread takes in one turn goes into the models
// over several turns; it is still acknowledged once, when the models hold all
// of it, and the end of the scan waits behind it.
TEST_F(ControllerTest, ALargeBatchIsTakenWholeBeforeTheScanEnds)
{
    startScan();
    // The results are sorted by column 0 ascending, so the first row is checked to be id 0 after
    // the large batch.
    controller->results()->sortBy(0, false);
    std::vector<int> heldAtAcknowledgement;
    backend->onAcknowledge = [&] { heldAtAcknowledgement.push_back(controller->files()->count()); };
    int heldAtEnd = -1;
    // Records the model's count when taskFinished fires, to show the end waited until the whole
    // batch was taken in.
    QObject::connect(controller.get(), &recovery::RecoveryController::taskFinished, controller.get(),
            [&] { heldAtEnd = controller->files()->count(); });
    const recovery::FileBatch many = photos(5000);
    // The batch and the end are emitted together in one worker turn, so the end arrives while the
    // batch is still being taken in.
    fromWorker([&many](BackendDouble* b) {
        emit b->filesFound(many);
        emit b->scanFinished(true, false, QStringLiteral("done"));
    });
    ASSERT_TRUE(waitUntil([&] { return controller->state() == QLatin1String("complete"); }));
    EXPECT_EQ(heldAtEnd, 5000);
    EXPECT_EQ(heldAtAcknowledgement, std::vector<int>{5000});
    EXPECT_EQ(controller->results()->count(), 5000);
    EXPECT_EQ(controller->results()->idAt(0), 0);
}

TEST_F(ControllerTest, NewTask)
{
    // While a scan runs only a pending destination confirmation goes.
    startScan();
    found(photos(2));
    // During a scan newTask keeps the scan, its page and its files.
    controller->newTask();
    EXPECT_EQ(controller->state(), QStringLiteral("scanning"));
    EXPECT_EQ(controller->page(), 3);
    EXPECT_EQ(controller->files()->count(), 2);
    finish();

    controller->setResultsViewState({{"mode", "grid"}});
    controller->focusFile(1);
    sync();
    backend->forget();
    // After the scan newTask clears the state, page, progress, files, focus and saved view.
    controller->newTask();
    EXPECT_EQ(controller->state(), QStringLiteral("idle"));
    EXPECT_EQ(controller->page(), 0);
    EXPECT_EQ(controller->progress(), 0.0);
    EXPECT_EQ(controller->files()->count(), 0);
    EXPECT_TRUE(controller->focused().isEmpty());
    EXPECT_TRUE(controller->resultsViewState().isEmpty());
    EXPECT_FALSE(controller->canSaveScanState());
    // Source, categories and scenario stay: the next scan starts at once.
    EXPECT_TRUE(controller->sourceIsImage());
    sync();
    // The thumbnail service withdraws its read as the file model is reset.
    EXPECT_EQ(backend->names(), (QStringList{"clearPreviewRequest", "cancelThumbnail", "reset"}));
    // The kept source and categories let a scan start straight away.
    controller->startScan();
    EXPECT_EQ(controller->state(), QStringLiteral("scanning"));
    EXPECT_EQ(controller->page(), 3);
    EXPECT_EQ(controller->files()->count(), 0);
}

// ------------------------------------------------------------ focus and preview

TEST_F(ControllerTest, FocusTicketsDropTheBytesOfAnEarlierFocus)
{
    scanned(photos(3));
    backend->forget();
    controller->focusFile(0);
    EXPECT_EQ(controller->focusedFileId(), 0);
    EXPECT_EQ(controller->focused().value("fileName").toString(), QStringLiteral("p0.jpg"));
    EXPECT_EQ(controller->previewMessage(), Q("正在读取预览…"));
    controller->focusFile(1);
    sync();
    const auto requests = backend->callsNamed("requestPreview");
    ASSERT_EQ(requests.size(), 2u);
    // The second argument of each request is its ticket; each focus gets a new one.
    const uint first = requests[0].args[1].toUInt(), second = requests[1].args[1].toUInt();
    EXPECT_NE(first, second);
    // Idle: the worker is asked to serve them.
    EXPECT_EQ(backend->count("processPreview"), 2);

    // Bytes for file 0 and for file 1 under the old first ticket are both dropped and the read
    // stays busy; only file 1 with the second ticket ends it.
    fromWorker([&](BackendDouble* b) { emit b->previewReady(0, first, "A", "jpg", QString()); });
    EXPECT_TRUE(controller->previewSession()->busy());
    fromWorker([&](BackendDouble* b) { emit b->previewReady(1, first, "B", "jpg", QString()); });
    EXPECT_TRUE(controller->previewSession()->busy());
    fromWorker([&](BackendDouble* b) { emit b->previewReady(1, second, "B", "jpg", QStringLiteral("broken")); });
    EXPECT_FALSE(controller->previewSession()->busy());
    // The message that comes with the bytes replaces the reading text.
    EXPECT_EQ(controller->previewMessage(), QStringLiteral("broken"));

    // A file that is not there clears the focus.
    controller->focusFile(42);
    EXPECT_EQ(controller->focusedFileId(), -1);
    EXPECT_TRUE(controller->focused().isEmpty());
}

TEST_F(ControllerTest, FocusDuringAScanLeavesTheReadToTheScan)
{
    startScan();
    found(photos(2));
    backend->forget();
    controller->focusFile(1);
    sync();
    // The preview is requested but not processed, leaving the read to the running scan.
    EXPECT_EQ(backend->count("requestPreview"), 1);
    EXPECT_EQ(backend->count("processPreview"), 0);
}

TEST_F(ControllerTest, SearchesAndRefreshesKeepTheFocusValid)
{
    scanned(photos(3));
    controller->focusFile(1);
    // A search that keeps it, then one that hides it.
    controller->results()->search(QStringLiteral("p"));
    EXPECT_EQ(controller->focusedFileId(), 1);
    backend->forget();
    // Searching p2 hides file 1, which clears the focus and withdraws its preview request once.
    controller->results()->search(QStringLiteral("p2"));
    EXPECT_EQ(controller->focusedFileId(), -1);
    EXPECT_TRUE(controller->focused().isEmpty());
    EXPECT_FALSE(controller->previewSession()->busy());
    EXPECT_EQ(backend->count("clearPreviewRequest"), 1);
    controller->results()->search(QString());

    // A refresh with the same record emits nothing; a changed one updates it;
    // one that drops the file out of the chosen categories clears the focus.
    controller->focusFile(2);
    changed->clear();
    // A refresh with the same record emits no change for the focused file.
    refreshed(photos(3));
    EXPECT_EQ(changed->count(), 0);
    recovery::FileBatch grown = photos(3);
    grown[2].bytes = 12345;
    refreshed(grown);
    EXPECT_EQ(changed->count(), 1);
    EXPECT_EQ(controller->focused().value("bytes").toULongLong(), 12345u);
    // A refresh turning the file into a text file puts it outside the chosen categories, which
    // clears the focus.
    recovery::FileBatch gone{foundFile(2, QStringLiteral("DCIM"), QStringLiteral("p2.txt"))};
    refreshed(gone);
    EXPECT_EQ(controller->focusedFileId(), -1);
    EXPECT_TRUE(controller->focused().isEmpty());
}

TEST_F(ControllerTest, ThumbnailsOnlyOnTheResultsPageWhenNothingElseReads)
{
    scanned(photos(2));
    EXPECT_TRUE(controller->thumbnails()->enabled());
    sync();
    backend->forget();
    QSignalSpy cancelled(controller->thumbnails(), &recovery::ThumbnailService::readCancelled);
    // Leaving the results page disables thumbnails and cancels a read in progress once.
    controller->setPage(4);
    EXPECT_FALSE(controller->thumbnails()->enabled());
    EXPECT_EQ(cancelled.count(), 1);
    sync();
    EXPECT_EQ(backend->count("cancelThumbnail"), 1);
    controller->setPage(3);
    EXPECT_TRUE(controller->thumbnails()->enabled());
    // Paused while a preview is being read.
    controller->focusFile(0);
    EXPECT_FALSE(controller->thumbnails()->enabled());
    // The ticket of the latest request answers it.
    const uint ticket = backend->callsNamed("requestPreview").back().args[1].toUInt();
    fromWorker([&](BackendDouble* b) { emit b->previewReady(0, ticket, "x", "jpg", QString()); });
    // The bytes are decoded off the GUI thread; thumbnails wait for that too.
    EXPECT_FALSE(controller->thumbnails()->enabled());
    ASSERT_TRUE(waitUntil([&] { return !controller->previewSession()->busy(); }));
    EXPECT_TRUE(controller->thumbnails()->enabled());
    // Off during a scan-state operation.
    ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(folder("Controller.thumbs") + "/s.tklscan")));
    EXPECT_FALSE(controller->thumbnails()->enabled());
    fromWorker([](BackendDouble* b) { emit b->scanStateFinished(true, QStringLiteral("saved")); });
    EXPECT_TRUE(controller->thumbnails()->enabled());
    // Off while recovering.
    controller->files()->selectAll(true);
    controller->setDestination(QUrl::fromLocalFile(folder("Controller.thumbs.out")));
    controller->recover(true, false);
    ASSERT_EQ(controller->state(), QStringLiteral("recovering"));
    // While a recovery runs, even the results page keeps thumbnails off.
    controller->setPage(3);
    EXPECT_FALSE(controller->thumbnails()->enabled());

    // Read requests go straight to the backend.
    backend->forget();
    // A read request is passed to the backend with its two arguments, from the main thread.
    emit controller->thumbnails()->readRequested(1, 9);
    const auto requests = backend->callsNamed("requestThumbnail");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].args, (QVariantList{1, 9u}));
    EXPECT_FALSE(requests[0].onWorker);
}

// The folder opens in the file manager of the user who asked for root, never as root.
TEST_F(ControllerTest, TheDestinationOpensAsTheUserWhoAskedForRoot)
{
    FakePrivilegeSystem fake;
    fake.programs = {{"xdg-open", "/usr/bin/xdg-open"}};
    fake.accounts[1000] = {1000, 1000, "alice", "/home/alice", {1000}};
    ScopedPrivilegeSystem installed(fake);
    controller->openDestination();
    // Without a destination nothing is started.
    EXPECT_TRUE(fake.started.empty());

    const QString destination = folder("Controller.open");
    controller->setDestination(QUrl::fromLocalFile(destination));
    fake.uid = 0;
    // Running as uid 0 without the requesting user's id, nothing is started.
    controller->openDestination();
    EXPECT_TRUE(fake.started.empty());
    // PKEXEC_UID names the user who asked; the opener is started with the destination, switching
    // to that uid.
    fake.variables["PKEXEC_UID"] = "1000";
    controller->openDestination();
    ASSERT_EQ(fake.started.size(), 1u);
    EXPECT_EQ(fake.started[0].argv, (std::vector<std::string>{"/usr/bin/xdg-open", destination.toStdString()}));
    EXPECT_TRUE(fake.started[0].switchUser);
    EXPECT_EQ(fake.started[0].uid, 1000u);
}

TEST_F(ControllerTest, CopyPreviewTextUsesTheClipboard)
{
    // Empty text is refused; other text is put on the clipboard.
    EXPECT_FALSE(controller->copyPreviewText(QString()));
    EXPECT_TRUE(controller->copyPreviewText(Q("照片 1")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Q("照片 1"));
}

// ------------------------------------------------------------ shutdown

TEST(ControllerShutdown, AnUnblockedWorkerEndsAtOnceAndDeletesTheBackendThere)
{
    auto fate = std::make_shared<BackendDouble::Fate>();
    bool exited = false;
    {
        auto controller = std::make_unique<RecoveryController>(new BackendDouble(fate));
        controller->setExitHook([&] { exited = true; });
        controller->refreshDevices();
        // Resetting the controller shuts the worker down; a worker that ends in time does not
        // trigger the exit hook and deletes the backend on its own thread.
        controller.reset();
    }
    EXPECT_FALSE(exited);
    EXPECT_TRUE(fate->deleted);
    EXPECT_TRUE(fate->deletedOnItsThread);
}

TEST(ControllerShutdown, AWorkerThatDoesNotReturnEndsThroughTheExitHook)
{
    auto fate = std::make_shared<BackendDouble::Fate>();
    auto* backend = new BackendDouble(fate);
    // block holds the worker inside enumerate, and blockThroughShutdown keeps it held past the
    // controller's shutdown.
    backend->block = true;
    backend->blockThroughShutdown = true;
    bool exited = false;
    auto controller = std::make_unique<RecoveryController>(backend);
    controller->setExitHook([&] { exited = true; });
    // A short shutdown wait keeps the test quick before the controller gives up on the worker.
    controller->setShutdownWait(200);
    controller->refreshDevices();
    // Waiting until enumerate is recorded makes sure the worker is inside the blocked call before
    // shutdown.
    ASSERT_TRUE(waitUntil([&] { return backend->count("enumerate") == 1; }));
    QElapsedTimer timer;
    timer.start();
    controller.reset();
    // The exit hook is called, well within five seconds, and the backend is still alive because
    // its thread has not returned.
    EXPECT_TRUE(exited);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_FALSE(fate->deleted);
    // Released, the worker ends by itself and takes the backend with it.
    backend->gate.release();
    EXPECT_TRUE(waitUntil([&] { return fate->deleted.load(); }));
    EXPECT_TRUE(fate->deletedOnItsThread);
}

} // namespace
