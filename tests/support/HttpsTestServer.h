#pragma once

// A loopback HTTPS server for the account tests: certificates made at test
// time by the openssl command, scripted answers per method and path, and a
// record of every request that arrived. A second, untrusted authority serves
// the case of a certificate the client must refuse.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <functional>

class QSslServer;
class QSslSocket;

namespace testsupport {

// One authority and a certificate it signed for 127.0.0.1 and localhost.
struct TestAuthority {
    QSslCertificate authority;
    QSslCertificate certificate;
    QSslKey key;
};

// Made once per process; `error` says why not (no openssl command, ...).
struct TestCertificates {
    TestAuthority trusted;
    TestAuthority untrusted;
    QString error;

    static const TestCertificates& get();
    // Adds the trusted authority to the process's default TLS configuration,
    // beside the system's.
    static void trustInThisProcess();
};

struct Route {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;      // before the answer starts
    int trickleMs = 0;    // body sent one piece at a time, one piece every trickleMs
    int trickleBytes = 1; // the size of a piece
    bool stall = false;   // the request is read and never answered
    bool close = false;   // the connection is closed without an answer

    // When set, the answer is made from the request that arrived.
    std::function<Route(const struct RecordedRequest&)> respond;

    static Route json(int status, const QJsonObject& body);
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray path() const;
    QJsonObject json() const;
    bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

class HttpsTestServer : public QObject {
    Q_OBJECT

public:
    // `trusted` false: the certificate of the untrusted authority.
    explicit HttpsTestServer(bool trusted = true, QObject* parent = nullptr);
    ~HttpsTestServer() override;

    bool listen();
    quint16 port() const;
    QString baseUrl() const; // "https://127.0.0.1:<port>"

    // "POST", "/v1/auth/login". Unrouted requests get 404 with an empty body.
    void route(const QByteArray& method, const QByteArray& path, const Route& answer);

    const QList<RecordedRequest>& requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QByteArray& path) const;
    // TLS handshakes begun: a connection that never sent a request counts too.
    int connections() const { return m_connections; }

signals:
    void requestReceived();

private:
    void accept();
    void readFrom(QSslSocket* socket);
    void answer(QSslSocket* socket, const Route& route);

    QSslServer* m_server;
    QMap<QByteArray, Route> m_routes;
    QList<RecordedRequest> m_requests;
    QMap<QSslSocket*, QByteArray> m_buffers;
    int m_connections = 0;
};

// Accepts TCP connections and never says a word: a TLS handshake that never
// completes.
class SilentServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    bool listenOnLoopback();
    QString baseUrl() const;
};

} // namespace testsupport
