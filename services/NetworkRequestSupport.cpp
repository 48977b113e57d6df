#include "services/NetworkRequestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QVariant>

namespace recovery::services {

namespace {

constexpr char kRequestSent[] = "recoveryRequestSent";
constexpr char kResponseTooLarge[] = "recoveryResponseTooLarge";
constexpr char kDeadlineExceeded[] = "recoveryDeadlineExceeded";
// Monotonic milliseconds of the last sign of life: the start, and every
// arrival of data (progress notes are no sign: the network layer sends them
// also while it ends a reply).
constexpr char kLastActivity[] = "recoveryLastActivity";
constexpr char kTransferTimedOut[] = "recoveryTransferTimedOut";

qint64 monotonicMs()
{
    return QDeadlineTimer::current().deadline();
}

void noteActivity(QNetworkReply* reply)
{
    reply->setProperty(kLastActivity, monotonicMs());
}

bool flag(const QNetworkReply* reply, const char* name)
{
    return reply->property(name).toBool();
}

QString text(const char* source)
{
    return QCoreApplication::translate("Recovery", source);
}

} // namespace

void guardNetworkReply(QNetworkReply* reply, int timeoutMs, qint64 maxBytes)
{
    // One byte more than the cap is all the network layer needs to buffer to
    // tell that the answer is too large.
    reply->setReadBufferSize(maxBytes + 1);
    noteActivity(reply);

    QObject::connect(reply, &QNetworkReply::requestSent, reply, [reply] { reply->setProperty(kRequestSent, true); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes] {
        noteActivity(reply);
        if (reply->bytesAvailable() > maxBytes) {
            reply->setProperty(kResponseTooLarge, true);
            reply->abort();
        }
    });

    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] {
        reply->setProperty(kDeadlineExceeded, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);

    // The network layer ends a request that outlived its transfer time-out as
    // cancelled, like any abort. A cancellation the guard did not cause that
    // comes that long after the last sign of life is that time-out. Its timer
    // is a coarse one and may fire a little early, hence the tenth of slack.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        const int transferTimeout = reply->request().transferTimeout();
        if (reply->error() != QNetworkReply::OperationCanceledError || transferTimeout <= 0 ||
            flag(reply, kResponseTooLarge) || flag(reply, kDeadlineExceeded))
            return;
        const qint64 quiet = monotonicMs() - reply->property(kLastActivity).toLongLong();
        if (quiet >= qint64(transferTimeout) - transferTimeout / 10)
            reply->setProperty(kTransferTimedOut, true);
    });

    deadline->start(timeoutMs);
}

bool transportFailed(const QNetworkReply* reply)
{
    if (flag(reply, kResponseTooLarge) || flag(reply, kDeadlineExceeded))
        return true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400 && status <= 599)
        return false;
    if (status == 0)
        return true;
    return reply->error() != QNetworkReply::NoError;
}

QString networkFailureMessage(const QNetworkReply* reply)
{
    const QString host = reply->url().host(QUrl::FullyDecoded);
    const QNetworkReply::NetworkError error = reply->error();
    if (flag(reply, kResponseTooLarge))
        return text("账号服务响应过大，已安全中止请求。");
    if (flag(reply, kDeadlineExceeded) || flag(reply, kTransferTimedOut) || error == QNetworkReply::TimeoutError ||
        error == QNetworkReply::ProxyTimeoutError) {
        if (flag(reply, kRequestSent))
            return text("等待账号服务 %1 响应超时。请求已发出，但结果未确认；请检查邮箱/短信，勿连续重复获取验证码。")
                .arg(host);
        return text("连接账号服务 %1 超时，连接或 TLS 安全握手未完成，尚未发出账号请求。请检查系统代理、网络或服务端 HTTPS 状态。")
            .arg(host);
    }
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return text("账号服务 %1 拒绝连接，请确认服务端 HTTPS 端口与网络状态。").arg(host);
    case QNetworkReply::HostNotFoundError:
        return text("无法解析账号服务域名 %1，请检查 DNS 或网络连接。").arg(host);
    case QNetworkReply::OperationCanceledError:
        return text("账号请求已取消，未确认操作结果。");
    case QNetworkReply::SslHandshakeFailedError:
        return text("无法与 %1 建立可信 HTTPS 连接。请检查系统时间、证书或网络拦截；不会跳过证书校验。").arg(host);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return text("系统代理连接失败或需要认证。请检查系统代理设置，再重试登录。");
    default:
        return text("账号服务 %1 连接中断（网络错误 %2），请检查网络后重试。").arg(host, QString::number(int(error)));
    }
}

} // namespace recovery::services
