#pragma once

// A recovery controller over the backend double, on an empty device map so
// that nothing of this machine's disks is seen, with helpers that bring it
// into the states the tests start from.

#include "backend/RecoveryController.h"
#include "platform/DeviceMap.h"
#include "tests/backend/BackendDouble.h"
#include "tests/support/EngineWorker.h"
#include "tests/support/Fixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

namespace testsupport {

class ControllerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        storage = std::make_unique<ScopedStorage>(std::make_shared<platform::DeviceMap>());
        // The tests' own settings store (see GuiTestMain), emptied for each test.
        QSettings().clear();
        backend = new BackendDouble;
        controller = std::make_unique<recovery::RecoveryController>(backend);
        controller->setDialogs({[] { return QUrl(); }, [] { return QUrl(); }, [] { return QUrl(); },
                                [] { return QUrl(); }});
        changed = std::make_unique<QSignalSpy>(controller.get(), &recovery::RecoveryController::changed);
    }
    void TearDown() override { controller.reset(); }

    // Runs `body` on the worker (its signals queue to the main thread) and
    // returns once the main thread has handled what it emitted.
    void fromWorker(std::function<void(BackendDouble*)> body)
    {
        bool done = false;
        backend->onWorkerThenMain(std::move(body), [&done] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    // Waits until the worker has run everything posted to it so far.
    void sync()
    {
        fromWorker([](BackendDouble*) {});
    }

    // A small file standing in for a disk image, in a folder of the running
    // test's own: ctest runs the tests side by side, and another test's
    // fixture must not empty the file while this one opens it.
    QUrl imageFile(const QString& name = QStringLiteral("disk.img"))
    {
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        const QString path = QString::fromStdString(scratchDirectory("Controller.image." + test)) + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\0'));
        return QUrl::fromLocalFile(path);
    }
    QString folder(const std::string& name) { return QString::fromStdString(scratchDirectory(name)); }

    void chooseImage() { ASSERT_TRUE(controller->setImage(imageFile())); }
    // An image chosen and a scan started (state "scanning", page 3).
    void startScan()
    {
        chooseImage();
        controller->startScan();
        ASSERT_EQ(controller->state(), QStringLiteral("scanning"));
    }
    void found(const recovery::FileBatch& batch)
    {
        fromWorker([batch](BackendDouble* b) { emit b->filesFound(batch); });
    }
    void refreshed(const recovery::FileBatch& batch)
    {
        fromWorker([batch](BackendDouble* b) { emit b->filesRefreshed(batch); });
    }
    void finish(bool ok = true, bool cancelled = false, const QString& message = QStringLiteral("done"))
    {
        fromWorker([=](BackendDouble* b) { emit b->scanFinished(ok, cancelled, message); });
    }
    // A finished scan that found `files`, on the results page.
    void scanned(const recovery::FileBatch& files, bool ok = true, bool cancelled = false)
    {
        startScan();
        found(files);
        finish(ok, cancelled);
    }
    static recovery::FileBatch photos(int count, int firstId = 0)
    {
        recovery::FileBatch batch;
        for (int i = 0; i < count; ++i)
            batch.append(foundFile(firstId + i, QStringLiteral("DCIM"), QStringLiteral("p%1.jpg").arg(firstId + i),
                                   100 + i));
        return batch;
    }

    std::unique_ptr<ScopedStorage> storage;
    BackendDouble* backend = nullptr;
    std::unique_ptr<recovery::RecoveryController> controller;
    std::unique_ptr<QSignalSpy> changed;
};

} // namespace testsupport
