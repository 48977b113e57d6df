// Time from process start to the first frame of the main window under Xvfb:
// each run starts the real executable in a fresh home (so that it copies its
// tables and creates its data folder as on a first start) and waits for the
// start-up's note of its first frame, then ends it.
//
//   startup_bench [runs]      (default 5)

#include "tests/support/XServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A missing argument gives 5 runs; "0", a negative number or non-digits give 1.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    // Xvfb screen of 1920x1080; without it the benchmark exits with 1 before any run.
    testsupport::XServer x(1920, 1080);
    if (!x.running()) {
        std::fprintf(stderr, "Xvfb is not available\n");
        return 1;
    }
    // outside holds times measured here from start to the note; inside holds the milliseconds the
    // program reports itself.
    std::vector<qint64> outside;
    std::vector<qint64> inside;
    for (int run = 0; run < runs; ++run) {
        // A new temporary home each run, removed at the end of the iteration after the process is
        // gone.
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed so their values in the calling shell do not reach the child; with
        // QT_QPA_PLATFORM xcb below, it draws on Xvfb.
        for (const char* name : {"SUDO_UID", "PKEXEC_UID", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("ORLENVUE_NO_ELEVATE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/share"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("DISPLAY"), x.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Turns on the info messages of the start-up category, which carry the first-frame note on
        // stderr.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("orlenvue.startup.info=true"));
        QProcess process;
        process.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral(ORLENVUE_EXECUTABLE), {});
        QByteArray errors;
        qint64 seen = -1;
        // Polls stderr in 50 ms waits; gives up after 60 s or when the process exits, leaving seen
        // at -1.
        while (timer.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(50);
            errors += process.readAllStandardError();
            // The whole collected output is searched, so a note split across two reads is still
            // found.
            if (errors.contains("first frame")) {
                seen = timer.elapsed();
                break;
            }
        }
        // The process is stopped once timed, and waited for up to 5 s before its home is removed.
        process.kill();
        process.waitForFinished(5000);
        const QRegularExpressionMatch reported =
            QRegularExpression(QStringLiteral("first frame (\\d+) ms")).match(QString::fromUtf8(errors));
        // One run without the note fails the whole benchmark, printing what the process wrote.
        if (seen < 0 || !reported.hasMatch()) {
            std::fprintf(stderr, "run %d: no first frame\n%s\n", run + 1, errors.constData());
            return 1;
        }
        outside.push_back(seen);
        inside.push_back(reported.captured(1).toLongLong());
        std::printf("run %d: first frame %lld ms after the process was started (%lld ms by its own clock)\n", run + 1,
                    static_cast<long long>(seen), reported.captured(1).toLongLong());
    }
    // Sorted separately, so the two medians may come from different runs; with 5 runs index 2 is
    // the middle, with 4 the upper middle.
    std::sort(outside.begin(), outside.end());
    std::sort(inside.begin(), inside.end());
    std::printf("median: %lld ms (own clock %lld ms), best %lld ms, worst %lld ms\n",
                static_cast<long long>(outside[outside.size() / 2]), static_cast<long long>(inside[inside.size() / 2]),
                static_cast<long long>(outside.front()), static_cast<long long>(outside.back()));
    return 0;
}
