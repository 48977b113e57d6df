/*
 * Signs the user into an online account service over HTTPS JSON, by emailed or texted code,
 * password, new registration or Google sign-in through a loopback HTTP listener. It then registers
 * the device and keeps the session alive. Every request goes through postJson, which stamps it
 * with m_requestGeneration and drops any answer whose generation has since been bumped. The busy
 * flag stops a second operation from starting while one runs. A successful sign-in passes through
 * finishAuthentication, registerDevice and acceptSession. Only that last step saves the refresh
 * token through the store and writes the email and display name to QSettings. The refresh timer,
 * started by applyTokens, then calls refreshSession. Status texts are kept as UiText so they
 * re-render after a language switch.
 */
#include "services/AccountService.h"

#include "services/NetworkRequestSupport.h"

#include "platform/Privilege.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QNetworkProxy>
#include <QSysInfo>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

namespace recovery::services {

namespace {

// Limits on how many bytes of a reply body readAnswer reads. Larger JSON is cut at the cap and
// then fails to parse, which leaves the body empty.
constexpr qint64 kJsonResponseCap = 262144;
constexpr qint64 kHealthResponseCap = 65536;
// The refresh timer takes milliseconds in an int; a day is far below its
// limit and far above any sensible token lifetime.
constexpr qint64 kMinRefreshDelaySeconds = 30;
// 86,400 seconds becomes 86,400,000 ms in applyTokens, well inside int.
constexpr qint64 kMaxRefreshDelaySeconds = 24 * 60 * 60;

// QSettings keys. The identity keys survive restarts until forgetIdentity removes them. The local
// id is used only when no machine id is available.
const QString kEmailKey = QStringLiteral("account/email");
const QString kDisplayNameKey = QStringLiteral("account/displayName");
const QString kLocalIdKey = QStringLiteral("device/localId");

// Google sign-in.
const QString kGoogleAuthorizationHost = QStringLiteral("accounts.google.com");
// Compared exactly against the path of the authorization URL the server returns. The host is
// compared case-insensitively.
const QString kGoogleAuthorizationPath = QStringLiteral("/o/oauth2/v2/auth");
// Sent as part of redirect_uri and required as the exact path of the callback request the listener
// accepts.
const QString kOAuthCallbackPath = QStringLiteral("/oauth/google/callback");
// Per-connection limit on the raw request bytes a browser may send before the callback is
// rejected.
constexpr qsizetype kOAuthCallbackCap = 16384;
// Largest authorization code accepted from the callback, in characters.
constexpr qsizetype kOAuthCodeCap = 4096;
// Used both as the listener's pending-connection limit and as the limit on connections open at
// once.
constexpr int kOAuthConnectionsCap = 8;
constexpr int kOAuthErrorShownCap = 200;
// Delay after a valid callback before the listener closes, so the browser can still receive its
// page.
constexpr int kOAuthListenerGraceMs = 1000;
// Dynamic socket property. Once set, readOAuthCallback ignores further data and
// dropOAuthConnections leaves the socket to finish sending its page.
const char* const kAnsweredProperty = "oauthAnswered";

// Status texts are translated each time they are shown, so that they follow a
// language switch; QT_TR_NOOP marks them for the catalogs.
UiText later(const char* source)
{
    // The context must match the one tr() uses for AccountService, or the QT_TR_NOOP entries are
    // not found at display time.
    return UiText::translated("recovery::services::AccountService", source);
}

// The few texts that are translated once, when they are set.
QString now(const char* source)
{
    // Uses the "Recovery" context that pairs with the QT_TRANSLATE_NOOP markers. The result stays
    // in the language active at the call.
    return QCoreApplication::translate("Recovery", source);
}

bool success(int status)
{
    // Only 2xx counts. Status 0 (transport failure) and 3xx replies, which are not followed under
    // the manual redirect policy, are failures.
    return status >= 200 && status <= 299;
}

// A JSON number that is a whole number, bounded so that it converts safely;
// `fallback` for anything else.
qint64 wholeNumber(const QJsonValue& value, qint64 fallback)
{
    // Strings such as "60", booleans and missing values give the fallback.
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // NaN, infinities and fractions give the fallback: 59.5 yields the fallback, while 60.0 yields
    // 60.
    if (!std::isfinite(number) || std::floor(number) != number)
        return fallback;
    // Clamping to ±1e15 keeps the value well inside the exactly representable range, so the cast
    // is defined. For example, 1e20 becomes 1e15, which callers then clamp to their own ranges.
    constexpr double bound = 1e15;
    return qint64(std::clamp(number, -bound, bound));
}

// The outcome of one reply, handed to callbacks as status plus JSON object.
struct Answer {
    int status = 0;
    QJsonObject body;
};

// Status and body of a finished reply; a failure below HTTP is status 0 with
// its explanation as "message".
Answer readAnswer(QNetworkReply* reply, qint64 cap)
{
    Answer answer;
    // With no HTTP response the attribute is invalid and toInt gives 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An aborted reply is closed and has nothing to read.
    const QJsonDocument document = QJsonDocument::fromJson(reply->isOpen() ? reply->read(cap) : QByteArray());
    // An array, an empty reply or malformed JSON leaves the body empty rather than failing.
    if (document.isObject())
        answer.body = document.object();
    // A transport failure overrides any HTTP status with 0. Its "message" replaces a server
    // message, so responseError shows the transport explanation.
    if (transportFailed(reply)) {
        answer.body.insert(QStringLiteral("message"), networkFailureMessage(reply));
        answer.status = 0;
    }
    return answer;
}

} // namespace

AccountOptions AccountOptions::fromBuild()
{
    // The values come from build-time definitions. Tests can pass their own options to the second
    // constructor instead.
    AccountOptions options;
    options.baseAddress = QStringLiteral(ORLENVUE_ACCOUNT_BASE_URL);
    options.serviceIdentifier = QStringLiteral(ORLENVUE_ACCOUNT_SERVICE_ID);
    options.fingerprintPrefix = QByteArrayLiteral(ORLENVUE_DEVICE_FINGERPRINT_PREFIX);
    return options;
}

AccountService::AccountService(QObject* parent) : AccountService(AccountOptions::fromBuild(), parent) {}

AccountService::AccountService(AccountOptions options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_network(this),
      m_store(m_options.protector),
      m_sessionRefreshTimer(this),
      m_codeCountdownTimer(this),
      m_googleTimeoutTimer(this),
      m_listenerWatchdogTimer(this),
      m_listener(this)
{
    // Machine id source used by deviceFingerprint. It is injectable; otherwise it uses Qt's
    // machine unique id.
    if (!m_options.machineId)
        m_options.machineId = [] { return QSysInfo::machineUniqueId(); };

    // The observer is installed only when this object lives on the application thread. On a
    // language change it only re-emits statusChanged.
    QCoreApplication* application = QCoreApplication::instance();
    if (application && application->thread() == thread())
        application->installEventFilter(new UiLanguageObserver(this, [this] { emit statusChanged(); }));

    setStatus(later(QT_TR_NOOP("登录可选；扫描和本地预览无需登录")));

    QString base = m_options.baseAddress.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    m_baseUrl = QUrl(base, QUrl::TolerantMode);
    // Redirects are not followed, so a request and its bearer token never go to another address.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    // The identity is shown from settings, but m_signedIn stays false until a refresh or sign-in
    // succeeds.
    QSettings settings;
    m_email = settings.value(kEmailKey).toString();
    m_displayName = settings.value(kDisplayNameKey).toString();

    m_sessionRefreshTimer.setObjectName(QStringLiteral("sessionRefreshTimer"));
    // Single shot, because applyTokens restarts it with a new delay after every token grant.
    m_sessionRefreshTimer.setSingleShot(true);
    connect(&m_sessionRefreshTimer, &QTimer::timeout, this, [this] { refreshSession(); });
    m_codeCountdownTimer.setObjectName(QStringLiteral("codeCountdownTimer"));
    // One tick per second for the resend countdown, driven by countdownTick.
    m_codeCountdownTimer.setInterval(1000);
    connect(&m_codeCountdownTimer, &QTimer::timeout, this, &AccountService::countdownTick);

    m_googleTimeoutTimer.setObjectName(QStringLiteral("googleTimeoutTimer"));
    // Started only once the authorization URL has passed its checks. Expiry ends the attempt and
    // clears busy.
    m_googleTimeoutTimer.setSingleShot(true);
    m_googleTimeoutTimer.setInterval(m_options.oauthTimeoutMs);
    connect(&m_googleTimeoutTimer, &QTimer::timeout, this, [this] {
        clearOAuthState(true);
        setStatus(later(QT_TR_NOOP("Google 登录等待超时，请重新发起登录")));
    });
    m_listenerWatchdogTimer.setObjectName(QStringLiteral("listenerWatchdogTimer"));
    // Repeats while an attempt is pending. checkOAuthListener re-listens on the same port if the
    // listener has stopped.
    m_listenerWatchdogTimer.setInterval(m_options.oauthWatchdogMs);
    connect(&m_listenerWatchdogTimer, &QTimer::timeout, this, &AccountService::checkOAuthListener);
    m_listener.setObjectName(QStringLiteral("oauthListener"));
    m_listener.setMaxPendingConnections(kOAuthConnectionsCap);
    connect(&m_listener, &QTcpServer::newConnection, this, &AccountService::handleOAuthConnection);
    // Only reports the trouble. Recovery is left to the watchdog.
    connect(&m_listener, &QTcpServer::acceptError, this, [this] {
        if (m_oauthPending)
            setStatus(later(QT_TR_NOOP("本机 Google 登录回调暂时异常，正在自动恢复…")));
    });

    // A stored token is loaded only when the backend is usable. The refresh runs from the event
    // loop after the constructor returns, so connections made by the creator see its signals.
    if (backendConfigured()) {
        m_refreshToken = m_store.loadRefreshToken();
        if (!m_refreshToken.isEmpty())
            QTimer::singleShot(0, this, [this] { refreshSession(); });
    }
}

// Nothing is sent or written: a stored refresh token stays for the next start.
AccountService::~AccountService()
{
    // Replies still in flight go with the network access manager, after this
    // object's own members: none of them may call back into it on the way.
    for (QNetworkReply* reply : m_network.findChildren<QNetworkReply*>())
        reply->disconnect(this);
    // Accepted sockets are children of the listener. Disconnecting them here keeps their destroyed
    // handlers from decrementing m_oauthConnections on a destroyed object.
    for (QTcpSocket* socket : m_listener.findChildren<QTcpSocket*>())
        socket->disconnect(this);
}

bool AccountService::backendConfigured() const
{
    return m_baseUrl.isValid() && !m_baseUrl.host(QUrl::FullyDecoded).isEmpty() && m_baseUrl.userInfo().isEmpty() &&
           !m_baseUrl.hasQuery() && !m_baseUrl.hasFragment() && m_baseUrl.scheme() == QLatin1String("https");
}

bool AccountService::phoneCodeLoginAvailable() const
{
    // Follows the default QLocale at each call, so phone codes appear or vanish when that locale
    // changes.
    return QLocale().name() == QLatin1String("zh_CN");
}

QUrl AccountService::endpoint(const QString& path) const
{
    // Relies on the constructor having removed trailing slashes from m_baseUrl.
    return QUrl(m_baseUrl.toString() + path, QUrl::TolerantMode);
}

UiText AccountService::responseError(int status, const QJsonObject& body)
{
    // A non-empty server "message" is shown verbatim, untranslated. Otherwise the status picks a
    // translatable text, and 0 means transport failure.
    const QJsonValue message = body.value(QStringLiteral("message"));
    if (message.isString() && !message.toString().isEmpty())
        return UiText(message.toString());
    switch (status) {
    case 0:
        return later(QT_TR_NOOP("网络请求失败"));
    case 404:
        return later(QT_TR_NOOP("线上账号服务暂未部署此功能"));
    case 429:
        return later(QT_TR_NOOP("请求过于频繁，请稍后再试"));
    case 401:
        return later(QT_TR_NOOP("登录信息无效或已过期"));
    default:
        return later(QT_TR_NOOP("线上账号服务暂时不可用"));
    }
}

bool AccountService::validEmail(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9._%+\\-]+@[A-Z0-9.\\-]+\\.[A-Z]{2,}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text.trimmed()).hasMatch();
}

QString AccountService::normalizedIdentifier(const QString& text)
{
    // Any "@" marks an email, which is only lower-cased. Anything else loses whitespace, hyphens
    // and parentheses: "+86 (10) 1234-5678" becomes "+861012345678".
    static const QRegularExpression separators(QStringLiteral("[\\s\\-()]"));
    const QString trimmed = text.trimmed();
    if (trimmed.contains(QLatin1Char('@')))
        return trimmed.toLower();
    return QString(trimmed).remove(separators);
}

bool AccountService::validIdentifier(const QString& text) const
{
    // Phone numbers are 6 to 20 digits with an optional leading "+", checked after normalizing.
    // They are accepted only where phone login is available.
    static const QRegularExpression phone(QStringLiteral("^\\+?[0-9]{6,20}$"));
    if (validEmail(text))
        return true;
    return phoneCodeLoginAvailable() && phone.match(normalizedIdentifier(text)).hasMatch();
}

void AccountService::setStatus(const UiText& text)
{
    // Compares rendered text, so setting an equal text, even a different UiText, emits nothing.
    const QString before = m_status.toString();
    m_status = text;
    if (m_status.toString() != before)
        emit statusChanged();
}

void AccountService::setBusy(bool busy)
{
    // Emits only on an actual change, so repeated calls are harmless.
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void AccountService::setOAuthPending(bool pending)
{
    // Like setBusy, this emits only when the value flips.
    if (m_oauthPending == pending)
        return;
    m_oauthPending = pending;
    emit oauthPendingChanged();
}

// Ends a Google attempt entirely. With m_googleState cleared, any later callback fails the state
// check, and its empty redirect no longer matches a returned authorization URL.
void AccountService::clearOAuthState(bool resetBusy)
{
    m_googleTimeoutTimer.stop();
    m_listenerWatchdogTimer.stop();
    m_listener.close();
    m_callbackPort = 0;
    m_googleState.clear();
    m_redirectAddress.clear();
    // A browser's idle connection must not outlive the attempt.
    dropOAuthConnections();
    setOAuthPending(false);
    if (resetBusy && m_busy)
        setBusy(false);
}

bool AccountService::listenForOAuthCallback(quint16 port)
{
    // No proxy, so the server binds the real loopback interface. Port 0 asks the system for a free
    // port, and a resulting port of 0 is treated as failure.
    m_listener.setProxy(QNetworkProxy::NoProxy);
    if (!m_listener.listen(QHostAddress(QHostAddress::LocalHost), port))
        return false;
    m_callbackPort = m_listener.serverPort();
    return m_callbackPort != 0;
}

bool AccountService::startGoogleSignIn()
{
    // Checked before touching the listener, so a running operation keeps its own callback
    // listener.
    if (m_busy)
        return false;
    if (!backendConfigured()) {
        setStatus(later(QT_TR_NOOP("线上账号服务地址未配置，未发起 Google 登录")));
        return false;
    }
    // Any earlier listener and its unanswered connections are dropped before a fresh port is
    // taken.
    m_listener.close();
    m_callbackPort = 0;
    dropOAuthConnections();
    if (!listenForOAuthCallback(0)) {
        m_listener.close();
        m_callbackPort = 0;
        setStatus(later(QT_TR_NOOP("无法建立安全的本机登录回调，请检查防火墙后重试")));
        return false;
    }
    m_redirectAddress = QStringLiteral("http://127.0.0.1:%1%2").arg(m_callbackPort).arg(kOAuthCallbackPath);
    setBusy(true);
    setOAuthPending(true);
    // Busy and pending are set before the request goes out. The watchdog covers the listener from
    // now on, but the overall timeout starts only once the browser opens.
    m_listenerWatchdogTimer.start();
    setStatus(later(QT_TR_NOOP("正在连接 Google 线上登录…")));
    // The locale is sent in tag form: "zh_CN" becomes "zh-CN".
    const QJsonObject body{{QStringLiteral("locale"), QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-'))},
                           {QStringLiteral("redirect_uri"), m_redirectAddress},
                           {QStringLiteral("next"), QStringLiteral("/desktop")}};
    postJson(
        QStringLiteral("/v1/auth/oauth/google/start"), body,
        [this](int status, const QJsonObject& reply) { acceptGoogleAddress(status, reply); }, false);
    return true;
}

void AccountService::acceptGoogleAddress(int status, const QJsonObject& body)
{
    // Any failure, including status 0, ends the attempt and clears busy.
    if (!success(status)) {
        clearOAuthState(true);
        setStatus(responseError(status, body));
        return;
    }
    const QUrl address(body.value(QStringLiteral("auth_url")).toString(), QUrl::TolerantMode);
    const QString state = body.value(QStringLiteral("state")).toString();
    const QUrlQuery query(address);
    const auto item = [&query](const char* name) {
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };
    // The base64url alphabet. With exactly 43 characters, the challenge has the unpadded length of
    // a SHA-256 digest under the S256 method.
    static const QRegularExpression foreign(QStringLiteral("[^A-Za-z0-9_-]"));
    const QString challenge = item("code_challenge");
    // The URL must point at the Google authorization endpoint over https and ask for a code. Its
    // state must equal the state returned alongside it and start with "v2.". Its redirect_uri must
    // be exactly the address sent. It must also carry a well-formed S256 challenge. If any part
    // fails, nothing is opened.
    const bool genuine = address.isValid() && address.scheme() == QLatin1String("https") &&
                         address.host(QUrl::FullyDecoded).compare(kGoogleAuthorizationHost, Qt::CaseInsensitive) == 0 &&
                         address.path(QUrl::FullyDecoded) == kGoogleAuthorizationPath &&
                         state.startsWith(QLatin1String("v2.")) && item("response_type") == QLatin1String("code") &&
                         item("state") == state && item("redirect_uri") == m_redirectAddress &&
                         item("code_challenge_method") == QLatin1String("S256") && challenge.size() == 43 &&
                         !challenge.contains(foreign);
    if (!genuine) {
        clearOAuthState(true);
        setStatus(later(QT_TR_NOOP("线上 Google 登录服务尚未升级到安全版本（PKCE），已停止授权；")) +
                  later(QT_TR_NOOP("请部署最新认证服务后重试")));
        return;
    }
    // Stored only after the checks, since readOAuthCallback accepts only a callback carrying this
    // state.
    m_googleState = state;
    m_googleTimeoutTimer.start();
    const QString target = address.toString(QUrl::FullyEncoded);
    // An injected opener takes precedence; otherwise the platform desktop handler opens the URL.
    const bool opened =
        m_options.openBrowser ? m_options.openBrowser(target) : platform::openWithDesktop(target.toStdString());
    if (!opened) {
        clearOAuthState(true);
        setStatus(later(QT_TR_NOOP("无法打开系统浏览器完成 Google 登录")));
        return;
    }
    setStatus(later(QT_TR_NOOP("请在系统浏览器完成 Google 登录；本窗口会自动接收结果")));
}

void AccountService::handleOAuthConnection()
{
    // Drains every queued connection. Connections that arrive when nothing is pending, or above
    // the open-connection limit, are aborted at once.
    while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
        // Nothing to wait for, or too many at once: no browser needs more.
        if (!m_oauthPending || m_oauthConnections >= kOAuthConnectionsCap) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The destroyed handler undoes this count however the socket ends: by abort, deadline,
        // disconnect or drop.
        ++m_oauthConnections;
        connect(socket, &QObject::destroyed, this, [this] { --m_oauthConnections; });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        // One byte over the limit is allowed into the buffer so that readOAuthCallback can detect
        // oversize requests.
        socket->setReadBufferSize(kOAuthCallbackCap + 1);
        // The request header has a deadline; an idle connection is closed at it.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(m_options.oauthConnectionTimeoutMs);
        // Each connection has its own accumulation buffer. It is kept alive by the readyRead
        // lambda for as long as the socket exists.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] { readOAuthCallback(socket, *buffer); });
    }
}

void AccountService::dropOAuthConnections()
{
    // Every socket the listener has accepted is visited, answered or not.
    for (QTcpSocket* socket : m_listener.findChildren<QTcpSocket*>()) {
        // An answered connection still delivers its page and goes by itself.
        if (socket->property(kAnsweredProperty).toBool())
            continue;
        socket->abort();
        socket->deleteLater();
    }
}

void AccountService::answerOAuthCallback(QTcpSocket* socket, bool success)
{
    // Marked first, so data arriving later is ignored and a concurrent drop leaves the page to be
    // delivered.
    socket->setProperty(kAnsweredProperty, true);
    socket->write(browserResponse(success));
    socket->flush();
    socket->disconnectFromHost();
    // If the disconnect finished at once, no disconnected signal will come, so the socket is
    // deleted here. Otherwise the disconnected connection made on accept deletes it.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void AccountService::readOAuthCallback(QTcpSocket* socket, QByteArray& buffer)
{
    if (socket->property(kAnsweredProperty).toBool())
        return;
    // Data arriving after the attempt ended closes the connection without a page.
    if (!m_oauthPending) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Never reads past the limit plus one byte. With 16,000 bytes buffered, at most 385 more are
    // read, and a total of 16,385 is rejected.
    buffer += socket->read(kOAuthCallbackCap + 1 - buffer.size());
    if (buffer.size() > kOAuthCallbackCap) {
        answerOAuthCallback(socket, false);
        clearOAuthState(true);
        setStatus(later(QT_TR_NOOP("Google 登录回调数据异常，请重试")));
        return;
    }
    // Waits for the end of the header block. A request that never completes is closed by its
    // deadline.
    if (!buffer.contains("\r\n\r\n"))
        return;

    // The request line splits into method, target and version, as in "GET
    // /oauth/google/callback?code=…&state=… HTTP/1.1". value(1) is empty when the target is
    // missing.
    const QList<QByteArray> fields = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QUrl target(QString::fromUtf8(fields.value(1)), QUrl::TolerantMode);
    const QUrlQuery query(target);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    static const QRegularExpression space(QStringLiteral("\\s"));
    // An empty state never matches, even while m_googleState is still empty before the
    // authorization URL has been accepted.
    const bool stateMatches = !state.isEmpty() && state == m_googleState;
    // Accepts only a plain GET to the callback path over HTTP/1.0 or 1.1. The request must carry a
    // matching state and a bounded, whitespace-free code, with no error.
    const bool valid = fields.size() == 3 && fields[0] == "GET" && (fields[2] == "HTTP/1.1" || fields[2] == "HTTP/1.0") &&
                       target.path(QUrl::FullyDecoded) == kOAuthCallbackPath && error.isEmpty() && !code.isEmpty() &&
                       code.size() <= kOAuthCodeCap && !code.contains(space) && stateMatches;
    // The browser is answered before any state is cleared, and the page reflects validity.
    answerOAuthCallback(socket, valid);
    if (valid) {
        completeGoogleSignIn(code, state);
        return;
    }
    clearOAuthState(true);
    // Any local program can reach the listener: its "error" is shown only
    // when it comes with this attempt's state, and only as plain, short text.
    if (!error.isEmpty() && stateMatches) {
        // Control and format characters are removed so the text cannot alter the rendering of the
        // status line. The text is then cut to 200 characters.
        error.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
        setStatus(later(QT_TR_NOOP("Google 未完成授权：%1")).arg(error.left(kOAuthErrorShownCap)));
    } else {
        setStatus(later(QT_TR_NOOP("Google 登录状态校验失败，请重新发起")));
    }
}

QByteArray AccountService::browserResponse(bool success)
{
    // Texts are HTML-escaped before being placed into markup.
    const QByteArray title = (success ? now(QT_TRANSLATE_NOOP("Recovery", "Tarkel 授权已返回"))
                                      : now(QT_TRANSLATE_NOOP("Recovery", "Tarkel 登录失败")))
                                 .toHtmlEscaped()
                                 .toUtf8();
    const QByteArray message = (success ? now(QT_TRANSLATE_NOOP("Recovery", "授权已返回 Tarkel，可以关闭此窗口。"))
                                        : now(QT_TRANSLATE_NOOP("Recovery", "授权未完成，请返回 Tarkel 重试。")))
                                   .toHtmlEscaped()
                                   .toUtf8();
    const QByteArray body =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
        "</title><style>body{font-family:system-ui;margin:48px;color:#202725}.card{max-width:540px;padding:28px;"
        "border:1px solid #dfe4e1;border-radius:14px}</style></head><body><div class=\"card\"><h1>" +
        title + "</h1><p>" + message + "</p></div></body></html>";
    // Content-Length counts the UTF-8 bytes of the body. "Connection: close" matches the
    // disconnect in answerOAuthCallback.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: "
           "close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void AccountService::completeGoogleSignIn(const QString& code, const QString& state)
{
    // Busy stays set through the code exchange. Only the pending flag, timers and state end here.
    m_googleTimeoutTimer.stop();
    m_listenerWatchdogTimer.stop();
    // Copied before clearing, because the exchange must repeat the redirect_uri used in
    // authorization.
    const QString redirect = m_redirectAddress;
    // Cleared now, so a repeated callback with the same state can no longer be accepted.
    m_googleState.clear();
    m_redirectAddress.clear();
    setOAuthPending(false);
    // The browser may still be finishing with the listener; a new attempt
    // started in the meantime keeps its own.
    QTimer::singleShot(kOAuthListenerGraceMs, this, [this] {
        // A newer attempt that is pending owns the listener, so it is left alone.
        if (m_oauthPending)
            return;
        m_listener.close();
        m_callbackPort = 0;
        dropOAuthConnections();
    });
    setStatus(later(QT_TR_NOOP("Google 授权成功，正在建立 Tarkel 会话…")));
    const QJsonObject body{{QStringLiteral("code"), code},
                           {QStringLiteral("state"), state},
                           {QStringLiteral("redirect_uri"), redirect}};
    postJson(
        QStringLiteral("/v1/auth/oauth/google/callback"), body,
        [this](int status, const QJsonObject& reply) {
            // This one server code gets a longer explanation. Every other outcome goes through
            // finishAuthentication, which also ends the session on failure.
            if (!success(status) && reply.value(QStringLiteral("code")).toString() == QLatin1String("oauth_exchange_failed")) {
                setBusy(false);
                resetSession(true);
                setStatus(later(QT_TR_NOOP("Google 已完成授权，但线上服务未能建立会话。授权码可能已过期，")) +
                          later(QT_TR_NOOP("或生产环境的 OAuth 客户端配置不一致；请重新发起登录，")) +
                          later(QT_TR_NOOP("若仍失败请检查线上认证服务版本与 Google 凭据")));
                return;
            }
            finishAuthentication(status, reply);
        },
        false);
}

void AccountService::cancelOAuth()
{
    if (!m_oauthPending)
        return;
    // Bumping the generation makes any in-flight start or exchange reply ignored.
    ++m_requestGeneration;
    clearOAuthState(true);
    setStatus(later(QT_TR_NOOP("已取消 Google 登录")));
}

void AccountService::checkOAuthListener()
{
    // Acts only when an attempt is pending with a known port whose listener has stopped.
    if (!m_oauthPending || m_callbackPort == 0 || m_listener.isListening())
        return;
    // The redirect address given to Google names this port: only it will do.
    const quint16 port = m_callbackPort;
    // If the same port cannot be reclaimed, the attempt ends, because Google will redirect nowhere
    // else.
    if (!listenForOAuthCallback(port)) {
        clearOAuthState(true);
        setStatus(later(QT_TR_NOOP("本机 Google 登录回调已中断且无法恢复，请重新发起登录")));
    }
}

QNetworkRequest AccountService::jsonRequest(const QString& path, bool authenticated) const
{
    // The URL is built at call time from the current base.
    QNetworkRequest request(endpoint(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(m_options.requestTimeoutMs);
    // The bearer header is added only when requested and a token exists. Otherwise the request
    // goes unauthenticated.
    if (authenticated && !m_accessToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_accessToken.toUtf8());
    return request;
}

// Requests are stamped with the generation at send time. signOut and cancelOAuth bump it to orphan
// replies still in flight.
void AccountService::postJson(const QString& path, const QJsonObject& body, JsonCallback callback, bool authenticated)
{
    QNetworkReply* reply =
        m_network.post(jsonRequest(path, authenticated), QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The helper also limits reply size and total time with the given deadline.
    guardNetworkReply(reply, m_options.requestTimeoutMs, kJsonResponseCap);
    const qint64 generation = m_requestGeneration;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, callback = std::move(callback)] {
        reply->deleteLater();
        // An answer to something the user has since abandoned changes nothing.
        if (generation != m_requestGeneration)
            return;
        // The body is read only for current replies. An empty callback, as used for logout,
        // discards the answer.
        const Answer answer = readAnswer(reply, kJsonResponseCap);
        if (callback)
            callback(answer.status, answer.body);
    });
}

bool AccountService::checkConnection()
{
    // One check at a time. It uses neither busy nor the generation, so sign-in flows neither block
    // it nor cancel it.
    if (m_connectionCheckRunning || !backendConfigured())
        return false;
    const QString host = m_baseUrl.host(QUrl::FullyDecoded);
    m_connectionCheckRunning = true;
    m_connectionStatus = now(QT_TRANSLATE_NOOP("Recovery", "正在检查 %1 的 HTTPS 与账号服务，不发送验证码或账号信息…")).arg(host);
    emit connectionCheckChanged();

    QNetworkRequest request(endpoint(QStringLiteral("/healthz")));
    request.setRawHeader("Accept", "application/json");
    // No cookie and no stored credential goes to a check that anyone may run.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(m_options.healthTransferTimeoutMs);
    QNetworkReply* reply = m_network.get(request);
    guardNetworkReply(reply, m_options.healthDeadlineMs, kHealthResponseCap);
    connect(reply, &QNetworkReply::finished, this, [this, reply, host] {
        m_connectionCheckRunning = false;
        const Answer answer = readAnswer(reply, kHealthResponseCap);
        const QJsonValue service = answer.body.value(QStringLiteral("service"));
        // Status 0 shows the transport message. A pass needs HTTP 200, "ok" set to true, and a
        // "service" equal to the configured identifier. Anything else reports the host and status.
        if (answer.status == 0)
            m_connectionStatus = answer.body.value(QStringLiteral("message")).toString();
        else if (answer.status == 200 && answer.body.value(QStringLiteral("ok")) == QJsonValue(true) &&
                 service.isString() && service.toString() == m_options.serviceIdentifier)
            m_connectionStatus =
                now(QT_TRANSLATE_NOOP("Recovery", "账号服务连接正常（%1）。健康检查通过；短信、邮件投递和 Google 授权仍需在登录时确认。"))
                    .arg(host);
        else
            m_connectionStatus =
                now(QT_TRANSLATE_NOOP("Recovery", "已收到 %1 的 HTTP %2 响应，但账号健康检查未通过。请核对服务地址及反向代理配置。"))
                    .arg(host, QString::number(answer.status));
        reply->deleteLater();
        emit connectionCheckChanged();
    });
    return true;
}

bool AccountService::beginCodeRequest(const QString& identifier, const QString& purpose)
{
    // Blocked while another operation runs or the previous code's countdown is still running.
    if (m_busy || m_verificationCountdown > 0)
        return false;
    if (!validIdentifier(identifier)) {
        setStatus(phoneCodeLoginAvailable() ? later(QT_TR_NOOP("请输入有效的邮箱或带国家区号的手机号码"))
                                            : later(QT_TR_NOOP("请输入有效的邮箱地址")));
        return false;
    }
    if (!backendConfigured()) {
        setStatus(later(QT_TR_NOOP("线上账号服务地址未配置，未发送验证码")));
        return false;
    }
    // Any other purpose string is sent as given but gets the login wording.
    const bool reset = purpose == QLatin1String("password_reset");
    setBusy(true);
    setStatus(reset ? later(QT_TR_NOOP("正在发送密码重置验证码…")) : later(QT_TR_NOOP("正在通过线上服务发送验证码…")));
    // Decided on the raw input. It only chooses which delivery the final status mentions.
    const bool toEmail = validEmail(identifier);
    const QJsonObject body{{QStringLiteral("identifier"), normalizedIdentifier(identifier)},
                           {QStringLiteral("purpose"), purpose},
                           {QStringLiteral("locale"), QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-'))}};
    postJson(
        QStringLiteral("/v1/auth/code/send"), body,
        [this, toEmail](int status, const QJsonObject& reply) {
            // Busy ends before the status check, whether the send succeeded or not.
            setBusy(false);
            if (!success(status)) {
                setStatus(responseError(status, reply));
                return;
            }
            // Falls back to 60 seconds when the value is missing or not whole, and clamps to
            // 1–600: 3600 becomes 600, and 0 becomes 1.
            m_verificationCountdown = int(std::clamp<qint64>(wholeNumber(reply.value(QStringLiteral("expires_in")), 60), 1, 600));
            m_codeCountdownTimer.start();
            emit verificationCodeChanged();
            setStatus(toEmail ? later(QT_TR_NOOP("验证码已由线上服务发送，请检查邮箱"))
                              : later(QT_TR_NOOP("验证码已由线上服务发送，请检查短信或邮箱")));
        },
        false);
    return true;
}

void AccountService::countdownTick()
{
    // Counts down to zero, then stops the timer. A tick with the count already at zero also stops
    // it and notifies.
    if (m_verificationCountdown > 0) {
        --m_verificationCountdown;
        if (m_verificationCountdown > 0) {
            emit verificationCodeChanged();
            return;
        }
    }
    m_codeCountdownTimer.stop();
    emit verificationCodeChanged();
}

bool AccountService::requestVerificationCode(const QString& identifier)
{
    return beginCodeRequest(identifier, QStringLiteral("login"));
}

bool AccountService::requestPasswordResetCode(const QString& email)
{
    // Reset codes go only to email, even where phone login is available.
    if (!validEmail(email)) {
        setStatus(later(QT_TR_NOOP("密码重置仅支持有效邮箱地址")));
        return false;
    }
    return beginCodeRequest(email, QStringLiteral("password_reset"));
}

bool AccountService::signIn(const QString& identifier, const QString& verificationCode)
{
    if (m_busy)
        return false;
    // Only surrounding whitespace is removed from the code. Its format is left to the server.
    const QString code = verificationCode.trimmed();
    if (!validIdentifier(identifier) || code.isEmpty()) {
        setStatus(phoneCodeLoginAvailable() ? later(QT_TR_NOOP("请输入有效的邮箱/手机号码和验证码"))
                                            : later(QT_TR_NOOP("请输入有效的邮箱地址和验证码")));
        return false;
    }
    if (!backendConfigured()) {
        setStatus(later(QT_TR_NOOP("线上账号服务地址未配置，未执行登录")));
        return false;
    }
    setBusy(true);
    setStatus(later(QT_TR_NOOP("正在通过线上服务验证账号…")));
    const QJsonObject body{{QStringLiteral("identifier"), normalizedIdentifier(identifier)},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("purpose"), QStringLiteral("login")},
                           {QStringLiteral("locale"), QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-'))},
                           {QStringLiteral("remember"), true}};
    postJson(
        QStringLiteral("/v1/auth/code/login"), body,
        [this](int status, const QJsonObject& reply) { finishAuthentication(status, reply); }, false);
    return true;
}

bool AccountService::signInWithPassword(const QString& email, const QString& password)
{
    if (m_busy)
        return false;
    if (!validEmail(email) || password.isEmpty()) {
        setStatus(later(QT_TR_NOOP("请输入有效邮箱和密码")));
        return false;
    }
    if (!backendConfigured()) {
        setStatus(later(QT_TR_NOOP("线上账号服务地址未配置，未执行登录")));
        return false;
    }
    setBusy(true);
    setStatus(later(QT_TR_NOOP("正在通过线上服务验证密码…")));
    const QJsonObject body{{QStringLiteral("email"), email.trimmed().toLower()},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("remember"), true}};
    postJson(
        QStringLiteral("/v1/auth/login"), body,
        [this](int status, const QJsonObject& reply) { finishAuthentication(status, reply); }, false);
    return true;
}

bool AccountService::registerWithPassword(const QString& email, const QString& password, const QString& displayName)
{
    if (m_busy)
        return false;
    // Length is counted in UTF-16 code units.
    if (!validEmail(email) || password.size() < 8) {
        setStatus(later(QT_TR_NOOP("注册需要有效邮箱和至少 8 位密码")));
        return false;
    }
    if (!backendConfigured()) {
        setStatus(later(QT_TR_NOOP("线上账号服务地址未配置，未执行注册")));
        return false;
    }
    setBusy(true);
    setStatus(later(QT_TR_NOOP("正在创建线上账号…")));
    const QJsonObject body{{QStringLiteral("email"), email.trimmed().toLower()},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("display_name"), displayName.trimmed()}};
    postJson(
        QStringLiteral("/v1/auth/register"), body,
        [this](int status, const QJsonObject& reply) { finishAuthentication(status, reply); }, false);
    return true;
}

bool AccountService::resetPassword(const QString& email, const QString& verificationCode, const QString& newPassword)
{
    if (m_busy)
        return false;
    const QString code = verificationCode.trimmed();
    // The same eight-unit minimum as registration applies to the new password.
    if (!validEmail(email) || code.isEmpty() || newPassword.size() < 8) {
        setStatus(later(QT_TR_NOOP("请输入有效邮箱、验证码和至少 8 位新密码")));
        return false;
    }
    if (!backendConfigured()) {
        setStatus(later(QT_TR_NOOP("线上账号服务地址未配置，未重置密码")));
        return false;
    }
    setBusy(true);
    setStatus(later(QT_TR_NOOP("正在重置密码并撤销旧设备会话…")));
    const QJsonObject body{{QStringLiteral("email"), email.trimmed().toLower()},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("new_password"), newPassword}};
    postJson(
        QStringLiteral("/v1/auth/password/reset"), body,
        [this](int status, const QJsonObject& reply) {
            setBusy(false);
            if (!success(status)) {
                setStatus(responseError(status, reply));
                return;
            }
            // The server has revoked every device session, this one included.
            resetSession(true);
            setStatus(later(QT_TR_NOOP("密码已重置，所有旧设备会话已撤销，请使用新密码登录")));
        },
        false);
    return true;
}

void AccountService::finishAuthentication(int status, const QJsonObject& body)
{
    // Tokens are applied without saving. The refresh token is written only after device
    // registration succeeds, through acceptSession.
    if (success(status) && applyTokens(body, false)) {
        applyUser(body.value(QStringLiteral("user")).toObject());
        // The device registration request carries the access token just applied.
        registerDevice(); // busy stays set until the device is registered
        return;
    }
    setBusy(false);
    resetSession(true);
    // A 2xx reply without both tokens gets its own message. Any other failure is explained by
    // responseError.
    setStatus(success(status) ? later(QT_TR_NOOP("登录响应缺少有效令牌")) : responseError(status, body));
}

bool AccountService::applyTokens(const QJsonObject& body, bool persist, bool* saved)
{
    // Tokens may come nested under "tokens" or at the top level of the reply.
    QJsonObject tokens = body.value(QStringLiteral("tokens")).toObject();
    if (tokens.isEmpty())
        tokens = body;
    const QString access = tokens.value(QStringLiteral("access_token")).toString();
    const QString refresh = tokens.value(QStringLiteral("refresh_token")).toString();
    // Both tokens are required. On failure nothing is changed, and the caller resets the session.
    if (access.isEmpty() || refresh.isEmpty())
        return false;
    m_accessToken = access;
    m_refreshToken = refresh;

    // Refresh a minute before the access token runs out, in 64 bits and
    // within bounds whatever lifetime the server names.
    const qint64 lifetime = wholeNumber(tokens.value(QStringLiteral("expires_in")), 900);
    // The timer fires a minute before expiry, bounded to 30 s–1 day. The default 900 s gives 840
    // s, 45 s gives 30 s, and 10^6 s gives 86,400 s.
    const qint64 delay =
        std::clamp<qint64>(lifetime < 60 ? 0 : lifetime - 60, kMinRefreshDelaySeconds, kMaxRefreshDelaySeconds);
    m_sessionRefreshTimer.start(int(delay * 1000));

    bool stored = true;
    // A save failure does not fail the sign-in. It returns saved=false, so callers skip their
    // success status and this warning stays visible.
    if (persist && !m_store.saveRefreshToken(refresh)) {
        stored = false;
        // Final for this sign-in or refresh: the user must know that the
        // session ends with this run.
        setStatus(later(QT_TR_NOOP("已登录，但当前系统不支持安全的持久会话存储")));
    }
    if (saved)
        *saved = stored;
    return true;
}

bool AccountService::acceptSession(int status, const QJsonObject& reply, const UiText& failure, const UiText& invalid,
                                   bool* saved)
{
    // Busy ends before the outcome is known, including for the device step that
    // finishAuthentication left busy.
    setBusy(false);
    if (success(status) && applyTokens(reply, true, saved))
        return true;
    // Any failed registration or refresh ends the local session completely.
    resetSession(true);
    // A non-2xx status shows the failure text; a 2xx reply without usable tokens shows the invalid
    // text.
    setStatus(success(status) ? invalid : failure);
    return false;
}

void AccountService::applyUser(const QJsonObject& user)
{
    const QJsonValue email = user.value(QStringLiteral("email"));
    // An absent email keeps the previously known one. A missing display name falls back to the
    // email.
    if (email.isString())
        m_email = email.toString();
    m_displayName = user.value(QStringLiteral("display_name")).toString();
    if (m_displayName.isEmpty())
        m_displayName = m_email;
}

void AccountService::registerDevice()
{
    // The reply must carry a fresh token pair. acceptSession applies and saves the tokens from the
    // registration reply itself, or ends the session.
    const QJsonObject body{{QStringLiteral("device_fingerprint"), deviceFingerprint()},
                           {QStringLiteral("device_name"), QSysInfo::machineHostName()},
                           {QStringLiteral("platform"), QSysInfo::productType()},
                           {QStringLiteral("app_version"), QCoreApplication::applicationVersion()}};
    postJson(
        QStringLiteral("/v1/devices/register"), body,
        [this](int status, const QJsonObject& reply) {
            bool saved = false;
            if (!acceptSession(status, reply, later(QT_TR_NOOP("设备注册失败：%1")).arg(responseError(status, reply)),
                               later(QT_TR_NOOP("设备注册响应无效，请重新登录")), &saved))
                return;
            // Only here does a code, password, registration or Google sign-in become signed in.
            // The identity is persisted at this point.
            m_signedIn = true;
            QSettings settings;
            settings.setValue(kEmailKey, m_email);
            settings.setValue(kDisplayNameKey, m_displayName);
            emit accountChanged();
            emit sessionChanged();
            // Success is reported only when the refresh token was saved, so applyTokens's warning
            // is not overwritten.
            if (saved)
                setStatus(later(QT_TR_NOOP("线上登录成功")));
        },
        true);
}

QString AccountService::deviceFingerprint() const
{
    // When there is no machine id, a random UUID is created once and kept in settings, so the
    // fingerprint stays stable across runs.
    QByteArray identifier = m_options.machineId();
    if (identifier.isEmpty()) {
        QSettings settings;
        identifier = settings.value(kLocalIdKey).toByteArray();
        if (identifier.isEmpty()) {
            identifier = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
            settings.setValue(kLocalIdKey, identifier);
        }
    }
    // The result is 64 hex characters of SHA-256 over the prefix and the identifier, so the raw
    // identifier is never sent.
    return QString::fromLatin1(
        QCryptographicHash::hash(m_options.fingerprintPrefix + identifier, QCryptographicHash::Sha256).toHex());
}

bool AccountService::refreshSession()
{
    // Returns false without sending while another operation is busy or the backend is unusable.
    if (m_busy || !backendConfigured())
        return false;
    // After a restart, the token in memory may be empty, so the store is consulted.
    if (m_refreshToken.isEmpty())
        m_refreshToken = m_store.loadRefreshToken();
    if (m_refreshToken.isEmpty())
        return false;
    setBusy(true);
    setStatus(later(QT_TR_NOOP("正在恢复安全会话…")));
    postJson(
        QStringLiteral("/v1/auth/refresh"), QJsonObject{{QStringLiteral("refresh_token"), m_refreshToken}},
        [this](int status, const QJsonObject& reply) {
            bool saved = false;
            // Failure of any kind ends the session and clears the stored token through
            // acceptSession.
            if (!acceptSession(status, reply, responseError(status, reply),
                               later(QT_TR_NOOP("会话刷新响应无效，请重新登录")), &saved))
                return;
            // accountChanged fires only on the transition to signed in. sessionChanged fires on
            // every refresh.
            const bool wasSignedIn = m_signedIn;
            m_signedIn = true;
            if (!wasSignedIn)
                emit accountChanged();
            emit sessionChanged();
            if (saved)
                setStatus(later(QT_TR_NOOP("账号会话已恢复")));
        },
        false);
    return true;
}

void AccountService::resetSession(bool notify)
{
    m_sessionRefreshTimer.stop();
    // Computed before clearing, so notifying calls emit only when a session actually ended.
    const bool ending = m_signedIn || !m_accessToken.isEmpty() || !m_refreshToken.isEmpty();
    m_signedIn = false;
    m_accessToken.clear();
    m_refreshToken.clear();
    // The stored refresh token goes too, so nothing is restored at the next start.
    m_store.clear();
    if (notify && ending) {
        emit accountChanged();
        emit sessionChanged();
    }
}

void AccountService::forgetIdentity()
{
    // Unlike resetSession, this also removes the email and display name from memory and settings.
    m_email.clear();
    m_displayName.clear();
    QSettings settings;
    settings.remove(kEmailKey);
    settings.remove(kDisplayNameKey);
}

void AccountService::signOut()
{
    // Replies to every request sent so far will be ignored from now on.
    ++m_requestGeneration;
    setBusy(false);
    if (m_oauthPending) {
        ++m_requestGeneration;
        clearOAuthState(true);
        setStatus(later(QT_TR_NOOP("已取消 Google 登录")));
    }
    // Best effort: the local session ends whether or not the server hears it.
    if (!m_accessToken.isEmpty() && backendConfigured())
        postJson(QStringLiteral("/v1/auth/logout"), QJsonObject{}, {}, true);
    resetSession(true);
    forgetIdentity();
    // Emitted even when resetSession did not notify, because forgetIdentity changed the shown
    // identity.
    emit accountChanged();
    setStatus(later(QT_TR_NOOP("已退出登录；本地扫描和预览功能不受影响")));
}

bool AccountService::deleteAccount()
{
    // Needs a signed-in session with an access token and no running operation.
    if (m_busy || !m_signedIn || m_accessToken.isEmpty() || !backendConfigured()) {
        setStatus(UiText(now(QT_TRANSLATE_NOOP("Recovery", "请先登录后再删除账号"))));
        return false;
    }
    setBusy(true);
    setStatus(UiText(now(QT_TRANSLATE_NOOP("Recovery", "正在永久删除账号…"))));
    // Built separately because DELETE does not go through postJson. It still uses the same
    // generation check.
    QNetworkRequest request = jsonRequest(QStringLiteral("/v1/me"), true);
    // The body is a fixed confirmation object.
    QNetworkReply* reply = m_network.sendCustomRequest(request, "DELETE", R"({"confirmation":"DELETE"})");
    guardNetworkReply(reply, m_options.requestTimeoutMs, kJsonResponseCap);
    const qint64 generation = m_requestGeneration;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] {
        reply->deleteLater();
        if (generation != m_requestGeneration)
            return;
        const Answer answer = readAnswer(reply, kJsonResponseCap);
        setBusy(false);
        if (!success(answer.status)) {
            setStatus(UiText(now(QT_TRANSLATE_NOOP("Recovery", "账号删除失败：%1")))
                          .arg(responseError(answer.status, answer.body).toString()));
            return;
        }
        // Both signals are emitted explicitly below, so resetSession does not notify.
        resetSession(false);
        forgetIdentity();
        emit accountChanged();
        emit sessionChanged();
        setStatus(UiText(now(QT_TRANSLATE_NOOP("Recovery", "账号及身份信息已永久删除"))));
    });
    return true;
}

void AccountService::skipLogin()
{
    // Only the status changes. Session and identity are left as they are.
    setStatus(later(QT_TR_NOOP("已选择免登录使用；文件仍完全在本机处理")));
}

} // namespace recovery::services
