/*
 * Drives recovery::PreviewSession as a caller would. begin() hands out a ticket, accept() delivers
 * the bytes, extension and error read for that ticket, and the session then either decodes
 * pictures, pages or text on a worker while busy() is true, or arms its QMediaPlayer from memory.
 * Only the newest ticket's answer is applied. clear() and the destructor must keep a running
 * decode from landing afterwards, and playlist-like data must never reach the player.
 */
#include "backend/PreviewSession.h"
#include "backend/TextContent.h"
#include "tests/backend/PreviewFixtures.h"
#include "tests/support/NullSink.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <iostream>
#include <memory>

#include <gtest/gtest.h>

namespace {

using previewtest::media;
using previewtest::pdf;
using recovery::PreviewSession;

QString tr(const char* text)
{
    return QCoreApplication::translate("Recovery", text);
}

// The message a media preview shows once it is armed and waiting for play(); the tests also expect
// it again after the end of playback.
const QString clickToPlay()
{
    return tr("点击播放；解码能力取决于文件编码和平台，损坏文件可能无法播放。");
}

// QTest::qWaitFor pumps the event loop while polling, so decode results posted back to this thread
// are delivered. It returns false after 10 s, which the callers turn into a failed ASSERT.
bool settled(PreviewSession& session)
{
    return QTest::qWaitFor([&] { return !session.busy(); }, 10000);
}

TEST(PreviewSession, StaleAnswersAndErrorsChangeNothingElse)
{
    PreviewSession session;
    const uint first = session.begin();
    EXPECT_TRUE(session.busy());
    EXPECT_EQ(session.message(), tr("正在读取预览…"));
    // A second begin() makes the first ticket stale.
    const uint second = session.begin();
    EXPECT_NE(first, second);
    // The answer for the stale ticket is dropped, so the session stays busy with no kind.
    session.accept(first, media("picture.png"), QStringLiteral("png"), QString());
    EXPECT_TRUE(session.busy());
    EXPECT_TRUE(session.kind().isEmpty());

    // An error answer for the current ticket ends the wait and shows the error text, and it still
    // sets no kind.
    session.accept(second, QByteArray(), QString(), QStringLiteral("read failed"));
    EXPECT_FALSE(session.busy());
    EXPECT_TRUE(session.kind().isEmpty());
    EXPECT_EQ(session.message(), QStringLiteral("read failed"));
}

TEST(PreviewSession, PicturesAndPagesAreDecodedOffTheGuiThread)
{
    PreviewSession session;
    // The extension is given in upper case. The kind is known at once, while the twelve GIF frames
    // are still being decoded.
    session.accept(session.begin(), media("frames.gif"), QStringLiteral("GIF"), QString());
    EXPECT_EQ(session.kind(), QStringLiteral("image"));
    EXPECT_TRUE(session.busy());
    ASSERT_TRUE(settled(session));
    EXPECT_EQ(session.pageCount(), 12);
    EXPECT_TRUE(session.imageUrl().startsWith(QStringLiteral("data:image/png;base64,")));
    const QString first = session.imageUrl();

    // Ignored: past the end, negative, the current page.
    for (int page : {12, -1, 0}) {
        // Page 12 is one past the last of pages 0..11. None of these three starts a decode, so
        // busy() stays false.
        session.showPage(page);
        EXPECT_FALSE(session.busy()) << page;
    }
    session.showPage(3);
    EXPECT_TRUE(session.busy());
    session.showPage(4); // ignored while busy
    ASSERT_TRUE(settled(session));
    EXPECT_EQ(session.page(), 3);
    EXPECT_NE(session.imageUrl(), first);

    // Three PDF pages from the fixture writer, with pages counted from 0, so page 2 is the last.
    session.accept(session.begin(), pdf(3), QStringLiteral("pdf"), QString());
    ASSERT_TRUE(settled(session));
    EXPECT_EQ(session.pageCount(), 3);
    session.showPage(2);
    ASSERT_TRUE(settled(session));
    EXPECT_EQ(session.page(), 2);
    EXPECT_FALSE(session.imageUrl().isEmpty());
    // Not a text preview.
    session.setTextEncoding(QStringLiteral("UTF-8"));
    EXPECT_FALSE(session.busy());
    EXPECT_TRUE(session.textEncoding().isEmpty());
}

TEST(PreviewSession, EncodingChoicesDuringADecodeCoalesce)
{
    PreviewSession session;
    QStringList applied;
    // Records the message each time a settled text result is shown, so that the number of applied
    // decodes can be counted.
    QObject::connect(&session, &PreviewSession::changed, [&] {
        if (!session.busy() && !session.text().isEmpty())
            applied << session.message();
    });
    // UTF-8 bytes: c3 a9 is é.
    session.accept(session.begin(), QByteArray("caf\xc3\xa9\n"), QStringLiteral("txt"), QString());
    const QStringList names = session.textEncodings();
    ASSERT_EQ(names, recovery::previewTextEncodings());
    ASSERT_GE(names.size(), 3);
    // The name match is exact, so a differently cased spelling of a listed name is refused and the
    // choice stays automatic (empty).
    session.setTextEncoding(QStringLiteral("utf-8")); // not a listed name
    EXPECT_TRUE(session.textEncoding().isEmpty());
    // Three choices in a row while the first decode runs should end in a single applied result,
    // for the last choice only.
    session.setTextEncoding(names[0]);
    session.setTextEncoding(names[1]);
    session.setTextEncoding(names[2]);
    ASSERT_TRUE(settled(session));
    // Lets any late changed signal arrive before the count is checked.
    QTest::qWait(50);
    ASSERT_EQ(applied.size(), 1) << applied.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(session.textEncoding(), names[2]);

    // An empty name returns to automatic detection, which reads the UTF-8 bytes correctly.
    session.setTextEncoding(QString());
    EXPECT_TRUE(session.textEncoding().isEmpty());
    ASSERT_TRUE(settled(session));
    EXPECT_EQ(session.text(), QStringLiteral("café\n"));
}

TEST(PreviewSession, ClearDropsTheResultOfARunningDecode)
{
    PreviewSession session;
    // The GIF decode still runs when clear() is called.
    session.accept(session.begin(), media("frames.gif"), QStringLiteral("gif"), QString());
    ASSERT_TRUE(session.busy());
    session.clear();
    // Long enough for the decode to finish; its result must not be applied.
    QTest::qWait(300);
    EXPECT_TRUE(session.imageUrl().isEmpty());
    EXPECT_TRUE(session.message().isEmpty());
    EXPECT_FALSE(session.busy());
}

TEST(PreviewSession, TheDestructorWaitsForTheDecode)
{
    // 6000 × 4000 one-byte pixels is 24,000,000 bytes. That stays under the 128 MB image
    // allocation limit set in the test main, yet it is slow enough that reset() lands mid-decode.
    QImage large(6000, 4000, QImage::Format_Grayscale8);
    large.fill(90);
    const QByteArray tiff = previewtest::written(large, "tiff");
    auto session = std::make_unique<PreviewSession>();
    session->accept(session->begin(), tiff, QStringLiteral("tif"), QString());
    ASSERT_TRUE(session->busy());
    session.reset(); // returns after the decode; nothing is applied later
    // Gives any posted result a chance to run; it must not reach the deleted session.
    QTest::qWait(50);
}

TEST(PreviewSession, MediaIsArmedFromMemoryAndWaitsForPlay)
{
    PreviewSession session;
    // Media is not decoded on a worker: it is armed at once and the session is not busy.
    session.accept(session.begin(), media("clip.mp4"), QStringLiteral("MP4"), QString());
    EXPECT_EQ(session.kind(), QStringLiteral("video"));
    EXPECT_FALSE(session.busy());
    EXPECT_EQ(session.message(), clickToPlay());
    // The player reads from a source device under a memory URL, not from a file.
    EXPECT_EQ(session.player()->source(), QUrl(QStringLiteral("memory:/preview.mp4")));
    ASSERT_NE(session.player()->sourceDevice(), nullptr);
    QTest::qWait(200);
    // Arming alone must not start playback.
    EXPECT_EQ(session.player()->playbackState(), QMediaPlayer::StoppedState);

    // Plays without a sound server as well, and the process lives on.
    session.play();
    EXPECT_EQ(session.player()->playbackState(), QMediaPlayer::PlayingState);
    QTest::qWait(200);
    session.pause();
    session.clear();
    // clear() detaches the source device from the player.
    EXPECT_EQ(session.player()->sourceDevice(), nullptr);
    session.accept(session.begin(), media("tone.mp3"), QStringLiteral("mp3"), QString());
    EXPECT_EQ(session.kind(), QStringLiteral("audio"));
    session.play();
    QTest::qWait(200);
    session.clear();
}

TEST(PreviewSession, AfterAPlayerErrorOnlyTheStartReArms)
{
    PreviewSession session;
    // 64 KiB of a repeating byte pattern that no container parses. For example, i = 1 gives 7919 &
    // 0xff = 239.
    QByteArray garbage(64 * 1024, '\0');
    for (qsizetype i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) & 0xff);
    session.accept(session.begin(), garbage, QStringLiteral("mp4"), QString());
    // The player's error arrives asynchronously and is reported between a fixed prefix and suffix.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.message().startsWith(tr("播放失败：")); }, 10000));
    EXPECT_TRUE(session.message().endsWith(tr("。文件可能不完整或当前解码器不支持。")));
    QTest::qWait(50); // the deferred stop
    QSignalSpy rearmed(session.player(), &QMediaPlayer::mediaStatusChanged);
    // A seek anywhere but the start leaves the failed player alone, so no media status change is
    // seen.
    session.seek(5000);
    EXPECT_EQ(rearmed.count(), 0);
    // Seeking to 0 re-attaches the data, which the spy sees as status changes.
    session.seek(0);
    EXPECT_GT(rearmed.count(), 0);
    EXPECT_EQ(session.player()->sourceDevice() != nullptr, true);
}

// A loopback listener on a thread of its own, counting connections.
class Listener : public QThread {
public:
    // Written on the listener thread and read by the test thread, hence atomic.
    std::atomic<int> connections{0};
    // Stays 0 until the server is listening, which the test polls for before building URLs.
    std::atomic<quint16> port{0};
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                // A short refusal, so that a player that did connect moves on.
                socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
                // Parenting to the server frees the sockets when run() returns.
                socket->setParent(&server);
            }
        });
        port = server.serverPort();
        // Runs the thread's own event loop, so connections are served while the test thread waits.
        exec();
    }
};

TEST(PreviewSession, PlaylistsAndStreamDescriptionsAreNotPlayed)
{
    Listener listener;
    listener.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.port != 0; }, 5000));
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(listener.port.load()) + "/a.ts";
    // Stream-description lines placed after binary lines and followed by a NUL, so detection must
    // look past non-text data at the start.
    QByteArray sdpAfterBinary("\x01\x02binary\n");
    sdpAfterBinary += "v=0\no=- 0 0 IN IP4 127.0.0.1\nc=IN IP4 127.0.0.1\nm=video " +
                      QByteArray::number(listener.port.load()) + " RTP/AVP 96\n";
    sdpAfterBinary.append('\0');
    // Every case points at the listener. A player that followed any of them would raise the
    // connection count.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"HLS", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + url + "\n#EXT-X-ENDLIST\n"},
        {"DASH", "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"><BaseURL>" + url +
                     "</BaseURL></MPD>\n"},
        {"ffconcat", "ffconcat version 1.0\nfile '" + url + "'\n"},
        {"URL list", url + "\r\n"},
        {"SDP after binary lines", sdpAfterBinary},
    };
    const QString refused = tr("此数据是播放列表或流描述，不会播放。");
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        PreviewSession session;
        // Declared as mp4, so only the content can reveal a playlist.
        session.accept(session.begin(), bytes, QStringLiteral("mp4"), QString());
        EXPECT_EQ(session.message(), refused);
        EXPECT_EQ(session.player()->sourceDevice(), nullptr);
        session.play();
        EXPECT_EQ(session.player()->playbackState(), QMediaPlayer::StoppedState);
        // Gives a player that had been handed the data time to connect.
        QTest::qWait(300);
    }
    // No case, refused as it was, may have reached the network.
    EXPECT_EQ(listener.connections.load(), 0);

    // The control: a bare player given the playlist follows it.
    {
        QByteArray playlist = cases[0].second;
        QBuffer buffer(&playlist);
        buffer.open(QIODevice::ReadOnly);
        QMediaPlayer bare;
        bare.setSourceDevice(&buffer, QUrl(QStringLiteral("memory:/preview.mp4")));
        bare.play();
        // A player that does not follow the playlist is only noted, not failed, since the refusal
        // is checked above either way.
        if (!QTest::qWaitFor([&] { return listener.connections.load() > 0; }, 5000)) {
            std::cout << "note: this Qt's player did not follow the playlist; the refusal is a precaution here\n";
        }
        bare.stop();
    }
    listener.quit();
    listener.wait();
}

} // namespace

namespace {

TEST(PreviewSession, TheEndOfMediaReArmsAtTheStart)
{
    // Without an audio output, and unless the environment variable forces a run here, the test is
    // re-run under a private null sink. It is skipped when pulseaudio is missing.
    if (QMediaDevices::audioOutputs().isEmpty() && !qEnvironmentVariableIsSet("ORLENVUE_PREVIEW_SOUND")) {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            GTEST_SKIP() << "no sound output and no pulseaudio for a private null sink";
        EXPECT_TRUE(testsupport::passesWithNullSink(QStringLiteral("PreviewSession.TheEndOfMediaReArmsAtTheStart")));
        // The outcome comes from the re-run. Returning keeps the body from running in this
        // process.
        return;
    }
    PreviewSession session;
    session.accept(session.begin(), media("clip.mp4"), QStringLiteral("mp4"), QString());
    // The spy records every status, so EndOfMedia is caught even if it is brief.
    QSignalSpy statuses(session.player(), &QMediaPlayer::mediaStatusChanged);
    session.play();
    if (!QTest::qWaitFor([&] { return statuses.contains({QVariant::fromValue(QMediaPlayer::EndOfMedia)}); }, 8000))
        FAIL() << "the player did not reach the end of a one-second clip";
    // After the end the session re-arms: status back to LoadedMedia, position 0, stopped, and the
    // click-to-play message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.player()->mediaStatus() == QMediaPlayer::LoadedMedia; }, 5000));
    EXPECT_EQ(session.message(), clickToPlay());
    EXPECT_EQ(session.player()->position(), 0);
    EXPECT_EQ(session.player()->playbackState(), QMediaPlayer::StoppedState);
    session.play();
    EXPECT_EQ(session.player()->playbackState(), QMediaPlayer::PlayingState);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.player()->position() > 0; }, 5000));
    session.clear();
}

} // namespace
