// The account page as the window hosts it: the real main window started
// through the start-up's wiring, its page host, and the real account service
// against the loopback HTTPS server, with a fake browser for Google sign-in.
// The page is driven through the object names of its controls.

#include "app/Appearance.h"
#include "app/LanguageManager.h"
#include "app/Shell.h"
#include "backend/RecoveryController.h"
#include "platform/DeviceMap.h"
#include "platform/FakeAppearanceSource.h"
#include "services/AccountService.h"
#include "services/CredentialStore.h"
#include "tests/backend/BackendDouble.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/ObjectTree.h"
#include "tests/support/ScopedStorage.h"
#include "tests/support/XServer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using recovery::services::AccountOptions;
using recovery::services::AccountService;
using testsupport::HttpsTestServer;
using testsupport::RecordedRequest;
using testsupport::Route;
using testsupport::TestCertificates;
using testsupport::waitUntil;

// Builds a QString from UTF-8 source bytes, so the non-ASCII literals below compare equal to the
// page's translated texts.
QString Q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The exact status the page shows when an action is tried before the consent box is ticked.
const QString kConsentWarning = Q("请先阅读并同意许可协议与隐私政策");
const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("secret-pw-1");

// The start answer of a Google sign-in: Google's address for the listener
// that the client named.
Route googleStart()
{
    Route route;
    // The redirect_uri is echoed from the client's own request, so the address given to the fake
    // browser names the client's loopback listener. The Google cancellation test reads that
    // listener's port from it.
    route.respond = [](const RecordedRequest& request) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("redirect_uri"), request.json().value("redirect_uri").toString());
        query.addQueryItem(QStringLiteral("state"), QStringLiteral("v2.page-state"));
        // 43 characters is the length of an unpadded base64url SHA-256 digest, which is what an
        // S256 challenge is.
        query.addQueryItem(QStringLiteral("code_challenge"), QString(43, QLatin1Char('c')));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        QUrl address(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        address.setQuery(query);
        return Route::json(200, {{"auth_url", address.toString(QUrl::FullyEncoded)}, {"state", "v2.page-state"}});
    };
    return route;
}

class AccountPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Settings and key file from an earlier test are removed first, so no stored refresh token
        // signs the account in at start.
        QSettings().clear();
        QFile::remove(recovery::services::CredentialStore::defaultKeyFilePath());
        // Without certificates the loopback HTTPS server cannot run, so the test is skipped rather
        // than failed.
        if (!TestCertificates::get().error.isEmpty())
            GTEST_SKIP() << "no test certificates: " << TestCertificates::get().error.toStdString();
        TestCertificates::trustInThisProcess();
        ASSERT_TRUE(server.listen());
        // Default answers: every action reaches the server, but password login, code login and
        // registration fail. No test is signed in unless it calls signIn, which replaces the login
        // route. An expires_in of 2 seconds keeps the countdown test short.
        server.route("POST", "/v1/auth/code/send", Route::json(200, {{"expires_in", 2}}));
        server.route("POST", "/v1/auth/code/login", Route::json(401, {}));
        // A markup-looking message, which ServerTextsAreShownAsTheyCame expects to see shown
        // literally.
        server.route("POST", "/v1/auth/login", Route::json(403, {{"message", "<b>x</b>"}}));
        server.route("POST", "/v1/auth/register", Route::json(409, {}));
        server.route("POST", "/v1/auth/password/reset", Route::json(200, {}));
        server.route("POST", "/v1/auth/oauth/google/start", googleStart());
        server.route("POST", "/v1/auth/logout", Route::json(204, {}));
        server.route("DELETE", "/v1/me", Route::json(200, {}));
        server.route("GET", "/healthz", Route::json(200, {{"ok", true}, {"service", "orlenvue-test"}}));
        start();
    }

    void start(const QString& language = QStringLiteral("zh_CN"), bool configured = true)
    {
        // The previous shell goes first, so only one main window and one account service exist
        // when start is called again.
        shell.reset();
        // So that the window closed by resetting the shell does not make the application quit.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        // Created once per fixture and kept when start is called again within the same test.
        if (!storage)
            storage = std::make_unique<testsupport::ScopedStorage>(std::make_shared<platform::DeviceMap>());
        recovery::Shell::Options options;
        options.dataFolder = m_data.path();
        options.language = language;
        options.backend = new testsupport::BackendDouble;
        options.makeAppearance = [] {
            return std::make_unique<recovery::Appearance>(std::make_unique<recovery::FakeAppearanceSource>());
        };
        // Any message box counts as a test failure.
        options.message = [](const QString& text, bool) { ADD_FAILURE() << "message box: " << text.toStdString(); };
        options.makeAccount = [this, configured] {
            AccountOptions account;
            // An empty base address gives the unconfigured build that
            // WithoutAConfiguredServiceEveryServerActionIsOff checks.
            account.baseAddress = configured ? server.baseUrl() : QString();
            account.serviceIdentifier = QStringLiteral("orlenvue-test");
            account.fingerprintPrefix = "test-prefix:";
            account.requestTimeoutMs = 5000;
            account.machineId = [] { return QByteArray("machine-under-test"); };
            // The fake browser only records the address and reports success. Nothing answers the
            // redirect, so a Google sign-in stays pending until it is cancelled.
            account.openBrowser = [this](const QString& address) {
                browserAddresses.append(address);
                return true;
            };
            return std::make_unique<AccountService>(std::move(account));
        };
        shell = std::make_unique<recovery::Shell>(std::move(options));
        ASSERT_EQ(shell->start(), recovery::Shell::kRunning);
        window = shell->window();
        account = shell->account();
        ASSERT_TRUE(window);
        // The window must be exposed before its layout sizes mean anything.
        ASSERT_TRUE(waitUntil([this] { return window->isExposed(); }));
        // 1366 by 768 gives the two-column layout that the narrow-window test expects first.
        resize(1366, 768);
        openPage();
    }

    void TearDown() override
    {
        shell.reset();
        QDir::setCurrent(QDir::tempPath());
    }

    // A new account page in the page host.
    void openPage()
    {
        // Going to page 0 and back makes the loader build a fresh account page (page 11).
        // Page-local state such as consent and mode therefore starts over.
        shell->controller()->setPage(0);
        QCoreApplication::processEvents();
        // The host deletes the old page later: gone before a new one comes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shell->controller()->setPage(11);
        QCoreApplication::processEvents();
        ASSERT_TRUE(page());
        ASSERT_EQ(page()->objectName(), QStringLiteral("accountPage"));
    }
    QObject* page() const
    {
        // The hosted page is the loader's item property, null while nothing is loaded.
        return find(QStringLiteral("pageLoader"))->property("item").value<QObject*>();
    }

    // The page's own objects first, then the window's.
    QObject* find(const QString& name) const
    {
        QList<QObject*> found;
        // The loader itself is looked up without the page: page() calls find for the loader, and
        // searching the page there would recurse without end.
        if (QObject* hosted = name == QLatin1String("pageLoader") ? nullptr : page())
            testsupport::collectObjects(hosted, found);
        testsupport::collectObjects(window, found);
        // The content item's parent is searched as well, to reach items that are not children of
        // the content item.
        testsupport::collectObjects(window->contentItem()->parentItem(), found);
        // The first match wins, and the page's objects were collected first, so a name on the page
        // shadows the same name elsewhere in the window.
        for (QObject* object : found)
            if (object->objectName() == name)
                return object;
        return nullptr;
    }
    QQuickItem* item(const char* name) const
    {
        auto* found = qobject_cast<QQuickItem*>(find(QLatin1String(name)));
        EXPECT_TRUE(found) << name;
        return found;
    }
    QString text(const char* name) const { return item(name)->property("text").toString(); }
    bool shown(const char* name) const { return item(name)->isVisible(); }
    bool enabled(const char* name) const { return item(name)->isEnabled(); }
    QString status() const { return text("accountStatus"); }
    QString mode() const { return page()->property("mode").toString(); }
    void type(const char* name, const QString& value) { item(name)->setProperty("text", value); }

    // A click as the user can make it: on a control that is shown and enabled.
    void click(const char* name)
    {
        QQuickItem* button = item(name);
        // An ASSERT in a void helper returns only from the helper; the calling test carries on
        // after the failure is recorded.
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << name;
        // Emits clicked directly, so the handlers run without any mouse event; the visibility and
        // enabled check above stands in for what a real click would need.
        QMetaObject::invokeMethod(button, "clicked");
        QCoreApplication::processEvents();
    }
    void tickConsent()
    {
        QQuickItem* box = item("consentBox");
        // toggle flips the checked state and toggled runs the page's handler, as a user's click
        // would do both.
        QMetaObject::invokeMethod(box, "toggle");
        QMetaObject::invokeMethod(box, "toggled");
        QCoreApplication::processEvents();
    }
    // Presses a dialog's own standard button. The values are the toolkit's
    // (QPlatformDialogHelper, whose header is not public).
    enum StandardButton : int { Ok = 0x00000400, Close = 0x00200000, Cancel = 0x00400000 };
    void answer(const char* dialog, StandardButton which)
    {
        QObject* footer = find(QLatin1String(dialog))->property("footer").value<QObject*>();
        ASSERT_TRUE(footer) << dialog;
        QObject* button = nullptr;
        const int value = which;
        // Invoking by name needs the argument type spelled as the toolkit registers it; the int is
        // passed where that enum is expected.
        QMetaObject::invokeMethod(footer, "standardButton", QGenericReturnArgument("QQuickAbstractButton*", &button),
                                  QGenericArgument("QPlatformDialogHelper::StandardButton", &value));
        ASSERT_TRUE(button) << dialog;
        QMetaObject::invokeMethod(button, "clicked");
        QCoreApplication::processEvents();
    }
    bool dialogOpen(const char* name) const
    {
        QObject* dialog = find(QLatin1String(name));
        return dialog && dialog->property("visible").toBool();
    }
    QString accountButtonText() const { return find(QStringLiteral("accountButton"))->property("text").toString(); }

    void resize(int width, int height)
    {
        // The minimum size is lifted first, so a small width such as 800 is not held back by the
        // window's own minimum.
        window->setMinimumSize(QSize(0, 0));
        window->resize(width, height);
        // The new size is applied later, so the helper waits until the window reports it.
        ASSERT_TRUE(waitUntil([&] { return window->width() == width && window->height() == height; }));
        QCoreApplication::processEvents();
    }
    bool settled() const
    {
        // Ten seconds, twice the account requests' 5000 ms time-out, so a stuck request fails the
        // test instead of hanging it.
        return waitUntil([this] { return !account->busy(); }, 10000);
    }
    void signIn(const QString& displayName = QStringLiteral("Ada"))
    {
        // Replaces the failing login route with a success and adds device registration, so a
        // sign-in here ends with the second pair of tokens.
        server.route("POST", "/v1/auth/login",
                     Route::json(200, {{"access_token", "access-1"},
                                       {"refresh_token", "refresh-1"},
                                       {"user", QJsonObject{{"email", kEmail}, {"display_name", displayName}}}}));
        server.route("POST", "/v1/devices/register",
                     Route::json(200, {{"access_token", "access-2"}, {"refresh_token", "refresh-2"}}));
        // Mode and consent persist within one page, so each is changed only when needed; ticking
        // consent again would untick it.
        if (mode() != QLatin1String("password"))
            click("passwordLoginModeButton");
        if (!page()->property("consent").toBool())
            tickConsent();
        type("loginIdentifier", kEmail);
        type("loginPassword", kPassword);
        click("submitButton");
        ASSERT_TRUE(settled());
        ASSERT_TRUE(account->signedIn()) << account->status().toStdString();
        QCoreApplication::processEvents();
    }

    // The shell's data folder, removed when the fixture is destroyed.
    QTemporaryDir m_data;
    HttpsTestServer server;
    std::unique_ptr<testsupport::ScopedStorage> storage;
    // Declared after the data folder, server and storage, so when the fixture is destroyed the
    // shell is destroyed before them.
    std::unique_ptr<recovery::Shell> shell;
    QQuickWindow* window = nullptr;
    AccountService* account = nullptr;
    // Every address the fake browser was asked to open, in order.
    QStringList browserAddresses;
};

// Consent ----------------------------------------------------------------------

// Each action that speaks for the user: refused with the warning until the
// box is ticked, then its request reaches the server once.
TEST_F(AccountPageTest, EachModesRequestReachesTheServerOnlyAfterConsent)
{
    // Each case gives the button that switches mode, the mode expected, the action button, the
    // path it posts to and the body field carrying the identifier.
    const struct {
        const char* modeButton; // null: the page's first mode
        const char* mode;
        const char* action;
        QByteArray path;
        const char* field; // of the request body that carries the identifier
    } cases[] = {
        {nullptr, "code", "requestCodeButton", "/v1/auth/code/send", "identifier"},
        {nullptr, "code", "submitButton", "/v1/auth/code/login", "identifier"},
        {nullptr, "code", "googleSignInButton", "/v1/auth/oauth/google/start", nullptr},
        {"passwordLoginModeButton", "password", "submitButton", "/v1/auth/login", "email"},
        {"passwordLoginModeButton", "password", "googleSignInButton", "/v1/auth/oauth/google/start", nullptr},
        {"registerModeButton", "register", "submitButton", "/v1/auth/register", "email"},
        {"forgotPasswordButton", "reset", "requestCodeButton", "/v1/auth/code/send", "identifier"},
        {"forgotPasswordButton", "reset", "submitButton", "/v1/auth/password/reset", "email"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.action);
        openPage();
        EXPECT_EQ(mode(), QStringLiteral("code"));
        EXPECT_FALSE(page()->property("consent").toBool());
        if (c.modeButton)
            click(c.modeButton);
        ASSERT_EQ(mode(), QLatin1String(c.mode));
        // Typed in mixed case; the request is expected to carry the lower-case address, so each
        // case also checks that the identifier is normalised.
        type("loginIdentifier", QStringLiteral("Ada@Example.com"));
        if (shown("loginCode"))
            type("loginCode", QStringLiteral("123456"));
        if (shown("loginPassword"))
            type("loginPassword", kPassword);
        if (shown("loginDisplayName"))
            type("loginDisplayName", QStringLiteral("Ada"));
        // A previous case's code send may still be counting down with the button disabled, so the
        // test waits for the countdown to end first.
        if (QByteArray(c.action) == "requestCodeButton") {
            ASSERT_TRUE(waitUntil([this] { return account->verificationExpiresIn() == 0; }));
        }
        // Counted beforehand, since earlier cases have already posted to the same paths.
        const qsizetype before = server.requestsTo(c.path).size();
        const QString serviceStatus = account->status();

        click(c.action);
        // Refused with the warning and nothing started: not busy, no Google wait, and a typed
        // password left in place.
        EXPECT_EQ(status(), kConsentWarning);
        EXPECT_FALSE(account->busy());
        EXPECT_FALSE(account->oauthPending());
        if (shown("loginPassword")) {
            EXPECT_EQ(text("loginPassword"), kPassword);
        }

        tickConsent();
        EXPECT_TRUE(page()->property("consent").toBool());
        // Ticking the box drops the warning and brings back the service's own status.
        EXPECT_EQ(status(), serviceStatus);
        click(c.action);
        ASSERT_TRUE(waitUntil([&] { return server.requestsTo(c.path).size() == before + 1; }));
        const RecordedRequest request = server.requestsTo(c.path).last();
        if (c.field) {
            EXPECT_EQ(request.json().value(QLatin1String(c.field)).toString(), kEmail);
        }
        if (QByteArray(c.action) == "submitButton") {
            // A submitted password is wiped from its field once the request is sent.
            EXPECT_EQ(text("loginPassword"), QString());
        }
        if (QByteArray(c.action) == "googleSignInButton") {
            ASSERT_TRUE(waitUntil([&] { return !browserAddresses.isEmpty(); }));
            EXPECT_TRUE(browserAddresses.takeLast().startsWith(QLatin1String("https://accounts.google.com/")));
            EXPECT_TRUE(account->oauthPending());
            EXPECT_EQ(text("googleSignInButton"), Q("取消 Google 登录"));
            // Clicking the same button again cancels the pending sign-in at once, and the label
            // changes back.
            click("googleSignInButton");
            EXPECT_FALSE(account->oauthPending());
            EXPECT_EQ(text("googleSignInButton"), Q("使用 Google 登录"));
        }
        // Each case waits for the service to settle, so the next case starts idle.
        ASSERT_TRUE(settled());
    }
    // Neither the connection test nor the legal texts ask for consent.
    openPage();
    // Clicked without consent, the connection check still reaches the health endpoint exactly
    // once.
    click("connectionTestButton");
    EXPECT_TRUE(dialogOpen("connectionDialog"));
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("/healthz").size() == 1; }));
    answer("connectionDialog", Close);
    for (const char* button : {"agreementButton", "privacyButton"}) {
        click(button);
        QObject* legal = find(QStringLiteral("legalDialog"));
        EXPECT_TRUE(legal->property("visible").toBool());
        EXPECT_EQ(legal->property("currentSection").toString(),
                  QByteArray(button) == "agreementButton" ? QStringLiteral("agreement") : QStringLiteral("privacy"));
        QMetaObject::invokeMethod(legal, "close");
    }
    EXPECT_EQ(status(), account->status());
}

// Modes ------------------------------------------------------------------------

TEST_F(AccountPageTest, SwitchingModeClearsTheSecretsAndTheWarningButKeepsIdentifierAndName)
{
    // The register button toggles between registration and the code mode, so the sequence comes
    // back to the code mode twice, once from each of two other modes.
    const struct {
        const char* button;
        const char* mode;
        QString title;
        QString heading;
        QString action;
        bool signInMode;
    } steps[] = {
        {"registerModeButton", "register", Q("创建 Tarkel 账号"), Q("创建账号"), Q("创建并登录"), false},
        {"registerModeButton", "code", Q("登录 Tarkel"), Q("登录线上账号"), Q("登录"), true},
        {"passwordLoginModeButton", "password", Q("登录 Tarkel"), Q("登录线上账号"), Q("登录"), true},
        {"forgotPasswordButton", "reset", Q("重置密码"), Q("重置密码"), Q("确认重置密码"), false},
        {"registerModeButton", "code", Q("登录 Tarkel"), Q("登录线上账号"), Q("登录"), true},
    };
    type("loginIdentifier", kEmail);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.mode);
        type("loginDisplayName", QStringLiteral("Ada"));
        type("loginPassword", kPassword);
        type("loginCode", QStringLiteral("4711"));
        // Fields are filled and the warning is raised before every switch, so each step can check
        // what the switch cleared and what it kept.
        click("submitButton"); // no consent: the warning
        ASSERT_EQ(status(), kConsentWarning);

        click(step.button);
        EXPECT_EQ(mode(), QLatin1String(step.mode));
        EXPECT_EQ(text("loginPassword"), QString());
        EXPECT_EQ(text("loginCode"), QString());
        EXPECT_EQ(page()->property("warning").toString(), QString());
        EXPECT_NE(status(), kConsentWarning);
        EXPECT_EQ(text("loginIdentifier"), kEmail);
        EXPECT_EQ(text("loginDisplayName"), QStringLiteral("Ada"));

        EXPECT_EQ(text("servicePageTitle"), step.title);
        EXPECT_EQ(text("accountFormHeading"), step.heading);
        EXPECT_EQ(text("submitButton"), step.action);
        EXPECT_EQ(shown("googleSignInButton"), step.signInMode);
        EXPECT_EQ(shown("loginModeSwitch"), step.signInMode);
        EXPECT_EQ(shown("loginDisplayName"), QByteArray(step.mode) == "register");
        EXPECT_EQ(shown("loginCodeRow"), QByteArray(step.mode) == "code" || QByteArray(step.mode) == "reset");
        EXPECT_EQ(shown("loginPassword"), QByteArray(step.mode) != "code");
        EXPECT_EQ(text("registerModeButton"), step.signInMode ? Q("注册账号") : Q("返回登录"));
        // The button of the current mode is the primary one.
        EXPECT_EQ(item("codeLoginModeButton")->property("primary").toBool(), QByteArray(step.mode) == "code");
        EXPECT_EQ(item("passwordLoginModeButton")->property("primary").toBool(), QByteArray(step.mode) == "password");
    }
}

TEST_F(AccountPageTest, ANarrowWindowDropsTheSideCardAndTheFormTakesTheWholeWidth)
{
    QQuickItem* grid = item("signedOutView");
    QQuickItem* side = item("accountSideCard");
    QQuickItem* form = item("accountFormCard");
    // Layouts are arranged before the next frame.
    const auto twoColumns = [&] {
        // Two columns mean a 300-wide side card, at least a 24-pixel gap, and a form that ends
        // within the grid, with half a pixel allowed for rounding.
        return side->isVisible() && side->width() == 300 && form->x() >= side->x() + 300 + 24
            && form->x() + form->width() <= grid->width() + 0.5;
    };
    EXPECT_GE(grid->width(), 820);
    EXPECT_TRUE(waitUntil(twoColumns)) << side->width() << " " << form->x() << " " << form->width();
    EXPECT_TRUE(shown("accountSecurityIcon"));

    // At 800 wide the grid is narrower than 820, and the form is expected to start at the left
    // edge and take the grid's full width.
    resize(800, 600);
    EXPECT_LT(grid->width(), 820);
    EXPECT_TRUE(waitUntil([&] { return form->x() == 0 && form->width() == grid->width(); }))
        << form->x() << " " << form->width() << " " << grid->width();
    EXPECT_FALSE(side->isVisible());

    resize(1366, 768);
    EXPECT_TRUE(waitUntil(twoColumns)) << side->isVisible() << " " << side->width() << " " << side->x() << " "
                                       << form->x() << " " << form->width() << " " << grid->width();

    // The side card's way on without an account.
    click("continueWithoutAccountButton");
    EXPECT_NE(shell->controller()->page(), 11);
}

TEST_F(AccountPageTest, TheCodeButtonCountsDownAndStaysDisabledUntilZero)
{
    tickConsent();
    type("loginIdentifier", kEmail);
    EXPECT_EQ(text("requestCodeButton"), Q("获取验证码"));
    click("requestCodeButton");
    ASSERT_TRUE(settled());
    // The expires_in of 2 from the route set in SetUp.
    ASSERT_EQ(account->verificationExpiresIn(), 2);
    EXPECT_EQ(text("requestCodeButton"), Q("2 秒"));
    EXPECT_FALSE(enabled("requestCodeButton"));
    ASSERT_TRUE(waitUntil([this] { return account->verificationExpiresIn() == 1; }));
    EXPECT_EQ(text("requestCodeButton"), Q("1 秒"));
    EXPECT_FALSE(enabled("requestCodeButton"));
    ASSERT_TRUE(waitUntil([this] { return account->verificationExpiresIn() == 0; }));
    EXPECT_EQ(text("requestCodeButton"), Q("获取验证码"));
    EXPECT_TRUE(enabled("requestCodeButton"));
    // Only one send reached the server, since the button stayed disabled until the countdown
    // ended.
    EXPECT_EQ(server.requestsTo("/v1/auth/code/send").size(), 1);
}

TEST_F(AccountPageTest, APhoneNumberIsDroppedWhenTheLanguageChangesAndAnEmailStays)
{
    EXPECT_EQ(text("codeLoginModeButton"), Q("邮箱 / 手机验证码"));
    // A phone number as the identifier, with a code typed as well.
    type("loginIdentifier", QStringLiteral("+86 138 0013 8000"));
    type("loginCode", QStringLiteral("123456"));
    shell->languages()->setSelected(QStringLiteral("en_US"));
    QCoreApplication::processEvents();
    // After the switch to English, both the phone number and its code are gone.
    EXPECT_EQ(text("loginIdentifier"), QString());
    EXPECT_EQ(text("loginCode"), QString());
    EXPECT_EQ(text("codeLoginModeButton"), QStringLiteral("Email code"));
    EXPECT_EQ(item("loginIdentifier")->property("placeholderText").toString(), QStringLiteral("Email address"));

    type("loginIdentifier", kEmail);
    type("loginCode", QStringLiteral("123456"));
    shell->languages()->setSelected(QStringLiteral("zh_CN"));
    // Switching away and back again keeps an email and its code, so only the phone number was
    // dropped.
    shell->languages()->setSelected(QStringLiteral("en_US"));
    QCoreApplication::processEvents();
    EXPECT_EQ(text("loginIdentifier"), kEmail);
    EXPECT_EQ(text("loginCode"), QStringLiteral("123456"));
}

// Google -----------------------------------------------------------------------

TEST_F(AccountPageTest, LeavingThePageDuringAGoogleWaitCancelsIt)
{
    tickConsent();
    click("googleSignInButton");
    ASSERT_TRUE(waitUntil([this] { return !browserAddresses.isEmpty(); }));
    ASSERT_TRUE(account->oauthPending());
    // The port comes from the redirect_uri that the fake server echoed from the client's request,
    // which names the client's loopback listener.
    const quint16 port = QUrl(QUrlQuery(QUrl(browserAddresses.first()))
                                  .queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded))
                             .port();
    ASSERT_GT(port, 0);

    // Leaving the account page is enough to cancel; no button is pressed.
    shell->controller()->setPage(0);
    EXPECT_TRUE(waitUntil([this] { return !account->oauthPending(); }));
    EXPECT_FALSE(account->busy());
    EXPECT_EQ(account->status(), Q("已取消 Google 登录"));
    // No proxy, so the attempt goes straight to the loopback port; a failed connection shows the
    // listener is no longer accepting.
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(socket.waitForConnected(1000));

    // "Not now" cancels as well, and goes back to the workflow.
    openPage();
    tickConsent();
    click("googleSignInButton");
    // Two addresses in all, one from each sign-in started in this test.
    ASSERT_TRUE(waitUntil([this] { return account->oauthPending() && browserAddresses.size() == 2; }));
    click("notNowButton");
    EXPECT_TRUE(waitUntil([this] { return !account->oauthPending(); }));
    EXPECT_NE(shell->controller()->page(), 11);
}

// Signed in, the dialogs and server texts -------------------------------------------

TEST_F(AccountPageTest, TheDialogsCallOnOkAndDoNothingOnCancel)
{
    EXPECT_EQ(accountButtonText(), Q("登录 / 注册"));
    signIn();
    EXPECT_TRUE(shown("signedInView"));
    EXPECT_FALSE(shown("signedOutView"));
    EXPECT_EQ(text("servicePageTitle"), Q("账户信息"));
    EXPECT_EQ(text("accountDisplayName"), QStringLiteral("Ada"));
    EXPECT_EQ(text("accountEmail"), kEmail);
    // The window's account button follows the session.
    EXPECT_EQ(accountButtonText(), Q("账户信息"));

    // Sign-out.
    click("signOutButton");
    ASSERT_TRUE(dialogOpen("signOutDialog"));
    // Cancel closes the dialog and leaves the session as it was.
    answer("signOutDialog", Cancel);
    EXPECT_FALSE(dialogOpen("signOutDialog"));
    EXPECT_TRUE(account->signedIn());
    click("signOutButton");
    answer("signOutDialog", Ok);
    EXPECT_FALSE(dialogOpen("signOutDialog"));
    EXPECT_FALSE(account->signedIn());
    // signedIn is already false right after Ok, and the logout request reaches the server only
    // afterwards.
    EXPECT_TRUE(waitUntil([this] { return server.requestsTo("/v1/auth/logout").size() == 1; }));
    EXPECT_TRUE(shown("signedOutView"));
    EXPECT_EQ(accountButtonText(), Q("登录 / 注册"));
    // The mode outlived the session; the secrets did not.
    EXPECT_EQ(mode(), QStringLiteral("password"));
    EXPECT_EQ(text("loginPassword"), QString());

    // Deletion.
    signIn();
    click("deleteAccountButton");
    ASSERT_TRUE(dialogOpen("deleteAccountDialog"));
    answer("deleteAccountDialog", Cancel);
    EXPECT_FALSE(dialogOpen("deleteAccountDialog"));
    // A short wait gives any deletion request time to reach the server before the check that none
    // arrived.
    QTest::qWait(100);
    EXPECT_TRUE(server.requestsTo("/v1/me").isEmpty());
    EXPECT_TRUE(account->signedIn());
    click("deleteAccountButton");
    answer("deleteAccountDialog", Ok);
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.requestsTo("/v1/me").size(), 1);
    EXPECT_FALSE(account->signedIn());
    EXPECT_EQ(status(), Q("账号及身份信息已永久删除"));

    // Connection test: Close closes, "test again" asks again.
    click("connectionTestButton");
    ASSERT_TRUE(dialogOpen("connectionDialog"));
    ASSERT_TRUE(waitUntil([this] { return !account->connectionCheckBusy(); }));
    EXPECT_TRUE(text("connectionStatusText").startsWith(Q("账号服务连接正常（127.0.0.1）")));
    EXPECT_EQ(text("connectionRetryButton"), Q("重新检测"));
    click("connectionRetryButton");
    // While the check runs, the button shows its progress label and is disabled.
    EXPECT_EQ(text("connectionRetryButton"), Q("正在检测…"));
    EXPECT_FALSE(enabled("connectionRetryButton"));
    ASSERT_TRUE(waitUntil([this] { return !account->connectionCheckBusy(); }));
    EXPECT_EQ(server.requestsTo("/healthz").size(), 2);
    answer("connectionDialog", Close);
    EXPECT_FALSE(dialogOpen("connectionDialog"));
    // Closing the dialog does not start another check.
    EXPECT_EQ(server.requestsTo("/healthz").size(), 2);
}

TEST_F(AccountPageTest, ServerTextsAreShownAsTheyCame)
{
    // A server message that looks like markup.
    tickConsent();
    click("passwordLoginModeButton");
    type("loginIdentifier", kEmail);
    type("loginPassword", kPassword);
    click("submitButton");
    ASSERT_TRUE(settled());
    // The 403 message from SetUp is shown as sent, and the status label uses plain text, so the
    // markup is not interpreted.
    EXPECT_EQ(status(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(item("accountStatus")->property("textFormat").toInt(), Qt::PlainText);

    // A display name with markup and an entity, which must appear unchanged.
    signIn(QStringLiteral("<i>Ada</i> &amp;"));
    EXPECT_EQ(text("accountDisplayName"), QStringLiteral("<i>Ada</i> &amp;"));
    QList<QObject*> everything;
    testsupport::collectObjects(page(), everything);
    int texts = 0;
    for (QObject* object : everything) {
        // A style's own text that the page replaced is in no item tree.
        if (!object->inherits("QQuickText") || !qobject_cast<QQuickItem*>(object)->parentItem())
            continue;
        ++texts;
        EXPECT_EQ(object->property("textFormat").toInt(), Qt::PlainText) << object->property("text").toString().toStdString();
    }
    // More than ten text items were checked, so the loop could not pass with nothing to check.
    EXPECT_GT(texts, 10);
}

TEST_F(AccountPageTest, WithoutAConfiguredServiceEveryServerActionIsOff)
{
    // Restarts the shell with an empty base address.
    start(QStringLiteral("zh_CN"), false);
    EXPECT_EQ(status(), Q("当前为离线测试构建，线上账号服务未启用"));
    for (const char* name : {"requestCodeButton", "submitButton", "googleSignInButton", "connectionTestButton"})
        EXPECT_FALSE(enabled(name)) << name;
    // Navigation and the legal texts stay usable without a service.
    for (const char* name : {"registerModeButton", "forgotPasswordButton", "notNowButton", "agreementButton"})
        EXPECT_TRUE(enabled(name)) << name;
    // No request reached the server, not even during start-up.
    EXPECT_TRUE(server.requests().isEmpty());
}

// Pictures ---------------------------------------------------------------------

// Taken on a real X server: this test runs itself again under a private Xvfb
// and takes the pictures there.
TEST_F(AccountPageTest, ScreenshotsUnderXvfb)
{
    const QString folder = testsupport::QmlHarness::artifactFolder() + QStringLiteral("/account");
    // On any other platform the test starts itself as a child process on a private X server. The
    // child is limited by gtest_filter to this one test, and the parent checks its result and the
    // pictures it left.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        testsupport::XServer x(1920, 1080);
        if (!x.running())
            GTEST_SKIP() << "Xvfb is not installed";
        QDir(folder).removeRecursively();
        QProcess self;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), x.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        self.setProcessEnvironment(environment);
        self.setProcessChannelMode(QProcess::MergedChannels);
        self.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=AccountPageTest.ScreenshotsUnderXvfb")});
        ASSERT_TRUE(self.waitForFinished(100000));
        const QByteArray output = self.readAll();
        EXPECT_EQ(self.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        // Eight pictures: two languages at two widths, one signed-in view and three dialogs.
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.png")}).size(), 8) << output.toStdString();
        return;
    }

    QDir().mkpath(folder);
    const auto picture = [&](const QString& name) {
        // Icons load on the engine's image thread.
        QTest::qWait(200);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    };
    // Each start rebuilds the shell in that language, and English comes last, so the signed-in
    // pictures below are in English.
    for (const QString& language : {QStringLiteral("zh_CN"), QStringLiteral("en_US")}) {
        start(language);
        // start asserts inside a helper, which only returns from that helper, so fatal failures
        // are checked here.
        ASSERT_FALSE(HasFatalFailure());
        for (const int width : {1366, 800}) {
            resize(width, 768);
            picture(QStringLiteral("signed-out-%1-%2").arg(language).arg(width));
        }
    }
    resize(1366, 768);
    signIn();
    picture(QStringLiteral("signed-in-en_US"));
    for (const char* name : {"signOutDialog", "deleteAccountDialog", "connectionDialog"}) {
        // Dialogs are opened through their own open method, not through the page's buttons.
        QMetaObject::invokeMethod(find(QLatin1String(name)), "open");
        if (QByteArray(name) == "connectionDialog")
            account->checkConnection();
        ASSERT_TRUE(waitUntil([this] { return !account->connectionCheckBusy(); }));
        picture(QLatin1String(name) + QStringLiteral("-en_US"));
        QMetaObject::invokeMethod(find(QLatin1String(name)), "close");
        // Gives each dialog's close time to finish before the next one is opened.
        QTest::qWait(300);
    }
}

} // namespace
