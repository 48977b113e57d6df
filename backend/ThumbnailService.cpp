/*
 * Makes one thumbnail at a time for the lowest watched file id that has no cache entry. kick()
 * emits readRequested with a fresh ticket, and accept() hands the returned bytes to the private
 * session. Images and text come back through decoded(); videos play into a video sink until
 * onFrame() gets the first frame. render() runs thumbnailImage on a one-thread pool, and finish()
 * stores the result in the cache (empty on failure), sets it in the model, trims the cache and
 * kicks again. Each new request, cancel or finish bumps m_ticket, so late answers, frames and
 * renders are dropped.
 */
#include "backend/ThumbnailService.h"

#include "backend/FileModel.h"
#include "backend/PreviewKind.h"
#include "backend/ThumbnailRenderer.h"

#include <QFutureWatcher>
#include <QMediaPlayer>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>

namespace recovery {

namespace {

// trimCache() evicts while either limit is exceeded: more than 192 entries, or more than 12 MiB of
// URL text.
constexpr int kMaxEntries = 192;
constexpr qint64 kMaxCacheBytes = 12'582'912;

// QString holds UTF-16, so each code unit counts two bytes: a 30,000-character data URL counts as
// 60,000.
qint64 urlBytes(const QString& url)
{
    return 2 * qint64(url.size());
}

} // namespace

ThumbnailService::ThumbnailService(FileModel& model, QObject* parent) : QObject(parent), m_model(model)
{
    // With one thread, at most one render runs at a time, and m_rendering keeps kick(), onFrame()
    // and decoded() from starting a second.
    m_renderPool.setMaxThreadCount(1);
    m_session.compact = true;
    m_kickTimer.setSingleShot(true);
    m_kickTimer.setInterval(80);
    m_timeoutTimer.setSingleShot(true);
    m_timeoutTimer.setInterval(25000);
    // Thumbnails of videos are made silently.
    m_session.detachAudio();
    // The kick timer is single-shot and restarted by each call, so a burst of calls within 80 ms
    // leads to one pick.
    connect(&m_kickTimer, &QTimer::timeout, this, &ThumbnailService::kick);
    // A time-out records a failure (empty URL) for the active file, so kick() skips it until
    // retryFailures().
    connect(&m_timeoutTimer, &QTimer::timeout, this, [this] { finish(QString()); });
    connect(&m_session, &PreviewSession::changed, this, &ThumbnailService::decoded);
    connect(m_session.player(), &QMediaPlayer::errorOccurred, this, &ThumbnailService::onPlayerError);
    connect(&m_model, &FileModel::modelAboutToBeReset, this, &ThumbnailService::onModelReset);
    // New rows may turn already-watched ids into files the model can return, so a pick follows.
    connect(&m_model, &FileModel::countChanged, &m_kickTimer, qOverload<>(&QTimer::start));
}

ThumbnailService::~ThumbnailService()
{
    // Bumping the ticket and clearing the active id make any queued answer or render result stale
    // before the members are torn down.
    disconnect(this, nullptr, nullptr, nullptr);
    ++m_ticket;
    m_activeId = -1;
    m_timeoutTimer.stop();
    m_session.clear();
    dropVideoSink();
    m_kickTimer.stop();
    m_cache.clear();
    m_cacheBytes = 0;
    // Renders cannot be interrupted; the one under way finishes first.
    m_renderPool.waitForDone();
}

void ThumbnailService::setIntervals(int kickMs, int timeoutMs)
{
    m_kickTimer.setInterval(kickMs);
    m_timeoutTimer.setInterval(timeoutMs);
}

void ThumbnailService::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    if (on)
        m_kickTimer.start();
    else
        cancelRequest();
}

void ThumbnailService::retryFailures()
{
    // Only failures, the entries with an empty URL, are erased; finished pictures stay cached.
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (it->url.isEmpty())
            it = m_cache.erase(it);
        else
            ++it;
    }
    m_kickTimer.start();
}

void ThumbnailService::watch(QObject* owner, int id, bool visible)
{
    if (!owner)
        return;
    if (!m_tracked.contains(owner)) {
        m_tracked.insert(owner);
        // The owner is only a key here; it is never called.
        connect(owner, &QObject::destroyed, this, [this, owner] {
            m_tracked.remove(owner);
            m_watched.remove(owner);
            m_kickTimer.start();
        });
    }
    // A negative id or an invisible owner withdraws that owner's claim. A visible one refreshes
    // the cached entry's use count, so it is the last to be evicted.
    if (id >= 0 && visible) {
        m_watched.insert(owner, id);
        const auto entry = m_cache.find(id);
        if (entry != m_cache.end())
            entry->lastUse = ++m_useCounter;
    } else {
        m_watched.remove(owner);
    }
    // Scrolling calls this in bursts: one pick after the last of them.
    m_kickTimer.start();
}

bool ThumbnailService::isWatched(int id) const
{
    // Linear in the number of owners, each of which holds at most one id.
    return std::find(m_watched.cbegin(), m_watched.cend(), id) != m_watched.cend();
}

void ThumbnailService::dropVideoSink()
{
    m_session.player()->setVideoSink(nullptr);
    m_videoSink.reset();
}

void ThumbnailService::cancelRequest()
{
    ++m_ticket;
    m_activeId = -1;
    m_timeoutTimer.stop();
    emit readCancelled();
    m_session.clear();
    dropVideoSink();
}

void ThumbnailService::kick()
{
    if (!m_enabled)
        return;
    // A request under way is kept while any owner still watches its file, and withdrawn otherwise.
    if (m_activeId >= 0) {
        if (isWatched(m_activeId))
            return;
        cancelRequest();
    }
    // A render of a cancelled file still holds the pool; its end kicks again.
    if (m_rendering)
        return;
    // Ascending order makes the lowest uncached id win. Several owners of the same id do no harm,
    // because the loop returns at its first pick.
    QList<int> ids = m_watched.values();
    std::sort(ids.begin(), ids.end());
    for (int id : ids) {
        if (m_cache.contains(id))
            continue;
        const QVariantMap file = m_model.get(id);
        if (file.isEmpty())
            continue;
        const QString kind = previewKind(file.value(QStringLiteral("extension")).toString());
        // Audio and binary files get no entry, so they are passed over on each pick rather than
        // stored as failures.
        if (kind == QLatin1String("audio") || kind == QLatin1String("binary"))
            continue;
        m_activeId = id;
        ++m_ticket;
        // Any changed signal from begin() is held back from decoded(). With the new id already
        // active and nothing decoded yet, decoded() would record a failure.
        const bool blocked = m_session.blockSignals(true);
        m_sessionTicket = m_session.begin();
        m_session.blockSignals(blocked);
        m_timeoutTimer.start();
        emit readRequested(id, m_ticket);
        return;
    }
}

void ThumbnailService::accept(int id, uint ticket, const QByteArray& data, const QString& extension,
                              const QString& message)
{
    // The answer must match both the active id and the ticket from readRequested; anything else is
    // a leftover of a withdrawn request.
    if (id != m_activeId || ticket != m_ticket || m_activeId < 0)
        return;
    if (!message.isEmpty()) {
        finish(QString());
        return;
    }
    const bool video = previewKind(extension) == QLatin1String("video");
    if (video) {
        // The sink is attached before the session takes the bytes, so the first frame the player
        // produces is caught.
        dropVideoSink();
        m_videoSink = std::make_unique<QVideoSink>();
        // The backend delivers frames on its own thread; with the service as
        // context the handler runs on the GUI thread, where pausing the
        // player is safe.
        const uint kept = m_ticket;
        connect(m_videoSink.get(), &QVideoSink::videoFrameChanged, this,
                [this, kept](const QVideoFrame& frame) { onFrame(kept, frame); });
        m_session.player()->setVideoSink(m_videoSink.get());
    }
    m_accepting = true;
    m_session.accept(m_sessionTicket, data, extension, QString());
    m_accepting = false;
    // The session's accept may already have ended the request, for example through a synchronous
    // decoded(). Only a still-active video goes on to play.
    if (m_activeId < 0 || m_session.kind() != QLatin1String("video"))
        return;
    QMediaPlayer* player = m_session.player();
    // Bytes refused as a playlist or stream description leave the player
    // without a source: nothing will ever play, so fail now rather than at
    // the time-out.
    if (player->error() != QMediaPlayer::NoError || (player->source().isEmpty() && !player->sourceDevice())) {
        finish(QString());
        return;
    }
    player->play();
}

void ThumbnailService::onFrame(uint ticket, const QVideoFrame& frame)
{
    // Only a valid frame of the current request counts. While its render runs, later frames are
    // ignored.
    if (ticket != m_ticket || m_activeId < 0 || m_rendering || !frame.isValid())
        return;
    m_session.player()->pause();
    render(QString(), QString(), false, frame);
}

void ThumbnailService::onPlayerError()
{
    if (m_accepting || m_activeId < 0)
        return;
    finish(QString());
}

void ThumbnailService::decoded()
{
    // A busy session has not finished decoding, and videos are handled by onFrame(). Office files
    // are drawn from their text as HTML.
    if (m_activeId < 0 || m_session.busy() || m_rendering)
        return;
    const QString kind = m_session.kind();
    if (kind == QLatin1String("video"))
        return;
    if (!m_session.imageUrl().isEmpty() || !m_session.text().isEmpty())
        render(m_session.imageUrl(), m_session.text(), kind == QLatin1String("office"), QVideoFrame());
    else
        finish(QString());
}

void ThumbnailService::render(const QString& imageUrl, const QString& text, bool html, const QVideoFrame& frame)
{
    // The ticket is captured now. If the request was withdrawn before the render ends, the result
    // is dropped and a pick is scheduled, since the pool is free again.
    const uint kept = m_ticket;
    m_rendering = true;
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, kept] {
        const QString result = watcher->result();
        watcher->deleteLater();
        m_rendering = false;
        if (kept != m_ticket || m_activeId < 0) {
            m_kickTimer.start();
            return;
        }
        finish(result);
    });
    watcher->setFuture(QtConcurrent::run(&m_renderPool, thumbnailImage, imageUrl, text, html, frame));
}

// An empty URL records a failure; kick() treats it as cached and skips it.
void ThumbnailService::finish(const QString& url)
{
    if (m_activeId < 0)
        return;
    const int id = m_activeId;
    auto entry = m_cache.find(id);
    if (entry == m_cache.end()) {
        entry = m_cache.insert(id, Entry());
    } else {
        // A replaced address leaves the count, or it drifts upwards and
        // eviction removes more than it must.
        m_cacheBytes -= urlBytes(entry->url);
    }
    entry->url = url;
    entry->lastUse = ++m_useCounter;
    m_activeId = -1;
    // The ticket is bumped before the session and sink are cleared, so any signal they still
    // deliver is ignored.
    ++m_ticket;
    m_cacheBytes += urlBytes(url);
    m_timeoutTimer.stop();
    emit readCancelled();
    m_session.clear();
    dropVideoSink();
    m_model.setThumbnail(id, url);
    trimCache();
    m_kickTimer.start();
}

void ThumbnailService::trimCache()
{
    const QList<int> watchedIds = m_watched.values();
    const QSet<int> onScreen(watchedIds.cbegin(), watchedIds.cend());
    // Each round evicts the off-screen entry with the lowest use count; with 193 entries, one
    // round removes the oldest. Its model thumbnail is cleared, and the file is tried again once
    // it is watched.
    while (!m_cache.isEmpty() && (m_cache.size() > kMaxEntries || m_cacheBytes > kMaxCacheBytes)) {
        int victim = -1;
        quint64 oldest = std::numeric_limits<quint64>::max();
        for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it) {
            if (it->lastUse < oldest && !onScreen.contains(it.key())) {
                oldest = it->lastUse;
                victim = it.key();
            }
        }
        // Pictures on screen stay, even over the limits.
        if (victim < 0)
            return;
        m_cacheBytes -= urlBytes(m_cache.value(victim).url);
        m_cache.remove(victim);
        m_model.setThumbnail(victim, QString());
    }
}

void ThumbnailService::onModelReset()
{
    // Cached ids no longer name the same files after a reset, so everything is dropped. The next
    // countChanged restarts the picks.
    cancelRequest();
    m_kickTimer.stop();
    m_cache.clear();
    m_cacheBytes = 0;
}

} // namespace recovery
