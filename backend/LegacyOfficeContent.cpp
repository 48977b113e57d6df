/*
 * Checks a legacy office document's size and leading bytes, locates the preview runtime under a
 * runtime folder, runs it as a bounded child process with the document as input, and turns its
 * binary reply into pages of text. The short overload passes the application's document-preview
 * folder and default limits to the full one. Each failure returns an OfficeContent holding only a
 * translated error, while a cancelled read returns one with nothing set.
 */
#include "backend/LegacyOfficeContent.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtEndian>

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

// Reads a big-endian 32-bit word at `at` and advances it. When fewer than four bytes remain, it
// sets `overrun`, returns 0 and leaves `at` alone, so callers can check the flag once after
// several reads.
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

// The reply is a header of magic, status and page count, then each page as a length word followed
// by that many UTF-8 bytes. For example, count 2 with lengths 5 and 3 needs exactly 12 + 4 + 5 + 4
// + 3 = 28 bytes.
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
        // The length is compared with the bytes left rather than added to `at`, so a huge length
        // cannot overflow the sum.
        if (overrun || length > maxPageBytes || length > reply.size() - at)
            break;
        content.pages.append(QString::fromUtf8(reply.constData() + at, length));
        at += length;
    }
    // A loop that stopped early, a read past the end, or trailing bytes all reject the whole
    // reply, and the pages are cleared so no partial result is returned.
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
    // Documents above maxDocumentBytes (32 MiB) or without the expected leading bytes are refused
    // before any process starts.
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
    // Cancellation is checked before the path checks and the launch, and it returns the record
    // with no error.
    if (cancelled(cancelToken, tokenValue))
        return content;
    const QString cannotStart = tr("文档预览组件无法启动，请检查安装包或平台签名。");
    // Each of the three paths must pass trustedPath; failing it gives the same message as a launch
    // that never started.
    if (!trustedPath(launcher) || !trustedPath(mainClass) || !trustedPath(runtimeFolder + QStringLiteral("/lib"))) {
        content.error = cannotStart;
        return content;
    }

    // The runtime runs with runtimeFolder as its working folder, so the relative class path
    // resolves there; the document is its input and the reply is its output, collected within
    // `limits`.
    const ProcessOutcome run = runBounded(
        launcher,
        {QStringLiteral("-Xint"), QStringLiteral("-Xms16m"), QStringLiteral("-Xmx256m"),
         QStringLiteral("-XX:ActiveProcessorCount=2"), QStringLiteral("-XX:-UsePerfData"),
         QStringLiteral("-XX:-HeapDumpOnOutOfMemoryError"), QStringLiteral("-XX:-CreateCoredumpOnCrash"),
         QStringLiteral("-Xshare:off"), QStringLiteral("-XX:ErrorFile=/dev/null"),
         QStringLiteral("-Djava.awt.headless=true"), QStringLiteral("-Dfile.encoding=UTF-8"), QStringLiteral("-cp"),
         QStringLiteral("classes:lib/*"), QStringLiteral("com.tarkel.preview.DocumentPreview")},
        runtimeFolder, bytes, limits, cancelToken, tokenValue);
    // Only Answered reaches parseReply; Cancelled, like the earlier check, returns an empty
    // record.
    switch (run.ending) {
    case ProcessOutcome::Ending::NotStarted:
        content.error = cannotStart;
        return content;
    case ProcessOutcome::Ending::Cancelled:
        return content;
    case ProcessOutcome::Ending::Stopped:
        content.error = tr("文档解析超过时间或内容上限，已安全停止预览。");
        return content;
    case ProcessOutcome::Ending::Failed:
        content.error = tr("文档解析失败或超出内存限制，原始文件未修改。");
        return content;
    case ProcessOutcome::Ending::Answered:
        break;
    }
    return parseReply(run.output);
}

} // namespace recovery
