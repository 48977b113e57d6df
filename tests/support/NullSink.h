#pragma once

// Media tests play through a sound server: Qt Multimedia's FFmpeg backend
// needs an audio output to play. Where the machine has none, the test runs
// again in a child process beside a private PulseAudio server with a null
// sink, which the child sees through its own XDG_RUNTIME_DIR.

#include <QCoreApplication>
#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

namespace testsupport {

// Set in the child, so that it runs the test itself.
inline bool insideNullSinkRun()
{
    return qEnvironmentVariableIsSet("ORLENVUE_PREVIEW_SOUND");
}

inline bool hasSoundOutput()
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

inline bool canStartNullSink()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty();
}

// Runs the test `suiteAndName` ("Suite.Test") again in a child process that
// has a private PulseAudio server with a null sink; true when the child ran
// it and it passed.
inline bool passesWithNullSink(const QString& suiteAndName)
{
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("HOME"), runtime.path());
    environment.insert(QStringLiteral("ORLENVUE_PREVIEW_SOUND"), QStringLiteral("1"));
    server.setProcessEnvironment(environment);
    server.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                  QStringLiteral("--disable-shm=yes"), QStringLiteral("--load=module-native-protocol-unix"),
                  QStringLiteral("--load=module-null-sink")});
    if (!server.waitForStarted(5000))
        return false;
    const QString socket = runtime.path() + QStringLiteral("/pulse/native");
    if (!QTest::qWaitFor([&] { return QFile::exists(socket); }, 5000)) {
        server.kill();
        server.waitForFinished();
        return false;
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + suiteAndName});
    const bool finished = child.waitForFinished(60000);
    const QByteArray output = child.readAllStandardOutput();
    const bool passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                        && output.contains("[  PASSED  ] 1 test");
    if (!passed)
        std::cerr << output.constData() << child.readAllStandardError().constData();
    server.kill();
    server.waitForFinished();
    return passed;
}

} // namespace testsupport
