/*
 * Drives AccountService against a local HTTPS test server whose routes each test sets, then checks
 * the request bodies and headers it sends, the statuses and signals it produces, and what it
 * leaves in QSettings and the credential store. Before each test the Account fixture clears
 * settings and the key file, sets a Chinese default locale and installs login,
 * device-registration, refresh and logout routes; tests then replace routes as needed. Most
 * actions are asynchronous, so a test starts one and then spins the event loop with settled() or
 * qWaitFor until busy() clears. A service built while a refresh token is stored starts a session
 * refresh on its own.
 */
#include "services/AccountService.h"

#include "platform/TokenProtector.h"
#include "tests/support/CatalogTestTranslator.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/QtPrinters.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using recovery::services::AccountOptions;
using recovery::services::AccountService;
using recovery::services::CredentialStore;
using testsupport::HttpsTestServer;
using testsupport::Route;
using testsupport::TestCertificates;

// Expected untranslated status texts, matched as source strings because no translator is installed
// and the default locale is Chinese.
const QString kSignedInText = QStringLiteral("线上登录成功");
const QString kStorageWarning = QStringLiteral("已登录，但当前系统不支持安全的持久会话存储");
const QString kSignedOutText = QStringLiteral("已退出登录；本地扫描和预览功能不受影响");

// A protector that fails both ways, so CredentialStore cannot encrypt or decrypt a refresh token.
class RefusingProtector : public platform::DataProtector {
public:
    bool Protect(const std::string&, std::string&) override { return false; }
    bool Unprotect(const std::string&, std::string&) override { return false; }
};

// expires_in defaults to 900. Passing QJsonValue::Undefined leaves the field out, so the service's
// own default lifetime applies.
QJsonObject tokens(const QString& access, const QString& refresh, QJsonValue expiresIn = 900)
{
    QJsonObject body{{"access_token", access}, {"refresh_token", refresh}};
    if (!expiresIn.isUndefined())
        body.insert("expires_in", expiresIn);
    return body;
}

bool settled(const AccountService& account)
{
    // Spins the event loop for up to 10 seconds until the service is idle. It returns false on a
    // time-out, so callers wrap it in ASSERT_TRUE.
    return QTest::qWaitFor([&account] { return !account.busy(); }, 10000);
}

int refreshDelaySeconds(const AccountService& account)
{
    // The refresh timer is found by object name; -1 means no refresh is scheduled. An interval of
    // 840000 ms reads as 840.
    const auto* timer = account.findChild<QTimer*>(QStringLiteral("sessionRefreshTimer"));
    return timer && timer->isActive() ? timer->interval() / 1000 : -1;
}

class Account : public testing::Test {
protected:
    void SetUp() override
    {
        // Clearing settings and the key file before any service exists matters because a
        // constructor that finds a stored refresh token would start a refresh against the new
        // server.
        QSettings().clear();
        QFile::remove(CredentialStore::defaultKeyFilePath());
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        // Without certificates no HTTPS server can run, so the test is skipped instead of failing.
        if (!TestCertificates::get().error.isEmpty())
            GTEST_SKIP() << "no test certificates: " << TestCertificates::get().error.toStdString();
        // Trusting the test certificate in this process lets the service's HTTPS requests reach
        // the local server.
        TestCertificates::trustInThisProcess();
        ASSERT_TRUE(m_server.listen());
        // Password login nests the tokens under "tokens" next to the user. Registration and
        // refresh return different token pairs, so each test can tell which exchange produced the
        // token in use.
        m_server.route("POST", "/v1/auth/login",
                       Route::json(200, {{"tokens", tokens("access-1", "refresh-1")},
                                         {"user", QJsonObject{{"email", "ada@example.com"}, {"display_name", "Ada"}}}}));
        m_server.route("POST", "/v1/devices/register", Route::json(200, tokens("access-2", "refresh-2")));
        m_server.route("POST", "/v1/auth/refresh", Route::json(200, tokens("access-3", "refresh-3")));
        m_server.route("POST", "/v1/auth/logout", Route::json(204, {}));
    }
    // QLocale::setDefault is process-wide, so each test restores C to keep the next one
    // independent.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // A fixed machine identifier makes the device fingerprint the SHA-256 of
    // "test-prefix:machine-under-test". The short timeouts keep the stalled-request cases fast.
    AccountOptions options(std::shared_ptr<platform::DataProtector> protector = {}) const
    {
        AccountOptions options;
        options.baseAddress = m_server.baseUrl();
        options.serviceIdentifier = QStringLiteral("orlenvue-test");
        options.fingerprintPrefix = "test-prefix:";
        options.requestTimeoutMs = 3000;
        options.healthTransferTimeoutMs = 1500;
        options.healthDeadlineMs = 2000;
        options.protector = std::move(protector);
        options.machineId = [] { return QByteArray("machine-under-test"); };
        return options;
    }

    void signInWithPassword(AccountService& account)
    {
        // The mixed-case e-mail with a trailing blank and the padded password exercise
        // normalisation. A failed ASSERT here returns only from this helper, and the calling test
        // goes on.
        ASSERT_TRUE(account.signInWithPassword(QStringLiteral("Ada@Example.com "), QStringLiteral("  secret pw ")));
        ASSERT_TRUE(settled(account));
        ASSERT_TRUE(account.signedIn()) << account.status().toStdString();
    }

    HttpsTestServer m_server;
};

TEST_F(Account, BaseAddressRules)
{
    const QString base = m_server.baseUrl();
    const QString hostPort = base.mid(8);
    const struct {
        QString address;
        bool configured;
        QString normalised;
    } cases[] = {
        {base, true, base},
        {base + "/", true, base},
        {"  " + base + "///  ", true, base},
        {"http://" + hostPort, false, "http://" + hostPort},
        {"https://user:pw@" + hostPort, false, "https://user:pw@" + hostPort},
        {"https://user@" + hostPort, false, "https://user@" + hostPort},
        {base + "/?x=1", false, base + "/?x=1"},
        {base + "?", false, base + "?"},
        {base + "#top", false, base + "#top"},
        {"", false, ""},
        {"https://", false, "https:"},
    };
    for (const auto& c : cases) {
        AccountOptions settings = options();
        settings.baseAddress = c.address;
        AccountService account(settings);
        EXPECT_EQ(account.backendConfigured(), c.configured) << c.address.toStdString();
        EXPECT_EQ(account.apiBaseUrl().toString(), c.normalised) << c.address.toStdString();
        if (c.configured)
            continue;
        // With no usable address, every action returns false at once, and those that set a status
        // use their own not-configured text.
        EXPECT_FALSE(account.checkConnection());
        EXPECT_FALSE(account.requestVerificationCode(QStringLiteral("ada@example.com")));
        EXPECT_EQ(account.status(), QStringLiteral("线上账号服务地址未配置，未发送验证码"));
        EXPECT_FALSE(account.signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
        EXPECT_EQ(account.status(), QStringLiteral("线上账号服务地址未配置，未执行登录"));
        EXPECT_FALSE(account.signIn(QStringLiteral("ada@example.com"), QStringLiteral("123456")));
        EXPECT_FALSE(account.registerWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("12345678"), {}));
        EXPECT_EQ(account.status(), QStringLiteral("线上账号服务地址未配置，未执行注册"));
        EXPECT_FALSE(
            account.resetPassword(QStringLiteral("ada@example.com"), QStringLiteral("1"), QStringLiteral("12345678")));
        EXPECT_EQ(account.status(), QStringLiteral("线上账号服务地址未配置，未重置密码"));
        EXPECT_FALSE(account.refreshSession());
    }
    // The server counting no connection proves that none of the refused actions reached the
    // network.
    QTest::qWait(50); // anything sent would have begun its handshake by now
    EXPECT_EQ(m_server.connections(), 0);

    // Trailing slashes never double the path's slash.
    AccountOptions slashed = options();
    slashed.baseAddress = base + "//";
    AccountService account(slashed);
    signInWithPassword(account);
    ASSERT_FALSE(m_server.requests().isEmpty());
    // With "//" appended, the login target is still "/v1/auth/login" and not "//v1/auth/login".
    EXPECT_EQ(m_server.requests().first().target, QByteArray("/v1/auth/login"));
}

TEST_F(Account, IdentifiersByLocale)
{
    // E-mails are trimmed and lower-cased. Phone numbers keep the leading + and digits and lose
    // blanks, parentheses and hyphens.
    EXPECT_EQ(AccountService::normalizedIdentifier(QStringLiteral(" Ada@Example.COM ")), QStringLiteral("ada@example.com"));
    EXPECT_EQ(AccountService::normalizedIdentifier(QStringLiteral(" +86 (138) 0013-8000 ")), QStringLiteral("+8613800138000"));

    const struct {
        const char* text;
        bool chinese;
        bool english;
    } cases[] = {
        {"Ada@Example.COM ", true, true},
        {"ada@example", false, false},
        {"+86 (138) 0013-8000", true, false},
        {"12345", false, false},
        {"123456", true, false},
        {"12345678901234567890", true, false},
        {"123456789012345678901", false, false},
        {"+12 34a567", false, false},
        {"", false, false},
    };
    AccountService account(options());
    // One service is reused while the default locale changes, so validity is decided by the locale
    // at call time. In zh_CN an e-mail or a phone number of 6 to 20 digits is valid (12345 and 21
    // digits are not). In en_US only e-mails are valid, and phone-code login is offered only in
    // zh_CN.
    for (const char* locale : {"zh_CN", "en_US"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        const bool chinese = QByteArray(locale) == "zh_CN";
        EXPECT_EQ(account.phoneCodeLoginAvailable(), chinese);
        for (const auto& c : cases)
            EXPECT_EQ(account.validIdentifier(QString::fromUtf8(c.text)), chinese ? c.chinese : c.english)
                << locale << " " << c.text;
    }

    // In English a phone number is turned away with the e-mail texts.
    EXPECT_FALSE(account.requestVerificationCode(QStringLiteral("+86 138 0013 8000")));
    // The loop ended with en_US, which is why the phone number is refused here.
    EXPECT_EQ(account.status(), QStringLiteral("请输入有效的邮箱地址"));
    EXPECT_FALSE(account.signIn(QStringLiteral("+86 138 0013 8000"), QStringLiteral("123456")));
    EXPECT_EQ(account.status(), QStringLiteral("请输入有效的邮箱地址和验证码"));
    EXPECT_FALSE(account.requestPasswordResetCode(QStringLiteral("+8613800138000")));
    EXPECT_EQ(account.status(), QStringLiteral("密码重置仅支持有效邮箱地址"));
    QLocale::setDefault(QLocale(QStringLiteral("zh_CN")));
    // In zh_CN the phone number is accepted, but a code of blanks is not, so the message names
    // both kinds of identifier.
    EXPECT_FALSE(account.signIn(QStringLiteral("+86 138 0013 8000"), QStringLiteral("   ")));
    EXPECT_EQ(account.status(), QStringLiteral("请输入有效的邮箱/手机号码和验证码"));
    // Password reset is refused for a phone number in both locales.
    EXPECT_FALSE(account.requestPasswordResetCode(QStringLiteral("+8613800138000")));

    // Sent normalised: the e-mail trimmed and lower-cased, the locale with a hyphen.
    m_server.route("POST", "/v1/auth/code/send", Route::json(200, {{"expires_in", 90}}));
    ASSERT_TRUE(account.requestVerificationCode(QStringLiteral("  Ada@Example.COM ")));
    ASSERT_TRUE(settled(account));
    const QJsonObject sent = m_server.requestsTo("/v1/auth/code/send").value(0).json();
    // The locale is sent as "zh-CN", derived from the zh_CN default.
    EXPECT_EQ(sent, (QJsonObject{{"identifier", "ada@example.com"}, {"purpose", "login"}, {"locale", "zh-CN"}}));
}

TEST_F(Account, ResponseErrors)
{
    const struct {
        int status;
        QJsonObject body;
        QString text;
    } cases[] = {
        {429, {{"message", "Slow down, <b>please</b>"}}, QStringLiteral("Slow down, <b>please</b>")},
        {200, {{"message", "verbatim"}}, QStringLiteral("verbatim")},
        {429, {{"message", ""}}, QStringLiteral("请求过于频繁，请稍后再试")},
        {401, {{"message", 7}}, QStringLiteral("登录信息无效或已过期")},
        {0, {}, QStringLiteral("网络请求失败")},
        {404, {}, QStringLiteral("线上账号服务暂未部署此功能")},
        {500, {}, QStringLiteral("线上账号服务暂时不可用")},
        {307, {}, QStringLiteral("线上账号服务暂时不可用")},
    };
    // A non-empty string message from the server is shown verbatim, markup included, even with
    // status 200. An empty or non-string message falls back to the text for the status: 429, 401,
    // 0 (no HTTP answer), 404, and one shared text for anything else such as 500 or 307.
    for (const auto& c : cases)
        EXPECT_EQ(AccountService::responseError(c.status, c.body).toString(), c.text) << c.status;
}

TEST_F(Account, RedirectIsAFailureAndItsTargetSeesNothing)
{
    HttpsTestServer target;
    ASSERT_TRUE(target.listen());
    target.route("POST", "/v1/auth/login", Route::json(200, tokens("stolen", "stolen")));
    Route redirect;
    redirect.status = 307;
    redirect.headers.append({QByteArray("Location"), (target.baseUrl() + "/v1/auth/login").toUtf8()});
    // The main server answers login with a 307 that points at a second server ready to hand out
    // tokens.
    m_server.route("POST", "/v1/auth/login", redirect);

    AccountService account(options());
    ASSERT_TRUE(account.signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
    ASSERT_TRUE(settled(account));
    EXPECT_FALSE(account.signedIn());
    EXPECT_EQ(account.status(), QStringLiteral("线上账号服务暂时不可用"));
    // The redirect is not followed: the sign-in fails with the generic unavailable text, and the
    // second server never sees a connection.
    EXPECT_EQ(target.connections(), 0);
}

TEST_F(Account, HealthCheck)
{
    const QString host = QStringLiteral("127.0.0.1");
    // The host in these texts is the test server's 127.0.0.1.
    const QString passed =
        QStringLiteral("账号服务连接正常（%1）。健康检查通过；短信、邮件投递和 Google 授权仍需在登录时确认。").arg(host);
    const auto failed = [&host](int status) {
        return QStringLiteral("已收到 %1 的 HTTP %2 响应，但账号健康检查未通过。请核对服务地址及反向代理配置。")
            .arg(host)
            .arg(status);
    };
    const struct {
        Route route;
        QString text;
    } cases[] = {
        {Route::json(200, {{"ok", true}, {"service", "orlenvue-test"}}), passed},
        {Route::json(200, {{"ok", true}, {"service", "Orlenvue-Test"}}), failed(200)},
        {Route::json(200, {{"ok", "true"}, {"service", "orlenvue-test"}}), failed(200)},
        {Route::json(200, {{"service", "orlenvue-test"}}), failed(200)},
        {Route::json(503, {{"ok", true}, {"service", "orlenvue-test"}}), failed(503)},
    };

    AccountService account(options());
    signInWithPassword(account); // holds a bearer token that must not go to the check
    auto* network = account.findChild<QNetworkAccessManager*>();
    ASSERT_NE(network, nullptr);
    // One cookie has no domain and one is set for the host. Neither may be sent with the check,
    // nor may the bearer token from the sign-in.
    network->cookieJar()->insertCookie(QNetworkCookie("session", "cookie-value"));
    QNetworkCookie cookie("session", "cookie-value");
    cookie.setDomain(host);
    cookie.setPath("/");
    network->cookieJar()->insertCookie(cookie);

    QSignalSpy changed(&account, &AccountService::connectionCheckChanged);
    for (const auto& c : cases) {
        m_server.route("GET", "/healthz", c.route);
        changed.clear();
        ASSERT_TRUE(account.checkConnection());
        EXPECT_TRUE(account.connectionCheckBusy());
        EXPECT_FALSE(account.checkConnection()); // one at a time
        EXPECT_EQ(account.connectionStatus(),
                  QStringLiteral("正在检查 %1 的 HTTPS 与账号服务，不发送验证码或账号信息…").arg(host));
        ASSERT_TRUE(QTest::qWaitFor([&account] { return !account.connectionCheckBusy(); }, 10000));
        EXPECT_EQ(account.connectionStatus(), c.text);
        // connectionCheckChanged fires once when a check starts and once when it ends.
        EXPECT_EQ(changed.size(), 2);
    }
    const QList<testsupport::RecordedRequest> checks = m_server.requestsTo("/healthz");
    ASSERT_EQ(checks.size(), qsizetype(std::size(cases)));
    for (const auto& check : checks) {
        EXPECT_EQ(check.method, QByteArray("GET"));
        EXPECT_FALSE(check.hasHeader("Cookie"));
        EXPECT_FALSE(check.hasHeader("Authorization"));
        EXPECT_EQ(check.header("Accept"), QByteArray("application/json"));
    }

    // A check that outlives its limit reads as a time-out after the request went out.
    Route stall;
    stall.stall = true;
    m_server.route("GET", "/healthz", stall);
    ASSERT_TRUE(account.checkConnection());
    ASSERT_TRUE(QTest::qWaitFor([&account] { return !account.connectionCheckBusy(); }, 10000));
    EXPECT_EQ(account.connectionStatus(),
              QStringLiteral("等待账号服务 127.0.0.1 响应超时。请求已发出，但结果未确认；请检查邮箱/短信，勿连续重复获取验证码。"));
}

TEST_F(Account, AnswersAfterSignOutChangeNothing)
{
    Route slow = Route::json(200, {{"tokens", tokens("late-access", "late-refresh")},
                                   {"user", QJsonObject{{"email", "late@example.com"}}}});
    // The 200 ms delay leaves time to sign out while the login is still in flight.
    slow.delayMs = 200;
    m_server.route("POST", "/v1/auth/login", slow);
    AccountService account(options());
    auto* network = account.findChild<QNetworkAccessManager*>();
    ASSERT_NE(network, nullptr);
    // The manager's finished signal tells when the late reply has arrived, since the service
    // itself must show no sign of it.
    QSignalSpy finished(network, &QNetworkAccessManager::finished);

    ASSERT_TRUE(account.signInWithPassword(QStringLiteral("late@example.com"), QStringLiteral("pw")));
    EXPECT_TRUE(account.busy());
    // Sign-out clears busy() at once rather than waiting for the pending reply.
    account.signOut();
    EXPECT_FALSE(account.busy());
    EXPECT_EQ(account.status(), kSignedOutText);

    QSignalSpy status(&account, &AccountService::statusChanged);
    QSignalSpy busy(&account, &AccountService::busyChanged);
    QSignalSpy accountChanged(&account, &AccountService::accountChanged);
    ASSERT_TRUE(QTest::qWaitFor([&finished] { return finished.size() >= 1; }, 10000));
    QTest::qWait(20); // the reply's own handler runs right after the manager's signal
    // The late reply produces no signal, no sign-in, no stored identity or token, and no device
    // registration.
    EXPECT_EQ(status.size(), 0);
    EXPECT_EQ(busy.size(), 0);
    EXPECT_EQ(accountChanged.size(), 0);
    EXPECT_FALSE(account.signedIn());
    EXPECT_TRUE(account.email().isEmpty());
    EXPECT_TRUE(m_server.requestsTo("/v1/devices/register").isEmpty());
    EXPECT_TRUE(CredentialStore().loadRefreshToken().isEmpty());
}

TEST_F(Account, CodeRequestCountdownIsClamped)
{
    const struct {
        QJsonValue expiresIn;
        int countdown;
    } cases[] = {
        {QJsonValue::Undefined, 60}, {0, 1},  {-5, 1},      {1.5, 60}, {"30", 60},
        {601, 600},                  {1e300, 600}, {120, 120}, {1, 1},
    };
    for (const auto& c : cases) {
        QJsonObject body;
        if (!c.expiresIn.isUndefined())
            body.insert("expires_in", c.expiresIn);
        m_server.route("POST", "/v1/auth/code/send", Route::json(200, body));
        // Each case uses a new service because a running countdown would refuse the next request.
        AccountService account(options());
        QSignalSpy countdown(&account, &AccountService::verificationCodeChanged);
        ASSERT_TRUE(account.requestPasswordResetCode(QStringLiteral("ada@example.com")));
        EXPECT_EQ(account.status(), QStringLiteral("正在发送密码重置验证码…"));
        ASSERT_TRUE(settled(account));
        EXPECT_EQ(account.verificationExpiresIn(), c.countdown) << c.expiresIn.toVariant().toString().toStdString();
        // One verificationCodeChanged per send.
        EXPECT_EQ(countdown.size(), 1);
        EXPECT_EQ(account.status(), QStringLiteral("验证码已由线上服务发送，请检查邮箱"));

        // No further code of either kind until the countdown has run out.
        EXPECT_FALSE(account.requestVerificationCode(QStringLiteral("ada@example.com")));
        EXPECT_FALSE(account.requestPasswordResetCode(QStringLiteral("ada@example.com")));
        EXPECT_EQ(account.status(), QStringLiteral("验证码已由线上服务发送，请检查邮箱"));
    }
    // Only the password-reset request was sent in the loop, so its purpose is "password_reset".
    EXPECT_EQ(m_server.requestsTo("/v1/auth/code/send").last().json().value("purpose"), QJsonValue("password_reset"));

    // The countdown runs down by the second and then stops.
    m_server.route("POST", "/v1/auth/code/send", Route::json(200, {{"expires_in", 2}}));
    AccountService account(options());
    // A phone number is allowed here because the default locale is zh_CN, and the status then
    // mentions SMS as well as e-mail.
    ASSERT_TRUE(account.requestVerificationCode(QStringLiteral("+86 138 0013 8000")));
    ASSERT_TRUE(settled(account));
    EXPECT_EQ(account.status(), QStringLiteral("验证码已由线上服务发送，请检查短信或邮箱"));
    EXPECT_EQ(m_server.requestsTo("/v1/auth/code/send").last().json().value("identifier"),
              QJsonValue("+8613800138000"));
    auto* timer = account.findChild<QTimer*>(QStringLiteral("codeCountdownTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    QSignalSpy countdown(&account, &AccountService::verificationCodeChanged);
    // Shortening the interval makes the 2-second countdown tick 2 to 1 to 0 quickly. That gives
    // two notifications, after which the timer stops and a new code may be requested.
    timer->setInterval(10); // seconds made short
    ASSERT_TRUE(QTest::qWaitFor([timer] { return !timer->isActive(); }, 5000));
    EXPECT_EQ(account.verificationExpiresIn(), 0);
    EXPECT_EQ(countdown.size(), 2);
    EXPECT_TRUE(account.requestVerificationCode(QStringLiteral("ada@example.com")));
}

TEST_F(Account, CodeSignInRegistersTheDeviceAndANewInstanceRestoresTheSession)
{
    // Code login returns its tokens at the top level, not under "tokens" as password login does.
    m_server.route("POST", "/v1/auth/code/login",
                   Route::json(200, {{"access_token", "access-1"},
                                     {"refresh_token", "refresh-1"},
                                     {"user", QJsonObject{{"email", "ada@example.com"}, {"display_name", "Ada"}}}}));
    {
        AccountService account(options());
        QSignalSpy accountChanged(&account, &AccountService::accountChanged);
        QSignalSpy sessionChanged(&account, &AccountService::sessionChanged);
        // The code is sent trimmed, as the recorded body below shows.
        ASSERT_TRUE(account.signIn(QStringLiteral("Ada@Example.com"), QStringLiteral(" 123456 ")));
        EXPECT_EQ(account.status(), QStringLiteral("正在通过线上服务验证账号…"));
        EXPECT_FALSE(account.signIn(QStringLiteral("Ada@Example.com"), QStringLiteral("123456"))); // busy
        ASSERT_TRUE(settled(account));
        EXPECT_TRUE(account.signedIn());
        EXPECT_EQ(account.status(), kSignedInText);
        EXPECT_EQ(account.email(), QStringLiteral("ada@example.com"));
        EXPECT_EQ(account.displayName(), QStringLiteral("Ada"));
        EXPECT_EQ(accountChanged.size(), 1);
        EXPECT_EQ(sessionChanged.size(), 1);
        // The registration answer, with expires_in 900, sets the refresh delay: 900 - 60 = 840
        // seconds.
        EXPECT_EQ(refreshDelaySeconds(account), 840);
    }
    const QJsonObject login = m_server.requestsTo("/v1/auth/code/login").value(0).json();
    EXPECT_EQ(login, (QJsonObject{{"identifier", "ada@example.com"},
                                  {"code", "123456"},
                                  {"purpose", "login"},
                                  {"locale", "zh-CN"},
                                  {"remember", true}}));
    // After code login the device is registered using access-1 as the bearer token, and the
    // registration's tokens (access-2, refresh-2) become the session.
    const testsupport::RecordedRequest registration = m_server.requestsTo("/v1/devices/register").value(0);
    EXPECT_EQ(registration.header("Authorization"), QByteArray("Bearer access-1"));
    EXPECT_EQ(registration.header("Content-Type"), QByteArray("application/json"));
    const QByteArray fingerprint =
        QCryptographicHash::hash("test-prefix:machine-under-test", QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(registration.json(), (QJsonObject{{"device_fingerprint", QString::fromLatin1(fingerprint)},
                                                {"device_name", QSysInfo::machineHostName()},
                                                {"platform", QSysInfo::productType()},
                                                {"app_version", "1.0.3"}}));
    // The login request itself carries no Authorization header.
    EXPECT_FALSE(m_server.requestsTo("/v1/auth/code/login").value(0).hasHeader("Authorization"));
    EXPECT_EQ(QSettings().value("account/email").toString(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(QSettings().value("account/displayName").toString(), QStringLiteral("Ada"));

    // The next start: remembered identity, signed out until the refresh answers.
    AccountService restarted(options());
    EXPECT_FALSE(restarted.signedIn());
    EXPECT_EQ(restarted.email(), QStringLiteral("ada@example.com"));
    ASSERT_TRUE(QTest::qWaitFor([&restarted] { return restarted.signedIn(); }, 10000));
    ASSERT_TRUE(settled(restarted));
    EXPECT_EQ(restarted.status(), QStringLiteral("账号会话已恢复"));
    const QList<testsupport::RecordedRequest> refreshes = m_server.requestsTo("/v1/auth/refresh");
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_EQ(refreshes.first().json(), (QJsonObject{{"refresh_token", "refresh-2"}}));
    EXPECT_FALSE(refreshes.first().hasHeader("Authorization"));
    EXPECT_EQ(CredentialStore().loadRefreshToken(), QStringLiteral("refresh-3"));
    EXPECT_EQ(m_server.requestsTo("/v1/devices/register").size(), 1); // a refresh registers nothing
}

TEST_F(Account, RefreshDelayFollowsTheLifetimeWithinBounds)
{
    // Storing a token before construction makes the service sign in by refreshing, so later
    // refreshSession calls have a session to renew.
    ASSERT_TRUE(CredentialStore().saveRefreshToken(QStringLiteral("stored")));
    AccountService account(options());
    ASSERT_TRUE(QTest::qWaitFor([&account] { return account.signedIn(); }, 10000));
    ASSERT_TRUE(settled(account));
    const struct {
        QJsonValue expiresIn;
        int delay;
    } cases[] = {
        {QJsonValue::Undefined, 840}, {900, 840}, {60, 30}, {30, 30}, {100, 40}, {7.5, 840},
        {1e12, 24 * 60 * 60},         {-1e12, 30},
    };
    for (const auto& c : cases) {
        m_server.route("POST", "/v1/auth/refresh", Route::json(200, tokens("a", "r", c.expiresIn)));
        ASSERT_TRUE(account.refreshSession());
        ASSERT_TRUE(settled(account));
        EXPECT_EQ(refreshDelaySeconds(account), c.delay) << c.expiresIn.toVariant().toString().toStdString();
    }
}

TEST_F(Account, PasswordSignInRegistrationAndReset)
{
    m_server.route("POST", "/v1/auth/login",
                   Route::json(200, {{"tokens", tokens("access-1", "refresh-1")},
                                     {"user", QJsonObject{{"email", "ada@example.com"}}}}));
    AccountService account(options());
    // An empty password is refused before anything is sent.
    EXPECT_FALSE(account.signInWithPassword(QStringLiteral("ada@example.com"), QString()));
    EXPECT_EQ(account.status(), QStringLiteral("请输入有效邮箱和密码"));
    signInWithPassword(account);
    EXPECT_EQ(account.displayName(), QStringLiteral("ada@example.com")); // no display name: the e-mail
    // The e-mail is normalised but the password is sent exactly as typed, blanks included, with
    // remember set.
    EXPECT_EQ(m_server.requestsTo("/v1/auth/login").value(0).json(),
              (QJsonObject{{"email", "ada@example.com"}, {"password", "  secret pw "}, {"remember", true}}));

    // Registration: 7 characters are too few, 8 are enough; blanks count.
    EXPECT_FALSE(account.registerWithPassword(QStringLiteral("new@example.com"), QStringLiteral("1234567"), {}));
    EXPECT_EQ(account.status(), QStringLiteral("注册需要有效邮箱和至少 8 位密码"));
    m_server.route("POST", "/v1/auth/register",
                   Route::json(201, {{"tokens", tokens("access-r", "refresh-r")},
                                     {"user", QJsonObject{{"email", "new@example.com"}, {"display_name", "New"}}}}));
    ASSERT_TRUE(account.registerWithPassword(QStringLiteral(" New@Example.com"), QStringLiteral("        "),
                                             QStringLiteral("  New  ")));
    EXPECT_EQ(account.status(), QStringLiteral("正在创建线上账号…"));
    ASSERT_TRUE(settled(account));
    EXPECT_EQ(m_server.requestsTo("/v1/auth/register").value(0).json(),
              (QJsonObject{{"email", "new@example.com"}, {"password", "        "}, {"display_name", "New"}}));
    EXPECT_TRUE(account.signedIn());
    EXPECT_EQ(account.displayName(), QStringLiteral("New"));

    // Reset: the server revokes every session, so this one ends too.
    EXPECT_FALSE(account.resetPassword(QStringLiteral("new@example.com"), QStringLiteral("1"), QStringLiteral("1234567")));
    EXPECT_EQ(account.status(), QStringLiteral("请输入有效邮箱、验证码和至少 8 位新密码"));
    m_server.route("POST", "/v1/auth/password/reset", Route::json(200, {}));
    // The code is sent trimmed. After a successful reset the session ends, the stored token is
    // removed and no refresh stays scheduled.
    ASSERT_TRUE(account.resetPassword(QStringLiteral("new@example.com"), QStringLiteral(" 42 "), QStringLiteral("12345678")));
    ASSERT_TRUE(settled(account));
    EXPECT_FALSE(account.signedIn());
    EXPECT_EQ(account.status(), QStringLiteral("密码已重置，所有旧设备会话已撤销，请使用新密码登录"));
    EXPECT_EQ(m_server.requestsTo("/v1/auth/password/reset").value(0).json(),
              (QJsonObject{{"email", "new@example.com"}, {"code", "42"}, {"new_password", "12345678"}}));
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
    EXPECT_EQ(refreshDelaySeconds(account), -1);
}

TEST_F(Account, FailedSignInsAndRefreshesEndTheSession)
{
    // Tokens that are not usable, and a refused registration.
    m_server.route("POST", "/v1/auth/login", Route::json(200, {{"access_token", "a"}, {"refresh_token", ""}}));
    AccountService account(options());
    ASSERT_TRUE(account.signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
    ASSERT_TRUE(settled(account));
    EXPECT_EQ(account.status(), QStringLiteral("登录响应缺少有效令牌"));

    m_server.route("POST", "/v1/auth/login", Route::json(200, tokens("access-1", "refresh-1")));
    // A refused device registration ends the sign-in even though login succeeded, and its status
    // prefixes the usual error text.
    m_server.route("POST", "/v1/devices/register", Route::json(403, {}));
    ASSERT_TRUE(account.signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
    ASSERT_TRUE(settled(account));
    EXPECT_FALSE(account.signedIn());
    EXPECT_EQ(account.status(), QStringLiteral("设备注册失败：线上账号服务暂时不可用"));

    // A registration answer without usable tokens is treated as invalid.
    m_server.route("POST", "/v1/devices/register", Route::json(200, {{"tokens", QJsonObject{}}}));
    ASSERT_TRUE(account.signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
    ASSERT_TRUE(settled(account));
    EXPECT_EQ(account.status(), QStringLiteral("设备注册响应无效，请重新登录"));

    // A refresh the server refuses removes the stored token.
    ASSERT_TRUE(CredentialStore().saveRefreshToken(QStringLiteral("stored")));
    m_server.route("POST", "/v1/auth/refresh", Route::json(401, {}));
    // A refresh refused with 401 at start-up removes the stored token. refreshSession then has
    // nothing to send and returns false.
    AccountService restarted(options());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_server.requestsTo("/v1/auth/refresh").isEmpty(); }, 10000));
    ASSERT_TRUE(settled(restarted));
    EXPECT_FALSE(restarted.signedIn());
    EXPECT_EQ(restarted.status(), QStringLiteral("登录信息无效或已过期"));
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
    EXPECT_FALSE(restarted.refreshSession());
}

TEST_F(Account, UnprotectableSessionWorksForThisRunOnly)
{
    // An older token from an earlier session must not come back either.
    ASSERT_TRUE(CredentialStore().saveRefreshToken(QStringLiteral("older")));
    {
        AccountOptions refusing = options(std::make_shared<RefusingProtector>());
        AccountService account(refusing);
        signInWithPassword(account);
        // Sign-in still succeeds, but with the storage warning and with nothing kept in settings.
        EXPECT_EQ(account.status(), kStorageWarning);
        EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
    }
    const qsizetype refreshes = m_server.requestsTo("/v1/auth/refresh").size();
    // The next instance, with a working protector, finds no token and starts no refresh.
    AccountService next(options());
    QTest::qWait(50);
    EXPECT_FALSE(next.busy());
    EXPECT_EQ(m_server.requestsTo("/v1/auth/refresh").size(), refreshes);
}

TEST_F(Account, SignOutEndsTheSessionEvenWithTheServerGone)
{
    {
        AccountService account(options());
        signInWithPassword(account);
        account.signOut();
        EXPECT_FALSE(account.signedIn());
        EXPECT_EQ(account.status(), kSignedOutText);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_server.requestsTo("/v1/auth/logout").isEmpty(); }, 10000));
        const testsupport::RecordedRequest logout = m_server.requestsTo("/v1/auth/logout").first();
        // Logout uses the access token from device registration and an empty JSON body.
        EXPECT_EQ(logout.header("Authorization"), QByteArray("Bearer access-2"));
        EXPECT_EQ(logout.json(), QJsonObject());
    }

    auto gone = std::make_unique<HttpsTestServer>();
    ASSERT_TRUE(gone->listen());
    gone->route("POST", "/v1/auth/login", Route::json(200, tokens("access-1", "refresh-1")));
    gone->route("POST", "/v1/devices/register", Route::json(200, tokens("access-2", "refresh-2")));
    AccountOptions settings = options();
    settings.baseAddress = gone->baseUrl();
    AccountService account(settings);
    ASSERT_TRUE(account.signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
    ASSERT_TRUE(settled(account));
    ASSERT_TRUE(account.signedIn());
    // With the server destroyed, sign-out must still clear everything held locally.
    gone.reset();
    QSignalSpy accountChanged(&account, &AccountService::accountChanged);
    account.signOut();
    EXPECT_FALSE(account.signedIn());
    EXPECT_TRUE(account.email().isEmpty());
    EXPECT_TRUE(account.displayName().isEmpty());
    EXPECT_FALSE(QSettings().contains("account/email"));
    EXPECT_FALSE(QSettings().contains("account/displayName"));
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
    EXPECT_EQ(account.status(), kSignedOutText);
    // Sign-out raises accountChanged twice.
    EXPECT_EQ(accountChanged.size(), 2);

    // Signed out already: nothing is sent, the texts are the same.
    account.signOut();
    EXPECT_EQ(account.status(), kSignedOutText);
}

TEST_F(Account, DeletionNeedsASessionAndRemovesTheIdentity)
{
    AccountService account(options());
    // Deletion needs a session and is refused before sign-in.
    EXPECT_FALSE(account.deleteAccount());
    EXPECT_EQ(account.status(), QStringLiteral("请先登录后再删除账号"));
    signInWithPassword(account);

    // Refused while a refresh is running.
    Route slow = Route::json(200, tokens("access-3", "refresh-3"));
    slow.delayMs = 100;
    m_server.route("POST", "/v1/auth/refresh", slow);
    ASSERT_TRUE(account.refreshSession());
    // While a refresh is running, deletion is refused with the same text as when signed out.
    EXPECT_FALSE(account.deleteAccount());
    EXPECT_EQ(account.status(), QStringLiteral("请先登录后再删除账号"));
    ASSERT_TRUE(settled(account));

    m_server.route("DELETE", "/v1/me", Route::json(500, {{"message", "try later"}}));
    ASSERT_TRUE(account.deleteAccount());
    EXPECT_EQ(account.status(), QStringLiteral("正在永久删除账号…"));
    ASSERT_TRUE(settled(account));
    // A failed deletion shows the server's message after a prefix and keeps the session.
    EXPECT_EQ(account.status(), QStringLiteral("账号删除失败：try later"));
    EXPECT_TRUE(account.signedIn());

    m_server.route("DELETE", "/v1/me", Route::json(200, {}));
    QSignalSpy sessionChanged(&account, &AccountService::sessionChanged);
    ASSERT_TRUE(account.deleteAccount());
    ASSERT_TRUE(settled(account));
    EXPECT_EQ(account.status(), QStringLiteral("账号及身份信息已永久删除"));
    EXPECT_FALSE(account.signedIn());
    EXPECT_TRUE(account.email().isEmpty());
    EXPECT_EQ(sessionChanged.size(), 1);
    const testsupport::RecordedRequest deletion = m_server.requestsTo("/v1/me").last();
    EXPECT_EQ(deletion.method, QByteArray("DELETE"));
    // The body is exactly this confirmation object, sent with the access token from the refresh
    // above.
    EXPECT_EQ(deletion.body, QByteArray(R"({"confirmation":"DELETE"})"));
    EXPECT_EQ(deletion.header("Authorization"), QByteArray("Bearer access-3"));
    EXPECT_FALSE(QSettings().contains("account/email"));

    // Nothing left to restore at the next start.
    const qsizetype refreshes = m_server.requestsTo("/v1/auth/refresh").size();
    AccountService next(options());
    QTest::qWait(50);
    EXPECT_EQ(m_server.requestsTo("/v1/auth/refresh").size(), refreshes);
}

TEST_F(Account, FingerprintIsStableAlsoWithoutAMachineIdentifier)
{
    AccountService machine(options());
    EXPECT_EQ(machine.deviceFingerprint(),
              QString::fromLatin1(QCryptographicHash::hash("test-prefix:machine-under-test", QCryptographicHash::Sha256).toHex()));

    AccountOptions noMachine = options();
    // With an empty machine identifier, a UUID is stored under device/localId and hashed in its
    // place, so later instances get the same 64 hex characters.
    noMachine.machineId = [] { return QByteArray(); };
    AccountService first(noMachine);
    const QString fingerprint = first.deviceFingerprint();
    EXPECT_EQ(fingerprint.size(), 64);
    EXPECT_EQ(first.deviceFingerprint(), fingerprint);
    const QByteArray localId = QSettings().value("device/localId").toByteArray();
    EXPECT_EQ(localId.size(), 36); // a UUID without braces
    EXPECT_EQ(fingerprint,
              QString::fromLatin1(QCryptographicHash::hash("test-prefix:" + localId, QCryptographicHash::Sha256).toHex()));
    AccountService second(noMachine);
    EXPECT_EQ(second.deviceFingerprint(), fingerprint);
}

TEST_F(Account, NoSecretIsWrittenInTheClear)
{
    m_server.route("POST", "/v1/auth/code/login", Route::json(200, tokens("code-access-token", "code-refresh-token")));
    m_server.route("POST", "/v1/devices/register", Route::json(200, tokens("device-access-token", "device-refresh-token")));
    AccountService account(options());
    ASSERT_TRUE(account.signIn(QStringLiteral("ada@example.com"), QStringLiteral("verification-code-314159")));
    ASSERT_TRUE(settled(account));
    ASSERT_TRUE(account.signedIn());
    QSettings().sync();

    const QList<QByteArray> secrets = {"code-access-token", "code-refresh-token", "device-access-token",
                                       "device-refresh-token", "verification-code-314159"};
    QStringList searched;
    // Every file under the writable config and data locations is searched for each secret, both
    // raw and in Base64.
    for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation}) {
        QDirIterator files(QStandardPaths::writableLocation(location), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            searched.append(file.fileName());
            for (const QByteArray& secret : secrets) {
                EXPECT_FALSE(content.contains(secret)) << file.fileName().toStdString();
                EXPECT_FALSE(content.contains(secret.toBase64())) << file.fileName().toStdString();
            }
        }
    }
    // The settings file must be among those searched, so the scan did look where settings are
    // written. The key file must also exist, since the token was stored encrypted.
    EXPECT_TRUE(searched.join(' ').contains("OrlenvueClient.conf")) << searched.join(' ').toStdString();
    EXPECT_TRUE(QFile::exists(CredentialStore::defaultKeyFilePath()));
}

TEST_F(Account, StatusFollowsALanguageSwitchWithoutBeingSetAgain)
{
    AccountService account(options());
    EXPECT_TRUE(account.status().startsWith(QStringLiteral("登录可选")));
    QSignalSpy status(&account, &AccountService::statusChanged);
    account.skipLogin();
    // The status is compared as rendered text, so setting the same one again raises no
    // notification.
    account.skipLogin(); // renders the same: no second notification
    EXPECT_EQ(status.size(), 1);
    EXPECT_EQ(account.status(), QStringLiteral("已选择免登录使用；文件仍完全在本机处理"));

    testsupport::CatalogTestTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(ORLENVUE_SOURCE_DIR "/resources/i18n"), QStringLiteral("en_US")));
    // Installing a translator re-renders the status and notifies without the status being set
    // again.
    ASSERT_TRUE(QCoreApplication::installTranslator(&english));
    EXPECT_EQ(status.size(), 2);
    EXPECT_EQ(account.status(), QStringLiteral("Login-free usage has been selected; files are still processed entirely locally"));
    // A server's message stays as it came.
    m_server.route("POST", "/v1/auth/login", Route::json(403, {{"message", "账号已停用"}}));
    ASSERT_TRUE(account.signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
    EXPECT_EQ(account.status(), QStringLiteral("Verifying password via online service..."));
    ASSERT_TRUE(settled(account));
    // The server's message is shown as received, in any language, and removing the translator
    // leaves it as it is.
    EXPECT_EQ(account.status(), QStringLiteral("账号已停用"));
    QCoreApplication::removeTranslator(&english);
    EXPECT_EQ(account.status(), QStringLiteral("账号已停用"));
}

TEST_F(Account, DestroyedWithARequestInFlight)
{
    Route stall;
    stall.stall = true;
    m_server.route("POST", "/v1/auth/login", stall);
    {
        AccountService account(options());
        ASSERT_TRUE(account.signInWithPassword(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
        // The service is destroyed only after the stalled login has reached the server, so a reply
        // can never arrive.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_server.requestsTo("/v1/auth/login").isEmpty(); }, 10000));
    }
    QTest::qWait(20);
    // Nothing from the unfinished sign-in is written to settings.
    EXPECT_FALSE(QSettings().contains("account/email"));
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
}

} // namespace
