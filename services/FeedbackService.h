#pragma once

// Sends a user's problem report to the feedback endpoint of the online account
// service, and offers the two offline ways: the clipboard and a local text
// file. Nothing is sent except on an explicit submission, and nothing is
// retried on its own.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

namespace recovery::services {

class FeedbackService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool feedbackBusy READ feedbackBusy NOTIFY feedbackBusyChanged)

public:
    // `timeoutMs`: how long one submission may take in all.
    explicit FeedbackService(QObject* parent = nullptr, int timeoutMs = 15000);

    bool feedbackBusy() const { return m_busy; }

    // `apiBase`: the account service's base address, given with every call.
    Q_INVOKABLE void submitFeedback(const QUrl& apiBase, const QString& message, bool includeSystem);
    Q_INVOKABLE QString feedbackSystemInfo() const;
    Q_INVOKABLE bool copyFeedback(const QString& text);
    Q_INVOKABLE bool saveFeedback(const QUrl& destination, const QString& text);

signals:
    void feedbackBusyChanged();
    // "submitted" (with the server's ticket), "limited" or "error".
    void feedbackFinished(const QString& result, const QString& ticket);

private:
    void setBusy(bool busy);

    int m_timeoutMs;
    bool m_busy = false;
    QByteArray m_lastPayload;
    QString m_requestId;
};

} // namespace recovery::services
