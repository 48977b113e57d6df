#pragma once

// The guard of every account-service request: a hard deadline, a cap on the
// response size, and the wording of a failure below HTTP. What happened to a
// reply is kept on the reply object itself as dynamic properties, so these
// functions hold no state.

#include <QNetworkReply>
#include <QString>

namespace recovery::services {

// Call right after handing the request to the network access manager, before
// the event loop runs. The request's own transfer time-out, when it has one,
// is taken into account when a failure is worded.
void guardNetworkReply(QNetworkReply* reply, int timeoutMs, qint64 maxBytes);

// Whether a finished reply failed below HTTP (no trustworthy answer); an HTTP
// error status is an answer.
bool transportFailed(const QNetworkReply* reply);

// One sentence for the user, in the current language, naming the reply's host.
QString networkFailureMessage(const QNetworkReply* reply);

} // namespace recovery::services
