#include "tests/support/HttpsTestServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace testsupport {

namespace {

// Runs the openssl found in PATH inside `folder`. Success gives an empty string, and any failure
// gives a message with the merged output.
QString runOpenssl(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A process that cannot start or that runs past 30 seconds also fails here; errorString tells
    // which happened.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("openssl %1 failed: %2")
            .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()) + process.errorString());
    return {};
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An authority and a server certificate it signed, in `folder` under `name`.
QString makeAuthority(const QString& folder, const QString& name, TestAuthority& out)
{
    // The files written are <name>-ca.key/.pem and <name>-server.key/.csr/.pem/.ext, so the two
    // authorities can share one folder.
    const QString ca = name + QStringLiteral("-ca");
    const QString server = name + QStringLiteral("-server");
    // P-256 keys, and -nodes leaves them unencrypted so QSslKey can read them without a
    // passphrase.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // A self-signed authority valid for two days, allowed to sign certificates.
    QString error = runOpenssl(folder, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                                           QStringList{QStringLiteral("-keyout"), ca + ".key", QStringLiteral("-out"),
                                                       ca + ".pem", QStringLiteral("-days"), QStringLiteral("2"),
                                                       QStringLiteral("-subj"), "/CN=Orlenvue test " + ca,
                                                       QStringLiteral("-addext"),
                                                       QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                                       QStringLiteral("-addext"),
                                                       QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    if (error.isEmpty())
        error = runOpenssl(folder, QStringList{QStringLiteral("req")} + ec +
                                       QStringList{QStringLiteral("-keyout"), server + ".key", QStringLiteral("-out"),
                                                   server + ".csr", QStringLiteral("-subj"),
                                                   QStringLiteral("/CN=127.0.0.1")});
    if (error.isEmpty()) {
        QFile extensions(folder + "/" + server + ".ext");
        if (!extensions.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the certificate extensions");
        extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                         "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
        extensions.close();
        // -CAcreateserial writes a serial file beside the authority in the same folder.
        error = runOpenssl(folder, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                                    server + ".csr", QStringLiteral("-CA"), ca + ".pem", QStringLiteral("-CAkey"),
                                    ca + ".key", QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                                    server + ".pem", QStringLiteral("-days"), QStringLiteral("2"),
                                    QStringLiteral("-extfile"), server + ".ext"});
    }
    if (!error.isEmpty())
        return error;
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(readFile(folder + "/" + ca + ".pem"));
    const QList<QSslCertificate> servers = QSslCertificate::fromData(readFile(folder + "/" + server + ".pem"));
    out.key = QSslKey(readFile(folder + "/" + server + ".key"), QSsl::Ec, QSsl::Pem);
    // Every later use needs all three objects, so a missing one is reported as an error.
    if (authorities.isEmpty() || servers.isEmpty() || out.key.isNull())
        return QStringLiteral("the certificates openssl made cannot be read");
    out.authority = authorities.first();
    out.certificate = servers.first();
    return {};
}

} // namespace

const TestCertificates& TestCertificates::get()
{
    // A function-local static runs this lambda once per process. The temporary folder is deleted
    // when the lambda returns, after the certificates and key have been read into memory. The
    // first error stops the work, so the untrusted set is not made when the trusted one fails.
    static const TestCertificates made = [] {
        TestCertificates certificates;
        QTemporaryDir folder;
        if (!folder.isValid())
            certificates.error = QStringLiteral("no temporary folder");
        else if (!QSslSocket::supportsSsl())
            certificates.error = QStringLiteral("this Qt has no TLS back end");
        else {
            certificates.error = makeAuthority(folder.path(), QStringLiteral("trusted"), certificates.trusted);
            if (certificates.error.isEmpty())
                certificates.error = makeAuthority(folder.path(), QStringLiteral("untrusted"), certificates.untrusted);
        }
        return certificates;
    }();
    return made;
}

void TestCertificates::trustInThisProcess()
{
    // The authority is added once. When certificate creation failed, nothing is added, and callers
    // see get().error.
    static bool done = false;
    if (done || !get().error.isEmpty())
        return;
    done = true;
    // Only the default configuration changes, so only configurations taken from the default after
    // this call carry the authority.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(get().trusted.authority);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

Route Route::json(int status, const QJsonObject& body)
{
    Route route;
    route.status = status;
    // The body is compact JSON, and Content-Length is added later in answer.
    route.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    route.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return route;
}

QByteArray RecordedRequest::path() const
{
    // "/a?b=1" gives "/a"; a target without '?' is returned whole.
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

QJsonObject RecordedRequest::json() const
{
    // A body that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(body).object();
}

HttpsTestServer::HttpsTestServer(bool trusted, QObject* parent) : QObject(parent), m_server(new QSslServer(this))
{
    const TestCertificates& certificates = TestCertificates::get();
    // The untrusted authority is never added by trustInThisProcess, so a client that verifies the
    // peer rejects that server.
    const TestAuthority& authority = trusted ? certificates.trusted : certificates.untrusted;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(authority.certificate);
    configuration.setPrivateKey(authority.key);
    // The server does not ask clients for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(configuration);
    // Counts handshakes as they start, including ones that later fail.
    connect(m_server, &QSslServer::startedEncryptionHandshake, this, [this] { ++m_connections; });
    // A TLS server has a connection to hand out only once its handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpsTestServer::accept);
}

HttpsTestServer::~HttpsTestServer() = default;

bool HttpsTestServer::listen()
{
    // Port 0 lets the system pick a free port; port() and baseUrl report it.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpsTestServer::port() const
{
    return m_server->serverPort();
}

QString HttpsTestServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

void HttpsTestServer::route(const QByteArray& method, const QByteArray& path, const Route& answer)
{
    // The key is "METHOD path", for example "POST /v1/items". A second route for the same key
    // replaces the first.
    m_routes.insert(method + ' ' + path, answer);
}

QList<RecordedRequest> HttpsTestServer::requestsTo(const QByteArray& path) const
{
    QList<RecordedRequest> matching;
    // An exact match on the path without its query.
    for (const RecordedRequest& request : m_requests)
        if (request.path() == path)
            matching.append(request);
    return matching;
}

void HttpsTestServer::accept()
{
    while (m_server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection());
        if (!socket)
            continue;
        // A buffer entry marks a socket whose request is not complete yet.
        m_buffers.insert(socket, {});
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            // The socket is deleted later, and it is the context of any answer timers, so timers
            // still pending go with it.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        // Bytes may already be waiting before readyRead was connected.
        readFrom(socket);
    }
}

void HttpsTestServer::readFrom(QSslSocket* socket)
{
    // Once a request is taken, its buffer is gone, and further bytes from that socket are ignored.
    if (!m_buffers.contains(socket))
        return;
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    RecordedRequest request;
    // Splitting at '\n' leaves a '\r' on each line, which trimmed removes. Header names are
    // lowercased, so lookups use lowercase.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // No Content-Length gives 0. For example, with headerEnd 50 and length 10, the request waits
    // until the buffer holds 64 bytes.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    if (buffer.size() - headerEnd - 4 < length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    m_buffers.remove(socket); // one request per connection
    m_requests.append(request);

    Route unrouted;
    unrouted.status = 404;
    // An unknown method and path gets 404 with an empty body. A respond callback builds the route
    // from the recorded request.
    Route route = m_routes.value(request.method + ' ' + request.path(), unrouted);
    if (route.respond)
        route = route.respond(request);
    // requestReceived fires before the answer is sent. With the socket as context, the answer is
    // dropped if the socket is gone, and a delay of 0 still waits for the event loop.
    QTimer::singleShot(route.delayMs, socket, [this, socket, route] { answer(socket, route); });
    emit requestReceived();
}

void HttpsTestServer::answer(QSslSocket* socket, const Route& route)
{
    // A stalled route never replies and leaves the connection open.
    if (route.stall)
        return;
    if (route.close) {
        // Drops the connection without any response.
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " Scripted\r\n";
    for (const auto& [name, value] : route.headers)
        head += name + ": " + value + "\r\n";
    // Content-Length and Connection: close are always sent, after the route's own headers.
    head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (route.trickleMs <= 0) {
        socket->write(route.body);
        // disconnectFromHost waits until the written data is sent before it closes.
        socket->disconnectFromHost();
        return;
    }
    // The timer is a child of the socket, so it dies with it. The shared counter is read by every
    // timer tick. For example, a 10-byte body with trickleBytes 4 goes out as 4, 4 and 2 bytes on
    // three ticks.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, route] {
        socket->write(route.body.mid(*sent, route.trickleBytes));
        *sent += route.trickleBytes;
        if (*sent >= route.body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(route.trickleMs);
}

bool SilentServer::listenOnLoopback()
{
    // Connections are taken and held, so that the client's handshake waits.
    connect(this, &QTcpServer::newConnection, this, [this] {
        // Accepted sockets are parented to the server and kept open, and no bytes are written, so
        // a client's TLS handshake waits until it gives up.
        while (hasPendingConnections())
            nextPendingConnection()->setParent(this);
    });
    return listen(QHostAddress::LocalHost, 0);
}

QString SilentServer::baseUrl() const
{
    // The URL says https although this server never speaks TLS.
    return QStringLiteral("https://127.0.0.1:%1").arg(serverPort());
}

} // namespace testsupport
