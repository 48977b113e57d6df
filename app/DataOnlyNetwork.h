#pragma once

// The QML engine's only way to the network. Image elements load `data:`
// addresses (thumbnails and previews travel as PNG data addresses) through
// the engine's network access manager; nothing of the interface needs any
// other scheme, and a rich-text office page naming a remote picture must not
// reach out. Every other request fails at once without a connection.

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>

namespace recovery {

class DataOnlyNetworkManager : public QNetworkAccessManager {
    Q_OBJECT

public:
    explicit DataOnlyNetworkManager(QObject* parent = nullptr);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData = nullptr) override;
};

class DataOnlyNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;
};

} // namespace recovery
