/*
 * Checks how guardNetworkReply, transportFailed and networkFailureMessage judge finished replies:
 * first against local HTTPS servers that stall, trickle, close, refuse or fail TLS, then against
 * ScriptedReply for error and status mixes no server produces. The fixture trusts the test
 * certificates and turns off automatic redirects. fetch then sends a GET with a transfer time-out,
 * attaches the guard with its own deadline and byte cap, and waits for finished. Each case reads
 * the flags the guard leaves as properties, whether transportFailed counts the reply as a failure,
 * and the exact wording, which separates a request that was sent from one that never left.
 */
#include "services/NetworkRequestSupport.h"

#include "tests/support/HttpsTestServer.h"
#include "tests/support/QtPrinters.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using recovery::services::guardNetworkReply;
using recovery::services::networkFailureMessage;
using recovery::services::transportFailed;
using testsupport::HttpsTestServer;
using testsupport::Route;
using testsupport::SilentServer;
using testsupport::TestCertificates;

// Wording for a request that reached the server but got no confirmed answer; the host comes from
// the reply's URL, as the accounts host in the table's copy shows.
const QString kSentUnconfirmed = QStringLiteral(
    "等待账号服务 127.0.0.1 响应超时。请求已发出，但结果未确认；请检查邮箱/短信，勿连续重复获取验证码。");
// Wording for a connection or TLS handshake that never completed, so no account request was sent.
const QString kNotSent = QStringLiteral(
    "连接账号服务 127.0.0.1 超时，连接或 TLS 安全握手未完成，尚未发出账号请求。请检查系统代理、网络或服务端 HTTPS 状态。");

class NetworkGuard : public testing::Test {
protected:
    void SetUp() override
    {
        // A non-empty error means the certificates could not be made, and every test of the
        // fixture is skipped rather than failed.
        if (!TestCertificates::get().error.isEmpty())
            GTEST_SKIP() << "no test certificates: " << TestCertificates::get().error.toStdString();
        // Lets a default HttpsTestServer pass TLS verification; the untrusted-certificate test
        // builds a server with false to fail it.
        TestCertificates::trustInThisProcess();
        // Keeps a 3xx as the answer rather than following it, which the redirect test checks
        // through the target's zero connections.
        m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    // A guarded GET that has finished (or failed the test).
    QNetworkReply* fetch(const QString& url, int transferTimeoutMs, int deadlineMs, qint64 cap = 262144)
    {
        QNetworkRequest request{QUrl(url)};
        // A value of 0, as some tests pass, turns Qt's transfer time-out off, leaving only the
        // guard's deadline.
        request.setTransferTimeout(transferTimeoutMs);
        QNetworkReply* reply = m_network.get(request);
        // The manager owns every reply and frees them with the fixture, so the tests never delete
        // one.
        reply->setParent(&m_network);
        // The deadline runs independently of the transfer time-out, and cap bounds the body; the
        // default 262144 is 256 KiB.
        guardNetworkReply(reply, deadlineMs, cap);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // isFinished covers a reply already done before the spy existed, which would otherwise
        // never see the signal.
        EXPECT_TRUE(reply->isFinished() || finished.wait(10000)) << url.toStdString();
        return reply;
    }

    QNetworkAccessManager m_network;
};

// Boundary of the cap: a 20000-byte body with cap 20000 finishes whole, while 20001 bytes sets
// recoveryResponseTooLarge and counts as a transport failure.
TEST_F(NetworkGuard, AnswerOfExactlyTheCapFinishesAndOneByteMoreIsTooLarge)
{
    HttpsTestServer server;
    ASSERT_TRUE(server.listen());
    constexpr qint64 cap = 20000;
    Route exact;
    exact.body = QByteArray(cap, 'a');
    server.route("GET", "/exact", exact);
    Route over;
    over.body = QByteArray(cap + 1, 'b');
    server.route("GET", "/over", over);

    QNetworkReply* fits = fetch(server.baseUrl() + "/exact", 5000, 5000, cap);
    EXPECT_FALSE(transportFailed(fits));
    EXPECT_EQ(fits->readAll().size(), cap);

    QNetworkReply* large = fetch(server.baseUrl() + "/over", 5000, 5000, cap);
    EXPECT_TRUE(large->property("recoveryResponseTooLarge").toBool());
    EXPECT_TRUE(transportFailed(large));
    EXPECT_EQ(networkFailureMessage(large), QStringLiteral("账号服务响应过大，已安全中止请求。"));
}

TEST_F(NetworkGuard, StallAfterTheRequestIsSentButUnconfirmedThroughEitherLimit)
{
    HttpsTestServer server;
    ASSERT_TRUE(server.listen());
    Route stall;
    stall.stall = true;
    server.route("GET", "/stall", stall);

    // The guard's deadline, with no transfer time-out on the request.
    QNetworkReply* byDeadline = fetch(server.baseUrl() + "/stall", 0, 400);
    EXPECT_TRUE(byDeadline->property("recoveryDeadlineExceeded").toBool());
    EXPECT_TRUE(transportFailed(byDeadline));
    EXPECT_EQ(networkFailureMessage(byDeadline), kSentUnconfirmed);

    // The network layer's transfer time-out, well before the deadline: it
    // ends as a cancellation, which must still read as a time-out.
    QNetworkReply* byTransfer = fetch(server.baseUrl() + "/stall", 400, 10000);
    EXPECT_EQ(byTransfer->error(), QNetworkReply::OperationCanceledError);
    EXPECT_FALSE(byTransfer->property("recoveryDeadlineExceeded").toBool());
    EXPECT_TRUE(transportFailed(byTransfer));
    EXPECT_EQ(networkFailureMessage(byTransfer), kSentUnconfirmed);
    // Both stalled fetches reached the server, which is what makes the sent-but-unconfirmed
    // wording correct for each.
    EXPECT_EQ(server.requestsTo("/stall").size(), 2);
}

TEST_F(NetworkGuard, TrickleOutlastingTheDeadlineAndAClosedConnection)
{
    HttpsTestServer server;
    ASSERT_TRUE(server.listen());
    // Data keeps coming, so the transfer time-out never fires; the deadline does.
    Route trickle;
    trickle.body = QByteArray(200, 't');
    // Gaps of 50 stay under the 300 ms transfer time-out, so only the 700 ms deadline ends this
    // fetch.
    trickle.trickleMs = 50;
    server.route("GET", "/trickle", trickle);
    Route close;
    close.close = true;
    server.route("GET", "/close", close);

    QNetworkReply* slow = fetch(server.baseUrl() + "/trickle", 300, 700);
    EXPECT_TRUE(slow->property("recoveryDeadlineExceeded").toBool());
    EXPECT_EQ(networkFailureMessage(slow), kSentUnconfirmed);

    QNetworkReply* closed = fetch(server.baseUrl() + "/close", 5000, 5000);
    EXPECT_TRUE(transportFailed(closed));
    EXPECT_EQ(networkFailureMessage(closed),
              QStringLiteral("账号服务 127.0.0.1 连接中断（网络错误 %1），请检查网络后重试。").arg(int(closed->error())));
    // Makes sure the dropped connection did not slip through as a 0 error code.
    EXPECT_NE(closed->error(), QNetworkReply::NoError);
}

TEST_F(NetworkGuard, HandshakeNeverAnsweredIsNotSentThroughEitherLimit)
{
    // Unlike the stall route, no HTTP request is ever sent here, so both limits must give the
    // not-sent wording.
    SilentServer silent;
    ASSERT_TRUE(silent.listenOnLoopback());
    QNetworkReply* byDeadline = fetch(silent.baseUrl() + "/v1/auth/code/send", 0, 400);
    EXPECT_TRUE(transportFailed(byDeadline));
    EXPECT_EQ(networkFailureMessage(byDeadline), kNotSent);

    QNetworkReply* byTransfer = fetch(silent.baseUrl() + "/v1/auth/code/send", 400, 10000);
    EXPECT_TRUE(transportFailed(byTransfer));
    EXPECT_EQ(networkFailureMessage(byTransfer), kNotSent);
}

TEST_F(NetworkGuard, ClosedPortIsRefused)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Binding to port 0 picks a free port; closing it before the fetch leaves a port that refuses
    // connections.
    const quint16 port = probe.serverPort();
    probe.close();
    QNetworkReply* reply = fetch(QStringLiteral("https://127.0.0.1:%1/healthz").arg(port), 5000, 5000);
    EXPECT_EQ(reply->error(), QNetworkReply::ConnectionRefusedError);
    EXPECT_TRUE(transportFailed(reply));
    EXPECT_EQ(networkFailureMessage(reply),
              QStringLiteral("账号服务 127.0.0.1 拒绝连接，请确认服务端 HTTPS 端口与网络状态。"));
}

TEST_F(NetworkGuard, UntrustedCertificateNeverReachesTheHandler)
{
    HttpsTestServer untrusted(false);
    ASSERT_TRUE(untrusted.listen());
    untrusted.route("GET", "/healthz", Route::json(200, {{"ok", true}}));
    QNetworkReply* reply = fetch(untrusted.baseUrl() + "/healthz", 5000, 5000);
    EXPECT_EQ(reply->error(), QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(transportFailed(reply));
    EXPECT_EQ(networkFailureMessage(reply),
              QStringLiteral("无法与 127.0.0.1 建立可信 HTTPS 连接。请检查系统时间、证书或网络拦截；不会跳过证书校验。"));
    // No recorded request shows the failed handshake stopped the GET before any route handler.
    EXPECT_TRUE(untrusted.requests().isEmpty());
}

TEST_F(NetworkGuard, HttpErrorsAndRedirectsAreAnswersNotTransportFailures)
{
    HttpsTestServer server;
    ASSERT_TRUE(server.listen());
    HttpsTestServer target;
    ASSERT_TRUE(target.listen());
    server.route("GET", "/missing", Route::json(404, {{"message", "gone"}}));
    server.route("GET", "/broken", Route::json(500, {}));
    Route redirect;
    redirect.status = 307;
    redirect.headers.append({QByteArray("Location"), (target.baseUrl() + "/elsewhere").toUtf8()});
    server.route("GET", "/moved", redirect);

    // 404, 500 and 307 are all HTTP answers: each keeps its status code and none is a transport
    // failure.
    for (const auto& [path, status] : {std::pair{"/missing", 404}, std::pair{"/broken", 500}, std::pair{"/moved", 307}}) {
        QNetworkReply* reply = fetch(server.baseUrl() + path, 5000, 5000);
        EXPECT_FALSE(transportFailed(reply)) << path;
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status) << path;
    }
    // Zero connections to the target proves the 307 was not followed, because of the manual
    // redirect policy.
    EXPECT_EQ(target.connections(), 0);
    EXPECT_TRUE(target.requests().isEmpty());
}

// A reply whose outcome a test sets, for the rows no real server produces.
class ScriptedReply : public QNetworkReply {
public:
    // Builds an already finished, readable reply; status 0 leaves the status attribute unset,
    // which the table uses for "no answer at all".
    ScriptedReply(NetworkError error, int status, bool sent)
    {
        setUrl(QUrl(QStringLiteral("https://accounts.example.com/v1/auth/login")));
        setError(error, QString());
        if (status != 0)
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        if (sent)
            setProperty("recoveryRequestSent", true);
        open(QIODevice::ReadOnly);
        setFinished(true);
    }
    void abort() override {}

protected:
    // No body: every read reports failure, since only error, status and property matter here.
    qint64 readData(char*, qint64) override { return -1; }
};

// Each row fixes error, status and sent flag, then expects the failure verdict and, for failed
// rows only, the exact wording.
TEST(NetworkFailureWording, EveryRowOfTheTable)
{
    const QString sent = QStringLiteral(
        "等待账号服务 accounts.example.com 响应超时。请求已发出，但结果未确认；请检查邮箱/短信，勿连续重复获取验证码。");
    const QString notSent = QStringLiteral("连接账号服务 accounts.example.com 超时，连接或 TLS 安全握手未完成，尚未发出账号请求。"
                                           "请检查系统代理、网络或服务端 HTTPS 状态。");
    const QString proxy = QStringLiteral("系统代理连接失败或需要认证。请检查系统代理设置，再重试登录。");
    const struct {
        QNetworkReply::NetworkError error;
        int status;
        bool sent;
        bool failed;
        QString text;
    } rows[] = {
        {QNetworkReply::TimeoutError, 0, true, true, sent},
        {QNetworkReply::TimeoutError, 0, false, true, notSent},
        {QNetworkReply::ProxyTimeoutError, 0, true, true, sent},
        {QNetworkReply::ProxyTimeoutError, 0, false, true, notSent},
        {QNetworkReply::HostNotFoundError, 0, false, true,
         QStringLiteral("无法解析账号服务域名 accounts.example.com，请检查 DNS 或网络连接。")},
        // A cancellation nobody timed is only a cancellation.
        {QNetworkReply::OperationCanceledError, 0, true, true, QStringLiteral("账号请求已取消，未确认操作结果。")},
        {QNetworkReply::ProxyConnectionRefusedError, 0, false, true, proxy},
        {QNetworkReply::ProxyConnectionClosedError, 0, false, true, proxy},
        {QNetworkReply::ProxyNotFoundError, 0, false, true, proxy},
        {QNetworkReply::ProxyAuthenticationRequiredError, 0, false, true, proxy},
        {QNetworkReply::RemoteHostClosedError, 0, true, true,
         QStringLiteral("账号服务 accounts.example.com 连接中断（网络错误 2），请检查网络后重试。")},
        // No status and no error at all: still no answer.
        {QNetworkReply::NoError, 0, true, true,
         QStringLiteral("账号服务 accounts.example.com 连接中断（网络错误 0），请检查网络后重试。")},
        // An answered status with a network error beside it, and without.
        {QNetworkReply::ProtocolFailure, 200, true, true,
         QStringLiteral("账号服务 accounts.example.com 连接中断（网络错误 399），请检查网络后重试。")},
        {QNetworkReply::NoError, 200, true, false, {}},
        {QNetworkReply::ContentNotFoundError, 404, true, false, {}},
        {QNetworkReply::InternalServerError, 503, true, false, {}},
    };
    for (const auto& row : rows) {
        ScriptedReply reply(row.error, row.status, row.sent);
        // A status alone does not clear a failure: ProtocolFailure (399) beside 200 still fails,
        // while ContentNotFoundError beside 404 and InternalServerError beside 503 do not.
        EXPECT_EQ(transportFailed(&reply), row.failed) << int(row.error) << " " << row.status;
        if (row.failed) {
            EXPECT_EQ(networkFailureMessage(&reply), row.text) << int(row.error);
        }
    }
}

} // namespace
