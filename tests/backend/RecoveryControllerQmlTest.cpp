// The controller as the user interface sees it: a document in a real QML
// engine reads every property of "recovery", calls every operation, connects
// every signal and cannot write what is read-only, without a single warning.

#include "tests/backend/ControllerFixture.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

namespace {

using namespace testsupport;

// Loads a QML document into a real engine with the controller exposed as the context property
// "recovery". It then checks what the document read, what its calls and signal handlers recorded,
// and the state the controller ended in. A process-wide message handler collects every warning or
// worse while the engine lives. A property the document cannot bind, an unknown method or an
// unmatched handler therefore fails the final emptiness check. The document's exercise() runs
// before the worker signals are emitted, because its calls leave the controller enumerating with
// one request that the later devicesReady answers.
QStringList qmlMessages;

// Debug and info output is dropped so only warnings and worse count against the document; the list
// is global because a QtMessageHandler is a plain function pointer and carries no state of its
// own.
void recordMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        qmlMessages << message;
}

// The 36 entries of read are checked by position (0 files, 3 state, 17 navigation, 23
// previewSession), so inserting or reordering one shifts those checks. recoveryRequested and
// copied start true so the later false proves the calls ran and returned. The write to the
// read-only state sits inside try, turning the refusal into a caught exception instead of a logged
// warning.
const char* const kDocument = R"(
import QtQml

QtObject {
    property var read: [recovery.files, recovery.results, recovery.page, recovery.state, recovery.busy,
        recovery.canBrowseAccount, recovery.scanning, recovery.paused, recovery.progress, recovery.phase,
        recovery.source, recovery.sourceName, recovery.sourceIsImage, recovery.scenario, recovery.destination,
        recovery.error, recovery.devices, recovery.navigation, recovery.history, recovery.categories,
        recovery.focused, recovery.previewUrl, recovery.previewMessage, recovery.previewSession,
        recovery.thumbnails, recovery.success, recovery.failed, recovery.recoveredSize, recovery.recoveryErrors,
        recovery.imageOnly, recovery.scanStateBusy, recovery.scanStateLoading, recovery.canSaveScanState,
        recovery.canResumeScan, recovery.resumeDescription, recovery.resultsViewState]
    property int changes: 0
    property int progressChanges: 0
    property var received: []
    property string refused: ""
    property bool recoveryRequested: true
    property bool copied: true

    property Connections watcher: Connections {
        target: recovery
        function onChanged() { changes += 1 }
        function onProgressChanged() { progressChanges += 1 }
        function onTaskFinished() { received.push("taskFinished") }
        function onScanStateCompleted(success, message) { received.push("scanStateCompleted") }
        function onScanStateConfirmationRequired(message) { received.push("scanStateConfirmationRequired") }
        function onRecoveryDestinationConfirmationRequired(message) {
            received.push("recoveryDestinationConfirmationRequired")
        }
        function onCaptureResultsViewState() { recovery.resultsViewState = { "mode": "list" } }
        function onResultsViewRestored() { received.push("resultsViewRestored") }
    }

    function exercise() {
        recovery.chooseImage()
        recovery.selectDevice(0)
        recovery.toggleCategory("图片")
        recovery.allCategories(true)
        recovery.startScan()
        recovery.resumeScan()
        recovery.togglePause()
        recovery.stop()
        recovery.focusFile(-1)
        recovery.chooseDestination()
        recovery.recover(true, false)
        recovery.confirmRecoveryDestination(false)
        recoveryRequested = recovery.requestRecovery()
        copied = recovery.copyPreviewText("")
        recovery.chooseSaveScanState()
        recovery.chooseLoadScanState()
        recovery.confirmScanStateSave(false)
        recovery.openDestination()
        recovery.clearHistory()
        recovery.dismissError()
        recovery.page = 3
        recovery.page = 8
        recovery.returnToRecovery()
        recovery.newTask()
        recovery.selectScenario(1)
        recovery.refreshDevices()
        try {
            recovery.state = "busy"
        } catch (e) {
            refused = String(e)
        }
    }
}
)";

TEST_F(ControllerTest, DocumentUsesTheWholeContract)
{
    qmlMessages.clear();
    // Installed before the engine exists so messages from compiling and creating the document are
    // caught too.
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    {
        QQmlEngine engine;
        // A context property rather than a singleton, so the document refers to the controller by
        // the bare name recovery.
        engine.rootContext()->setContextProperty(QStringLiteral("recovery"), controller.get());
        QQmlComponent component(&engine);
        // The URL only names the in-memory document in error messages; the data comes from
        // kDocument.
        component.setData(kDocument, QUrl(QStringLiteral("file:///contract/Contract.qml")));
        std::unique_ptr<QObject> root(component.create());
        // On failure both the component's errors and the messages logged so far are printed, since
        // a creation problem may appear only in the log.
        ASSERT_TRUE(root) << component.errorString().toStdString() << qmlMessages.join(QLatin1Char('\n')).toStdString();

        const QVariantList read = root->property("read").toList();
        ASSERT_EQ(read.size(), 36);
        EXPECT_EQ(read[3].toString(), QStringLiteral("idle"));
        EXPECT_EQ(read[0].value<QObject*>(), controller->files());
        EXPECT_EQ(read[17].value<QObject*>(), controller->navigation());
        EXPECT_EQ(read[23].value<QObject*>(), controller->previewSession());

        QMetaObject::invokeMethod(root.get(), "exercise");
        sync();
        EXPECT_GT(root->property("changes").toInt(), 0);
        // Requires progressChanged to fire exactly as often as changed during exercise().
        EXPECT_EQ(root->property("progressChanges").toInt(), root->property("changes").toInt());
        // Both calls must return false in the state exercise() leaves, overriding the document's
        // initial true values.
        EXPECT_FALSE(root->property("recoveryRequested").toBool());
        EXPECT_FALSE(root->property("copied").toBool());
        EXPECT_FALSE(root->property("refused").toString().isEmpty());
        // The final refreshDevices leaves the controller enumerating on page 1 with exactly one
        // enumerate request at the backend.
        EXPECT_EQ(controller->state(), QStringLiteral("enumerating"));
        EXPECT_EQ(controller->page(), 1);
        EXPECT_EQ(backend->count("enumerate"), 1);
        fromWorker([](BackendDouble* b) { emit b->devicesReady({}); });
        // Leaving the results page asks the document for its view state.
        controller->setPage(3);
        // The document's handler writes the view state synchronously, so it can be read right
        // after setPage returns.
        controller->setPage(4);
        EXPECT_EQ(controller->resultsViewState(), (QVariantMap{{"mode", "list"}}));

        // The other signals reach the document too.
        scanned(photos(2));
        // The expected list below follows the order of these emissions, one entry each.
        fromWorker([](BackendDouble* b) { emit b->scanStateLoaded({{"categories", recovery::fileCategories()}}); });
        fromWorker([](BackendDouble* b) { emit b->scanStateFinished(false, QStringLiteral("no")); });
        // Emitted directly on the controller, so only the document's connection to these signals
        // is tested here.
        emit controller->scanStateConfirmationRequired(QStringLiteral("risk"));
        emit controller->recoveryDestinationConfirmationRequired(QStringLiteral("partition"));
        EXPECT_EQ(root->property("received").toStringList(),
                  (QStringList{"taskFinished", "resultsViewRestored", "scanStateCompleted",
                               "scanStateConfirmationRequired", "recoveryDestinationConfirmationRequired"}));
    }
    // Put back only after the engine's scope has closed, so messages logged while the document is
    // torn down still land in qmlMessages.
    qInstallMessageHandler(previous);
    // The refused write threw inside the document; nothing was logged.
    EXPECT_TRUE(qmlMessages.isEmpty()) << qmlMessages.join('\n').toStdString();
}

} // namespace
