// orlenvue-device-rows: lists the sources the scan backend offers, as the
// source page gets them, in a process of its own, so that tests can run it as
// another user. Built with the tests, never installed.
//
//   orlenvue-device-rows OUTPUT
//
// Writes the device rows to OUTPUT as one JSON array. Exit status: 0 done;
// 1 bad arguments or OUTPUT could not be written.

#include "backend/RecoveryEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: orlenvue-device-rows OUTPUT\n");
        return 1;
    }
    recovery::RecoveryEngine engine;
    QVariantList rows;
    QObject::connect(&engine, &recovery::ScanBackend::devicesReady, [&](const QVariantList& listed) { rows = listed; });
    engine.enumerate();
    QFile out(args[1]);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    const QByteArray json = QJsonDocument(QJsonArray::fromVariantList(rows)).toJson();
    return out.write(json) == json.size() ? 0 : 1;
}
