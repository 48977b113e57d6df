#include "backend/ScanStateFile.h"
#include "engine/BCDevice.h"
#include "engine/BCFileManager.h"
#include "engine/BCScanState.h"
#include "tests/fuzz/StateBlocksHarness.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/MemoryFile.h"
#include "tests/support/MemoryStream.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>

using namespace recovery;

namespace {

constexpr quint32 MiB = 0x100000;

QByteArray fromHex(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

// Bytes that do not compress, so that blocks keep their size.
QByteArray noise(qsizetype size, unsigned seed = 7)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(random());
    return bytes;
}

// A whole current-format file written the way saving writes it, the body
// handed to the stream in pieces of `piece` bytes.
QByteArray writeState(const QByteArray& metadata, const QByteArray& body, qsizetype piece = 4096)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ScanStateWriter writer(out);
    EXPECT_TRUE(writer.writeHeader(metadata));
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const auto n = uint32_t(std::min(piece, body.size() - at));
        EXPECT_EQ(writer.body().Write(const_cast<char*>(body.constData() + at), n), n);
    }
    EXPECT_TRUE(writer.finishBody());
    EXPECT_TRUE(writer.writeBodyLength());
    EXPECT_TRUE(writer.writeDigest());
    return out.data();
}

// Any bytes with a fresh digest appended: for files that are sound on the
// outside and wrong inside.
QByteArray sealed(const QByteArray& bytes)
{
    return bytes + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

QByteArray le64(quint64 v)
{
    QByteArray b(8, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

// A current-format file around hand-made block bytes.
QByteArray withBlocks(const QByteArray& blocks, quint64 bodyLength, const QByteArray& metadata = "{}")
{
    return sealed("TARKEL02" + le32(quint32(metadata.size())) + metadata + blocks + le64(bodyLength));
}

QByteArray block(const QByteArray& payload)
{
    return le32(quint32(payload.size())) + payload;
}

QByteArray zlibOf(const QByteArray& bytes)
{
    return qCompress(bytes, 6).mid(4);
}

struct ReadResult {
    QString error;     // the reader's message, or the block stream's text
    bool finished = false;
    QByteArray body;
};

// Reads a file the way loading does: header, integrity and framing, then the
// whole body in pieces through the stream, then the end check.
ReadResult readState(const QByteArray& file, uint32_t piece = 4096)
{
    ReadResult result;
    QBuffer in;
    in.setData(file);
    in.open(QIODevice::ReadOnly);
    ScanStateReader reader(in);
    result.error = reader.readHeader();
    if (result.error.isEmpty())
        result.error = reader.verify();
    if (!result.error.isEmpty())
        return result;
    auto body = reader.openBody();
    if (!body)
        return result;
    IBFile* stream = body->stream();
    QByteArray buffer(piece, Qt::Uninitialized);
    while (stream->Tell() < stream->Size()) {
        const auto n = uint32_t(std::min<uint64_t>(piece, stream->Size() - stream->Tell()));
        if (stream->Read(buffer.data(), n) != n)
            break;
        result.body.append(buffer.constData(), n);
    }
    result.error = body->error();
    result.finished = body->finish();
    return result;
}

} // namespace

TEST(ScanStateFileTest, GoldenBytesOfASmallFile)
{
    const QByteArray file = writeState(R"({"a":1})", "0123456789abcdef");
    const QByteArray expected = fromHex("5441524b454c3032"          // "TARKEL02"
                                        "07000000"                  // L
                                        "7b2261223a317d"            // {"a":1}
                                        "1c000000"                  // C = 28
                                        "00000010"                  // U = 16, big-endian
                                        "789c3330343236313533b7b04c4c4a4e494d03001f6b0463"
                                        "1000000000000000"          // B = 16
                                        "bc59e5188d7e22e3e33b4d07309e0a24c6c97d8862473b5113c7e324a3f9bd3b");
    EXPECT_EQ(file.toHex(), expected.toHex());

    const ReadResult back = readState(file);
    EXPECT_EQ(back.error, QString());
    EXPECT_TRUE(back.finished);
    EXPECT_EQ(back.body, "0123456789abcdef");
}

TEST(ScanStateFileTest, BodiesAreCutIntoBlocksOfOneMebibyte)
{
    struct Case {
        qsizetype body;
        std::vector<quint32> blockBodies;
    };
    for (const Case& c : {Case{MiB, {MiB}}, Case{MiB + 1, {MiB, 1}}, Case{2 * MiB + 5, {MiB, MiB, 5}}}) {
        SCOPED_TRACE(c.body);
        const QByteArray body = noise(c.body);
        // Pieces that straddle the block boundaries.
        const QByteArray file = writeState("{}", body, 300007);
        std::vector<quint32> seen;
        qsizetype at = 14;
        while (at < file.size() - 40) {
            const quint32 payload = qFromLittleEndian<quint32>(file.constData() + at);
            EXPECT_LE(payload, scanstate::kMaxPayload);
            seen.push_back(qFromBigEndian<quint32>(file.constData() + at + 4));
            at += 4 + payload;
        }
        EXPECT_EQ(at, file.size() - 40);
        EXPECT_EQ(seen, c.blockBodies);
        EXPECT_EQ(qFromLittleEndian<quint64>(file.constData() + file.size() - 40), quint64(c.body));

        const ReadResult back = readState(file, 65536);
        EXPECT_EQ(back.error, QString());
        EXPECT_TRUE(back.finished);
        EXPECT_TRUE(back.body == body);
    }
}

TEST(ScanStateFileTest, WritingRules)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    StateBlockFile stream(out, true, &hash, 0, 0);
    char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    // Nothing to write, nothing written; an empty body yields no block.
    EXPECT_EQ(stream.Write(bytes, 0), 0u);
    EXPECT_TRUE(stream.finish());
    EXPECT_EQ(out.size(), 0);
    EXPECT_TRUE(stream.AtEnd());

    // A positioned write at the current position is a plain write.
    EXPECT_EQ(stream.Write(bytes, 8, 0), 8u);
    EXPECT_EQ(stream.Tell(), 8u);
    EXPECT_EQ(stream.Size(), 8u);
    stream.Seek(8);
    EXPECT_TRUE(stream.IsOpen());

    // Anywhere else the stream fails for good.
    EXPECT_EQ(stream.Write(bytes, 8, 3), 0u);
    EXPECT_EQ(stream.error(), QString("压缩状态流不支持随机定位"));
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.Write(bytes, 8), 0u);
    EXPECT_FALSE(stream.finish());
    EXPECT_EQ(out.size(), 0);
    EXPECT_EQ(stream.Read(bytes, 1), 0u);
    EXPECT_FALSE(stream.Resize(0));
    EXPECT_FALSE(stream.Delete());
}

TEST(ScanStateFileTest, AFailedDeviceWriteNamesTheDeviceError)
{
    QBuffer out;
    out.open(QIODevice::ReadOnly);
    StateBlockFile stream(out, true, nullptr, 0, 0);
    const QByteArray body = noise(MiB);
    // The block is written when it fills up, and that write fails.
    EXPECT_EQ(stream.Write(const_cast<char*>(body.constData()), MiB), 0u);
    EXPECT_TRUE(stream.error().startsWith("状态文件写入失败："));
    EXPECT_FALSE(stream.IsOpen());
}

TEST(ScanStateFileTest, ReadingRules)
{
    const QByteArray file = writeState("{}", "0123456789abcdefXY");
    QBuffer in;
    in.setData(file);
    in.open(QIODevice::ReadOnly);
    ScanStateReader reader(in);
    ASSERT_EQ(reader.readHeader(), QString());
    ASSERT_EQ(reader.verify(), QString());
    auto body = reader.openBody();
    ASSERT_TRUE(body);
    IBFile* stream = body->stream();
    char buffer[32] = {};

    EXPECT_EQ(stream->Size(), 18u);
    EXPECT_EQ(stream->Read(buffer, 0), 0u);
    // More than is left: nothing, and the stream stays healthy.
    EXPECT_EQ(stream->Read(buffer, 19), 0u);
    EXPECT_TRUE(stream->IsOpen());
    EXPECT_EQ(stream->Read(buffer, 10, 0), 10u);
    EXPECT_EQ(QByteArray(buffer, 10), "0123456789");
    EXPECT_FALSE(stream->AtEnd());
    // Not all read yet.
    EXPECT_FALSE(body->finish());
    EXPECT_EQ(stream->Read(buffer, 8), 8u);
    EXPECT_EQ(QByteArray(buffer, 8), "abcdefXY");
    EXPECT_TRUE(stream->AtEnd());
    EXPECT_TRUE(body->finish());

    EXPECT_EQ(stream->Read(buffer, 1, 3), 0u);
    EXPECT_EQ(body->error(), QString("压缩状态流不支持随机定位"));
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_FALSE(body->finish());
}

// Block framing that the integrity check cannot catch (the digest fits), read
// through the stream directly and refused by the reader's framing walk.
TEST(ScanStateFileTest, MalformedBlocksAreRefused)
{
    const QByteArray body = "0123456789abcdef";
    const QByteArray stream = zlibOf(body);
    struct Case {
        const char* what;
        QByteArray blocks;
        quint64 bodyLength;
        const char* text;
    };
    // The smallest file has 32 bytes between the metadata and the trailer, so
    // blocks that end early are followed by filler the walk never reaches.
    const QByteArray filler(32, 'f');
    const QByteArray one = block(be32(16) + stream);
    const Case cases[] = {
        {"length 3", le32(3) + filler, 16, "压缩状态块长度无效"},
        {"length above the limit", le32(scanstate::kMaxPayload + 1) + filler, 16, "压缩状态块长度无效"},
        {"length past the block area", le32(100) + be32(16) + stream, 16, "压缩状态块长度无效"},
        {"U of 0", block(be32(0) + stream) + filler, 16, "状态块解压长度超出范围"},
        {"U above 1 MiB", block(be32(MiB + 1) + stream) + filler, 16, "状态块解压长度超出范围"},
        {"U past the body", one + one, 20, "状态块解压长度超出范围"},
        {"too few blocks", one, 32, "压缩状态块缺失"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r = readState(withBlocks(c.blocks, c.bodyLength));
        EXPECT_EQ(r.error, QString("无法加载扫描状态：%1。当前结果已保留。").arg(c.text));
    }

    // The same cases through the block stream alone, as loading would meet
    // them if the framing were not walked first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray file = withBlocks(c.blocks, c.bodyLength);
        QBuffer in;
        in.setData(file);
        in.open(QIODevice::ReadOnly);
        in.seek(14);
        StateBlockFile reader(in, false, nullptr, file.size() - 40, c.bodyLength);
        QByteArray out(int(c.bodyLength), 0);
        EXPECT_EQ(reader.Read(out.data(), uint32_t(c.bodyLength)), 0u);
        EXPECT_EQ(reader.error(), QString(c.text));
        EXPECT_FALSE(reader.IsOpen());
    }
}

TEST(ScanStateFileTest, BlocksThatDoNotInflateToExactlyUAreRefused)
{
    const QByteArray body = noise(64);
    const struct {
        const char* what;
        QByteArray payload;
    } cases[] = {
        {"spare bytes after the stream", be32(64) + zlibOf(body) + "xy"},
        {"inflates to fewer bytes", be32(64) + zlibOf(body.left(63)) + QByteArray(1, 0)},
        {"inflates to more bytes", be32(64) + zlibOf(body + "!")},
        {"not a zlib stream", be32(64) + QByteArray(40, 'z')},
        {"cut short", be32(64) + zlibOf(body).left(40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r = readState(withBlocks(block(c.payload), 64));
        EXPECT_EQ(r.error, QString("状态数据解压校验失败"));
        EXPECT_FALSE(r.finished);
    }
}

TEST(ScanStateFileTest, BytesBetweenTheLastBlockAndTheLengthFieldAreRefused)
{
    const QByteArray blocks = block(be32(16) + zlibOf("0123456789abcdef")) + "junk";
    const QByteArray file = withBlocks(blocks, 16);
    const ReadResult r = readState(file);
    EXPECT_EQ(r.error, QString("无法加载扫描状态：。当前结果已保留。"));

    // The stream by itself reads the body and then reports the leftover.
    QBuffer in;
    in.setData(file);
    in.open(QIODevice::ReadOnly);
    in.seek(14);
    StateBlockFile reader(in, false, nullptr, file.size() - 40, 16);
    char out[16];
    EXPECT_EQ(reader.Read(out, 16), 16u);
    EXPECT_FALSE(reader.finish());
    EXPECT_EQ(reader.error(), QString());
}

TEST(ScanStateFileTest, HeaderAndTrailerBounds)
{
    const QByteArray good = writeState("{}", "0123456789abcdef");
    auto check = [](const QByteArray& file) {
        QBuffer in;
        in.setData(file);
        in.open(QIODevice::ReadOnly);
        ScanStateReader reader(in);
        QString error = reader.readHeader();
        return error.isEmpty() ? reader.verify() : error;
    };
    const QString unreadable = "扫描状态文件无法读取或大小无效。";
    EXPECT_EQ(check(QByteArray(83, 'x')), unreadable);
    // 84 bytes is the smallest file that gets as far as the magic.
    EXPECT_EQ(check(QByteArray(84, 'x')), QString("不是受支持的扫描状态文件。"));
    EXPECT_EQ(check("TARKEL03" + good.mid(8)), QString("不是受支持的扫描状态文件。"));

    const QString corrupted = "扫描状态文件头已损坏。";
    EXPECT_EQ(check("TARKEL02" + le32(16385) + QByteArray(17000, ' ')), corrupted);
    // S must be at least L + 84.
    EXPECT_EQ(check("TARKEL02" + le32(1) + QByteArray(83 - 12 + 1, ' ')), corrupted);

    // The digest fits but the length field is out of range.
    const QByteArray blocks = good.mid(14, good.size() - 14 - 40);
    EXPECT_EQ(check(withBlocks(blocks, 15)), QString("解压后的元数据长度超出安全范围。"));
    EXPECT_EQ(check(withBlocks(blocks, scanstate::kMaxBody + 1)), QString("解压后的元数据长度超出安全范围。"));
}

// Every single byte of a file is covered: by the digest, and the digest by
// itself.
TEST(ScanStateFileTest, AFlippedByteAnywhereIsRefused)
{
    for (const QByteArray& file :
         {writeState(R"({"image":false})", "0123456789abcdef0123456789abcdef"),
          sealed("TARKEL01" + le32(2) + "{}" + QByteArray("the legacy body, uncompressed, at least 40 bytes"))}) {
        ASSERT_EQ(readState(file).error, QString());
        for (qsizetype i = 0; i < file.size(); ++i) {
            for (char mask : {char(0x01), char(0x80)}) {
                QByteArray bad = file;
                bad[i] = char(bad[i] ^ mask);
                const ReadResult r = readState(bad);
                EXPECT_FALSE(r.error.isEmpty() && r.finished) << "byte " << i;
            }
        }
    }
    // In a file of several blocks, a byte in each region past the header: in
    // a block, in the body length field, in the digest.
    const QByteArray big = writeState("{}", noise(2 * MiB + 100), 65536);
    for (qsizetype i : {qsizetype(20), qsizetype(MiB), big.size() - 41, big.size() - 33, big.size() - 1}) {
        QByteArray bad = big;
        bad[i] = char(bad[i] ^ 0x10);
        EXPECT_EQ(readState(bad).error, QString("扫描状态完整性校验失败，文件可能已损坏或未完整保存。"))
            << "byte " << i;
    }
}

TEST(ScanStateFileTest, LegacyFilesAreReadThroughAWindow)
{
    const QByteArray body = "legacy snapshot bytes, stored as they are";
    const QByteArray file = sealed("TARKEL01" + le32(11) + R"({"image":1})" + body);
    QBuffer in;
    in.setData(file);
    in.open(QIODevice::ReadOnly);
    ScanStateReader reader(in);
    ASSERT_EQ(reader.readHeader(), QString());
    EXPECT_TRUE(reader.isLegacy());
    EXPECT_EQ(reader.metadata(), R"({"image":1})");
    ASSERT_EQ(reader.verify(), QString());
    EXPECT_EQ(reader.bodyLength(), quint64(body.size()));

    auto opened = reader.openBody();
    ASSERT_TRUE(opened);
    IBFile* window = opened->stream();
    EXPECT_EQ(window->Size(), quint64(body.size()));
    EXPECT_EQ(window->Tell(), 0u);
    char buffer[64] = {};
    EXPECT_EQ(window->Read(buffer, 6), 6u);
    EXPECT_EQ(QByteArray(buffer, 6), "legacy");
    // A read across the window's end reads nothing, not even the digest's
    // bytes beyond it.
    EXPECT_EQ(window->Read(buffer, uint32_t(body.size())), 0u);
    EXPECT_EQ(window->Tell(), 6u);
    EXPECT_EQ(window->Read(buffer, 4, uint64_t(body.size() - 4)), 4u);
    EXPECT_EQ(QByteArray(buffer, 4), body.right(4));
    EXPECT_TRUE(window->AtEnd());
    EXPECT_TRUE(opened->finish());
}

TEST(ScanStateFileTest, WindowWritesFeedTheDigest)
{
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    out.write("prefix");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    ScanStateFile window(&out, 6, -1, &hash);
    char bytes[] = "window bytes";
    EXPECT_EQ(window.Write(bytes, 12), 12u);
    EXPECT_EQ(window.Tell(), 12u);
    EXPECT_EQ(window.Size(), 12u);
    EXPECT_EQ(hash.result(), QCryptographicHash::hash("window bytes", QCryptographicHash::Sha256));
    // Positions past what a qint64 can hold leave the device where it is.
    window.Seek(~uint64_t(0));
    EXPECT_EQ(window.Tell(), 12u);
    window.Seek(0);
    char back[12];
    EXPECT_EQ(window.Read(back, 12), 12u);
    EXPECT_EQ(QByteArray(back, 12), "window bytes");
}

TEST(ScanStateFileTest, VerifyStopsQuietlyWhenAborted)
{
    const QByteArray file = writeState("{}", noise(3 * MiB));
    QBuffer in;
    in.setData(file);
    in.open(QIODevice::ReadOnly);
    ScanStateReader reader(in);
    ASSERT_EQ(reader.readHeader(), QString());
    const std::atomic<bool> abort{true};
    EXPECT_EQ(reader.verify(&abort), QString());
    EXPECT_TRUE(reader.aborted());
}

// The fuzzer's corpus, replayed under the test build's checks; the seeds made
// by the script are sound files.
TEST(ScanStateFileTest, FuzzCorpusIsHandled)
{
    int seeds = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(testsupport::sourcePath("tests/fuzz/corpus/state-blocks"))) {
        const std::vector<uint8_t> bytes = testsupport::readFileBytes(entry.path().string());
        fuzz::StateBlocksOneInput(bytes.data(), bytes.size());
        ++seeds;
    }
    EXPECT_GE(seeds, 4);
    for (const char* seed : {"one_block", "full_and_one", "small_blocks", "legacy"}) {
        const std::vector<uint8_t> bytes =
            testsupport::readFileBytes(testsupport::sourcePath(std::string("tests/fuzz/corpus/state-blocks/") + seed));
        const ReadResult r = readState(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        EXPECT_EQ(r.error, QString()) << seed;
        EXPECT_TRUE(r.finished) << seed;
    }
}

namespace {

struct DeviceDeleter {
    void operator()(BCDevice* device) const
    {
        if (device)
            device->Release();
    }
};
using DevicePtr = std::unique_ptr<BCDevice, DeviceDeleter>;

// A disk image in memory with a few found files on it.
DevicePtr ScannedImage()
{
    auto bytes = std::make_shared<std::vector<uint8_t>>(64 * 1024);
    for (size_t i = 0; i < bytes->size(); ++i)
        (*bytes)[i] = uint8_t(i * 13 + 5);
    testsupport::MemoryFile file(u"disk.img", bytes);
    DevicePtr device(BCDevice::GetInstance(BDT_ImageFile));
    EXPECT_TRUE(device->Open(&file));
    BFileManager* files = device->GetFileManager();
    files->SetRootID(5);
    files->AddFile(testsupport::FolderRecord(10, 5, u"DCIM"), BCAFM_Add);
    files->AddFile(testsupport::FileRecord(11, 10, u"a.jpg", 5000, 3), BCAFM_Add);
    files->AddFile(testsupport::FileRecord(12, 5, u"b.mp4", 9000, 9), BCAFM_Add);
    files->ProcessNoParentFolder();
    return device;
}

// Loads the snapshot in a scan-state file the way loading a state does:
// checks, then the source match on a fresh body, then the tree on another.
QString LoadState(const QByteArray& file, BCDevice* source, DevicePtr& loaded)
{
    QBuffer in;
    in.setData(file);
    in.open(QIODevice::ReadOnly);
    ScanStateReader reader(in);
    QString error = reader.readHeader();
    if (error.isEmpty())
        error = reader.verify();
    if (!error.isEmpty())
        return error;
    auto body = reader.openBody();
    if (!BCScanState::MatchesSource(body->stream(), source))
        return QString::fromUtf8(BCScanState::LastError());
    body = reader.openBody();
    loaded.reset(BCScanState::Load(body->stream(), source));
    if (!loaded || !body->finish()) {
        loaded.reset();
        return "load: " + QString::fromUtf8(BCScanState::LastError()) + body->error();
    }
    return QString();
}

} // namespace

TEST(ScanStateFileTest, TheEngineSnapshotTravelsInTheFile)
{
    DevicePtr source = ScannedImage();
    testsupport::MemoryStream plain;
    ASSERT_TRUE(BCScanState::Save(source.get(), &plain));
    const QByteArray snapshot(reinterpret_cast<const char*>(plain.bytes.data()), qsizetype(plain.bytes.size()));

    // Current format: written through the block stream, read back the same.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ScanStateWriter writer(out);
    ASSERT_TRUE(writer.writeHeader(R"({"image":true})"));
    ASSERT_TRUE(BCScanState::Save(source.get(), &writer.body())) << BCScanState::LastError();
    ASSERT_TRUE(writer.finishBody());
    EXPECT_EQ(writer.body().Size(), quint64(snapshot.size()));
    ASSERT_TRUE(writer.writeBodyLength());
    ASSERT_TRUE(writer.writeDigest());
    const QByteArray current = out.data();
    EXPECT_EQ(readState(current).body, snapshot);
    DevicePtr loaded;
    ASSERT_EQ(LoadState(current, source.get(), loaded), QString());
    testsupport::MemoryStream again;
    ASSERT_TRUE(BCScanState::Save(loaded.get(), &again));
    EXPECT_EQ(again.bytes, plain.bytes);

    // First format: the same snapshot uncompressed.
    const QByteArray legacy = sealed("TARKEL01" + le32(2) + "{}" + snapshot);
    DevicePtr fromLegacy;
    ASSERT_EQ(LoadState(legacy, source.get(), fromLegacy), QString());
    EXPECT_EQ(fromLegacy->GetFileManager()->GetRecordCount(), loaded->GetFileManager()->GetRecordCount());

    // One flipped bit anywhere, and nothing loads.
    for (const QByteArray& file : {current, legacy}) {
        for (qsizetype i = 0; i < file.size(); ++i) {
            QByteArray bad = file;
            bad[i] = char(bad[i] ^ (1 << (i % 8)));
            DevicePtr none;
            EXPECT_FALSE(LoadState(bad, source.get(), none).isEmpty()) << "byte " << i;
            EXPECT_FALSE(none);
        }
    }
}
