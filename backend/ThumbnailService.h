#pragma once

// Makes the small pictures of the result rows: for the on-screen file with the
// lowest id that has none yet, its owner has the scan backend read the
// leading bytes, a private compact preview session decodes them (or plays a
// video up to its first frame), and the picture is rendered off the GUI
// thread into the file model's thumbnail role. One file at a time; results
// and failures are kept per file id, the least recently used unwatched ones
// dropped first.

#include "backend/PreviewSession.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVideoFrame>

#include <memory>

class QVideoSink;

namespace recovery {

class FileModel;

class ThumbnailService : public QObject {
    Q_OBJECT

public:
    explicit ThumbnailService(FileModel& model, QObject* parent = nullptr);
    ~ThumbnailService() override;

    bool enabled() const { return m_enabled; }
    // Nothing when unchanged; switching on looks for work, switching off
    // withdraws the request under way.
    void setEnabled(bool on);
    // Forgets the failures, so that their files are tried again.
    void retryFailures();
    // The backend's answer to readRequested, delivered on this thread.
    void accept(int id, uint ticket, const QByteArray& data, const QString& extension, const QString& message);

    // A delegate wants (visible, id >= 0) or no longer wants a thumbnail.
    Q_INVOKABLE void watch(QObject* owner, int id, bool visible);

    // Seen by tests and the benchmark: the cache's entries (failures
    // included) and the bytes of URL text it holds.
    int cacheCount() const { return int(m_cache.size()); }
    qint64 cacheBytes() const { return m_cacheBytes; }
    bool rendering() const { return m_rendering; }
    // Tests shorten the pause before a pick and the time-out of a request.
    void setIntervals(int kickMs, int timeoutMs);

signals:
    void readRequested(int id, uint ticket);
    void readCancelled();

private:
    struct Entry {
        QString url; // empty: the file failed
        quint64 lastUse = 0;
    };

    void kick();
    void cancelRequest();
    void decoded();
    void render(const QString& imageUrl, const QString& text, bool html, const QVideoFrame& frame);
    void onFrame(uint ticket, const QVideoFrame& frame);
    void onPlayerError();
    void finish(const QString& url);
    void trimCache();
    void onModelReset();
    void dropVideoSink();
    bool isWatched(int id) const;

    FileModel& m_model;
    PreviewSession m_session;
    std::unique_ptr<QVideoSink> m_videoSink;
    QThreadPool m_renderPool;
    QTimer m_kickTimer;
    QTimer m_timeoutTimer;
    QHash<QObject*, int> m_watched;
    QSet<QObject*> m_tracked;
    QHash<int, Entry> m_cache;
    qint64 m_cacheBytes = 0;
    quint64 m_useCounter = 0;
    uint m_ticket = 0;
    uint m_sessionTicket = 0;
    int m_activeId = -1;
    bool m_enabled = true;
    bool m_rendering = false;
    // Set while the session takes the bytes: its player may fail inside that
    // call, which accept() then handles itself.
    bool m_accepting = false;
};

} // namespace recovery
