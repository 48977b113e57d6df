/*
 * Tests the Google sign-in flow of the account service: a local HTTPS server plays the auth
 * backend, and a loopback listener opened by the service receives the browser's callback.
 * `startAnswer` builds the backend's start answer from parts that each case can alter, `visit`
 * plays the browser by sending a raw request to the listener, and `portRefuses` shows whether the
 * listener has been closed. The fixture clears stored settings and keys, fixes a Chinese locale
 * and records each address handed to the browser. The tests cover the full path from start through
 * callback and code exchange to device registration, the checks on the start address and on
 * callback requests, connection limits and deadlines, timeout, cancel, sign-out, a failed browser
 * launch, and the watchdog that restores the listener.
 */
#include "services/AccountService.h"

#include "services/CredentialStore.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QLocale>
#include <QNetworkProxy>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

namespace {

using recovery::services::AccountOptions;
using recovery::services::AccountService;
using recovery::services::CredentialStore;
using testsupport::HttpsTestServer;
using testsupport::RecordedRequest;
using testsupport::Route;
using testsupport::TestCertificates;

// The start answer in `AddressParts` appends one character, giving the 43-character challenge it
// expects; 42 and 44 are both refused.
const QString kChallenge = QStringLiteral("abcdefghijABCDEFGHIJ0123456789_-abcdefghij"); // 42, one added below
const QString kState = QStringLiteral("v2.state-123");
const QString kWaiting = QStringLiteral("请在系统浏览器完成 Google 登录；本窗口会自动接收结果");
const QString kStateFailed = QStringLiteral("Google 登录状态校验失败，请重新发起");
const QString kPkceRefused = QStringLiteral("线上 Google 登录服务尚未升级到安全版本（PKCE），已停止授权；请部署最新认证服务后重试");

// What the start answer's address is made of; each case changes one thing.
struct AddressParts {
    QString scheme = QStringLiteral("https");
    QString host = QStringLiteral("accounts.google.com");
    QString path = QStringLiteral("/o/oauth2/v2/auth");
    QString redirect; // empty: the one the client sent
    QString method = QStringLiteral("S256");
    QString challenge = kChallenge + QLatin1Char('x');
    QString state = kState;
};

Route startAnswer(AddressParts parts)
{
    Route route;
    // By default the redirect is echoed from the `redirect_uri` the client sent in its JSON body,
    // so an unchanged answer matches what the client expects.
    route.respond = [parts](const RecordedRequest& request) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("client"));
        query.addQueryItem(QStringLiteral("redirect_uri"),
                           parts.redirect.isEmpty() ? request.json().value("redirect_uri").toString() : parts.redirect);
        query.addQueryItem(QStringLiteral("state"), parts.state);
        query.addQueryItem(QStringLiteral("code_challenge"), parts.challenge);
        query.addQueryItem(QStringLiteral("code_challenge_method"), parts.method);
        QUrl address;
        address.setScheme(parts.scheme);
        address.setHost(parts.host);
        address.setPath(parts.path);
        address.setQuery(query);
        // The state is sent twice, inside the address and as its own field. Changing `parts.state`
        // changes both.
        return Route::json(200, {{"auth_url", address.toString(QUrl::FullyEncoded)}, {"state", parts.state}});
    };
    return route;
}

// What the browser does after Google: one request to the listener, sent in
// the given pieces, and whatever comes back until the connection closes.
QByteArray visit(quint16 port, const QList<QByteArray>& pieces)
{
    QTcpSocket socket;
    // Bypasses any system proxy so the connection reaches the loopback listener directly.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return "not connected";
    for (const QByteArray& piece : pieces) {
        socket.write(piece);
        socket.flush();
        // The pause between pieces makes the listener receive them as separate reads, so it has to
        // reassemble the request.
        QTest::qWait(20);
    }
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    // Adds any bytes that arrived after the last poll.
    return answer + socket.readAll();
}

QByteArray callbackRequest(const QString& query, const QByteArray& method = "GET",
                           const QByteArray& path = "/oauth/google/callback", const QByteArray& version = "HTTP/1.1")
{
    // The query is inserted as given, so callers supply it already percent-encoded.
    return method + ' ' + path + '?' + query.toUtf8() + ' ' + version + "\r\nHost: 127.0.0.1\r\n\r\n";
}

// True when no connection completes within one second, which the tests take to mean the listener
// has been closed.
bool portRefuses(quint16 port)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (socket.waitForConnected(1000)) {
        return false;
    }
    return true;
}

class GoogleSignIn : public testing::Test {
protected:
    void SetUp() override
    {
        // Removing stored settings and the key file keeps a session from an earlier test from
        // making the service already signed in.
        QSettings().clear();
        QFile::remove(CredentialStore::defaultKeyFilePath());
        // Sets the "zh-CN" locale expected in the start request and used for the Chinese status
        // texts compared below.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        if (!TestCertificates::get().error.isEmpty())
            GTEST_SKIP() << "no test certificates: " << TestCertificates::get().error.toStdString();
        TestCertificates::trustInThisProcess();
        ASSERT_TRUE(m_server.listen());
        m_server.route("POST", "/v1/auth/oauth/google/start", startAnswer({}));
        m_server.route("POST", "/v1/auth/oauth/google/callback",
                       Route::json(200, {{"access_token", "access-1"},
                                         {"refresh_token", "refresh-1"},
                                         {"user", QJsonObject{{"email", "ada@example.com"}}}}));
        m_server.route("POST", "/v1/devices/register",
                       Route::json(200, {{"access_token", "access-2"}, {"refresh_token", "refresh-2"}}));
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    AccountOptions options()
    {
        AccountOptions options;
        options.baseAddress = m_server.baseUrl();
        options.fingerprintPrefix = "test-prefix:";
        options.requestTimeoutMs = 3000;
        options.oauthTimeoutMs = 60000;
        // A short watchdog interval lets the watchdog test see the listener restored within its
        // two-second wait.
        options.oauthWatchdogMs = 50;
        options.oauthConnectionTimeoutMs = 5000;
        options.machineId = [] { return QByteArray("machine-under-test"); };
        // Records every address the service asks to open and reports success or failure from
        // `m_browserWorks`, so a test can simulate a browser that will not start.
        options.openBrowser = [this](const QString& address) {
            m_opened.append(QUrl(address));
            return m_browserWorks;
        };
        return options;
    }

    // Starts a sign-in and waits until the browser has the address.
    quint16 startAndOpen(AccountService& account)
    {
        EXPECT_TRUE(account.startGoogleSignIn());
        // The waiting status appears only after the start answer passed its checks and the browser
        // was opened.
        EXPECT_TRUE(QTest::qWaitFor([&] { return account.status() == kWaiting; }, 5000)) << account.status().toStdString();
        if (m_opened.isEmpty())
            return 0;
        // The listener's port is read from the `redirect_uri` in the opened address.
        const QUrl redirect(QUrlQuery(m_opened.last()).queryItemValue("redirect_uri", QUrl::FullyDecoded));
        return quint16(redirect.port());
    }

    // Counts the connections the service currently holds as `QTcpSocket` children.
    static int sockets(const AccountService& account) { return int(account.findChildren<QTcpSocket*>().size()); }

    static bool socketsGone(const AccountService& account)
    {
        return QTest::qWaitFor([&] { return sockets(account) == 0; }, 3000);
    }

    HttpsTestServer m_server;
    QList<QUrl> m_opened;
    bool m_browserWorks = true;
};

TEST_F(GoogleSignIn, EndToEndThroughTheBrowser)
{
    AccountService account(options());
    const quint16 port = startAndOpen(account);
    ASSERT_NE(port, 0);
    const auto starts = m_server.requestsTo("/v1/auth/oauth/google/start");
    ASSERT_EQ(starts.size(), 1);
    const QString redirect = QStringLiteral("http://127.0.0.1:%1/oauth/google/callback").arg(port);
    EXPECT_EQ(starts[0].json().value("redirect_uri").toString(), redirect);
    EXPECT_EQ(starts[0].json().value("locale").toString(), "zh-CN");
    EXPECT_EQ(starts[0].json().value("next").toString(), "/desktop");
    EXPECT_TRUE(account.oauthPending());
    EXPECT_TRUE(account.busy());
    EXPECT_FALSE(account.startGoogleSignIn()) << "a second start while one runs";

    const QByteArray request = callbackRequest("code=4%2Fabc&state=" + kState);
    // The request is split at bytes 10 and 40 into three pieces.
    const QByteArray page = visit(port, {request.left(10), request.mid(10, 30), request.mid(40)});
    const QByteArray expected = AccountService::browserResponse(true);
    EXPECT_EQ(page, expected);
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\n"));
    const QByteArray body = page.mid(page.indexOf("\r\n\r\n") + 4);
    // Checks that the announced Content-Length matches the body actually sent.
    EXPECT_TRUE(page.contains("Content-Length: " + QByteArray::number(body.size()) + "\r\n"));
    EXPECT_TRUE(body.contains("<title>Tarkel 授权已返回</title>"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return account.signedIn(); }, 5000)) << account.status().toStdString();
    const auto exchanges = m_server.requestsTo("/v1/auth/oauth/google/callback");
    ASSERT_EQ(exchanges.size(), 1);
    // The exchange carries the decoded code ("4%2Fabc" becomes "4/abc"), the state and the same
    // redirect address the start used.
    EXPECT_EQ(exchanges[0].json(), QJsonObject({{"code", "4/abc"}, {"state", kState}, {"redirect_uri", redirect}}));
    EXPECT_EQ(m_server.requestsTo("/v1/devices/register").size(), 1);
    EXPECT_FALSE(account.oauthPending());
    // After success the listener is closed, and all accepted connections are dropped.
    EXPECT_TRUE(QTest::qWaitFor([&] { return portRefuses(port); }, 3000));
    EXPECT_TRUE(socketsGone(account));
}

TEST_F(GoogleSignIn, OnlyAGenuineGoogleAddressIsOpened)
{
    struct Case {
        const char* name;
        std::function<void(AddressParts&)> change;
        bool accepted;
    };
    const QList<Case> cases = {
        {"upper-case host", [](AddressParts& p) { p.host = "ACCOUNTS.GOOGLE.COM"; }, true},
        {"http", [](AddressParts& p) { p.scheme = "http"; }, false},
        {"another path", [](AddressParts& p) { p.path = "/o/oauth2/auth"; }, false},
        {"another redirect", [](AddressParts& p) { p.redirect = "http://127.0.0.1:1/oauth/google/callback"; }, false},
        {"plain", [](AddressParts& p) { p.method = "plain"; }, false},
        {"42-character challenge", [](AddressParts& p) { p.challenge = kChallenge; }, false},
        {"44-character challenge", [](AddressParts& p) { p.challenge = kChallenge + "xy"; }, false},
        {"foreign character", [](AddressParts& p) { p.challenge = kChallenge + "="; }, false},
        {"state without v2.", [](AddressParts& p) { p.state = "v3.state"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddressParts parts;
        c.change(parts);
        m_server.route("POST", "/v1/auth/oauth/google/start", startAnswer(parts));
        m_opened.clear();
        AccountService account(options());
        ASSERT_TRUE(account.startGoogleSignIn());
        // The listener already listens when `startGoogleSignIn` returns, so its port can be read
        // before the start answer arrives.
        const auto* listener = account.findChild<QTcpServer*>("oauthListener");
        ASSERT_TRUE(listener && listener->isListening());
        const quint16 port = listener->serverPort();
        // Waits for either outcome: waiting for the browser, or no longer busy after a refusal.
        ASSERT_TRUE(QTest::qWaitFor([&] { return account.status() == kWaiting || !account.busy(); }, 5000));
        if (c.accepted) {
            EXPECT_EQ(m_opened.size(), 1);
            EXPECT_TRUE(account.oauthPending());
            EXPECT_FALSE(portRefuses(port));
        } else {
            EXPECT_TRUE(m_opened.isEmpty());
            EXPECT_EQ(account.status(), kPkceRefused);
            EXPECT_FALSE(account.oauthPending());
            EXPECT_FALSE(account.busy());
            EXPECT_TRUE(portRefuses(port));
        }
    }
}

TEST_F(GoogleSignIn, CallbackTable)
{
    const QString good = "code=abc&state=" + kState;
    struct Case {
        const char* name;
        QByteArray request;
        bool valid;
        QString status; // for invalid ones
    };
    const QList<Case> cases = {
        {"POST", callbackRequest(good, "POST"), false, kStateFailed},
        {"HTTP/2.0", callbackRequest(good, "GET", "/oauth/google/callback", "HTTP/2.0"), false, kStateFailed},
        {"HTTP/1.0", callbackRequest(good, "GET", "/oauth/google/callback", "HTTP/1.0"), true, {}},
        {"trailing slash", callbackRequest(good, "GET", "/oauth/google/callback/"), false, kStateFailed},
        {"wrong state", callbackRequest("code=abc&state=v2.other"), false, kStateFailed},
        {"denied, right state", callbackRequest("error=access_denied&state=" + kState), false,
         QStringLiteral("Google 未完成授权：access_denied")},
        {"denied, wrong state", callbackRequest("error=access_denied&state=v2.other"), false, kStateFailed},
        {"error with controls", callbackRequest("error=a%0Ab%1B" + QString(300, 'z') + "&state=" + kState), false,
         QStringLiteral("Google 未完成授权：ab") + QString(198, 'z')},
        {"code of 4096", callbackRequest("code=" + QString(4096, 'c') + "&state=" + kState), true, {}},
        {"code of 4097", callbackRequest("code=" + QString(4097, 'c') + "&state=" + kState), false, kStateFailed},
        {"code with a blank", callbackRequest("code=a%20b&state=" + kState), false, kStateFailed},
        {"16385 bytes without a header end", QByteArray(16385, 'a'), false,
         QStringLiteral("Google 登录回调数据异常，请重试")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountService account(options());
        const quint16 port = startAndOpen(account);
        ASSERT_NE(port, 0);
        const QByteArray page = visit(port, {c.request});
        EXPECT_EQ(page, AccountService::browserResponse(c.valid));
        if (c.valid) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return account.signedIn(); }, 5000)) << account.status().toStdString();
        } else {
            EXPECT_EQ(account.status(), c.status);
            EXPECT_FALSE(account.busy());
            EXPECT_TRUE(portRefuses(port));
        }
        // Whatever the outcome, the attempt ends and every accepted connection is released.
        EXPECT_FALSE(account.oauthPending());
        EXPECT_TRUE(socketsGone(account));
    }
}

TEST_F(GoogleSignIn, IdleAndSurplusConnectionsAreClosed)
{
    AccountOptions shortDeadline = options();
    shortDeadline.oauthConnectionTimeoutMs = 300;
    AccountService account(shortDeadline);
    const quint16 port = startAndOpen(account);
    ASSERT_NE(port, 0);

    QList<QTcpSocket*> idle;
    // Nine connections that never send anything.
    for (int i = 0; i < 9; ++i) {
        auto* socket = new QTcpSocket;
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket->waitForConnected(2000));
        idle.append(socket);
    }
    // The ninth is closed at once, the other eight at their deadline.
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle[8]->state() == QAbstractSocket::UnconnectedState; }, 250));
    // At that moment the first connection is still held, which shows that eight are kept open.
    EXPECT_EQ(idle[0]->state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(idle.begin(), idle.end(),
                               [](QTcpSocket* s) { return s->state() == QAbstractSocket::UnconnectedState; });
        },
        3000));
    // The sockets were created without a parent, so the test deletes them itself.
    qDeleteAll(idle);
    EXPECT_TRUE(socketsGone(account));
    // The attempt goes on: the browser's real callback still arrives.
    EXPECT_TRUE(account.oauthPending());
    // Dropping idle connections leaves the listener working for a real callback.
    EXPECT_EQ(visit(port, {callbackRequest("code=abc&state=" + kState)}), AccountService::browserResponse(true));
}

TEST_F(GoogleSignIn, WaysOutOfAPendingSignIn)
{
    {
        SCOPED_TRACE("time-out");
        AccountOptions quick = options();
        quick.oauthTimeoutMs = 200;
        AccountService account(quick);
        const quint16 port = startAndOpen(account);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !account.oauthPending(); }, 3000));
        EXPECT_EQ(account.status(), QStringLiteral("Google 登录等待超时，请重新发起登录"));
        EXPECT_FALSE(account.busy());
        EXPECT_TRUE(portRefuses(port));
    }
    {
        SCOPED_TRACE("cancel, with an idle connection open");
        AccountService account(options());
        const quint16 port = startAndOpen(account);
        QTcpSocket idle;
        idle.setProxy(QNetworkProxy::NoProxy);
        idle.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(idle.waitForConnected(2000));
        // Waits until the service has taken the idle connection, so the cancel must close it as
        // well.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sockets(account) == 1; }, 2000));
        account.cancelOAuth();
        EXPECT_EQ(account.status(), QStringLiteral("已取消 Google 登录"));
        EXPECT_FALSE(account.busy());
        EXPECT_TRUE(portRefuses(port));
        EXPECT_TRUE(socketsGone(account));
    }
    {
        SCOPED_TRACE("the browser cannot be opened");
        m_browserWorks = false;
        m_opened.clear();
        AccountService account(options());
        ASSERT_TRUE(account.startGoogleSignIn());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !account.busy(); }, 5000));
        // The open was attempted exactly once before the failure was reported.
        EXPECT_EQ(m_opened.size(), 1);
        EXPECT_EQ(account.status(), QStringLiteral("无法打开系统浏览器完成 Google 登录"));
        EXPECT_FALSE(account.oauthPending());
        m_browserWorks = true;
    }
    {
        SCOPED_TRACE("start refused by the server");
        m_server.route("POST", "/v1/auth/oauth/google/start", Route::json(503, {{"message", "<b>down</b>"}}));
        AccountService account(options());
        ASSERT_TRUE(account.startGoogleSignIn());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !account.busy(); }, 5000));
        // The server's message becomes the status text unchanged.
        EXPECT_EQ(account.status(), QStringLiteral("<b>down</b>"));
        // `m_opened` was not cleared after the previous case, so a count of one means nothing new
        // was opened.
        EXPECT_TRUE(m_opened.size() == 1) << "nothing opened beyond the earlier case";
    }
}

TEST_F(GoogleSignIn, ExchangeOutcomes)
{
    {
        SCOPED_TRACE("oauth_exchange_failed");
        // This error code is mapped to a fixed status text, and the server's own message is not
        // shown.
        m_server.route("POST", "/v1/auth/oauth/google/callback",
                       Route::json(400, {{"code", "oauth_exchange_failed"}, {"message", "server words"}}));
        AccountService account(options());
        const quint16 port = startAndOpen(account);
        visit(port, {callbackRequest("code=abc&state=" + kState)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !account.busy(); }, 5000));
        EXPECT_EQ(account.status(), QStringLiteral("Google 已完成授权，但线上服务未能建立会话。授权码可能已过期，"
                                                   "或生产环境的 OAuth 客户端配置不一致；请重新发起登录，"
                                                   "若仍失败请检查线上认证服务版本与 Google 凭据"));
        EXPECT_FALSE(account.signedIn());
    }
    {
        SCOPED_TRACE("cancel and sign-out during the exchange");
        // Slow enough that the answer cannot arrive before the checks below,
        // however loaded the machine.
        Route slow = Route::json(200, {{"access_token", "a"}, {"refresh_token", "r"}});
        slow.delayMs = 2000;
        m_server.route("POST", "/v1/auth/oauth/google/callback", slow);
        AccountService account(options());
        const quint16 port = startAndOpen(account);
        visit(port, {callbackRequest("code=abc&state=" + kState)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.requestsTo("/v1/auth/oauth/google/callback").size() == 1; }, 3000));
        EXPECT_EQ(account.status(), QStringLiteral("Google 授权成功，正在建立 Tarkel 会话…"));
        // Once the callback has been accepted there is no pending browser step, so cancelling
        // leaves the exchange running and the service busy.
        account.cancelOAuth(); // nothing is pending any more
        EXPECT_TRUE(account.busy());
        // Signing out ends the busy state while the exchange is still outstanding.
        account.signOut();
        EXPECT_FALSE(account.busy());
        // The late answer arrives and changes nothing.
        QTest::qWait(2500);
        EXPECT_FALSE(account.signedIn());
        EXPECT_TRUE(m_server.requestsTo("/v1/devices/register").isEmpty());
        EXPECT_EQ(account.status(), QStringLiteral("已退出登录；本地扫描和预览功能不受影响"));
    }
}

TEST_F(GoogleSignIn, WatchdogRestoresTheListenerOnItsPortUntilItIsTaken)
{
    AccountService account(options());
    const quint16 port = startAndOpen(account);
    auto* listener = account.findChild<QTcpServer*>("oauthListener");
    ASSERT_TRUE(listener);
    listener->close();
    // The watchdog reopens the closed listener on the same port, the one already named in the
    // redirect address.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener->isListening(); }, 2000));
    EXPECT_EQ(listener->serverPort(), port);
    EXPECT_TRUE(account.oauthPending());

    listener->close();
    QTcpServer thief;
    // With the port taken by another server the listener cannot be restored, and the attempt ends
    // with its own status.
    ASSERT_TRUE(thief.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !account.oauthPending(); }, 2000));
    EXPECT_EQ(account.status(), QStringLiteral("本机 Google 登录回调已中断且无法恢复，请重新发起登录"));
    EXPECT_FALSE(account.busy());
    EXPECT_FALSE(listener->isListening());
}

TEST_F(GoogleSignIn, UnconfiguredServiceStartsNothing)
{
    AccountOptions unconfigured = options();
    unconfigured.baseAddress.clear();
    AccountService account(unconfigured);
    // Without a base address the start is refused synchronously.
    EXPECT_FALSE(account.startGoogleSignIn());
    EXPECT_EQ(account.status(), QStringLiteral("线上账号服务地址未配置，未发起 Google 登录"));
    // The listener object exists before any start but does not listen.
    EXPECT_FALSE(account.findChild<QTcpServer*>("oauthListener")->isListening());
}

} // namespace
