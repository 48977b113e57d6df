/*
 * Builds a problem report as compact JSON, posts it to the feedback path under the account
 * service's base address, and turns the reply into one of three results on feedbackFinished. Each
 * submission gets its own network access manager, and guardNetworkReply caps its time and reply
 * size. The busy flag is raised once the request is out and lowered in the finish handler.
 * submitFeedback does nothing while the flag is up, so only one submission runs at a time. The
 * last payload and its request id are kept between calls so that an identical resubmission reuses
 * the id. copyFeedback and saveFeedback are the offline paths and share one size and emptiness
 * rule for the text.
 */
#include "services/FeedbackService.h"

#include "services/NetworkRequestSupport.h"

#include "platform/Privilege.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QUuid>

namespace recovery::services {

namespace {

// Checked against the message as given, before trimming: a message of 6000 spaces plus one letter
// is refused even though its trimmed text is one character.
constexpr qsizetype kMessageCap = 6000;
constexpr qsizetype kExportCap = 32000;
// Passed to the guard, which aborts a reply once more than this many bytes are buffered; it is
// also the most the finish handler reads.
constexpr qint64 kReplyCap = 65536;

QString localeName()
{
    // QLocale names use an underscore and the report uses a hyphen, so zh_CN is sent as zh-CN.
    return QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-'));
}

bool acceptedBase(const QUrl& base)
{
    // An invalid base, or one carrying user info, a query or a fragment, is refused before its
    // scheme is looked at; after that, https is accepted for any host.
    if (!base.isValid() || !base.userInfo().isEmpty() || base.hasQuery() || base.hasFragment())
        return false;
    if (base.scheme() == QLatin1String("https"))
        return true;
    // Plain http passes only for the two loopback spellings compared here; any other http host,
    // and any other scheme, is refused.
    const QString host = base.host(QUrl::FullyDecoded);
    return base.scheme() == QLatin1String("http") &&
           (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost"));
}

QUrl feedbackEndpoint(QUrl base)
{
    QString path = base.path();
    // Trailing slashes are removed so the joined path has one separator: a base path of /api//
    // gives /api/v1/feedback, and an empty path gives /v1/feedback.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    base.setPath(path + QStringLiteral("/v1/feedback"));
    return base;
}

// Something a person wrote, within the size the offline ways take.
bool exportable(const QString& text)
{
    return !text.trimmed().isEmpty() && text.size() <= kExportCap;
}

} // namespace

FeedbackService::FeedbackService(QObject* parent, int timeoutMs) : QObject(parent), m_timeoutMs(timeoutMs) {}

void FeedbackService::setBusy(bool busy)
{
    // Emits only on a real change, so repeated calls with the same value notify property bindings
    // once.
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit feedbackBusyChanged();
}

QString FeedbackService::feedbackSystemInfo() const
{
    return QStringLiteral("Tarkel Orlenvue %1\nQt: %2\nOS: %3 %4\nArchitecture: %5\nLanguage: %6")
        .arg(QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion()), QSysInfo::productType(),
             QSysInfo::productVersion(), QSysInfo::currentCpuArchitecture(), localeName());
}

void FeedbackService::submitFeedback(const QUrl& apiBase, const QString& message, bool includeSystem)
{
    // A second submission while one is in flight is dropped without any signal; the caller only
    // gets the first one's result.
    if (m_busy)
        return;
    const QString trimmed = message.trimmed();
    // Refused input gets an immediate error result with no request made and the busy flag left
    // untouched.
    if (trimmed.isEmpty() || message.size() > kMessageCap || !acceptedBase(apiBase)) {
        emit feedbackFinished(QStringLiteral("error"), QString());
        return;
    }

    QJsonObject body{{QStringLiteral("channel"), QStringLiteral("desktop")},
                     {QStringLiteral("contact"), QString()},
                     {QStringLiteral("locale"), localeName()},
                     {QStringLiteral("message"), trimmed},
                     {QStringLiteral("product_id"), QStringLiteral("tarkel.orlenvue")},
                     {QStringLiteral("technical_info"), includeSystem ? feedbackSystemInfo() : QString()}};
    // The same report sent again keeps its id, so that the server can tell a
    // repetition from a new report.
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // The comparison is made on the body before request_id is added, so the same text, locale and
    // system info reuse the id. Changing any field, including the includeSystem choice, starts a
    // new id.
    if (payload != m_lastPayload || m_requestId.isEmpty()) {
        m_lastPayload = payload;
        m_requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    body.insert(QStringLiteral("request_id"), m_requestId);

    QNetworkRequest request(feedbackEndpoint(apiBase));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(m_timeoutMs);
    // Parented to the service and released with deleteLater at the end of the finish handler,
    // which also frees the reply the manager owns.
    auto* network = new QNetworkAccessManager(this);
    // Redirects are not followed, so a 3xx answer reaches the handler as it is and ends as an
    // error, since only 201 counts as success.
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // A server that sends a byte now and then never trips the transfer
    // time-out: the guard's deadline ends the submission in any case.
    guardNetworkReply(reply, m_timeoutMs, kReplyCap);
    // Busy is raised only after the request has been handed over, and it is lowered in the handler
    // before the result is emitted, so a listener of feedbackFinished may submit again at once.
    setBusy(true);

    connect(reply, &QNetworkReply::finished, this, [this, reply, network] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The guard may have aborted the reply, so it is read only while still open. Unparsable
        // bytes give an empty document whose id is an empty string.
        const QJsonDocument document = QJsonDocument::fromJson(reply->isOpen() ? reply->read(kReplyCap) : QByteArray());
        const QString id = document.object().value(QStringLiteral("id")).toString();
        const bool failed = transportFailed(reply) || reply->error() != QNetworkReply::NoError;
        setBusy(false);
        // Success needs no transport failure, no network error, status 201 and an id of exactly
        // this form: the letters FR, a hyphen and 32 lowercase hex digits. Any other id with a 201
        // is still reported as an error.
        static const QRegularExpression ticket(QStringLiteral("^FR-[a-f0-9]{32}$"));
        if (!failed && status == 201 && ticket.match(id).hasMatch())
            emit feedbackFinished(QStringLiteral("submitted"), id);
        else if (status == 429 && !transportFailed(reply))
            emit feedbackFinished(QStringLiteral("limited"), QString());
        else
            emit feedbackFinished(QStringLiteral("error"), QString());
        network->deleteLater();
    });
}

bool FeedbackService::copyFeedback(const QString& text)
{
    // The clipboard needs a GUI application; under a plain QCoreApplication the cast yields null
    // and the copy is refused.
    if (!exportable(text) || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    return true;
}

bool FeedbackService::saveFeedback(const QUrl& destination, const QString& text)
{
    // Only a local file URL with an empty host part is accepted, so a file URL naming a host is
    // refused like any remote address.
    if (!destination.isLocalFile() || !destination.host().isEmpty() || !exportable(text))
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was.
    QSaveFile file(destination.toLocalFile());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    // Run as root for a user, the report is theirs, like everything they keep.
    if (file.write(bytes) != bytes.size() || !platform::handOverDescriptor(file.handle())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace recovery::services
