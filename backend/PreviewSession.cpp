/*
 * Drives one preview at a time. begin() hands out a ticket, and accept() stores the bytes and
 * either arms the media player or starts a decode on a one-thread pool. decodeFinished() applies a
 * result only while its ticket and decode serial are still current, and clear() invalidates
 * everything in flight by bumping both, the media serial and the shared cancel token. Media errors
 * and end of playback mark the player stale and queue a re-arm, which any later request or reload
 * cancels.
 */
#include "backend/PreviewSession.h"

#include "backend/PreviewDecoder.h"
#include "backend/PreviewKind.h"
#include "backend/TextContent.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QMediaPlayer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace recovery {

namespace {

bool isMediaKind(const QString& kind)
{
    return kind == QLatin1String("audio") || kind == QLatin1String("video");
}

// Bytes the media framework would take for a playlist or a stream
// description (HLS, DASH, IMF, ffconcat, SDP, URL lists) and follow to the
// network or to files: text in the head, or an SDP connection line anywhere
// before the first NUL (the SDP probe finds it after binary lines too).
bool describesStream(const QByteArray& bytes)
{
    // Only the first 4096 bytes decide the text test. Bytes 0x80 and above count as text, so UTF-8
    // playlists are caught, while DEL and most control bytes make the data binary. Empty data
    // passes the test.
    const QByteArray head = bytes.left(4096);
    const bool text = std::all_of(head.begin(), head.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 ? byte != 0x7f : (byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f');
    });
    if (text)
        return true;
    // The SDP search stops at the first NUL and accepts a match only at the start of the data or
    // right after CR or LF.
    const qsizetype nul = bytes.indexOf('\0');
    const QByteArrayView probed = QByteArrayView(bytes).first(nul < 0 ? bytes.size() : nul);
    const QByteArrayView line("c=IN IP");
    for (qsizetype at = probed.indexOf(line); at >= 0; at = probed.indexOf(line, at + 1)) {
        if (at == 0 || probed[at - 1] == '\n' || probed[at - 1] == '\r')
            return true;
    }
    return false;
}

// The FFmpeg backend reads from a device; no protocol may be opened by the
// data itself (a later Qt honours the list; describesStream covers this one).
bool chooseMediaBackend()
{
    // Returns true only so that it can run in the member initializer list.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    qputenv("QT_FFMPEG_PROTOCOL_WHITELIST", "none");
    return true;
}

} // namespace

// m_backendChosen is declared before m_devices, so the environment is set before the first
// multimedia object exists.
PreviewSession::PreviewSession(QObject* parent)
    : QObject(parent), m_cancelToken(std::make_shared<std::atomic<std::uint32_t>>(0)),
      m_backendChosen(chooseMediaBackend())
{
    m_audio = new QAudioOutput(this);
    m_player = new QMediaPlayer(this);
    m_pool.setMaxThreadCount(1);
    m_audio->setVolume(0.5f);
    updateAudioOutput();
    connect(&m_devices, &QMediaDevices::audioOutputsChanged, this, &PreviewSession::updateAudioOutput);
    connect(m_player, &QMediaPlayer::errorOccurred, this, &PreviewSession::onPlayerError);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { onMediaStatus(int(status)); });
}

PreviewSession::~PreviewSession()
{
    // Own signals are cut first, so the changed() emitted by clear() reaches no one. clear() also
    // bumps the cancel token, which a running decode sees before waitForDone blocks on it.
    disconnect(this, nullptr, nullptr, nullptr);
    clear();
    m_pool.waitForDone();
    m_player->disconnect(this);
    delete m_player;
    m_player = nullptr;
    delete m_audio;
    m_audio = nullptr;
}

QStringList PreviewSession::textEncodings() const
{
    return previewTextEncodings();
}

// Playing into an audio output while the system has none crashes the FFmpeg
// backend: the output is attached only while a device exists.
void PreviewSession::updateAudioOutput()
{
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    if (m_audioDetached || outputs.isEmpty()) {
        m_player->setAudioOutput(nullptr);
        return;
    }
    m_audio->setDevice(QMediaDevices::defaultAudioOutput());
    m_player->setAudioOutput(m_audio);
}

void PreviewSession::detachAudio()
{
    m_audioDetached = true;
    updateAudioOutput();
}

void PreviewSession::detachSource()
{
    m_player->setSourceDevice(nullptr, QUrl());
    m_player->setSource(QUrl());
    m_mediaBuffer.close();
    m_mediaBuffer.setData(QByteArray());
}

uint PreviewSession::begin()
{
    clear();
    m_busy = true;
    m_message = QCoreApplication::translate("Recovery", "正在读取预览…");
    emit changed();
    return m_requestTicket;
}

void PreviewSession::clear()
{
    // The guard is raised so that errors and status changes caused by stopping and detaching are
    // ignored. It is then restored to its earlier value, so a caller that had raised it keeps it
    // raised.
    const bool guard = m_mediaGuard;
    ++m_mediaSerial;
    m_mediaGuard = true;
    m_mediaStale = false;
    // Bumping the token, the ticket and both serials makes every decode result, accept() call and
    // queued media action from before this point stale.
    m_cancelToken->fetch_add(1);
    ++m_requestTicket;
    ++m_decodeSerial;
    m_decodePending = false;
    m_player->stop();
    detachSource();
    m_bytes.clear();
    m_pages.clear();
    m_imageUrl.clear();
    m_text.clear();
    m_kind.clear();
    m_message.clear();
    m_containerNote.clear();
    m_textEncoding.clear();
    m_busy = false;
    m_page = 0;
    m_pageCount = 0;
    emit changed();
    m_mediaGuard = guard;
}

void PreviewSession::accept(uint ticket, const QByteArray& data, const QString& extension, const QString& message)
{
    // Bytes for any ticket but the latest one from begin() are dropped; a non-empty message is an
    // error that ends the request with no content.
    if (ticket != m_requestTicket)
        return;
    m_busy = false;
    if (!message.isEmpty()) {
        m_message = message;
        emit changed();
        return;
    }
    m_extension = extension.toLower();
    m_kind = previewKind(m_extension);
    m_bytes = data;
    if (isMediaKind(m_kind))
        reloadMedia();
    else
        decode();
}

void PreviewSession::decode()
{
    m_busy = true;
    emit changed();
    // A running decode is not cancelled: this one is marked pending, and decodeFinished() starts
    // it with whatever state is current then.
    if (m_decodeRunning) {
        m_decodePending = true;
        return;
    }
    m_decodeRunning = true;
    m_decodePending = false;
    const uint ticket = m_requestTicket;
    const quint64 serial = ++m_decodeSerial;
    auto* watcher = new QFutureWatcher<Decoded>(this);
    connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher, ticket, serial] {
        const Decoded result = watcher->result();
        watcher->deleteLater();
        decodeFinished(ticket, serial, result);
    });
    // The task gets copies of the bytes, the settings and the token's present value, so a later
    // bump of the token lets the worker see that it was cancelled.
    watcher->setFuture(QtConcurrent::run(&m_pool, decodeBytes, m_bytes, m_kind, m_extension, m_page, m_cancelToken,
                                         m_cancelToken->load(), compact, m_textEncoding));
}

void PreviewSession::decodeFinished(uint ticket, quint64 serial, const Decoded& result)
{
    // Cleared before the check, so that a pending decode can still start below even when this
    // result is discarded.
    m_decodeRunning = false;
    if (ticket == m_requestTicket && serial == m_decodeSerial) {
        m_busy = false;
        m_imageUrl = result.imageUrl;
        m_text = result.text;
        m_message = result.message;
        m_pages = result.pages;
        m_pageCount = result.pageCount;
        // An office container shown through an embedded image or PDF becomes that kind, so later
        // pages decode the embedded bytes directly. On those later decodes the kept note replaces
        // a successful message and follows a failed one.
        if (!result.replacementBytes.isEmpty()) {
            m_bytes = result.replacementBytes;
            m_kind = result.replacementKind;
            m_containerNote = result.message;
        } else if (!m_containerNote.isEmpty()) {
            m_message =
                result.imageUrl.isEmpty() ? result.message + QLatin1Char(' ') + m_containerNote : m_containerNote;
        }
        emit changed();
    }
    if (m_decodePending)
        decode();
}

void PreviewSession::setTextEncoding(const QString& encoding)
{
    if (m_kind != QLatin1String("text") || encoding == m_textEncoding)
        return;
    if (!encoding.isEmpty() && !previewTextEncodings().contains(encoding, Qt::CaseSensitive))
        return;
    m_textEncoding = encoding;
    // Bumped here because decode() only marks itself pending while another decode runs; a result
    // with the old encoding then fails the serial check.
    ++m_decodeSerial;
    decode();
}

void PreviewSession::showPage(int page)
{
    // Office pages switch locally from the stored HTML, and PDF and image pages are decoded again;
    // other kinds only record the page.
    if (m_busy || page < 0 || page >= m_pageCount || page == m_page)
        return;
    m_page = page;
    if (m_kind == QLatin1String("office")) {
        m_text = m_pages.value(page);
        emit changed();
    } else if (m_kind == QLatin1String("pdf") || m_kind == QLatin1String("image")) {
        decode();
    }
}

void PreviewSession::attachVideo(QObject* output)
{
    if (m_player->videoOutput() == output)
        return;
    m_player->pause();
    m_player->setVideoOutput(output);
    // Qt 6.4's FFmpeg backend keeps rendering into the output it started
    // with: loaded video is armed again for the new one, where it stood.
    if (m_kind == QLatin1String("video") && !m_busy && !m_bytes.isEmpty() && !m_mediaStale
        && m_player->error() == QMediaPlayer::NoError && m_player->mediaStatus() != QMediaPlayer::NoMedia) {
        // The position is taken before reloadMedia re-sources the player, and it is restored only
        // when the new source is seekable.
        const qint64 position = m_player->position();
        reloadMedia();
        if (position > 0 && m_player->isSeekable())
            m_player->setPosition(position);
    }
}

void PreviewSession::reloadMedia()
{
    if (!isMediaKind(m_kind))
        return;
    // The guard keeps errors of the old source out of the message, and the serial bump cancels any
    // queued stale action.
    const bool guard = m_mediaGuard;
    m_mediaGuard = true;
    m_mediaStale = false;
    ++m_mediaSerial;
    detachSource();
    if (describesStream(m_bytes)) {
        // Nothing to play: play() finds no bytes.
        m_bytes.clear();
        m_message = QCoreApplication::translate("Recovery", "此数据是播放列表或流描述，不会播放。");
        emit changed();
        m_mediaGuard = guard;
        return;
    }
    m_mediaBuffer.setData(m_bytes);
    m_mediaBuffer.open(QIODevice::ReadOnly);
    m_message =
        QCoreApplication::translate("Recovery", "点击播放；解码能力取决于文件编码和平台，损坏文件可能无法播放。");
    m_player->setSourceDevice(&m_mediaBuffer,
                              QUrl(QStringLiteral("memory:/preview.") + m_extension, QUrl::TolerantMode));
    emit changed();
    m_mediaGuard = guard;
    // This backend opens the stream while the source is set, so an unplayable
    // one fails inside the guard above; it is reported all the same.
    if (m_player->error() != QMediaPlayer::NoError)
        onPlayerError();
}

void PreviewSession::play()
{
    if (!isMediaKind(m_kind) || m_busy || m_bytes.isEmpty())
        return;
    // A stale, failed or finished player is re-armed before playing; the second check covers
    // reloadMedia() clearing the bytes of a stream description.
    if (m_mediaStale || m_player->error() != QMediaPlayer::NoError ||
        m_player->mediaStatus() == QMediaPlayer::EndOfMedia)
        reloadMedia();
    if (!m_bytes.isEmpty())
        m_player->play();
}

void PreviewSession::seek(qint64 position)
{
    if (!isMediaKind(m_kind) || m_busy)
        return;
    // A stale player accepts only a seek to the start, which re-arms it; other positions are
    // ignored.
    if (m_mediaStale) {
        if (position <= 0)
            reloadMedia();
        return;
    }
    if (m_player->isSeekable())
        m_player->setPosition(std::max<qint64>(0, std::min(position, m_player->duration())));
}

void PreviewSession::pause()
{
    m_player->pause();
}

void PreviewSession::onPlayerError()
{
    if (!isMediaKind(m_kind) || m_mediaGuard)
        return;
    m_message = QCoreApplication::translate("Recovery", "播放失败：") + m_player->errorString() +
                QCoreApplication::translate("Recovery", "。文件可能不完整或当前解码器不支持。");
    emit changed();
    // Thumbnails leave the failed player as it is. The full view stops it on the next event-loop
    // turn and marks it stale, so play() re-arms it.
    if (compact)
        return;
    staleMediaLater([this] {
        const bool guard = m_mediaGuard;
        m_mediaGuard = true;
        m_player->stop();
        m_mediaGuard = guard;
    });
}

void PreviewSession::onMediaStatus(int status)
{
    if (status != QMediaPlayer::EndOfMedia || !isMediaKind(m_kind) || compact || m_mediaGuard)
        return;
    // After the end, the source is re-armed on the next turn so that seek() has a fresh stream;
    // thumbnails stay at the end.
    staleMediaLater([this] { reloadMedia(); });
}

// Marks the player stale and runs `action` on the next turn of the event
// loop, unless another request or arming came first.
void PreviewSession::staleMediaLater(const std::function<void()>& action)
{
    m_mediaStale = true;
    const uint ticket = m_requestTicket;
    const quint64 serial = ++m_mediaSerial;
    QMetaObject::invokeMethod(
        this,
        [this, ticket, serial, action] {
            // The ticket guards against a new request, and the serial guards against any later
            // reload, clear() or stale mark, since each of them bumps it.
            if (ticket == m_requestTicket && serial == m_mediaSerial && m_mediaStale)
                action();
        },
        Qt::QueuedConnection);
}

} // namespace recovery
