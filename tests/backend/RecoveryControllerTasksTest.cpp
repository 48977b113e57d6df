// The recovery controller's recoveries, scan-state files and history against
// the backend double: the destination check and its confirmation, the
// metadata a save sends, the risk exchange, what a loaded state restores and
// re-focuses, and the history in the settings store.

#include "tests/backend/ControllerFixture.h"

#include "backend/FileAccess.h"

#include <QDir>
#include <QRegularExpression>

namespace {

using namespace testsupport;
using recovery::RecoveryController;

constexpr quint64 MiB = 1 << 20;

class RecoveryTasksTest : public ControllerTest {
public:
    // Disk 0 (the MBR fixture) holds D:, the scanned volume, and E:, each
    // mounted at a folder of its own; "share" lies on nothing the map knows.
    void mapDisks()
    {
        // The compressed MBR fixture is unpacked to a file path; an empty result means it could
        // not be unpacked, and the test stops here rather than building a device map on nothing.
        const std::string mbr = unpackedFixture("tests/platform/fixtures/mbr.img.gz");
        ASSERT_FALSE(mbr.empty());
        // The folder name carries the running test's name, so each test gets its own mount folders
        // and no test sees another's leftovers.
        root = folder(std::string("ControllerTasks.") +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // mkpath also creates the missing parent folders, so this one loop makes root/d and
        // root/e, which serve as the mount points, their out subfolders, and the unmapped share
        // folder.
        for (const char* sub : {"d/out", "e/out", "share"})
            QDir(root).mkpath(QLatin1String(sub));
        auto map = std::make_shared<platform::DeviceMap>();
        // Both volumes below are placed on this disk 0, so the destination check can tell that a
        // path under root/e lies on the same physical disk as the scanned D:.
        map->AddDisk(0, mbr);
        map->AddVolume(u'D', 0, 1 * MiB, 2 * MiB, (root + "/d").toStdString());
        map->AddVolume(u'E', 0, 4 * MiB, 1 * MiB, (root + "/e").toStdString());
        // Resetting first destroys the previous ScopedStorage before the new one is built, so the
        // two are never alive at the same time.
        storage.reset();
        storage = std::make_unique<ScopedStorage>(map);
    }
    // D: (or `source`) chosen from the device list and scanned: three photos found, two selected.
    void scannedVolume(const QString& source = QStringLiteral("D:"))
    {
        // refreshDevices only posts an enumeration; the list emitted from the worker below is its
        // answer, giving D: row 0 and E: row 1 for selectDevice.
        controller->refreshDevices();
        fromWorker([](BackendDouble* b) {
            emit b->devicesReady({QVariantMap{{"source", "D:"}, {"name", "Data"}},
                                  QVariantMap{{"source", "E:"}, {"name", "Other"}}});
        });
        // Any source other than D: picks row 1, which is E:.
        controller->selectDevice(source == QLatin1String("D:") ? 0 : 1);
        controller->startScan();
        // Three photos arrive in one batch and the scan ends normally, so the controller's state
        // is complete before files are toggled.
        found(photos(3));
        finish();
        // Rows 2 and 0 are toggled in that order; the posted recovery is still expected to list
        // them as {0, 2}, which shows the selection is sent in ascending order.
        controller->files()->toggle(2);
        controller->files()->toggle(0);
    }
    // A recovery from D: to E: that waits for the user's answer.
    QString asked()
    {
        mapDisks();
        scannedVolume();
        // The destination lies on E:, another partition of the scanned disk, which makes recover
        // ask for confirmation instead of posting.
        controller->setDestination(QUrl::fromLocalFile(root + "/e/out"));
        QSignalSpy asking(controller.get(), &RecoveryController::recoveryDestinationConfirmationRequired);
        controller->recover(false, true);
        EXPECT_EQ(asking.count(), 1);
        // sync drains the worker queue first, so the zero count means no recover call was ever
        // posted, not that it had yet to arrive.
        sync();
        EXPECT_EQ(backend->count("recover"), 0);
        // Returns the question's text, or an empty string when nothing was asked, so a missing
        // question fails the caller's check instead of indexing an empty spy.
        return asking.isEmpty() ? QString() : asking[0][0].toString();
    }
    std::vector<BackendDouble::Call> recoveries()
    {
        // Calls posted to the worker are recorded only once they run there, so the queue is
        // drained before the recover calls are read.
        sync();
        return backend->callsNamed("recover");
    }

    // Base folder of the current test's tree; only set by mapDisks, so tests that use it must call
    // mapDisks or asked first.
    QString root;
};

// ------------------------------------------------------------ destination and recovery

TEST_F(RecoveryTasksTest, DestinationChoice)
{
    // A URL that is not a local file is refused and the destination stays empty.
    controller->setDestination(QUrl(QStringLiteral("https://example.org/out")));
    EXPECT_TRUE(controller->destination().isEmpty());
    const QString out = folder("ControllerTasks.out");
    controller->setDestination(QUrl::fromLocalFile(out));
    EXPECT_EQ(controller->destination(), out);
    // The four dialog callables are replaced at once; the second is the folder picker, and
    // returning an empty URL, as a cancelled dialog does, keeps the current destination.
    controller->setDialogs({{}, [] { return QUrl(); }, {}, {}});
    controller->chooseDestination();
    EXPECT_EQ(controller->destination(), out);
    const QString other = folder("ControllerTasks.other");
    // A folder returned by the picker replaces the destination outright.
    controller->setDialogs({{}, [other] { return QUrl::fromLocalFile(other); }, {}, {}});
    controller->chooseDestination();
    EXPECT_EQ(controller->destination(), other);
    // Not while busy.
    startScan();
    // While a scan runs setDestination is ignored, so the earlier choice survives.
    controller->setDestination(QUrl::fromLocalFile(out));
    EXPECT_EQ(controller->destination(), other);
}

TEST_F(RecoveryTasksTest, RequestRecoveryNeedsASelection)
{
    scanned(photos(2));
    // With no row selected the request fails and the controller stays on page 3, the results page.
    EXPECT_FALSE(controller->requestRecovery());
    EXPECT_EQ(controller->page(), 3);
    controller->files()->toggle(1);
    // One selected row is enough for the request to pass and move to page 4.
    EXPECT_TRUE(controller->requestRecovery());
    EXPECT_EQ(controller->page(), 4);
}

TEST_F(RecoveryTasksTest, RecoverStartsOnlyWhenTheCheckPasses)
{
    // Refused: the check's text, nothing posted.
    scanned(photos(3));
    controller->files()->toggle(2);
    controller->files()->toggle(0);
    // The scan source itself as destination fails the check.
    controller->setDestination(QUrl::fromLocalFile(controller->source()));
    controller->recover(true, false);
    EXPECT_EQ(controller->error(), Q("请选择可写的保存目录"));
    // A refused recovery leaves the scan's complete state untouched.
    EXPECT_EQ(controller->state(), QStringLiteral("complete"));
    EXPECT_TRUE(recoveries().empty());

    // Passed: posted at once with the selection in ascending order, the old error gone.
    const QString out = folder("ControllerTasks.pass");
    // A good destination and then the bad one again recreate the refusal, so the next steps can
    // show that choosing a good destination alone clears it.
    controller->setDestination(QUrl::fromLocalFile(out));
    controller->setDestination(QUrl::fromLocalFile(controller->source()));
    controller->recover(true, false);
    ASSERT_FALSE(controller->error().isEmpty());
    controller->setDestination(QUrl::fromLocalFile(out));
    // The old error is withdrawn as soon as a passing destination is set, before recover is called
    // again.
    EXPECT_TRUE(controller->error().isEmpty());
    controller->recover(false, true);
    EXPECT_TRUE(controller->error().isEmpty());
    EXPECT_EQ(controller->state(), QStringLiteral("recovering"));
    // A new recovery starts its progress at zero.
    EXPECT_EQ(controller->progress(), 0.0);
    const auto posted = recoveries();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].onWorker);
    // The posted arguments are the selected ids in ascending order, the destination, the two flags
    // exactly as given to recover, and an empty token because no confirmation was needed.
    EXPECT_EQ(posted[0].args, (QVariantList{QVariant::fromValue(QList<int>{0, 2}), out, false, true, QString()}));
    const QStringList names = backend->names();
    // lastIndexOf finds the final prepare call; it still comes before the recover, so the worker
    // is prepared before this recovery runs.
    EXPECT_LT(names.lastIndexOf("prepare"), names.indexOf("recover"));
}

TEST_F(RecoveryTasksTest, AnotherPartitionOfTheScannedDiskAsksFirst)
{
    // asked() maps the disks, scans D: and targets E:/out, returning the confirmation text with no
    // recover posted yet.
    const QString message = asked();
    EXPECT_FALSE(message.isEmpty());
    EXPECT_TRUE(controller->error().isEmpty());
    EXPECT_EQ(controller->state(), QStringLiteral("complete"));
    // Accepting the question posts the recovery that was held back.
    controller->confirmRecoveryDestination(true);
    const auto posted = recoveries();
    ASSERT_EQ(posted.size(), 1u);
    // The check is run here directly on the same source and destination; the posted recovery must
    // carry the token it returns, the last argument that was empty when no question arose.
    const QString token =
        recovery::FileAccess::recoveryDestinationCheck("D:", false, root + "/e/out", 0).token;
    EXPECT_FALSE(token.isEmpty());
    EXPECT_EQ(posted[0].args,
              (QVariantList{QVariant::fromValue(QList<int>{0, 2}), root + "/e/out", false, true, token}));
    // A second answer does nothing.
    fromWorker([](BackendDouble* b) { emit b->recoveryFinished(2, 0, 600, {}); });
    controller->confirmRecoveryDestination(true);
    EXPECT_EQ(recoveries().size(), 1u);
}

TEST_F(RecoveryTasksTest, ConfirmationAnswers)
{
    // The error expected when the answer comes after the source or the selection changed since the
    // question.
    const QString changed = Q("扫描源、保存位置或所选文件已变化，请重新开始恢复。");
    // between runs after the question is asked and before it is answered; starts says whether one
    // recover call is expected, and error is the error text expected afterwards.
    struct Case {
        const char* name;
        std::function<void(RecoveryTasksTest&)> between;
        bool accepted;
        bool starts;
        QString error;
    };
    const Case cases[] = {
        {"accepted", [](RecoveryTasksTest&) {}, true, true, QString()},
        {"rejected", [](RecoveryTasksTest&) {}, false, false, QString()},
        {"rejected then accepted",
         [](RecoveryTasksTest& t) { t.controller->confirmRecoveryDestination(false); }, true, false, QString()},
        {"selection changed", [](RecoveryTasksTest& t) { t.controller->files()->toggle(1); }, true, false, changed},
        {"selected and cleared back",
         [](RecoveryTasksTest& t) {
             // Selecting row 1 and clearing row 0, then undoing both, brings the selection back to
             // {0, 2}; the answer is judged on the selection's content, so this case still starts.
             t.controller->files()->toggle(1);
             t.controller->files()->toggle(0);
             t.controller->files()->toggle(1);
             t.controller->files()->toggle(0);
         },
         true, true, QString()},
        {"source changed",
         [](RecoveryTasksTest& t) {
             // Choosing E: as source changes what the question was about, so accepting it
             // afterwards reports the change.
             t.controller->selectDevice(1);
         },
         true, false, changed},
        // A new destination withdraws the question altogether.
        {"destination changed",
         [](RecoveryTasksTest& t) { t.controller->setDestination(QUrl::fromLocalFile(t.root + "/share")); }, true,
         false, QString()},
        {"new task", [](RecoveryTasksTest& t) { t.controller->newTask(); }, true, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown and SetUp give each case a fresh controller, backend double and mapped disks,
        // so no answer or call leaks into the next case.
        TearDown();
        SetUp();
        asked();
        // The change happens between the question and the answer, which is the window the
        // confirmation must guard.
        c.between(*this);
        controller->confirmRecoveryDestination(c.accepted);
        EXPECT_EQ(recoveries().size(), c.starts ? 1u : 0u);
        // When no recovery is expected the state is compared with itself, so only starting cases
        // check that the state became recovering.
        EXPECT_EQ(controller->state(), c.starts ? QStringLiteral("recovering") : controller->state());
        EXPECT_EQ(controller->error(), c.error);
    }
}

TEST_F(RecoveryTasksTest, RecoveryProgressAndEnd)
{
    scanned(photos(3));
    controller->files()->selectAll(true);
    controller->setDestination(QUrl::fromLocalFile(folder("ControllerTasks.end")));
    controller->recover(true, false);
    ASSERT_EQ(controller->state(), QStringLiteral("recovering"));
    // Each step pairs the two recoveryProgress counts with the expected fraction: first divided by
    // second, so 1 of 4 gives 0.25, while a second count of 0 gives 0 instead of a division by
    // zero.
    const std::pair<std::pair<int, int>, double> steps[] = {{{3, 0}, 0.0}, {{1, 4}, 0.25}};
    for (const auto& [counts, fraction] : steps) {
        // Structured bindings cannot be captured by name in C++17, so counts is copied into an
        // init-capture.
        fromWorker([counts = counts](BackendDouble* b) { emit b->recoveryProgress(counts.first, counts.second); });
        EXPECT_EQ(controller->progress(), fraction);
    }
    // A stop reaches the backend; the state waits for the end.
    controller->stop();
    EXPECT_EQ(controller->state(), QStringLiteral("recovering"));
    QSignalSpy finished(controller.get(), &RecoveryController::taskFinished);
    // The end reports two successes, one failure, 5000 bytes and one error line.
    fromWorker([](BackendDouble* b) { emit b->recoveryFinished(2, 1, 5000, {QStringLiteral("p1.jpg: gone")}); });
    EXPECT_EQ(controller->state(), QStringLiteral("recovered"));
    // The recovery's end moves the controller to page 5.
    EXPECT_EQ(controller->page(), 5);
    EXPECT_EQ(controller->success(), 2);
    EXPECT_EQ(controller->failed(), 1);
    // The byte total is exposed as formatBytes text, not as a number.
    EXPECT_EQ(controller->recoveredSize(), recovery::formatBytes(5000));
    EXPECT_EQ(controller->recoveryErrors(), QStringList{QStringLiteral("p1.jpg: gone")});
    // taskFinished fires once, only at the end, not at the stop.
    EXPECT_EQ(finished.count(), 1);
}

// ------------------------------------------------------------ scan states

TEST_F(RecoveryTasksTest, SaveSendsTheControllersMetadata)
{
    // The controller asks the page for its view through captureResultsViewState before a save;
    // this connection answers with a fixed view that the saved metadata must carry.
    QObject::connect(controller.get(), &RecoveryController::captureResultsViewState, controller.get(),
                     [this] { controller->setResultsViewState({{"mode", "grid"}, {"scroll", 40}}); });
    recovery::FileBatch files = photos(3);
    // p1 gets the size 12345 so the focused file's bytes can be checked as decimal text.
    files[1].bytes = 12345;
    scanned(files);
    controller->focusFile(1);
    // Searching p keeps p1 visible, so the focus survives into the save.
    controller->results()->search(QStringLiteral("p"));
    const QString path = folder("ControllerTasks.save") + "/state.tklscan";
    ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(path)));
    // A running save counts as busy but not as loading.
    EXPECT_TRUE(controller->scanStateBusy());
    EXPECT_FALSE(controller->scanStateLoading());
    EXPECT_TRUE(controller->busy());
    // Nothing else while it runs.
    EXPECT_FALSE(controller->saveScanStateTo(QUrl::fromLocalFile(path)));
    controller->focusFile(0);
    // Focus changes are ignored during the save, so the focus stays on file 1.
    EXPECT_EQ(controller->focusedFileId(), 1);

    const auto saves = [&] {
        sync();
        return backend->callsNamed("saveScanState");
    }();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].args[0].toString(), path);
    // The save posts the path first and the controller's current source second.
    EXPECT_EQ(saves[0].args[1].toString(), controller->source());
    EXPECT_EQ(saves[0].args[2].toBool(), true);
    EXPECT_EQ(saves[0].args[4].toBool(), false);
    // The fourth argument carries the controller's metadata map.
    const QVariantMap metadata = saves[0].args[3].toMap();
    QStringList keys = metadata.keys();
    // Sorting the keys makes the comparison independent of map order.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"categories", "filter", "focusedFile", "image", "progress", "savedAt", "scenario",
                                 "sourceName", "state", "view"}));
    EXPECT_EQ(metadata.value("categories").toStringList(), recovery::fileCategories());
    EXPECT_EQ(metadata.value("scenario").toString(), Q("智能诊断"));
    EXPECT_EQ(metadata.value("progress").toDouble(), 1.0);
    EXPECT_EQ(metadata.value("state").toString(), QStringLiteral("complete"));
    EXPECT_EQ(metadata.value("image").toBool(), true);
    EXPECT_EQ(metadata.value("sourceName").toString(), QStringLiteral("disk.img"));
    // savedAt is checked only by pattern: a four-digit year, month and day, a T, the time to the
    // second and a Z suffix for UTC.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(metadata.value("savedAt").toString())
                    .hasMatch())
        << metadata.value("savedAt").toString().toStdString();
    EXPECT_EQ(metadata.value("view").toMap(), (QVariantMap{{"mode", "grid"}, {"scroll", 40}}));
    // The filter entry equals the results model's own snapshot.
    EXPECT_EQ(metadata.value("filter").toMap(), controller->results()->snapshot());
    // The focused file is recorded by name, folder, size as decimal text and modified date, not by
    // its id.
    EXPECT_EQ(metadata.value("focusedFile").toMap(),
              (QVariantMap{{"name", "p1.jpg"}, {"path", "DCIM"}, {"bytes", "12345"}, {"modified", "3-14-2021"}}));

    QSignalSpy completed(controller.get(), &RecoveryController::scanStateCompleted);
    // The worker's end releases the busy flag and reports the outcome once, with the flag and
    // message it was given.
    fromWorker([](BackendDouble* b) { emit b->scanStateFinished(true, QStringLiteral("saved")); });
    EXPECT_FALSE(controller->scanStateBusy());
    ASSERT_EQ(completed.count(), 1);
    EXPECT_EQ(completed[0], (QVariantList{true, QStringLiteral("saved")}));
    // Without a focus the focused file is an empty map.
    controller->results()->search(QStringLiteral("zzz"));
    ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(path)));
    sync();
    EXPECT_TRUE(backend->callsNamed("saveScanState").back().args[3].toMap().value("focusedFile").toMap().isEmpty());
}

// The view record keeps only true folder and type entries, and a view too
// large for the file's description gives up its collapsed folders instead of
// failing the save.
TEST_F(RecoveryTasksTest, SavedViewRecordStaysWithinTheDescriptionLimit)
{
    // Only a survives: b is false and c is an int, not a bool, so entries are kept only when they
    // are the boolean true.
    QVariantMap collapsed{{"a", true}, {"b", false}, {"c", 1}};
    QVariantMap view{{"viewMode", 1}, {"collapsedPaths", collapsed}, {"expandedTypes", QVariantMap{{Q("图片"), true}, {Q("视频"), false}}}};
    QObject::connect(controller.get(), &RecoveryController::captureResultsViewState, controller.get(),
                     [&] { controller->setResultsViewState(view); });
    scanned(photos(2));
    const QString path = folder("ControllerTasks.view") + "/state.tklscan";
    // Reads the view of the latest save and ends that save, so the next saveScanStateTo is not
    // refused as busy.
    const auto savedView = [&] {
        sync();
        const QVariantMap metadata = backend->callsNamed("saveScanState").back().args[3].toMap();
        fromWorker([](BackendDouble* b) { emit b->scanStateFinished(true, QStringLiteral("saved")); });
        return metadata.value("view").toMap();
    };
    ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(path)));
    // The first save uses the small view, which fits the limit whole after filtering.
    QVariantMap saved = savedView();
    EXPECT_EQ(saved.value("collapsedPaths").toMap(), (QVariantMap{{"a", true}}));
    EXPECT_EQ(saved.value("expandedTypes").toMap(), (QVariantMap{{Q("图片"), true}}));
    EXPECT_EQ(saved.value("viewMode").toInt(), 1);
    EXPECT_EQ(controller->resultsViewState(), view); // what the page keeps is untouched

    // Five hundred collapsed folders with long names pass the limit together.
    for (int i = 0; i < 500; ++i)
        collapsed.insert(QStringLiteral("folder/%1/").arg(i) + QString(40, QLatin1Char('x')), true);
    // The connection captures view by reference, so the enlarged map is what the next save is
    // given.
    view.insert("collapsedPaths", collapsed);
    ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(path)));
    saved = savedView();
    // Past the limit the collapsed folders are dropped as a whole while the expanded types and the
    // view mode are kept, so the save still succeeds.
    EXPECT_TRUE(saved.value("collapsedPaths").toMap().isEmpty());
    EXPECT_EQ(saved.value("expandedTypes").toMap(), (QVariantMap{{Q("图片"), true}}));
    EXPECT_EQ(saved.value("viewMode").toInt(), 1);
}

TEST_F(RecoveryTasksTest, RiskConfirmationOfASave)
{
    scanned(photos(2));
    const QString path = folder("ControllerTasks.risk") + "/state.tklscan";
    // One spy watches the controller's question to the page, the other the save's reported
    // outcome.
    QSignalSpy asking(controller.get(), &RecoveryController::scanStateConfirmationRequired);
    QSignalSpy completed(controller.get(), &RecoveryController::scanStateCompleted);
    ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(path)));
    // A question about another path is not this save's.
    fromWorker([](BackendDouble* b) { emit b->scanStateConfirmationRequired("/elsewhere.tklscan", "risky"); });
    // The controller forwards a question only when its path is the save in progress.
    EXPECT_EQ(asking.count(), 0);
    fromWorker([path](BackendDouble* b) { emit b->scanStateConfirmationRequired(path, "risky"); });
    ASSERT_EQ(asking.count(), 1);
    EXPECT_EQ(asking[0][0].toString(), QStringLiteral("risky"));
    // Rejected: the save ends without an outcome.
    controller->confirmScanStateSave(false);
    EXPECT_FALSE(controller->scanStateBusy());
    EXPECT_EQ(completed.count(), 0);
    // After the rejection there is nothing left to confirm, so a late acceptance posts nothing and
    // the backend still saw a single save.
    controller->confirmScanStateSave(true);
    sync();
    EXPECT_EQ(backend->count("saveScanState"), 1);

    // Accepted: posted again, confirmed, with the same metadata.
    ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(path)));
    fromWorker([path](BackendDouble* b) { emit b->scanStateConfirmationRequired(path, "risky"); });
    controller->confirmScanStateSave(true);
    sync();
    const auto saves = backend->callsNamed("saveScanState");
    // Three saves in all: the rejected one, the new one, and its confirmed repost.
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_EQ(saves[2].args[0].toString(), path);
    // The repost keeps the path and metadata of the post it confirms, sends an empty source and
    // false in the third place, and sets the last argument to true, where both earlier posts had
    // false.
    EXPECT_EQ(saves[2].args[1].toString(), QString());
    EXPECT_EQ(saves[2].args[2].toBool(), false);
    EXPECT_EQ(saves[2].args[3].toMap(), saves[1].args[3].toMap());
    EXPECT_EQ(saves[2].args[4].toBool(), true);
    // The confirmed save runs again, so the controller stays busy until its end arrives.
    EXPECT_TRUE(controller->scanStateBusy());
}

TEST_F(RecoveryTasksTest, LoadedStatesRestoreTheWorkflow)
{
    // Each case gives the loaded metadata and the scenario, progress, scan mode and state the
    // controller must show after the load.
    struct Case {
        const char* name;
        QVariantMap metadata;
        QString scenario;
        double progress;
        int mode;
        const char* state;
    };
    // The base metadata of a stopped image scan; each case below changes or removes one key from
    // it.
    const QVariantMap base{{"categories", QStringList{Q("图片")}}, {"source", "/images/card.img"}, {"image", true},
                           {"sourceName", "card.img"},          {"scenario", Q("误删除文件")}, {"progress", 0.5},
                           {"mode", 1},                           {"state", "stopped"}};
    // with copies the base and sets key to value, or removes the key when value is an invalid
    // QVariant, as the empty braces give.
    const auto with = [&](const QString& key, const QVariant& value) {
        QVariantMap m = base;
        if (value.isValid())
            m.insert(key, value);
        else
            m.remove(key);
        return m;
    };
    // A missing scenario shows a loaded-state text, missing progress becomes 1 and NaN 0, mode is
    // clamped into 0..3 so 7 gives 3 and -2 gives 0, and a saved error state loads as stopped.
    const Case cases[] = {
        {"as saved", base, Q("误删除文件"), 0.5, 1, "stopped"},
        {"no scenario", with("scenario", {}), Q("已加载扫描状态"), 0.5, 1, "stopped"},
        {"no progress", with("progress", {}), Q("误删除文件"), 1.0, 1, "stopped"},
        {"progress NaN", with("progress", std::nan("")), Q("误删除文件"), 0.0, 1, "stopped"},
        {"mode 7", with("mode", 7), Q("误删除文件"), 0.5, 3, "stopped"},
        {"mode -2", with("mode", -2), Q("误删除文件"), 0.5, 0, "stopped"},
        {"error", with("state", "error"), Q("误删除文件"), 0.5, 1, "stopped"},
        {"complete", with("state", "complete"), Q("误删除文件"), 0.5, 1, "complete"},
        {"odd categories", with("categories", QStringList{Q("文档"), Q("图片"), "", Q("图片")}), Q("误删除文件"), 0.5,
         1, "stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        scanned(photos(2));
        // Page 5 is set before the load so the load's move to page 3 can be seen.
        controller->setPage(5);
        const QString path = folder("ControllerTasks.load") + "/state.tklscan";
        ASSERT_TRUE(controller->loadScanStateFrom(QUrl::fromLocalFile(path)));
        EXPECT_TRUE(controller->scanStateLoading());
        sync();
        ASSERT_EQ(backend->count("loadScanState"), 1);
        // The load posts the path, the controller's current source and two true flags.
        EXPECT_EQ(backend->callsNamed("loadScanState")[0].args,
                  (QVariantList{path, controller->source(), true, true}));
        // The worker's order for a load: resume information, the saved metadata, the files, then
        // the end.
        fromWorker([&](BackendDouble* b) {
            emit b->resumeStateChanged(true, QStringLiteral("from the start"));
            emit b->scanStateLoaded(c.metadata);
            emit b->filesFound(photos(4));
            emit b->scanStateFinished(true, QStringLiteral("loaded"));
        });
        EXPECT_EQ(controller->scenario(), c.scenario);
        // The metadata's source and name replace the scanned image's, and the four loaded files
        // replace the two scanned ones.
        EXPECT_EQ(controller->progress(), c.progress);
        EXPECT_EQ(controller->scanMode(), c.mode);
        EXPECT_EQ(controller->state(), QString::fromLatin1(c.state));
        EXPECT_EQ(controller->page(), 3);
        EXPECT_EQ(controller->categories(), QStringList{Q("图片")});
        EXPECT_EQ(controller->source(), QStringLiteral("/images/card.img"));
        EXPECT_EQ(controller->sourceName(), QStringLiteral("card.img"));
        EXPECT_EQ(controller->files()->count(), 4);
        EXPECT_EQ(controller->navigation()->rowCount(), 1);
        EXPECT_FALSE(controller->scanStateBusy());
        EXPECT_FALSE(controller->scanStateLoading());
        // Resuming is offered only when the loaded state is stopped, not when it is complete.
        EXPECT_EQ(controller->canResumeScan(), QLatin1String(c.state) == QLatin1String("stopped"));
        EXPECT_EQ(controller->resumeDescription(), QStringLiteral("from the start"));
        // Back to the workflow: the results page.
        controller->setPage(8);
        controller->returnToRecovery();
        EXPECT_EQ(controller->page(), 3);
    }
}

TEST_F(RecoveryTasksTest, ALoadedStateFocusesItsFileOnlyWhenItIsUnique)
{
    struct Case {
        const char* name;
        recovery::FileBatch files;
        QString bytes;
        int focused;
    };
    // twins gives row 2 the same folder, name and size as p1, so two files match the saved focus
    // and neither is chosen.
    recovery::FileBatch twins = photos(3);
    twins[2] = foundFile(2, QStringLiteral("DCIM"), QStringLiteral("p1.jpg"), 101);
    recovery::FileBatch big = photos(3);
    big[1].bytes = 12345;
    const Case cases[] = {
        {"one match", photos(3), "101", 1},
        {"two matches", twins, "101", -1},
        {"size as a decimal text", big, "12345", 1},
        {"size written otherwise", big, "12,345", -1},
        {"no match", photos(3), "999", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        scanned(photos(1));
        QSignalSpy restored(controller.get(), &RecoveryController::resultsViewRestored);
        // The load starts from a one-file scan, so every focused id below comes from the loaded
        // files.
        ASSERT_TRUE(controller->loadScanStateFrom(QUrl::fromLocalFile(folder("ControllerTasks.focus") + "/s")));
        const QVariantMap metadata{
            {"categories", recovery::fileCategories()},
            {"view", QVariantMap{{"mode", "list"}}},
            {"focusedFile",
             QVariantMap{{"name", "p1.jpg"}, {"path", "DCIM"}, {"bytes", c.bytes}, {"modified", "3-14-2021"}}}};
        const recovery::FileBatch files = c.files;
        fromWorker([&](BackendDouble* b) {
            emit b->scanStateLoaded(metadata);
            emit b->filesFound(files);
        });
        // Restored only when the files are all there.
        EXPECT_EQ(restored.count(), 0);
        // The saved view is applied as soon as the metadata arrives, but the restore signal waits
        // for the load's end.
        EXPECT_EQ(controller->resultsViewState(), (QVariantMap{{"mode", "list"}}));
        fromWorker([](BackendDouble* b) { emit b->scanStateFinished(true, QStringLiteral("loaded")); });
        EXPECT_EQ(restored.count(), 1);
        // The focus is restored only when exactly one loaded file matches name, folder and size.
        EXPECT_EQ(controller->focusedFileId(), c.focused);
    }
}

TEST_F(RecoveryTasksTest, AFailedLoadKeepsWhatWasThere)
{
    scanned(photos(2));
    QSignalSpy completed(controller.get(), &RecoveryController::scanStateCompleted);
    QSignalSpy restored(controller.get(), &RecoveryController::resultsViewRestored);
    ASSERT_TRUE(controller->loadScanStateFrom(QUrl::fromLocalFile(folder("ControllerTasks.fail") + "/s")));
    // A failed load reports its outcome but restores nothing, so the two earlier files, the
    // complete state and the ability to save all remain.
    fromWorker([](BackendDouble* b) { emit b->scanStateFinished(false, QStringLiteral("damaged")); });
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(completed[0], (QVariantList{false, QStringLiteral("damaged")}));
    EXPECT_EQ(restored.count(), 0);
    EXPECT_EQ(controller->files()->count(), 2);
    EXPECT_EQ(controller->state(), QStringLiteral("complete"));
    EXPECT_TRUE(controller->canSaveScanState());
}

// After a recovery and "Back to scan results", the scan's results and resume
// point are still there: saving and resuming stay offered, and a save records
// the scan's outcome rather than the recovery's.
TEST_F(RecoveryTasksTest, SavingAndResumingOutliveARecovery)
{
    startScan();
    found(photos(3));
    fromWorker([](BackendDouble* b) {
        // Progress 0.6 and a resume point arrive before the cancelled end, so the scan stops with
        // both kept.
        emit b->progress(0.6, QStringLiteral("Scanning"), 0);
        emit b->resumeStateChanged(true, QStringLiteral("resume"));
    });
    finish(true, true);
    ASSERT_EQ(controller->state(), QStringLiteral("stopped"));
    controller->files()->selectAll(true);
    controller->setDestination(QUrl::fromLocalFile(folder("ControllerTasks.outlive")));
    // The recovery runs on the stopped scan's files and ends with all three recovered.
    controller->recover(true, false);
    fromWorker([](BackendDouble* b) {
        emit b->recoveryProgress(3, 3);
        emit b->recoveryFinished(3, 0, 300, {});
    });
    ASSERT_EQ(controller->state(), QStringLiteral("recovered"));
    // Going back to the results page after the recovery.
    controller->setPage(3);
    EXPECT_TRUE(controller->canSaveScanState());
    EXPECT_TRUE(controller->canResumeScan());
    ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(folder("ControllerTasks.outlive") + "/s")));
    sync();
    const QVariantMap metadata = backend->callsNamed("saveScanState").back().args[3].toMap();
    // The metadata describes the scan, stopped at 0.6, not the recovered state the controller
    // shows.
    EXPECT_EQ(metadata.value("state").toString(), QStringLiteral("stopped"));
    EXPECT_EQ(metadata.value("progress").toDouble(), 0.6);
    fromWorker([](BackendDouble* b) { emit b->scanStateFinished(true, QStringLiteral("saved")); });

    controller->resumeScan();
    EXPECT_EQ(controller->state(), QStringLiteral("scanning"));
    // A resume shows its own preparing phase as soon as it starts, before the worker answers.
    EXPECT_EQ(controller->phase(), Q("正在准备继续扫描"));
    sync();
    EXPECT_EQ(backend->count("resumeScan"), 1);
    // A refused resume keeps the results, stopped.
    finish(false, true, QStringLiteral("cannot resume"));
    EXPECT_EQ(controller->state(), QStringLiteral("stopped"));
    EXPECT_EQ(controller->files()->count(), 3);
    EXPECT_TRUE(controller->error().isEmpty());
    // A new task forgets the outcome.
    controller->newTask();
    // newTask drops the scan's results and resume point, so neither saving nor resuming is offered
    // afterwards.
    EXPECT_FALSE(controller->canSaveScanState());
    EXPECT_FALSE(controller->canResumeScan());
}

// ------------------------------------------------------------ history

TEST_F(RecoveryTasksTest, HistoryKeepsTheThirtyNewestScans)
{
    chooseImage();
    // Thirty-one scans, one more than the list holds; each finds scan % 4 files and ends with its
    // own status text.
    for (int scan = 0; scan < 31; ++scan) {
        controller->startScan();
        found(photos(scan % 4));
        finish(true, false, QStringLiteral("scan %1").arg(scan));
    }
    const QVariantList history = controller->history();
    // The oldest, scan 0, is dropped; the list runs newest first down to scan 1.
    ASSERT_EQ(history.size(), 30);
    const QVariantMap newest = history.first().toMap();
    EXPECT_EQ(newest.value("status").toString(), QStringLiteral("scan 30"));
    EXPECT_EQ(newest.value("name").toString(), QStringLiteral("disk.img"));
    // The newest scan, number 30, found 30 % 4 = 2 files.
    EXPECT_EQ(newest.value("count").toInt(), 30 % 4);
    // The date is local-style text to the minute, checked only by pattern.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"))
                    .match(newest.value("date").toString())
                    .hasMatch());
    EXPECT_EQ(history.last().toMap().value("status").toString(), QStringLiteral("scan 1"));
    // The same list is stored under history in QSettings.
    EXPECT_EQ(QSettings().value("history").toList(), history);

    // A new controller reads the list.
    TearDown();
    // A fresh backend double and controller, built without SetUp, read the stored list at start.
    backend = new BackendDouble;
    controller = std::make_unique<RecoveryController>(backend);
    EXPECT_EQ(controller->history(), history);

    controller->clearHistory();
    EXPECT_TRUE(controller->history().isEmpty());
    // Clearing removes the history key from the store instead of leaving an empty list.
    EXPECT_FALSE(QSettings().contains("history"));
}

TEST_F(RecoveryTasksTest, WithoutRememberingHistoryTheStoreStaysAsItWas)
{
    const QVariantList kept{QVariantMap{{"name", "old"}}};
    QSettings().setValue("history", kept);
    // Both values are written before the new controller is built below.
    QSettings().setValue("preferences/rememberHistory", false);
    TearDown();
    backend = new BackendDouble;
    controller = std::make_unique<RecoveryController>(backend);
    scanned(photos(2));
    // With remembering off the scan adds nothing, and the earlier stored entry stays in both the
    // controller and the store.
    EXPECT_EQ(controller->history(), kept);
    EXPECT_EQ(QSettings().value("history").toList(), kept);
}

} // namespace

