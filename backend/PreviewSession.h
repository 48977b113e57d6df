#pragma once

// Turns the leading bytes of one found file into what the results page shows:
// a picture or PDF page as a PNG data address, text, office pages, or audio
// and video played straight from memory. Decoding runs on a private pool of
// one thread; its results are applied only while they are still current.

#include "backend/LegacyOfficeContent.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QByteArray>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <cstdint>
#include <functional>

namespace recovery {

struct Decoded;

class PreviewSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString imageUrl READ imageUrl NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString textEncoding READ textEncoding NOTIFY changed)
    Q_PROPERTY(QStringList textEncodings READ textEncodings CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(int page READ page NOTIFY changed)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY changed)
    Q_PROPERTY(QMediaPlayer* player READ player CONSTANT)
    Q_PROPERTY(QAudioOutput* audio READ audio CONSTANT)

public:
    explicit PreviewSession(QObject* parent = nullptr);
    ~PreviewSession() override;

    QString kind() const { return m_kind; }
    QString imageUrl() const { return m_imageUrl; }
    QString text() const { return m_text; }
    QString message() const { return m_message; }
    QString textEncoding() const { return m_textEncoding; }
    QStringList textEncodings() const;
    bool busy() const { return m_busy; }
    int page() const { return m_page; }
    int pageCount() const { return m_pageCount; }
    QMediaPlayer* player() const { return m_player; }
    QAudioOutput* audio() const { return m_audio; }

    // Thumbnail mode: smaller decodes, no automatic re-arming of media. Set
    // once, before the first request.
    bool compact = false;
    // Takes the audio output away from the player for good (thumbnails).
    void detachAudio();

    // A new request: clears what was shown, becomes busy, returns the ticket
    // that accept() must bring back.
    uint begin();
    // Drops everything shown, cancels the decode under way and invalidates
    // the current ticket.
    void clear();
    // The bytes of the current request, or its error; stale tickets are ignored.
    void accept(uint ticket, const QByteArray& data, const QString& extension, const QString& message);

    Q_INVOKABLE void setTextEncoding(const QString& encoding);
    Q_INVOKABLE void showPage(int page);
    Q_INVOKABLE void attachVideo(QObject* output);
    Q_INVOKABLE void play();
    Q_INVOKABLE void seek(qint64 position);
    Q_INVOKABLE void pause();

signals:
    void changed();

private:
    void decode();
    void decodeFinished(uint ticket, quint64 serial, const Decoded& result);
    void reloadMedia();
    void detachSource();
    void updateAudioOutput();
    void onPlayerError();
    void onMediaStatus(int status);
    void staleMediaLater(const std::function<void()>& action);

    uint m_requestTicket = 0;
    quint64 m_decodeSerial = 0;
    QString m_kind;
    QString m_imageUrl;
    QString m_text;
    QString m_message;
    QString m_extension;
    QString m_textEncoding;
    QString m_containerNote;
    QStringList m_pages;
    QByteArray m_bytes;
    int m_page = 0;
    int m_pageCount = 0;
    bool m_busy = false;
    bool m_mediaGuard = false;
    bool m_mediaStale = false;
    quint64 m_mediaSerial = 0;
    bool m_decodeRunning = false;
    bool m_decodePending = false;
    bool m_audioDetached = false;
    QThreadPool m_pool;
    PreviewCancelToken m_cancelToken;
    QBuffer m_mediaBuffer;
    // Set before anything of Qt Multimedia exists, which fixes the backend.
    bool m_backendChosen;
    QMediaDevices m_devices;
    QAudioOutput* m_audio = nullptr;
    QMediaPlayer* m_player = nullptr;
};

} // namespace recovery
