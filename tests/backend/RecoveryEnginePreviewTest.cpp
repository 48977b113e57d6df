// Preview and thumbnail reads through the scan backend on its worker thread,
// over found files of a device held in memory: the byte reader's cluster
// alignment and limits, the limits by preview kind, the chunked thumbnail
// read, tickets, and the answers to what cannot be read.

#include "backend/RecoveryEngine.h"

#include "backend/PreviewKind.h"
#include "engine/BCDeviceEnum.h"
#include "tests/support/EngineWorker.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecoveredFiles.h"

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

constexpr uint64_t RootId = 5;
constexpr quint64 MiB = 1 << 20;

struct Answer {
    int id;
    uint ticket;
    QByteArray data;
    QString extension;
    QString message;
};

// A 40 MiB device in memory with 4 KiB clusters; file i of `files` starts at
// cluster 1 + 2560 i (10 MiB apart). Video files of 300 MiB lie on it as
// records only: their size is refused before anything is read.
class PreviewTest : public ::testing::Test {
protected:
    struct File {
        const char16_t* name;
        uint64_t bytes;
    };

    void SetUp() override
    {
        std::vector<uint8_t> bytes(40 * MiB);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 13 + i / 4096);
        device = std::make_unique<MemoryDevice>(std::move(bytes));
        device->declaredSize = 400 * MiB;
        manager = std::make_unique<BFileManager>(device.get());
        worker = std::make_unique<EngineWorker>();
        QObject::connect(
            worker->engine, &TestEngine::previewReady, &worker->context,
            [this](int id, uint ticket, const QByteArray& data, const QString& extension, const QString& message) {
                previews.push_back({id, ticket, data, extension, message});
            });
        QObject::connect(
            worker->engine, &TestEngine::thumbnailReady, &worker->context,
            [this](int id, uint ticket, const QByteArray& data, const QString& extension, const QString& message) {
                thumbnails.push_back({id, ticket, data, extension, message});
            });
        BCDeviceEnum::GetInstance()->Clear();
    }
    void TearDown() override { worker.reset(); }

    void scan(const std::vector<File>& files)
    {
        worker->engine->body = [this, files](IBDevice*, BFileManager*, BICallback* callback) {
            manager->SetCallback(callback);
            manager->SetRootID(RootId);
            for (size_t i = 0; i < files.size(); ++i)
                manager->AddFile(FileRecord(100 + i, RootId, files[i].name, files[i].bytes, 1 + 2560 * i), BCAFM_Add);
            return true;
        };
        worker->scan(QString::fromStdString(unpackedFixture("tests/engine/scanners/fixtures/ntfs-4k.img.gz")), true, 1,
                     recovery::fileCategories());
        ASSERT_TRUE(worker->waitFinished());
        ASSERT_EQ(worker->engine->handleCount(), int(files.size()));
    }

    // The bytes of file `index` on the device.
    QByteArray content(size_t index, uint64_t bytes) const
    {
        const size_t at = (1 + 2560 * index) * 4096;
        return QByteArray(reinterpret_cast<const char*>(device->bytes.data() + at), qsizetype(bytes));
    }

    Answer preview(int id, uint ticket = 0)
    {
        const size_t before = previews.size();
        worker->post([this, id, ticket] { worker->engine->preview(id, ticket); });
        EXPECT_TRUE(waitUntil([&] { return previews.size() > before; }));
        return previews.empty() ? Answer{} : previews.back();
    }

    Answer thumbnail(int id, uint ticket)
    {
        const size_t before = thumbnails.size();
        worker->engine->requestThumbnail(id, ticket);
        EXPECT_TRUE(waitUntil([&] { return thumbnails.size() > before; }));
        return thumbnails.empty() ? Answer{} : thumbnails.back();
    }

    std::unique_ptr<MemoryDevice> device;
    std::unique_ptr<BFileManager> manager;
    std::unique_ptr<EngineWorker> worker;
    std::vector<Answer> previews;
    std::vector<Answer> thumbnails;
};

TEST(PreviewByteLimit, ByKind)
{
    const std::pair<const char*, quint64> cases[] = {
        {"audio", 256 * MiB}, {"video", 256 * MiB}, {"pdf", 64 * MiB}, {"image", 64 * MiB}, {"office", 32 * MiB},
        {"text", 2 * MiB},    {"rtf", 2 * MiB},     {"binary", 65536}, {"", 65536},
    };
    for (const auto& [kind, limit] : cases)
        EXPECT_EQ(recovery::previewByteLimit(QString::fromLatin1(kind)), limit) << kind;
}

TEST_F(PreviewTest, TheByteReaderReadsWholeClustersAndGivesExactlyTheRange)
{
    scan({{u"big.jpg", 36 * MiB}});
    TestEngine& engine = *worker->engine;
    QByteArray out;
    device->logReads = true;
    ASSERT_TRUE(engine.readBytes(0, 1000, 10, out));
    EXPECT_EQ(out, content(0, 1010).mid(1000));
    ASSERT_EQ(device->reads.size(), 1u);
    EXPECT_EQ(device->reads[0], std::make_pair(uint64_t(4096), uint32_t(4096)));

    ASSERT_TRUE(engine.readBytes(0, 0, 32 * MiB, out));
    EXPECT_EQ(out, content(0, 32 * MiB));
    EXPECT_FALSE(engine.readBytes(0, 0, 32 * MiB + 1, out));
    // Past the end of the file, or of handles.
    EXPECT_TRUE(engine.readBytes(0, 36 * MiB - 5, 5, out));
    EXPECT_FALSE(engine.readBytes(0, 36 * MiB - 5, 6, out));
    EXPECT_FALSE(engine.readBytes(0, 36 * MiB + 1, 0, out));
    EXPECT_FALSE(engine.readBytes(1, 0, 1, out));
    EXPECT_FALSE(engine.readBytes(-1, 0, 1, out));
}

TEST_F(PreviewTest, KindsDecideWhatIsReadForPreviewsAndThumbnails)
{
    scan({{u"photo.JPG", 3 * MiB + 5}, {u"song.mp3", 1 * MiB}, {u"clip.mp4", 300 * MiB}});
    // A photo is read whole for both, the thumbnail in 1 MiB steps.
    Answer photo = preview(0);
    EXPECT_EQ(photo.message, QString());
    EXPECT_EQ(photo.extension, "jpg");
    EXPECT_EQ(photo.data, content(0, 3 * MiB + 5));
    photo = thumbnail(0, 4);
    EXPECT_EQ(photo.ticket, 4u);
    EXPECT_EQ(photo.data, content(0, 3 * MiB + 5));

    // Audio previews but gets no thumbnail.
    EXPECT_EQ(preview(1).data, content(1, 1 * MiB));
    const QString outOfRange = Q("文件超出缩略图范围或大小限制");
    EXPECT_EQ(thumbnail(1, 5).message, outOfRange);

    // A video above the 256 MiB limit: refused by both, nothing read.
    device->logReads = true;
    const Answer video = preview(2);
    EXPECT_TRUE(video.data.isEmpty() && video.extension.isEmpty());
    EXPECT_EQ(video.message, Q("此文件超过 ") + recovery::formatBytes(256 * MiB) +
                                 Q(" 内存预览上限；为避免占满内存或写入扫描源，未生成临时文件。"));
    EXPECT_EQ(thumbnail(2, 6).message, outOfRange);
    EXPECT_TRUE(device->reads.empty());

    EXPECT_EQ(preview(3).message, Q("扫描文件句柄已失效，请重新扫描。"));
    EXPECT_EQ(thumbnail(-1, 8).message, Q("文件句柄已失效"));
}

TEST_F(PreviewTest, UnreadableDataIsAnsweredAsSuch)
{
    scan({{u"a.jpg", 100}, {u"b.jpg", 100}});
    device->badRanges.push_back({2561 * 4096, 2562 * 4096});
    EXPECT_EQ(preview(0).data, content(0, 100));
    const Answer failed = preview(1);
    EXPECT_TRUE(failed.data.isEmpty());
    EXPECT_EQ(failed.message, Q("读取预览失败，扫描源不可读或文件数据不完整。"));
    EXPECT_EQ(thumbnail(1, 3).message, Q("无法读取缩略图数据"));
}

TEST_F(PreviewTest, OnlyTheNewestTicketIsAnswered)
{
    scan({{u"a.jpg", 100}, {u"big.mp4", 30 * MiB}});
    // The owner's request path: served by processPreview.
    worker->engine->requestPreview(0, 7);
    worker->post([this] { worker->engine->processPreview(); });
    ASSERT_TRUE(waitUntil([&] { return previews.size() == 1; }));
    EXPECT_EQ(previews[0].ticket, 7u);
    EXPECT_EQ(previews[0].data, content(0, 100));
    // A read under an older ticket ends without an answer; ticket 0 is never superseded.
    worker->post([this] { worker->engine->preview(0, 6); });
    EXPECT_EQ(preview(0, 0).ticket, 0u);
    settle(50);
    EXPECT_EQ(previews.size(), 2u);

    // A thumbnail request replaces the one being read: only the newer one answers.
    worker->engine->requestThumbnail(1, 20);
    worker->engine->requestThumbnail(0, 21);
    ASSERT_TRUE(waitUntil([&] { return !thumbnails.empty(); }));
    settle(200);
    ASSERT_EQ(thumbnails.size(), 1u);
    EXPECT_EQ(thumbnails[0].ticket, 21u);
    EXPECT_EQ(thumbnails[0].data, content(0, 100));
    // A cancel drops the read in progress without an answer.
    worker->engine->requestThumbnail(1, 30);
    worker->engine->cancelThumbnail();
    settle(300);
    EXPECT_EQ(thumbnails.size(), 1u);
}

} // namespace
