#pragma once

// Turns the leading bytes of one found file into what the results page shows.
// For now it keeps only the request bookkeeping its owner relies on: tickets,
// the busy flag and the status line. Decoding comes later, behind the same
// members.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

namespace recovery {

class PreviewSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString imageUrl READ imageUrl NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString textEncoding READ textEncoding NOTIFY changed)
    Q_PROPERTY(QStringList textEncodings READ textEncodings NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(int page READ page NOTIFY changed)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY changed)

public:
    explicit PreviewSession(QObject* parent = nullptr);

    QString kind() const { return m_kind; }
    QString imageUrl() const { return m_imageUrl; }
    QString text() const { return m_text; }
    QString message() const { return m_message; }
    QString textEncoding() const { return m_textEncoding; }
    QStringList textEncodings() const { return {}; }
    bool busy() const { return m_busy; }
    int page() const { return 0; }
    int pageCount() const { return 0; }

    // A new request: clears what was shown, becomes busy, returns the ticket
    // that accept() must bring back.
    uint begin();
    // Drops everything shown and invalidates the current ticket.
    void clear();
    // The bytes of the current request; stale tickets are ignored.
    void accept(uint ticket, const QByteArray& data, const QString& extension, const QString& message);

    Q_INVOKABLE void pause() {}
    Q_INVOKABLE void play() {}
    Q_INVOKABLE void seek(qint64 position) { Q_UNUSED(position) }
    Q_INVOKABLE void showPage(int page) { Q_UNUSED(page) }
    Q_INVOKABLE void setTextEncoding(const QString& encoding) { Q_UNUSED(encoding) }

signals:
    void changed();

private:
    void drop();

    uint m_ticket = 0;
    QString m_kind;
    QString m_imageUrl;
    QString m_text;
    QString m_message;
    QString m_textEncoding;
    bool m_busy = false;
};

} // namespace recovery
