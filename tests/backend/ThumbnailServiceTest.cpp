// The thumbnail service over a real file model, with a reader double that
// answers each read request queued, as the scan backend's answer arrives.
// After every step the cache's byte count must equal twice the length of
// the addresses the model holds.

#include "backend/FileModel.h"
#include "backend/PreviewKind.h"
#include "backend/ThumbnailService.h"
#include "tests/backend/PreviewFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using previewtest::media;
using previewtest::written;
using recovery::FileModel;
using recovery::RecoveredFile;
using recovery::ThumbnailService;

// Converts a UTF-8 literal, so the non-ASCII category and failure messages reach Qt unchanged.
QString Q(const char* text)
{
    return QString::fromUtf8(text);
}

// Stands in for the controller and the scan backend behind it.
class Reader : public QObject {
public:
    // One canned reply: bytes for a read that succeeds, or a non-empty message for one that fails;
    // an empty message marks success.
    struct Answer {
        QByteArray bytes;
        QString message;
    };
    // Every readRequested is logged with its ticket. Unless held, it is answered at once through
    // answer(); a held request waits for the test to answer it later, possibly with a ticket the
    // service has since dropped. Each readCancelled only increments the counter.
    explicit Reader(ThumbnailService& service, FileModel& model) : m_service(service), m_model(model)
    {
        connect(&service, &ThumbnailService::readRequested, this, [this](int id, uint ticket) {
            requests.push_back({id, ticket});
            if (held)
                return;
            answer(id, ticket);
        });
        connect(&service, &ThumbnailService::readCancelled, this, [this] { ++cancels; });
    }
    // Queued, as the backend's thumbnailReady reaches the service.
    void answer(int id, uint ticket)
    {
        // An id with no canned answer fails with a fixed message and no bytes, which is how the
        // text files of the eviction tests fail cheaply.
        const Answer a = answers.count(id) ? answers.at(id) : Answer{{}, Q("无法读取缩略图数据")};
        // The model's extension goes along only with a successful answer; a failure carries an
        // empty one.
        const QString extension = a.message.isEmpty() ? m_model.get(id).value("extension").toString() : QString();
        // Posted as a queued call with the service as context, so accept runs on a later
        // event-loop pass rather than inside the readRequested emission, and is dropped if the
        // service is gone. The answer is captured by value, so later edits to answers do not
        // change it.
        QMetaObject::invokeMethod(
            &m_service, [this, id, ticket, a, extension] { m_service.accept(id, ticket, a.bytes, extension, a.message); },
            Qt::QueuedConnection);
    }
    // Ids of all requests in arrival order, repeats included, so a reread shows up as a second
    // entry.
    std::vector<int> ids() const
    {
        std::vector<int> all;
        for (const auto& r : requests)
            all.push_back(r.first);
        return all;
    }

    std::map<int, Answer> answers;
    // Every request seen, in order, with its ticket, whether answered or held.
    std::vector<std::pair<int, uint>> requests;
    int cancels = 0;
    // While true, requests are logged but left unanswered.
    bool held = false;

private:
    ThumbnailService& m_service;
    FileModel& m_model;
};

// A 40 by 30 PNG of one colour.
QByteArray smallPicture(QColor colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    return written(image, "PNG");
}

class ThumbnailServiceTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The model is reset before the service is built over it, and the reader is connected
        // last, to the live service.
        model.resetForCategories(recovery::fileCategories());
        service = std::make_unique<ThumbnailService>(model);
        // The second interval is the read time-out in milliseconds, 25 s as the video test states;
        // tests shorten it to force time-outs.
        service->setIntervals(2, 25000);
        reader = std::make_unique<Reader>(*service, model);
    }
    void TearDown() override
    {
        // The reader, which refers to the service, goes first; both go before the model, which as
        // an earlier member outlives them.
        reader.reset();
        service.reset();
    }

    // Files of these extensions under these ids; pictures answer with a
    // small PNG.
    void add(const std::vector<std::pair<int, const char*>>& files)
    {
        // All files go into one batch that is appended once.
        recovery::FileBatch batch;
        for (const auto& [id, extension] : files) {
            RecoveredFile f;
            f.id = id;
            f.extension = QString::fromLatin1(extension);
            f.name = QStringLiteral("f%1.%2").arg(id).arg(f.extension);
            f.path = QStringLiteral("DCIM");
            // All in scope, so that the service, not the model, skips kinds.
            f.category = Q("图片");
            f.bytes = 1000;
            batch.append(f);
            // Only extensions that previewKind classes as image get a canned picture; any other
            // file fails unless the test queues its own answer.
            if (recovery::previewKind(f.extension) == QLatin1String("image"))
                reader->answers[id] = {smallPicture(QColor::fromHsv(id * 7 % 360, 200, 200)), {}};
        }
        model.append(batch);
    }
    // A fresh object standing for a delegate, kept alive by the fixture to the end of the test;
    // the tests move one owner from id to id.
    QObject* owner()
    {
        owners.push_back(std::make_unique<QObject>());
        return owners.back().get();
    }
    // Empty until served; the tests decode the part after the first comma as base64 image data.
    QString thumbnail(int id) const { return model.get(id).value("thumbnail").toString(); }
    // The invariant the cache keeps.
    void check() const
    {
        qint64 bytes = 0;
        for (int row = 0; row < model.count(); ++row)
            bytes += 2 * qint64(model.fileAt(row).thumbnail.size());
        EXPECT_EQ(service->cacheBytes(), bytes);
    }
    // Runs events until the condition holds or ms pass (20 s by default), checks the invariant
    // either way, and returns whether the condition was met for the caller to assert.
    bool waitFor(const std::function<bool()>& condition, int ms = 20000)
    {
        const bool met = QTest::qWaitFor(condition, ms);
        check();
        return met;
    }
    // Lets events run for a while, for checking that nothing happens.
    void settle(int ms = 60)
    {
        QTest::qWait(ms);
        check();
    }

    // Declared first, so it is destroyed after the service and the reader.
    FileModel model;
    std::unique_ptr<ThumbnailService> service;
    std::unique_ptr<Reader> reader;
    std::vector<std::unique_ptr<QObject>> owners;
};

TEST_F(ThumbnailServiceTest, LowestIdFirstOneRequestPerFile)
{
    add({{3, "jpg"}, {7, "png"}, {12, "jpg"}});
    // A null owner watching id 5, which no file has, requests nothing.
    service->watch(nullptr, 5, true);
    settle();
    EXPECT_TRUE(reader->requests.empty());

    QObject* a = owner();
    QObject* b = owner();
    // Watches arrive as 7, 12, 3, 3, yet reads go out in id order, and file 3, wanted by two
    // owners, is read once.
    service->watch(a, 7, true);
    service->watch(owner(), 12, true);
    service->watch(b, 3, true);
    service->watch(owner(), 3, true); // a second delegate of the same file
    // File 12 is served last, so all three are done once it has a thumbnail.
    ASSERT_TRUE(waitFor([&] { return !thumbnail(12).isEmpty(); }));
    EXPECT_EQ(reader->ids(), (std::vector<int>{3, 7, 12}));
    for (int id : {3, 7, 12}) {
        const QImage image = QImage::fromData(QByteArray::fromBase64(thumbnail(id).section(',', 1).toLatin1()));
        // The 40 by 30 picture scaled to a height of 200 is 200*40/30 = 266.67 wide, which comes
        // out as 266.
        EXPECT_EQ(image.size(), QSize(266, 200)) << id;
    }
    // Shown again: served from the cache, nothing read.
    service->watch(a, 3, true);
    settle();
    EXPECT_EQ(reader->requests.size(), 3u);
    EXPECT_EQ(reader->cancels, 3);
    EXPECT_EQ(service->cacheCount(), 3);
}

TEST_F(ThumbnailServiceTest, AudioAndBinaryFilesAreNeverRequested)
{
    // Only the jpg is requested; mp3, exe and wav are skipped by kind, even though the model holds
    // all of them in scope.
    add({{1, "mp3"}, {2, "exe"}, {3, "jpg"}, {4, "wav"}});
    for (int id : {1, 2, 3, 4})
        service->watch(owner(), id, true);
    ASSERT_TRUE(waitFor([&] { return !thumbnail(3).isEmpty(); }));
    settle();
    EXPECT_EQ(reader->ids(), std::vector<int>{3});
    EXPECT_EQ(service->cacheCount(), 1);
    // Unknown ids are skipped too.
    service->watch(owner(), 99, true);
    settle();
    EXPECT_EQ(reader->ids(), std::vector<int>{3});
}

TEST_F(ThumbnailServiceTest, AFileThatScrollsAwayIsCancelledAndItsLateAnswerIgnored)
{
    add({{3, "jpg"}, {7, "jpg"}});
    // Requests stay unanswered, so the test controls when each read completes.
    reader->held = true;
    QObject* three = owner();
    QObject* seven = owner();
    service->watch(three, 3, true);
    service->watch(seven, 7, true);
    // Only one read is outstanding: file 7 waits while file 3's read is held.
    ASSERT_TRUE(waitFor([&] { return reader->requests.size() == 1; }));
    const auto first = reader->requests[0];
    EXPECT_EQ(first.first, 3);

    // Still wanted by a second owner: it stays active.
    QObject* other = owner();
    service->watch(other, 3, true);
    // Owner three stops watching, but other still watches file 3, so its read is neither cancelled
    // nor replaced.
    service->watch(three, 3, false);
    settle();
    EXPECT_EQ(reader->requests.size(), 1u);
    EXPECT_EQ(reader->cancels, 0);

    // An id of -1 while visible counts as gone.
    service->watch(other, -1, true);
    // Losing its last watcher cancels file 3's read, and file 7's request follows.
    ASSERT_TRUE(waitFor([&] { return reader->requests.size() == 2; }));
    EXPECT_EQ(reader->cancels, 1);
    EXPECT_EQ(reader->requests[1].first, 7);
    // A new read gets a new ticket, which is how the late answer below is told apart.
    EXPECT_NE(reader->requests[1].second, first.second);

    // The answer to the cancelled read, with its old ticket, is dropped: no thumbnail and no cache
    // entry.
    reader->answer(first.first, first.second);
    settle();
    EXPECT_TRUE(thumbnail(3).isEmpty());
    EXPECT_EQ(service->cacheCount(), 0);
    // The current ticket for file 7 is accepted.
    reader->answer(7, reader->requests[1].second);
    ASSERT_TRUE(waitFor([&] { return !thumbnail(7).isEmpty(); }));
    EXPECT_EQ(service->cacheCount(), 1);
}

TEST_F(ThumbnailServiceTest, FailuresAreKeptUntilRetried)
{
    add({{3, "jpg"}, {4, "jpg"}});
    const Reader::Answer good = reader->answers[3];
    // File 3 fails with a message, and file 4 returns bytes that are not a picture.
    reader->answers[3] = {{}, Q("文件句柄已失效")};
    reader->answers[4] = {QByteArray("not a picture"), {}};
    service->watch(owner(), 3, true);
    service->watch(owner(), 4, true);
    // Both failures are kept as cache entries with no thumbnail, so the count reaches 2 while the
    // byte count stays 0.
    ASSERT_TRUE(waitFor([&] { return service->cacheCount() == 2; }));
    settle();
    EXPECT_EQ(reader->ids(), (std::vector<int>{3, 4}));
    EXPECT_TRUE(thumbnail(3).isEmpty());
    EXPECT_TRUE(thumbnail(4).isEmpty());

    reader->answers[3] = good;
    // Both failed files are read again in id order; file 3 now succeeds and file 4 fails again,
    // which leaves two entries.
    service->retryFailures();
    ASSERT_TRUE(waitFor([&] { return !thumbnail(3).isEmpty() && service->cacheCount() == 2; }));
    EXPECT_EQ(reader->ids(), (std::vector<int>{3, 4, 3, 4}));
}

TEST_F(ThumbnailServiceTest, AnUnansweredReadTimesOut)
{
    add({{3, "jpg"}, {7, "jpg"}});
    // A 150 ms time-out, with the reader holding every request.
    service->setIntervals(2, 150);
    reader->held = true;
    service->watch(owner(), 3, true);
    service->watch(owner(), 7, true);
    // File 7 is requested only after file 3's read has timed out.
    ASSERT_TRUE(waitFor([&] { return reader->requests.size() == 2; }));
    EXPECT_EQ(reader->requests[1].first, 7);
    // The timed-out read counts as one failed entry.
    EXPECT_EQ(service->cacheCount(), 1);
    EXPECT_TRUE(thumbnail(3).isEmpty());
    // The late answer changes nothing.
    reader->answer(3, reader->requests[0].second);
    settle();
    EXPECT_EQ(service->cacheCount(), 1);
    EXPECT_TRUE(thumbnail(3).isEmpty());
}

TEST_F(ThumbnailServiceTest, TheLeastRecentlyUsedUnwatchedEntryIsEvicted)
{
    // Files 0 and 1 get pictures, the other 191 fail (cheaply): 193 entries.
    std::vector<std::pair<int, const char*>> files;
    // 193 files, one more than the 192 entries the scroll below fills.
    for (int id = 0; id < 193; ++id)
        files.push_back({id, id < 2 ? "jpg" : "txt"});
    add(files);
    for (int id = 2; id < 193; ++id)
        reader->answers.erase(id);
    service->setIntervals(0, 25000);

    QObject* scroller = owner();
    // One owner scrolls through files 0 to 191, moving its watch along and waiting until each file
    // has its entry.
    for (int id = 0; id < 192; ++id) {
        service->watch(scroller, id, true);
        ASSERT_TRUE(waitFor([&] { return service->cacheCount() == id + 1; })) << id;
    }
    // An id of -1, not visible: the scroller now watches nothing, so every entry may be evicted.
    service->watch(scroller, -1, false);
    // File 0 is shown once more, so file 1 becomes the oldest.
    QObject* glance = owner();
    // Showing and hiding file 0 makes it more recently used than file 1.
    service->watch(glance, 0, true);
    service->watch(glance, 0, false);
    ASSERT_FALSE(thumbnail(1).isEmpty());
    // File 192 adds a 193rd entry; the count settles back at 192, with file 1, the least recently
    // used, dropped and its thumbnail cleared from the model.
    service->watch(scroller, 192, true);
    ASSERT_TRUE(waitFor([&] { return reader->requests.size() == 193 && service->cacheCount() == 192; }));
    settle();
    EXPECT_TRUE(thumbnail(1).isEmpty());
    EXPECT_FALSE(thumbnail(0).isEmpty());
    EXPECT_EQ(service->cacheCount(), 192);
    // Shown again, it is read anew.
    service->watch(owner(), 1, true);
    ASSERT_TRUE(waitFor([&] { return !thumbnail(1).isEmpty(); }));
}

TEST_F(ThumbnailServiceTest, NothingIsEvictedWhileEveryEntryIsWatched)
{
    std::vector<std::pair<int, const char*>> files;
    for (int id = 0; id < 193; ++id)
        files.push_back({id, id == 0 ? "jpg" : "txt"});
    add(files);
    for (int id = 1; id < 193; ++id)
        reader->answers.erase(id);
    service->setIntervals(0, 25000);
    // Each file has its own owner, so every entry stays watched.
    for (int id = 0; id < 193; ++id)
        service->watch(owner(), id, true);
    // 193 entries, one past the count at which the previous test evicted.
    ASSERT_TRUE(waitFor([&] { return service->cacheCount() == 193; }));
    settle();
    EXPECT_EQ(service->cacheCount(), 193);
    EXPECT_FALSE(thumbnail(0).isEmpty());
    // One request per file: nothing was evicted and read again.
    EXPECT_EQ(reader->requests.size(), 193u);
}

TEST_F(ThumbnailServiceTest, SwitchingOffCancelsOnceAndOnAgainRequestsAnew)
{
    add({{3, "jpg"}});
    reader->held = true;
    service->watch(owner(), 3, true);
    ASSERT_TRUE(waitFor([&] { return reader->requests.size() == 1; }));
    // Switching off cancels the held read once; the second call changes nothing.
    service->setEnabled(false);
    service->setEnabled(false);
    EXPECT_EQ(reader->cancels, 1);
    // The answer to the cancelled read is ignored.
    reader->answer(3, reader->requests[0].second);
    settle();
    EXPECT_EQ(service->cacheCount(), 0);
    EXPECT_EQ(reader->requests.size(), 1u);

    reader->held = false;
    // Switching on again requests file 3 anew, once despite the two calls.
    service->setEnabled(true);
    service->setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return !thumbnail(3).isEmpty(); }));
    settle();
    EXPECT_EQ(reader->requests.size(), 2u);
}

TEST_F(ThumbnailServiceTest, AModelResetDropsTheCacheAndTheRequest)
{
    add({{3, "jpg"}, {7, "jpg"}});
    service->watch(owner(), 3, true);
    service->watch(owner(), 7, true);
    ASSERT_TRUE(waitFor([&] { return !thumbnail(3).isEmpty(); }));
    // Held from here, so file 7's read is still outstanding when the model is reset.
    reader->held = true;
    ASSERT_TRUE(waitFor([&] { return reader->requests.size() == 2; }));
    const int cancels = reader->cancels;
    // Resetting the model cancels the outstanding read and empties the cache, byte count included,
    // before the call returns.
    model.resetForCategories(recovery::fileCategories());
    EXPECT_EQ(reader->cancels, cancels + 1);
    EXPECT_EQ(service->cacheCount(), 0);
    EXPECT_EQ(service->cacheBytes(), 0);
    // The old ticket's answer arrives after the reset and is dropped.
    reader->answer(7, reader->requests[1].second);
    settle();
    EXPECT_EQ(service->cacheCount(), 0);

    // The same files found again: the delegates still watching are served.
    reader->held = false;
    // The same ids come back; their owners never stopped watching, so both are read again, in id
    // order.
    add({{3, "jpg"}, {7, "jpg"}});
    ASSERT_TRUE(waitFor([&] { return !thumbnail(3).isEmpty() && !thumbnail(7).isEmpty(); }));
    EXPECT_EQ(reader->ids(), (std::vector<int>{3, 7, 3, 7}));
}

TEST_F(ThumbnailServiceTest, ADestroyedOwnerNoLongerWatches)
{
    add({{3, "jpg"}, {7, "jpg"}});
    reader->held = true;
    auto gone = std::make_unique<QObject>();
    service->watch(gone.get(), 3, true);
    service->watch(owner(), 7, true);
    ASSERT_TRUE(waitFor([&] { return reader->requests.size() == 1; }));
    // Destroying the owner drops its watch as if it had scrolled away: file 3's read is cancelled
    // and file 7 is requested.
    gone.reset();
    ASSERT_TRUE(waitFor([&] { return reader->requests.size() == 2; }));
    EXPECT_EQ(reader->requests[1].first, 7);
    EXPECT_EQ(reader->cancels, 1);
}

TEST_F(ThumbnailServiceTest, TextAndOfficePagesArePainted)
{
    add({{3, "txt"}, {4, "docx"}});
    // Fifty lines of text, painted as a page of 150 by 200.
    reader->answers[3] = {Q("缩略图 text\n").toUtf8().repeated(50), {}};
    reader->answers[4] = {media("../office/text.docx"), {}};
    service->watch(owner(), 3, true);
    service->watch(owner(), 4, true);
    ASSERT_TRUE(waitFor([&] { return service->cacheCount() == 2; }));
    const QImage text = QImage::fromData(QByteArray::fromBase64(thumbnail(3).section(',', 1).toLatin1()));
    EXPECT_EQ(text.size(), QSize(150, 200));
    const QImage office = QImage::fromData(QByteArray::fromBase64(thumbnail(4).section(',', 1).toLatin1()));
    EXPECT_FALSE(office.isNull());
    // Office pages keep a height of 200 and a width of at most 280.
    EXPECT_LE(office.width(), 280);
    EXPECT_EQ(office.height(), 200);
}

TEST_F(ThumbnailServiceTest, VideosGiveTheirFirstFrameOrFailAtOnce)
{
    add({{1, "mp4"}, {2, "mp4"}, {3, "mp4"}});
    // A real clip; its first frame becomes the thumbnail.
    reader->answers[1] = {media("clip.mp4"), {}};
    // A playlist under a video name is never played.
    reader->answers[2] = {QByteArray("#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:9/a.ts\n"), {}};
    // 4096 bytes of 0x01, which are no video at all.
    reader->answers[3] = {QByteArray(4096, '\x01'), {}};
    QElapsedTimer clock;
    clock.start();
    for (int id : {1, 2, 3})
        service->watch(owner(), id, true);
    ASSERT_TRUE(waitFor([&] { return service->cacheCount() == 3; }, 20000));
    // Far below the 25 s time-out.
    EXPECT_LT(clock.elapsed(), 15000);
    const QImage frame = QImage::fromData(QByteArray::fromBase64(thumbnail(1).section(',', 1).toLatin1()));
    EXPECT_FALSE(frame.isNull());
    EXPECT_LE(frame.width(), 280);
    EXPECT_LE(frame.height(), 200);
    // The playlist and the junk bytes both end as failed entries without a thumbnail.
    EXPECT_TRUE(thumbnail(2).isEmpty());
    EXPECT_TRUE(thumbnail(3).isEmpty());
}

// Decodes cannot be interrupted: after a slow one timed out, the next file
// waits for it on the session's decode thread and is then served. The slow
// one is an 80-megapixel JPEG of fine detail (about a second here); an
// 80-megapixel PNG would not do, as its decode is refused at once by the
// allocation limit.
TEST_F(ThumbnailServiceTest, AfterASlowDecodeTimesOutTheNextFileIsServed)
{
    // Grey values from x*7 xor y*13 give fine detail everywhere, so the JPEG stays large and slow
    // to decode.
    QImage huge(10000, 8000, QImage::Format_Grayscale8);
    for (int y = 0; y < huge.height(); ++y) {
        uchar* line = huge.scanLine(y);
        for (int x = 0; x < huge.width(); ++x)
            line[x] = uchar(((x * 7) ^ (y * 13)) & 0xff);
    }
    add({{1, "jpg"}, {2, "png"}});
    reader->answers[1] = {written(huge, "JPEG", 90), {}};
    // Frees the 80 megapixels once they are encoded.
    huge = QImage();
    // A 100 ms time-out that the decode of file 1 overruns.
    service->setIntervals(2, 100);
    service->watch(owner(), 1, true);
    service->watch(owner(), 2, true);
    // One entry: file 1's read timed out and failed.
    ASSERT_TRUE(waitFor([&] { return service->cacheCount() == 1; }));
    // The next file gets the usual time-out, restarted now.
    service->setIntervals(2, 25000);
    // Up to 30 s, as file 2 first waits for file 1's decode to finish.
    ASSERT_TRUE(waitFor([&] { return !thumbnail(2).isEmpty(); }, 30000));
    EXPECT_TRUE(thumbnail(1).isEmpty());
    // File 1 is not read again.
    EXPECT_EQ(reader->ids(), (std::vector<int>{1, 2}));
}

TEST_F(ThumbnailServiceTest, TheDestructorWaitsForARender)
{
    add({{3, "txt"}});
    // Many short lines: a page that takes a while to lay out.
    reader->answers[3] = {QByteArray("a b c d e f g h\n").repeated(125000), {}};
    service->watch(owner(), 3, true);
    // Waits until the service reports a render in progress.
    ASSERT_TRUE(waitFor([&] { return service->rendering(); }));
    // Destroys the service mid-render; the destructor waits for the render.
    service.reset();
    QTest::qWait(100);
    // Nothing reaches the model after the service is gone.
    EXPECT_TRUE(thumbnail(3).isEmpty());
}

} // namespace
