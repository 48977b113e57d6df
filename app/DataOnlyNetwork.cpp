#include "app/DataOnlyNetwork.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace recovery {

namespace {

// The answer to every address that is not "data:": an error that ends on the
// next turn of the event loop, as a failed connection would, without a byte
// sent anywhere.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request, QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        const QString message = QLatin1String(kNetworkRefused) + request.url().scheme();
        setError(QNetworkReply::ProtocolUnknownError, message);
        setFinished(true);
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred(QNetworkReply::ProtocolUnknownError);
                emit finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

} // namespace

DataOnlyNetworkAccessManager::DataOnlyNetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent) {}

QNetworkReply* DataOnlyNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                           QIODevice* outgoingData)
{
    if (op == GetOperation && request.url().scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    return new RefusedReply(op, request, this);
}

QNetworkAccessManager* DataOnlyNetworkAccessManagerFactory::create(QObject* parent)
{
    return new DataOnlyNetworkAccessManager(parent);
}

} // namespace recovery
