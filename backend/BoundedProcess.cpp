/*
 * Runs one helper program under limits and checks what it may be and what it inherits. runBounded
 * starts the helper in its own session, feeds it the whole input and then polls in short waits,
 * checking the token, the time and the output size between reads. killGroup then ends the helper's
 * whole process group in every outcome. trustedPath inspects the owner and write bits of a path
 * and of each folder above it. scrubbedEnvironment drops the loader and Java variables from the
 * inherited environment.
 */
#include "backend/BoundedProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace recovery {

namespace {

// Kills the helper and everything it started: it leads a session and process
// group of its own.
void killGroup(QProcess& process)
{
    const qint64 pid = process.processId();
    // processId() is 0 when nothing started. Because of setsid the group id equals the pid, and a
    // negative pid signals the whole group.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
}

} // namespace

bool trustedPath(const QString& path)
{
    const uid_t self = geteuid();
    // A cleaned absolute path is needed so that walking up through path() ends exactly at "/".
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (true) {
        struct stat info {};
        // lstat examines a link itself without following it; any missing component makes the path
        // fail.
        if (::lstat(QFile::encodeName(current).constData(), &info) != 0)
            return false;
        const bool owned = info.st_uid == 0 || info.st_uid == self;
        const bool sharedWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // Example: /tmp owned by root with mode 1777 passes despite being writable by all, while a
        // folder of another user fails on its owner alone.
        const bool stickyRoot = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) && info.st_uid == 0;
        // A link's own mode bits are ignored; only its owner counts.
        if (!owned || (sharedWrite && !stickyRoot && !S_ISLNK(info.st_mode)))
            return false;
        if (current == QLatin1String("/"))
            return true;
        // path() is the parent folder, so each pass moves one level up.
        current = QFileInfo(current).path();
    }
}

QProcessEnvironment scrubbedEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH", "LD_PRELOAD",
                             "LD_LIBRARY_PATH", "LD_AUDIT", "DYLD_INSERT_LIBRARIES", "DYLD_LIBRARY_PATH"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

ProcessOutcome runBounded(const QString& program, const QStringList& arguments, const QString& workingFolder,
                          const QByteArray& input, const ProcessLimits& limits, const PreviewCancelToken& cancelToken,
                          std::uint32_t tokenValue)
{
    ProcessOutcome outcome;
    QProcess process;
    process.setProcessEnvironment(scrubbedEnvironment());
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    // Errors are discarded, so that no error pipe can fill up and stall the helper.
    process.setStandardErrorFile(QProcess::nullDevice());
    // setsid runs in the child before the program starts, which makes the helper lead its own
    // process group for killGroup.
    process.setChildProcessModifier([] { ::setsid(); });
    process.setProgram(program);
    process.setArguments(arguments);
    QElapsedTimer timer;
    timer.start();
    process.start(QIODevice::ReadWrite);
    // The outcome stays NotStarted with empty output; the group is still killed in case the start
    // completes late.
    if (!process.waitForStarted(limits.startMs)) {
        killGroup(process);
        process.waitForFinished(limits.killGraceMs);
        return outcome;
    }
    process.write(input);
    // Closing the input tells the helper that the whole input has arrived.
    process.closeWriteChannel();

    bool stopped = false;
    while (process.state() != QProcess::NotRunning) {
        QElapsedTimer wait;
        wait.start();
        // With its output closed the helper gives no more to wait for there.
        if (!process.waitForReadyRead(limits.pollMs) && wait.elapsed() < limits.pollMs / 2 &&
            process.state() != QProcess::NotRunning)
            process.waitForFinished(limits.pollMs);
        outcome.output += process.readAllStandardOutput();
        // The bounds are checked after each read, so output may exceed outputBytes by at most one
        // read before the helper is stopped.
        if (cancelled(cancelToken, tokenValue) || timer.elapsed() > limits.totalMs ||
            outcome.output.size() > limits.outputBytes) {
            stopped = true;
            break;
        }
    }
    // Whatever the helper started goes with it, in every outcome.
    killGroup(process);
    if (stopped) {
        process.waitForFinished(limits.killGraceMs);
        // The ending is Cancelled if the token has moved by now, even when a bound was passed too.
        outcome.ending = cancelled(cancelToken, tokenValue) ? ProcessOutcome::Ending::Cancelled
                                                            : ProcessOutcome::Ending::Stopped;
        // Output from a stopped helper is never returned, not even in part.
        outcome.output.clear();
        return outcome;
    }
    // Collects whatever arrived between the last poll and the exit.
    outcome.output += process.readAllStandardOutput();
    const bool clean = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
                       outcome.output.size() <= limits.outputBytes;
    outcome.ending = clean ? ProcessOutcome::Ending::Answered : ProcessOutcome::Ending::Failed;
    return outcome;
}

} // namespace recovery
