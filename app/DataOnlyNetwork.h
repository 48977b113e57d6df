#pragma once

// The user interface needs no network: its pictures are resources, icons of
// the image provider and PNG data addresses. Qt Quick loads data addresses
// through the engine's network access manager, so the engine gets managers
// that serve only "data:" and refuse every other scheme. Markup that slips
// into a rich text (an office page holding <img src=http://...>) can then
// not reach any host.

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>

namespace recovery {

// The error text of every refused request, followed by its scheme. Qt Quick
// logs it as a warning of the item that asked.
inline constexpr char kNetworkRefused[] = "Network access is disabled for ";

class DataOnlyNetworkAccessManager : public QNetworkAccessManager {
public:
    explicit DataOnlyNetworkAccessManager(QObject* parent = nullptr);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;
};

class DataOnlyNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;
};

} // namespace recovery
