#pragma once

// A private X server (Xvfb) for tests that need a real window system: window
// sizes as an X client sees them, screenshots, keys sent to a window. Tests
// skip when Xvfb is not installed.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace testsupport {

class XServer {
public:
    // Starts Xvfb with one screen of the given size; check running().
    explicit XServer(int width = 1920, int height = 1080)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        // -displayfd 1: Xvfb picks a free display and writes its number to
        // standard output once it accepts clients.
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray number;
        while (!number.contains('\n') && m_server.waitForReadyRead(10000))
            number += m_server.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            return;
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }

    ~XServer()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() const { return !m_display.isEmpty(); }
    QString display() const { return m_display; }

    // Runs an X tool (xdotool, xwininfo, import) against this server; its
    // standard output, or a null array when it failed or took too long.
    QByteArray run(const QString& tool, const QStringList& arguments, int timeoutMs = 15000) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        process.setProcessEnvironment(environment);
        process.start(tool, arguments);
        if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            process.kill();
            process.waitForFinished();
            return QByteArray();
        }
        QByteArray output = process.readAllStandardOutput();
        return output.isNull() ? QByteArray("") : output;
    }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace testsupport
