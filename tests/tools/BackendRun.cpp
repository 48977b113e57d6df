// orlenvue-backend-run: what a user without root gets from the scan backend,
// in a process of its own, so that tests can run it as another user. Built
// with the tests, never installed.
//
//   orlenvue-backend-run OUTPUT [IMAGE DESTINATION]
//
// Lists the sources as the source page gets them; with IMAGE and DESTINATION
// it also scans the image for deleted photos, audio and video and recovers
// every file found into DESTINATION, folders kept. Writes one JSON object to
// OUTPUT: "rows" (the device rows), and with an image "found", "success",
// "failed" and "errors". Exit status: 0 done; 1 bad arguments or OUTPUT could
// not be written; 2 the list, the scan or the recovery did not end in time.

#include "backend/RecoveredFile.h"
#include "tests/support/EngineWorker.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace testsupport;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 && args.size() != 4) {
        std::fprintf(stderr, "usage: orlenvue-backend-run OUTPUT [IMAGE DESTINATION]\n");
        return 1;
    }
    EngineWorker worker;
    QJsonObject result;
    worker.post([&worker] { worker.engine->enumerate(); });
    if (!waitUntil([&] { return !worker.deviceLists.empty(); }, 60000))
        return 2;
    result.insert(QStringLiteral("rows"), QJsonArray::fromVariantList(worker.deviceLists[0]));

    if (args.size() == 4) {
        worker.scan(args[2], true, 1, recovery::fileCategories());
        if (!worker.waitFinished(1, 120000))
            return 2;
        QList<int> ids;
        // A deleted-file scan offers its files again, complete, at its end.
        const std::vector<recovery::RecoveredFile> files =
            worker.files(true).empty() ? worker.files() : worker.files(true);
        for (const recovery::RecoveredFile& file : files)
            ids.append(file.id);
        result.insert(QStringLiteral("found"), int(ids.size()));
        bool ended = false;
        QObject::connect(worker.engine, &TestEngine::recoveryFinished, &worker.context,
                         [&](int success, int failed, qulonglong, const QStringList& errors) {
                             result.insert(QStringLiteral("success"), success);
                             result.insert(QStringLiteral("failed"), failed);
                             result.insert(QStringLiteral("errors"), QJsonArray::fromStringList(errors));
                             ended = true;
                         });
        worker.engine->prepare();
        const QString destination = args[3];
        worker.post([&worker, ids, destination] { worker.engine->recover(ids, destination, true, false); });
        if (!waitUntil([&] { return ended; }, 120000))
            return 2;
    }

    QFile out(args[1]);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    const QByteArray json = QJsonDocument(result).toJson();
    return out.write(json) == json.size() ? 0 : 1;
}
