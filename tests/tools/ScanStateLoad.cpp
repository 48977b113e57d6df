// orlenvue-scanstate-load: loads a scan-state file through the scan backend in
// a process of its own, as the application does after a restart, so that
// tests can compare what a fresh process offers with what the saving one had.
// Built with the tests, never installed.
//
//   orlenvue-scanstate-load STATE [--resume]
//
// Loads STATE, finding its source automatically, and prints one line per
// replayed file: "file", id, path, name, bytes and 1 or 0 for deleted,
// tab-separated, in id order. With --resume the scan is then resumed, and
// every file of its end follows the same way as a "resumed" line.
//
// Exit status: 0 done; 1 bad arguments; 2 the load failed; 3 the resumed scan
// failed or was not offered. Failure messages go to standard error.

#include "tests/support/EngineWorker.h"

#include <QCoreApplication>

#include <cstdio>
#include <map>

using namespace testsupport;

namespace {

void print(const char* kind, const std::vector<recovery::RecoveredFile>& files)
{
    std::map<int, const recovery::RecoveredFile*> byId;
    for (const recovery::RecoveredFile& f : files)
        byId[f.id] = &f;
    for (const auto& [id, f] : byId) {
        std::printf("%s\t%d\t%s\t%s\t%llu\t%d\n", kind, id, f->path.toUtf8().constData(), f->name.toUtf8().constData(),
                    static_cast<unsigned long long>(f->bytes), f->deleted ? 1 : 0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != QLatin1String("--resume"))) {
        std::fprintf(stderr, "usage: orlenvue-scanstate-load STATE [--resume]\n");
        return 1;
    }
    EngineWorker worker;
    worker.load(args[1]);
    if (!worker.waitStateResult(1, 600000) || worker.stateResults.empty() || !worker.stateResults[0].success) {
        std::fprintf(stderr, "%s\n",
                     worker.stateResults.empty() ? "no answer" : worker.stateResults[0].message.toUtf8().constData());
        return 2;
    }
    settle(50);
    print("file", worker.files());
    if (args.size() < 3)
        return 0;
    worker.resume();
    if (!worker.waitFinished(1, 600000) || !worker.finished[0].ok) {
        std::fprintf(stderr, "%s\n",
                     worker.finished.empty() ? "no answer" : worker.finished[0].message.toUtf8().constData());
        return 3;
    }
    settle(50);
    print("resumed", worker.files(true));
    return 0;
}
