#include "backend/LegacyOfficeContent.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtEndian>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace recovery {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Recovery", text);
}

constexpr qsizetype maxDocumentBytes = 33'554'432;
constexpr quint32 replyMagic = 0x4B525831; // "KRX1"
constexpr quint32 maxPages = 100;
constexpr quint32 maxPageBytes = 256'000;

const char launcherPath[] = "/jre/bin/java";
const char mainClassPath[] = "/classes/com/tarkel/preview/DocumentPreview.class";

bool cancelled(const PreviewCancelToken& token, std::uint32_t value)
{
    return token && token->load() != value;
}

// The runtime is started by a process with raised rights: a file it runs or
// loads that someone else could have replaced is not trusted. Sticky folders
// of root (/tmp) protect their entries and pass.
bool trustedPath(const QString& path)
{
    const uid_t self = geteuid();
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (true) {
        struct stat info {};
        if (::lstat(QFile::encodeName(current).constData(), &info) != 0)
            return false;
        const bool owned = info.st_uid == 0 || info.st_uid == self;
        const bool sharedWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        const bool stickyRoot = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) && info.st_uid == 0;
        if (!owned || (sharedWrite && !stickyRoot && !S_ISLNK(info.st_mode)))
            return false;
        if (current == QLatin1String("/"))
            return true;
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

// Kills the runtime and everything it started: it leads a session and
// process group of its own.
void killGroup(QProcess& process)
{
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
}

quint32 readWord(const QByteArray& reply, qsizetype& at, bool& overrun)
{
    if (at + 4 > reply.size()) {
        overrun = true;
        return 0;
    }
    const quint32 value = qFromBigEndian<quint32>(reply.constData() + at);
    at += 4;
    return value;
}

OfficeContent parseReply(const QByteArray& reply)
{
    OfficeContent content;
    qsizetype at = 0;
    bool overrun = false;
    const quint32 magic = readWord(reply, at, overrun);
    const quint32 status = readWord(reply, at, overrun);
    const quint32 count = readWord(reply, at, overrun);
    if (overrun || magic != replyMagic || status != 0 || count < 1 || count > maxPages) {
        content.error = tr("此文档已加密、数据不完整或格式版本尚不支持；不能生成内容预览。");
        return content;
    }
    for (quint32 index = 0; index < count; ++index) {
        const quint32 length = readWord(reply, at, overrun);
        if (overrun || length > maxPageBytes || length > reply.size() - at)
            break;
        content.pages.append(QString::fromUtf8(reply.constData() + at, length));
        at += length;
    }
    if (content.pages.size() != qsizetype(count) || overrun || at != reply.size()) {
        content.pages.clear();
        content.error = tr("文档预览组件返回了无效数据。");
        return content;
    }
    content.note =
        tr("Apache POI 只读内容预览：正文/幻灯片最多 100 页，表格最多 8 表 × 200 行 × 30 列；不还原完整排版，"
           "不执行宏、外链或公式。");
    return content;
}

} // namespace

OfficeContent readLegacyOfficeContent(const QByteArray& bytes, const PreviewCancelToken& cancelToken,
                                      std::uint32_t tokenValue)
{
    return readLegacyOfficeContent(bytes, cancelToken, tokenValue,
                                   QCoreApplication::applicationDirPath() + QStringLiteral("/document-preview"),
                                   LegacyRuntimeLimits());
}

OfficeContent readLegacyOfficeContent(const QByteArray& bytes, const PreviewCancelToken& cancelToken,
                                      std::uint32_t tokenValue, const QString& runtimeFolder,
                                      const LegacyRuntimeLimits& limits)
{
    OfficeContent content;
    if (bytes.size() > maxDocumentBytes || !bytes.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1"))) {
        content.error = tr("文件并非可识别的旧版 Office 复合文档，或超过 32 MB 预览限制。");
        return content;
    }
    const QString launcher = runtimeFolder + QLatin1String(launcherPath);
    const QString mainClass = runtimeFolder + QLatin1String(mainClassPath);
    if (!QFileInfo(launcher).isFile() || !QFileInfo(mainClass).isFile()) {
        content.error = tr("此安装缺少文档预览组件，请使用包含 Apache POI 预览组件的完整安装包。");
        return content;
    }
    if (cancelled(cancelToken, tokenValue))
        return content;
    const QString cannotStart = tr("文档预览组件无法启动，请检查安装包或平台签名。");
    if (!trustedPath(launcher) || !trustedPath(mainClass) || !trustedPath(runtimeFolder + QStringLiteral("/lib"))) {
        content.error = cannotStart;
        return content;
    }

    QProcess process;
    process.setProcessEnvironment(scrubbedEnvironment());
    process.setWorkingDirectory(runtimeFolder);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { ::setsid(); });
    process.setProgram(launcher);
    process.setArguments({QStringLiteral("-Xint"), QStringLiteral("-Xms16m"), QStringLiteral("-Xmx256m"),
                          QStringLiteral("-XX:ActiveProcessorCount=2"), QStringLiteral("-XX:-UsePerfData"),
                          QStringLiteral("-XX:-HeapDumpOnOutOfMemoryError"),
                          QStringLiteral("-XX:-CreateCoredumpOnCrash"), QStringLiteral("-Xshare:off"),
                          QStringLiteral("-XX:ErrorFile=/dev/null"), QStringLiteral("-Djava.awt.headless=true"),
                          QStringLiteral("-Dfile.encoding=UTF-8"), QStringLiteral("-cp"),
                          QStringLiteral("classes:lib/*"), QStringLiteral("com.tarkel.preview.DocumentPreview")});
    QElapsedTimer timer;
    timer.start();
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(limits.startMs)) {
        killGroup(process);
        process.waitForFinished(limits.killGraceMs);
        content.error = cannotStart;
        return content;
    }
    process.write(bytes);
    process.closeWriteChannel();

    QByteArray output;
    bool stopped = false;
    while (process.state() != QProcess::NotRunning) {
        QElapsedTimer wait;
        wait.start();
        // With its output closed the runtime gives no more to wait for there.
        if (!process.waitForReadyRead(limits.pollMs) && wait.elapsed() < limits.pollMs / 2 &&
            process.state() != QProcess::NotRunning)
            process.waitForFinished(limits.pollMs);
        output += process.readAllStandardOutput();
        if (cancelled(cancelToken, tokenValue) || timer.elapsed() > limits.totalMs ||
            output.size() > limits.outputBytes) {
            stopped = true;
            break;
        }
    }
    // Whatever the runtime started goes with it, in every outcome.
    killGroup(process);
    if (stopped) {
        process.waitForFinished(limits.killGraceMs);
        if (!cancelled(cancelToken, tokenValue))
            content.error = tr("文档解析超过时间或内容上限，已安全停止预览。");
        return content;
    }
    output += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || output.size() > limits.outputBytes) {
        content.error = tr("文档解析失败或超出内存限制，原始文件未修改。");
        return content;
    }
    return parseReply(output);
}

} // namespace recovery
