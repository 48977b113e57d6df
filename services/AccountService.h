#pragma once

// The client of the optional online account: code, password and registration
// sign-in, the device session with its protected refresh token, sign-out,
// account deletion and the connection check. Scanning, preview and recovery
// never depend on it. Every request goes over HTTPS to one configured base
// address; without one, nothing is ever sent.

#include "services/CredentialStore.h"
#include "services/UiText.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkReply;
class QNetworkRequest;
class QTcpSocket;

namespace platform {
class DataProtector;
}

namespace recovery::services {

// What a build (or a test) decides about the service.
struct AccountOptions {
    QString baseAddress;       // empty: not configured
    QString serviceIdentifier; // what the health check's "service" must be
    QByteArray fingerprintPrefix;
    int requestTimeoutMs = 30000;
    int healthTransferTimeoutMs = 12000;
    int healthDeadlineMs = 14000;
    // Null: the key-file protector in the data folder.
    std::shared_ptr<platform::DataProtector> protector;
    // The system's machine identifier; replaceable so that tests can take it away.
    std::function<QByteArray()> machineId;
    // Google sign-in: how long the browser may take, how often the callback
    // listener is checked, how long one browser connection may take to send
    // its request header.
    int oauthTimeoutMs = 540000;
    int oauthWatchdogMs = 1000;
    int oauthConnectionTimeoutMs = 10000;
    // Opens an address in the system browser; true when the browser was
    // started. Null: the desktop's opener, as the desktop's user.
    std::function<bool(const QString&)> openBrowser;

    // The values this build was configured with.
    static AccountOptions fromBuild();
};

class AccountService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(bool backendConfigured READ backendConfigured CONSTANT)
    Q_PROPERTY(bool phoneCodeLoginAvailable READ phoneCodeLoginAvailable NOTIFY languageChanged)
    Q_PROPERTY(QUrl apiBaseUrl READ apiBaseUrl CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool oauthPending READ oauthPending NOTIFY oauthPendingChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY accountChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(int verificationExpiresIn READ verificationExpiresIn NOTIFY verificationCodeChanged)
    Q_PROPERTY(bool connectionCheckBusy READ connectionCheckBusy NOTIFY connectionCheckChanged)
    Q_PROPERTY(QString connectionStatus READ connectionStatus NOTIFY connectionCheckChanged)

public:
    explicit AccountService(QObject* parent = nullptr);
    explicit AccountService(AccountOptions options, QObject* parent = nullptr);
    ~AccountService() override;

    bool signedIn() const { return m_signedIn; }
    bool backendConfigured() const;
    bool phoneCodeLoginAvailable() const;
    QUrl apiBaseUrl() const { return m_baseUrl; }
    bool busy() const { return m_busy; }
    bool oauthPending() const { return m_oauthPending; }
    QString email() const { return m_email; }
    QString displayName() const { return m_displayName; }
    QString status() const { return m_status.toString(); }
    int verificationExpiresIn() const { return m_verificationCountdown; }
    bool connectionCheckBusy() const { return m_connectionCheckRunning; }
    QString connectionStatus() const { return m_connectionStatus; }

    Q_INVOKABLE bool checkConnection();
    Q_INVOKABLE bool requestVerificationCode(const QString& identifier);
    Q_INVOKABLE bool requestPasswordResetCode(const QString& email);
    Q_INVOKABLE bool signIn(const QString& identifier, const QString& verificationCode);
    Q_INVOKABLE bool signInWithPassword(const QString& email, const QString& password);
    Q_INVOKABLE bool registerWithPassword(const QString& email, const QString& password, const QString& displayName);
    Q_INVOKABLE bool resetPassword(const QString& email, const QString& verificationCode, const QString& newPassword);
    Q_INVOKABLE bool refreshSession();
    Q_INVOKABLE bool deleteAccount();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void skipLogin();
    Q_INVOKABLE bool startGoogleSignIn();
    Q_INVOKABLE void cancelOAuth();

    // The complete HTTP answer the browser gets on the callback.
    static QByteArray browserResponse(bool success);

    // The error text of a failed request: the server's own "message" as it
    // is, or a text for the status.
    static UiText responseError(int status, const QJsonObject& body);
    static bool validEmail(const QString& text);
    static QString normalizedIdentifier(const QString& text);
    bool validIdentifier(const QString& text) const;
    // SHA-256 of the build's prefix and the machine identifier: stable for
    // this computer, and the identifier itself never leaves it.
    QString deviceFingerprint() const;

signals:
    // Emitted by the start-up after every language switch.
    void languageChanged();
    void accountChanged();
    void sessionChanged();
    void busyChanged();
    void oauthPendingChanged();
    void statusChanged();
    void verificationCodeChanged();
    void connectionCheckChanged();

private:
    using JsonCallback = std::function<void(int status, const QJsonObject& body)>;

    QUrl endpoint(const QString& path) const;
    QNetworkRequest jsonRequest(const QString& path, bool authenticated) const;
    void postJson(const QString& path, const QJsonObject& body, JsonCallback callback, bool authenticated);
    void setStatus(const UiText& text);
    void setBusy(bool busy);
    void setOAuthPending(bool pending);
    void clearOAuthState(bool resetBusy);
    bool listenForOAuthCallback(quint16 port);
    void handleOAuthConnection();
    void readOAuthCallback(QTcpSocket* socket, QByteArray& buffer);
    void answerOAuthCallback(QTcpSocket* socket, bool success);
    void dropOAuthConnections();
    void acceptGoogleAddress(int status, const QJsonObject& body);
    void completeGoogleSignIn(const QString& code, const QString& state);
    void checkOAuthListener();

    bool beginCodeRequest(const QString& identifier, const QString& purpose);
    void countdownTick();
    void finishAuthentication(int status, const QJsonObject& body);
    bool applyTokens(const QJsonObject& body, bool persist, bool* saved = nullptr);
    // The answer of a device registration or a refresh: true when its tokens
    // are in use (`saved`: the refresh token could be kept); otherwise the
    // session has ended and the status says why.
    bool acceptSession(int status, const QJsonObject& reply, const UiText& failure, const UiText& invalid, bool* saved);
    void applyUser(const QJsonObject& user);
    void registerDevice();
    void resetSession(bool notify);
    void forgetIdentity();

    AccountOptions m_options;
    QNetworkAccessManager m_network;
    CredentialStore m_store;
    QTimer m_sessionRefreshTimer;
    QTimer m_codeCountdownTimer;
    QTimer m_googleTimeoutTimer;
    QTimer m_listenerWatchdogTimer;
    QTcpServer m_listener;
    QUrl m_baseUrl;
    bool m_signedIn = false;
    bool m_busy = false;
    bool m_oauthPending = false;
    QString m_email;
    QString m_displayName;
    QString m_accessToken;
    QString m_refreshToken;
    QString m_googleState;
    QString m_redirectAddress;
    quint16 m_callbackPort = 0;
    int m_oauthConnections = 0;
    UiText m_status;
    int m_verificationCountdown = 0;
    qint64 m_requestGeneration = 0;
    bool m_connectionCheckRunning = false;
    QString m_connectionStatus;
};

} // namespace recovery::services
