/*
 * DataOnlyNetworkFactory gives the engine a DataOnlyNetworkManager, which hands only GET requests
 * with a data scheme, in any case, to the standard manager and answers all others with a
 * RefusedReply parented to the manager. That reply is already finished and in error when returned,
 * and emits errorOccurred then finished from a zero-delay timer, so callers that connect after
 * createRequest still get both.
 */
#include "DataOnlyNetwork.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace recovery {

namespace {

// A reply that has failed before it started: it reads nothing and reports
// its error from the event loop, as replies do.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        setError(ProtocolUnknownError, QStringLiteral("Only data addresses are loaded"));
        // Opened so that reads reach readData instead of failing as on a closed device.
        open(QIODevice::ReadOnly);
        setFinished(true);
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(ProtocolUnknownError);
            emit finished();
        });
    }

    // Nothing to stop: the reply is finished from the start.
    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

} // namespace

DataOnlyNetworkManager::DataOnlyNetworkManager(QObject* parent) : QNetworkAccessManager(parent) {}

QNetworkReply* DataOnlyNetworkManager::createRequest(Operation operation, const QNetworkRequest& request,
                                                     QIODevice* outgoingData)
{
    if (operation == GetOperation && request.url().scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    return new RefusedReply(operation, request, this);
}

QNetworkAccessManager* DataOnlyNetworkFactory::create(QObject* parent)
{
    return new DataOnlyNetworkManager(parent);
}

} // namespace recovery
