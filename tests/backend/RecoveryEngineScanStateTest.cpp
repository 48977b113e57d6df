// Scan-state files through the scan backend: saving the current scan, loading
// it again (in this process and in a new one), finding the scanned source
// among the reachable ones, resuming, and every refusal leaving what was
// there before as it was.

#include "backend/RecoveryEngine.h"
#include "backend/ScanStateFile.h"

#include "engine/BCDeviceEnum.h"
#include "engine/BCScanState.h"
#include "engine/BCSmallFunction.h"
#include "platform/DeviceMap.h"
#include "tests/support/DeepTables.h"
#include "tests/support/EngineWorker.h"
#include "tests/support/FakePrivilegeSystem.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"
#include "tests/support/VolumeBuilders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace {

using namespace testsupport;
using recovery::RecoveredFile;

// The three media categories that each scan here is given, and that the saved "categories" list
// must match in the same order.
const QStringList AllMedia{Q("图片"), Q("音频"), Q("视频")};

// Unpacks the gzipped fixture image named by `fixture` and returns its path; SetUp treats an empty
// path as a missing fixture.
QString fixtureImage(const std::string& fixture = "ntfs-4k")
{
    return QString::fromStdString(unpackedFixture("tests/engine/scanners/fixtures/" + fixture + ".img.gz"));
}

// A copy of the fixture of its own, so that a test may move or change it.
QString copiedImage(const std::string& scratch, const QString& name = QStringLiteral("source.img"),
                    const std::string& fixture = "ntfs-4k")
{
    // The old copy is removed first because QFile::copy does not overwrite an existing file, so a
    // leftover from an earlier run would make the copy fail.
    const QString path = QString::fromStdString(scratchDirectory(scratch)) + "/" + name;
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(fixtureImage(fixture), path));
    // The copy gets owner read and write, so a test can change, rename or move it whatever
    // permissions the unpacked fixture had.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// A file that cannot be opened reads as an empty array, so comparing the bytes of a missing file
// with an expected array fails instead of throwing.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERTs here end only this helper when they fail, not the calling test; the failure is still
// recorded against the test.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Reads the state file's header by hand: bytes 8 to 11 hold the little-endian JSON length L, and
// the JSON starts at byte 12. For example, L = 300 gives mid(12, 300). A file shorter than 12
// bytes, or bytes that are not a JSON object, give an empty map.
QVariantMap metadataOf(const QString& path)
{
    const QByteArray bytes = readAll(path);
    if (bytes.size() < 12)
        return {};
    // BGetLE32 reads four bytes as little-endian whatever the host's byte order is.
    const quint32 length = BGetLE32(bytes.constData() + 8);
    return QJsonDocument::fromJson(bytes.mid(12, length)).object().toVariantMap();
}

// The snapshot that the state file at `path` carries.
QByteArray bodyOf(const QString& path)
{
    // Unlike metadataOf, this goes through ScanStateReader, so the header and the integrity check
    // must both pass. Any error string, open failure or short read gives an empty array. Two
    // failures would then compare equal, which is why the round trip asserts that the first body
    // is not empty.
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    recovery::ScanStateReader reader(in);
    if (!reader.readHeader().isEmpty() || !reader.verify().isEmpty())
        return {};
    // The buffer has exactly the length the reader reports and is filled by one Read; fewer bytes
    // than that counts as a failure.
    QByteArray body(qsizetype(reader.bodyLength()), Qt::Uninitialized);
    const std::unique_ptr<recovery::ScanStateBody> stream = reader.openBody();
    if (!stream || stream->stream()->Read(body.data(), uint32_t(body.size())) != uint32_t(body.size()))
        return {};
    return body;
}

// The state file at `from` written again to `to` with its metadata changed
// by `change`, as the saver would have written it.
void rewrite(const QString& from, const QString& to, const std::function<void(QVariantMap&)>& change,
             bool legacy = false)
{
    // Copies the body unchanged and re-signs the result, so a change to the metadata is the only
    // difference the loader can see. Each read step is asserted, and a failure ends the helper
    // before `to` is touched.
    QFile in(from);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    recovery::ScanStateReader reader(in);
    ASSERT_TRUE(reader.readHeader().isEmpty());
    ASSERT_TRUE(reader.verify().isEmpty());
    QByteArray body(qsizetype(reader.bodyLength()), Qt::Uninitialized);
    {
        // The body stream exists only inside this block, so it is released before the metadata is
        // read and the output is written.
        const std::unique_ptr<recovery::ScanStateBody> stream = reader.openBody();
        ASSERT_TRUE(stream);
        ASSERT_EQ(stream->stream()->Read(body.data(), uint32_t(body.size())), uint32_t(body.size()));
    }
    // The metadata goes through a QVariantMap and back to compact JSON, so key order and spacing
    // may differ from what the saver wrote. The digest is computed over the new bytes, so the
    // result still passes verification.
    QVariantMap metadata = QJsonDocument::fromJson(reader.metadata()).object().toVariantMap();
    change(metadata);
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(metadata)).toJson(QJsonDocument::Compact);

    QFile out(to);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The legacy layout is an eight-byte magic, a four-byte JSON length, the JSON, the raw body
    // and then a SHA-256 over everything before it. Unlike the current format, it has no separate
    // body-length field.
    if (legacy) {
        QByteArray bytes("TARKEL01");
        const quint32 length = quint32(json.size());
        bytes.append(reinterpret_cast<const char*>(&length), 4); // little-endian host
        bytes += json + body;
        bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        ASSERT_EQ(out.write(bytes), bytes.size());
        return;
    }
    // The current format is written through ScanStateWriter in this order: header with JSON, body,
    // finishBody, body length, digest. Each step is asserted, so a partial file makes the test
    // fail rather than being loaded.
    recovery::ScanStateWriter writer(out);
    ASSERT_TRUE(writer.writeHeader(json));
    ASSERT_EQ(writer.body().Write(body.data(), uint32_t(body.size())), uint32_t(body.size()));
    ASSERT_TRUE(writer.finishBody());
    ASSERT_TRUE(writer.writeBodyLength());
    ASSERT_TRUE(writer.writeDigest());
}

// {id, path, name, bytes, deleted} of every file, by id.
using Listed = std::map<int, std::tuple<QString, QString, quint64, bool>>;

// Keys files by id, so two Listed values are equal only when every id has the same path, name,
// size and deleted flag. A repeated id keeps the last file.
Listed listed(const std::vector<RecoveredFile>& files)
{
    Listed all;
    for (const RecoveredFile& f : files)
        all[f.id] = {f.path, f.name, f.bytes, f.deleted};
    return all;
}

// worker.found holds the found-file batches in the order they arrived. Skipping the first
// `batches` gives what came after a mark. For example, with three batches before a load that adds
// two more, foundSince(worker, 3) joins batches 3 and 4.
std::vector<RecoveredFile> foundSince(const EngineWorker& worker, size_t batches)
{
    std::vector<RecoveredFile> all;
    for (size_t i = batches; i < worker.found.size(); ++i)
        all.insert(all.end(), worker.found[i].begin(), worker.found[i].end());
    return all;
}

// Base fixture for the image-based tests. Each test gets its own scratch folder, and the device
// enumeration singleton is empty at the start and end of every test.
class ScanStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fixtureImage().isEmpty());
        // Devices enumerated by an earlier test would otherwise still be listed in this one.
        BCDeviceEnum::GetInstance()->Clear();
        // One folder per test: tests run in parallel, and a scratch folder starts empty.
        scratch = QString::fromStdString(scratchDirectory(
            std::string("ScanState.") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override { BCDeviceEnum::GetInstance()->Clear(); }

    // A whole deleted-file scan of `image` on `worker`.
    void scanImage(EngineWorker& worker, const QString& image)
    {
        // Waiting for one more finished scan than were already recorded keeps an earlier scan on
        // the same worker from satisfying the wait.
        const size_t ends = worker.finished.size();
        worker.scan(image, true, 1, AllMedia);
        ASSERT_TRUE(worker.waitFinished(ends + 1));
        ASSERT_TRUE(worker.finished.back().ok) << worker.finished.back().message.toStdString();
        // A scan that found nothing would make every later comparison trivially true, so at least
        // one handle is required.
        ASSERT_GT(worker.engine->handleCount(), 0);
    }
    EngineWorker::StateResult save(EngineWorker& worker, const QString& path, const QVariantMap& metadata = {},
                                   bool riskConfirmed = false)
    {
        // Counts both state results and confirmation requests, since a save may be answered by
        // either. The helper returns a failed result when nothing new arrived or no state result
        // exists at all.
        const size_t results = worker.stateResults.size() + worker.confirmations.size();
        worker.save(path, metadata, riskConfirmed);
        EXPECT_TRUE(worker.waitStateResult(results + 1));
        if (worker.stateResults.size() + worker.confirmations.size() <= results || worker.stateResults.empty())
            return {false, QStringLiteral("no result")};
        return worker.stateResults.back();
    }
    EngineWorker::StateResult load(EngineWorker& worker, const QString& path, const QString& source = QString(),
                                   bool image = false, bool automatic = true)
    {
        // Records how many results existed before the load, so that only one arriving after this
        // call counts; otherwise it reports "no result".
        const size_t results = worker.stateResults.size();
        worker.load(path, source, image, automatic);
        EXPECT_TRUE(worker.waitStateResult(results + 1));
        settle(20);
        if (worker.stateResults.size() <= results)
            return {false, QStringLiteral("no result")};
        return worker.stateResults.back();
    }

    QString scratch;
};

// A small FAT32 volume whose folder LOST starts where the file A.JPG does:
// the scan refuses LOST as a second record of that cluster and walks it all
// the same, so that its files and its folder INNER wait for the end of the
// scan and are filed under "NoParentFolder" then, after the files of SUB.
void writeLostFolderVolume(const QString& path)
{
    // The FAT starts at sector 32. With one 512-byte sector per cluster, cluster n lies at
    // clusterZero + n * 512, so cluster 2, the root folder, starts at sector 48.
    constexpr uint64_t fat = 32 * 512;
    constexpr uint64_t clusterZero = 48 * 512 - 1024;
    Fat32Layout layout;
    layout.totalSectors = 256;
    Bytes bytes = makeFat32Volume(layout);
    // Places directory entry `index` of `cluster`. For example, cluster 20, index 2 lands at
    // clusterZero + 10240 + 64.
    const auto entry = [&](uint32_t cluster, int index, const FatEntry& e) {
        putFatEntry(bytes, clusterZero + cluster * 512 + index * 32, e);
    };
    // Writes the "." and ".." entries; a parent of 0 stands for the root folder, as FAT does.
    const auto folder = [&](uint32_t cluster, uint32_t parent) {
        entry(cluster, 0, {".          ", 0x10, cluster});
        entry(cluster, 1, {"..         ", 0x10, parent});
    };
    // Marks each of these clusters as a one-cluster chain with the FAT32 end-of-chain value.
    for (uint32_t cluster : {2, 20, 21, 30, 42, 43, 44})
        putLE32(bytes, fat + cluster * 4, 0x0FFFFFFF);
    // A first name byte of 0xE5 marks a deleted entry under FAT; attribute 0x20 is a file and 0x10
    // is a folder.
    entry(2, 0, {"\xE5" "A      JPG", 0x20, 20, 100});
    // LOST starts at cluster 20, the cluster that the deleted A.JPG also names. This clash is what
    // makes the scan take LOST as a second record of that cluster.
    entry(2, 1, {"LOST       ", 0x10, 20});
    entry(2, 2, {"SUB        ", 0x10, 30});
    entry(2, 3, {"\xE5" "B      JPG", 0x20, 40, 100});
    folder(20, 0);
    entry(20, 2, {"\xE5" "C      JPG", 0x20, 41, 100});
    entry(20, 3, {"\xE5" "D      JPG", 0x20, 42, 100});
    entry(20, 4, {"INNER      ", 0x10, 21});
    folder(21, 20);
    entry(21, 2, {"\xE5" "E      JPG", 0x20, 43, 100});
    folder(30, 0);
    entry(30, 2, {"\xE5" "F      JPG", 0x20, 44, 100});
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
}

// The deleted-file scans meet files in different orders: NTFS in record
// order, FAT32 and exFAT folder by folder. A load gives every file the id it
// had in the scan all the same.
class ScanStateRoundTrip : public ScanStateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ScanStateRoundTrip, ASavedImageScanLoadsWithTheSameFilesAndIds)
{
    const std::string name = GetParam();
    QString image;
    // This volume is built by writeLostFolderVolume instead of being copied from an unpacked
    // fixture.
    if (name == "lost-folder") {
        image = QString::fromStdString(scratchDirectory("ScanState.RoundTrip." + name)) + "/source.img";
        writeLostFolderVolume(image);
    } else {
        image = copiedImage("ScanState.RoundTrip." + name, QStringLiteral("source.img"), name);
    }
    const QString state = scratch + "/round-trip.tklscan";
    QFile::remove(state);
    EngineWorker worker;
    scanImage(worker, image);
    // The ids of this completed scan are the reference that every later load must reproduce.
    const Listed scanned = listed(worker.files(true));
    if (name == "lost-folder") {
        // What waited for the end of the scan comes last, whatever its cluster.
        QStringList order;
        // Listed is ordered by id, so this list shows the order in which ids were handed out; the
        // files of LOST and INNER come after SUB's file.
        for (const auto& [id, f] : scanned)
            order << std::get<0>(f) + "/" + std::get<1>(f);
        EXPECT_EQ(order, (QStringList{"source/DA.JPG", "source/DB.JPG", "source/SUB/DF.JPG",
                                      "source/NoParentFolder/DC.JPG", "source/NoParentFolder/DD.JPG",
                                      "source/NoParentFolder/INNER/DE.JPG"}));
    }

    // "mode" and "image" are deliberately wrong: the recorded 1 and true show that the backend's
    // values replace the caller's, while "view" is kept as given.
    QVariantMap caller;
    caller.insert("view", "grid");
    caller.insert("mode", 99);
    caller.insert("image", false);
    const EngineWorker::StateResult saved = save(worker, state, caller);
    ASSERT_TRUE(saved.success) << saved.message.toStdString();
    EXPECT_TRUE(saved.message.startsWith(Q("扫描状态已保存：\n") + state + Q("\n状态文件：")));
    EXPECT_TRUE(saved.message.endsWith(Q("此文件不是原始数据的备份。")));
    // The caller's keys stay unless the backend sets them.
    const QVariantMap recorded = metadataOf(state);
    EXPECT_EQ(recorded.value("view").toString(), "grid");
    EXPECT_EQ(recorded.value("mode").toInt(), 1);
    EXPECT_TRUE(recorded.value("image").toBool());
    EXPECT_EQ(recorded.value("source").toString(), image);
    EXPECT_EQ(recorded.value("sourceKind").toString(), "image");
    EXPECT_EQ(recorded.value("sourceName").toString(), "source");
    EXPECT_TRUE(recorded.value("sourcePartition").toMap().isEmpty());
    EXPECT_EQ(recorded.value("categories").toStringList(), AllMedia);
    EXPECT_TRUE(recorded.value("resume").toMap().isEmpty());
    EXPECT_FALSE(recorded.value("configuration").toString().isEmpty());
    // Saving changes nothing of the scan.
    EXPECT_EQ(worker.engine->handleCount(), int(scanned.size()));

    // Marks the batches found so far, so only what the load delivers is compared.
    const size_t batches = worker.found.size();
    const EngineWorker::StateResult loaded = load(worker, state);
    ASSERT_TRUE(loaded.success) << loaded.message.toStdString();
    EXPECT_EQ(loaded.message, Q("已加载扫描状态，可继续预览并选择文件恢复。未自动重新扫描磁盘。"));
    // The load reproduces every id, path, name, size and deleted flag of the scan.
    EXPECT_EQ(listed(foundSince(worker, batches)), scanned);
    ASSERT_EQ(worker.loadedStates.size(), 1u);
    EXPECT_EQ(worker.loadedStates[0].value("source").toString(), image);
    EXPECT_EQ(worker.loadedStates[0].value("view").toString(), "grid");
    // A completed scan has no resume point, so the resume signal carries false and an empty
    // description.
    EXPECT_EQ(worker.resumeStates.back(), std::make_pair(false, QString()));

    // Saving what was loaded gives the same snapshot again.
    const QString again = scratch + "/again.tklscan";
    ASSERT_TRUE(save(worker, again).success);
    const QByteArray body = bodyOf(state);
    ASSERT_FALSE(body.isEmpty());
    EXPECT_EQ(bodyOf(again), body);
}

// Parameter names become part of the test names, which gtest allows to hold only letters, digits
// and underscores; "ntfs-4k" becomes "ntfs_4k".
INSTANTIATE_TEST_SUITE_P(Volumes, ScanStateRoundTrip, ::testing::Values("ntfs-4k", "fat32", "exfat", "lost-folder"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(ScanStateTest, SavingNeedsAStableScanAndKeepsTheDescriptionWithinItsLimit)
{
    const QString image = copiedImage("ScanState.Save");
    const QString state = scratch + "/limits.tklscan";
    QFile::remove(state);
    EngineWorker worker;
    // Before any scan there is nothing stable to save, and no file may be created.
    EXPECT_EQ(save(worker, state).message, Q("当前没有可保存的稳定扫描状态，请先完成或停止扫描。"));
    EXPECT_FALSE(QFile::exists(state));

    // Asked while a scan runs, even one that has found files already.
    QString duringScan;
    // Replaces the real scan with one that adds a single file and then asks for a save from inside
    // the running scan.
    worker.engine->body = [&](IBDevice* device, BFileManager* manager, BICallback* callback) {
        manager->SetRootID(5);
        manager->AddFile(FileRecord(100, 5, u"a.jpg"), BCAFM_Add);
        callback->Callback(device, BCT_FileAdded, nullptr);
        QObject probe;
        // The direct connection runs the slot on the scan thread before saveScanState returns, so
        // duringScan is set by the time the body finishes; the connection goes away with `probe`.
        QObject::connect(
            worker.engine, &recovery::ScanBackend::scanStateFinished, &probe,
            [&](bool, const QString& message) { duringScan = message; }, Qt::DirectConnection);
        worker.engine->saveScanState(state, QString(), false, {});
        return true;
    };
    worker.scan(image, true, 0, AllMedia);
    ASSERT_TRUE(worker.waitFinished());
    EXPECT_EQ(duringScan, Q("当前没有可保存的稳定扫描状态，请先完成或停止扫描。"));
    EXPECT_FALSE(QFile::exists(state));
    // With the hook cleared, the next scan is a real one, and its result gives a stable state to
    // save.
    worker.engine->body = nullptr;
    scanImage(worker, image);

    // The description's JSON grows by one byte per byte of padding.
    QVariantMap padded{{"pad", QString()}};
    ASSERT_TRUE(save(worker, state, padded).success);
    const qsizetype bare = BGetLE32(readAll(state).constData() + 8);
    padded["pad"] = QString(16384 - bare, 'x');
    ASSERT_TRUE(save(worker, state, padded).success);
    const QByteArray written = readAll(state);
    EXPECT_EQ(BGetLE32(written.constData() + 8), 16384u);
    padded["pad"] = QString(16384 - bare + 1, 'x');
    EXPECT_EQ(save(worker, state, padded).message, Q("扫描状态描述超出限制。"));
    // The refused save must leave the 16384-byte file from the previous save untouched.
    EXPECT_EQ(readAll(state), written) << "a refused save changed the existing file";

    // The largest description loads.
    EngineWorker other;
    const EngineWorker::StateResult loaded = load(other, state);
    EXPECT_TRUE(loaded.success) << loaded.message.toStdString();

    // A snapshot writer that fails leaves the existing file as it was.
    const BCScanState::Budget budget = BCScanState::GetBudget();
    // A tiny budget makes the snapshot writer fail. The old budget is restored right after the
    // save, and the checks are EXPECTs, so the restore always runs.
    BCScanState::SetBudget({1, 1, 1});
    const EngineWorker::StateResult failed = save(worker, state);
    BCScanState::SetBudget(budget);
    EXPECT_FALSE(failed.success);
    EXPECT_TRUE(failed.message.startsWith(Q("保存扫描状态失败："))) << failed.message.toStdString();
    EXPECT_TRUE(failed.message.endsWith(Q("。原有文件未被覆盖。"))) << failed.message.toStdString();
    EXPECT_EQ(readAll(state), written);
    // Only the state file itself may match the name pattern; any sibling starting with the same
    // name would be a leftover temporary file.
    EXPECT_EQ(QDir(scratch).entryList({"limits.tklscan*"}, QDir::Files), QStringList{"limits.tklscan"})
        << "a temporary file was left behind";
}

// Every refusal of a load leaves the current results as they were, and a
// damaged file is refused before any source is looked for.
TEST_F(ScanStateTest, ARefusedLoadKeepsTheCurrentResults)
{
    const QString image = copiedImage("ScanState.Refusals");
    const QString good = scratch + "/good.tklscan";
    EngineWorker worker;
    scanImage(worker, image);
    ASSERT_TRUE(save(worker, good).success);
    const QByteArray bytes = readAll(good);
    // The body starts right after the 12-byte header and the JSON, so metadataEnd is 12 + L.
    const qsizetype metadataEnd = 12 + qsizetype(BGetLE32(bytes.constData() + 8));

    const QString integrity = Q("扫描状态完整性校验失败，文件可能已损坏或未完整保存。");
    const QString bad = scratch + "/bad.tklscan";
    // XOR with 0x20 changes a single bit of the byte at `at`, leaving the length unchanged.
    const auto flipped = [&](qsizetype at) {
        QByteArray changed = bytes;
        changed[at] = char(changed[at] ^ 0x20);
        return changed;
    };
    struct Case {
        const char* name;
        QByteArray file;
        QString message;
    };
    // Bytes 8 to 11 set to 01 40 00 00 read as little-endian 0x4001 = 16385, one more than the
    // largest description that saves.
    QByteArray longHeader = bytes;
    longHeader[8] = char(0x01);
    longHeader[9] = char(0x40); // 16,385
    longHeader[10] = 0;
    longHeader[11] = 0;
    // 83 bytes fail the size check while 84 pass it and fail on the magic. Offset 20 lies in the
    // JSON, metadataEnd + 20 in the first body block, size - 41 is the last body byte, size - 40
    // the body length, and size - 1 the last digest byte.
    const std::vector<Case> cases = {
        {"83 bytes", bytes.left(83), Q("扫描状态文件无法读取或大小无效。")},
        {"84 bytes", QByteArray("TARKEL03") + QByteArray(76, '\0'), Q("不是受支持的扫描状态文件。")},
        {"metadata of 16,385 bytes", longHeader, Q("扫描状态文件头已损坏。")},
        {"a byte of the description", flipped(20), integrity},
        {"a byte of the first block", flipped(metadataEnd + 20), integrity},
        {"a byte of the last block", flipped(bytes.size() - 41), integrity},
        {"a byte of the body length", flipped(bytes.size() - 40), integrity},
        {"a byte of the digest", flipped(bytes.size() - 1), integrity},
        {"a truncated file", bytes.left(bytes.size() - 1), integrity},
    };
    // Moved away: a load that looked for the source would say so instead.
    const QString moved = image + ".moved";
    // With the image moved away, a load that reached the source lookup would report the missing
    // image, so the integrity message shows the damage was found first.
    ASSERT_TRUE(QFile::rename(image, moved));
    // These counts are taken before any refusal and checked again at the end of the test.
    const int handles = worker.engine->handleCount();
    const size_t batches = worker.found.size();
    const size_t resumeSignals = worker.resumeStates.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(bad, c.file);
        const EngineWorker::StateResult result = load(worker, bad);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, c.message);
    }

    // Each case writes a validly signed copy with one metadata change, so only the metadata
    // decides the outcome.
    const auto described = [&](const std::function<void(QVariantMap&)>& change) {
        rewrite(good, bad, change);
        return load(worker, bad).message;
    };
    EXPECT_EQ(described([](QVariantMap& m) { m["categories"] = QStringList{Q("文档")}; }),
              Q("此扫描状态不包含照片、音频或视频类型。当前结果已保留。"));
    EXPECT_EQ(described([](QVariantMap& m) {
                  m["categories"] = QStringList{Q("图片"), "photos"};
              }),
              Q("扫描状态文件类型设置无效。"));
    EXPECT_EQ(described([](QVariantMap& m) { m["categories"] = QStringList{}; }),
              Q("扫描状态描述无效，或与所选扫描源类型不一致。"));
    // Unchanged metadata passes every check up to the source lookup, which fails because the
    // recorded image is still moved away.
    EXPECT_TRUE(described([](QVariantMap&) {
                }).startsWith(Q("找不到状态文件记录的本地原始镜像，或路径不是普通本地文件：\n") + image))
        << "the image is still away";
    // An empty source is handled like a legacy file that never recorded where its image was.
    EXPECT_EQ(described([](QVariantMap& m) { m["source"] = QString(); }),
              Q("此旧版状态文件未记录原始镜像位置。请选择一次原始镜像后加载，再另存新版；新版无需预先选择。"));
    // A state of an image loaded as one that is not.
    rewrite(good, bad, [](QVariantMap&) {});
    // The caller names the image but says it is not one, and turns automatic matching off; the
    // recorded image source then does not fit, and the load is refused.
    EXPECT_EQ(load(worker, bad, image, false, false).message, Q("扫描状态描述无效，或与所选扫描源类型不一致。"));

    // Another image of the same size: no identity matches.
    {
        // One byte in every 4096 is inverted, so the file has the size of the scanned image but
        // different content, and no identity check can match it.
        QByteArray other = readAll(fixtureImage());
        for (qsizetype i = 0; i < other.size(); i += 4096)
            other[i] = char(~other[i]);
        writeAll(image + ".other", other);
    }
    rewrite(good, bad, [&](QVariantMap& m) { m["source"] = image + ".other"; });
    const QString mismatch = load(worker, bad).message;
    EXPECT_TRUE(mismatch.startsWith(Q("未找到可访问且校验一致的原始磁盘或镜像。\n记录的扫描源：source\n")))
        << mismatch.toStdString();
    EXPECT_TRUE(mismatch.endsWith(Q("\n当前结果已保留。")));

    // After all the refusals, nothing of the current results changed: no handles, batches, resume
    // signals or loaded states were added.
    EXPECT_EQ(worker.engine->handleCount(), handles);
    EXPECT_EQ(worker.found.size(), batches);
    EXPECT_EQ(worker.resumeStates.size(), resumeSignals) << "a refused load reset the backend";
    EXPECT_TRUE(worker.loadedStates.empty());
    // The image is put back where the state file records it.
    ASSERT_TRUE(QFile::rename(moved, image));
}

TEST_F(ScanStateTest, TheDescriptionDecidesCategoriesAndResumePoints)
{
    const QString image = copiedImage("ScanState.Description");
    const QString good = scratch + "/described.tklscan";
    const QString changed = scratch + "/described-changed.tklscan";
    EngineWorker worker;
    scanImage(worker, image);
    ASSERT_TRUE(save(worker, good).success);
    const quint64 size = QFileInfo(image).size();

    const auto loadWith = [&](const std::function<void(QVariantMap&)>& change) {
        rewrite(good, changed, change);
        const EngineWorker::StateResult result = load(worker, changed);
        EXPECT_TRUE(result.success) << result.message.toStdString();
        return result;
    };
    // A duplicate and a non-media name are given. What is passed on keeps the first occurrence of
    // each media category in its order and drops the rest.
    loadWith([](QVariantMap& m) { m["categories"] = QStringList{Q("视频"), Q("文档"), Q("图片"), Q("视频")}; });
    EXPECT_EQ(worker.loadedStates.back().value("categories").toStringList(), (QStringList{Q("视频"), Q("图片")}));

    // Builds a resume point; only the fields that each case changes differ from a version 1 point
    // with the description "again".
    const auto point = [](const char* kind, const QVariant& offset, int version = 1) {
        return QVariantMap{{"version", version}, {"kind", kind}, {"offset", offset}, {"description", "again"}};
    };
    struct Case {
        const char* name;
        int mode;
        QVariantMap resume;
        bool kept;
    };
    // 64 MiB, the carving scan's buffer size; the case at block + 512 uses it.
    const quint64 block = quint64(64) << 20;
    // Only three points are kept: a rebuild at "0" under modes 0 and 1, and a raw point under mode
    // 3. A raw point under mode 2 fails, and so do version 2, mode 4, a numeric or signed offset,
    // the offset block + 512, an offset equal to the device size, and an unknown kind.
    const Case cases[] = {
        {"rebuild at 0 of mode 0", 0, point("rebuild", "0"), true},
        {"rebuild at 0 of mode 1", 1, point("rebuild", "0"), true},
        {"raw of mode 3", 3, point("raw", "0"), true},
        {"raw of mode 2", 2, point("raw", "0"), false},
        {"version 2", 1, point("rebuild", "0", 2), false},
        {"mode 4", 4, point("rebuild", "0"), false},
        {"offset a number", 1, point("rebuild", 0), false},
        {"offset signed", 1, point("rebuild", "+0"), false},
        {"offset 64 MiB + 512", 1, point("rebuild", QString::number(block + 512)), false},
        {"offset at the device's end", 1, point("rebuild", QString::number(size)), false},
        {"unknown kind", 1, point("skip", "0"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EngineWorker::StateResult result = loadWith([&](QVariantMap& m) {
            m["mode"] = c.mode;
            m["resume"] = c.resume;
        });
        // A kept point signals true with its description; a dropped one signals false with an
        // empty string.
        EXPECT_EQ(worker.resumeStates.back(), std::make_pair(c.kept, c.kept ? QString("again") : QString()));
        EXPECT_EQ(result.message.endsWith(Q("\n可点击“继续扫描”：again")), c.kept);
        // The file's own resume value is passed on unchanged.
        EXPECT_EQ(worker.loadedStates.back().value("resume").toMap(), c.resume);
    }
}

TEST_F(ScanStateTest, ALegacyFileLoadsWithTheImageNamedByTheCaller)
{
    const QString image = copiedImage("ScanState.Legacy");
    const QString good = scratch + "/current.tklscan";
    const QString legacy = scratch + "/legacy.tklscan";
    EngineWorker worker;
    scanImage(worker, image);
    const Listed scanned = listed(worker.files(true));
    ASSERT_TRUE(save(worker, good).success);
    // The source and its name are removed and the file is rewritten in the legacy layout, so it
    // looks like a file from before sources were recorded.
    rewrite(
        good, legacy,
        [](QVariantMap& m) {
            m.remove("source");
            m.remove("sourceName");
        },
        true);
    ASSERT_TRUE(readAll(legacy).startsWith("TARKEL01"));

    // Without a caller-given image, the legacy file cannot say what to load from.
    EXPECT_EQ(load(worker, legacy).message,
              Q("此旧版状态文件未记录原始镜像位置。请选择一次原始镜像后加载，再另存新版；新版无需预先选择。"));
    const size_t batches = worker.found.size();
    // With the image given by the caller, the legacy file loads the same files and ids as the
    // scan.
    const EngineWorker::StateResult loaded = load(worker, legacy, image);
    ASSERT_TRUE(loaded.success) << loaded.message.toStdString();
    EXPECT_EQ(listed(foundSince(worker, batches)), scanned);
    EXPECT_EQ(worker.loadedStates.back().value("source").toString(), image);
    // With no name recorded, a fixed placeholder name is filled in.
    EXPECT_EQ(worker.loadedStates.back().value("sourceName").toString(), Q("旧版状态未记录名称"));
}

// The lines of `kind` that orlenvue-scanstate-load printed, by id.
Listed printed(const QByteArray& output, const char* kind)
{
    // Keeps only lines with exactly six tab-separated fields whose first field is `kind`: kind,
    // id, path, name, bytes, and a deleted flag that is true only for "1". For example,
    // "file\t3\tsource\tx.jpg\t100\t1" becomes id 3. Other lines are ignored.
    Listed all;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 6 && f[0] == kind)
            all[f[1].toInt()] = {QString::fromUtf8(f[2]), QString::fromUtf8(f[3]), f[4].toULongLong(), f[5] == "1"};
    }
    return all;
}

// A carved file by what the scan tells of it: its folder, type and size. Its
// name is a running number, and a resumed scan numbers what it carves anew.
using Carved = std::multiset<std::tuple<QString, QString, quint64>>;

Carved carved(const Listed& files)
{
    // The extension is what follows the last '.'; a name without a dot is kept whole, since
    // lastIndexOf then returns -1. A multiset is used because several carved files can share
    // folder, type and size.
    Carved all;
    for (const auto& [id, f] : files) {
        const QString& name = std::get<1>(f);
        all.emplace(std::get<0>(f), name.mid(name.lastIndexOf('.') + 1), std::get<2>(f));
    }
    return all;
}

TEST_F(ScanStateTest, AStoppedScanSavedHereLoadsAndResumesInANewProcess)
{
    // The child process works in the same folder, with the same tables.
    DeepTables tables("ScanState.Process");
    // Two volumes in two of the carving scan's 64 MiB buffers, the first not
    // at the start, so that the image is one device and a stop in the second
    // buffer leaves the files of the first found and a checkpoint after them.
    const QString image = QString::fromStdString(scratchDirectory("ScanState.Process.Image")) + "/two.img";
    {
        // ntfs-4k is placed at 1 MiB and fat32 at 70 MiB in a 128 MiB file, so the first volume
        // lies in the buffer [0, 64 MiB) and the second starts in [64, 128 MiB).
        QFile out(image);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const auto& [fixture, mib] : {std::pair<const char*, qint64>{"ntfs-4k", 1}, {"fat32", 70}}) {
            ASSERT_TRUE(out.seek(mib << 20));
            out.write(readAll(QString::fromStdString(
                unpackedFixture(std::string("tests/engine/scanners/fixtures/") + fixture + ".img.gz"))));
        }
        ASSERT_TRUE(out.resize(qint64(128) << 20));
    }
    const QString state = scratch + "/stopped.tklscan";
    QFile::remove(state);
    Carved whole;
    int polls = 0;
    {
        // The reference scan runs to the end on a worker of its own, which is destroyed before the
        // stopped scan starts. It records every carved file and how many polls a whole scan takes.
        EngineWorker worker;
        worker.scan(image, true, 3, AllMedia);
        ASSERT_TRUE(worker.waitFinished());
        ASSERT_TRUE(worker.finished[0].ok);
        whole = carved(listed(worker.files(true)));
        polls = worker.engine->polls;
    }
    ASSERT_GT(whole.size(), 2u);

    EngineWorker worker;
    // Stopping at three quarters of those polls, for example poll 30 of 40, places the stop in the
    // second buffer.
    worker.engine->stopAtPoll = polls * 3 / 4;
    worker.scan(image, true, 3, AllMedia);
    ASSERT_TRUE(worker.waitFinished());
    ASSERT_TRUE(worker.finished[0].cancelled);
    const Listed stopped = listed(worker.files(true));
    ASSERT_GT(stopped.size(), 0u);
    ASSERT_LT(stopped.size(), whole.size());
    ASSERT_TRUE(save(worker, state).success);
    const QVariantMap resume = metadataOf(state).value("resume").toMap();
    EXPECT_EQ(resume.value("kind").toString(), "raw");
    // 64 << 20 is 67108864, the start of the second buffer, after the files of the first.
    EXPECT_EQ(resume.value("offset").toString(), QString::number(64 << 20));

    QProcess child;
    // The child program loads the state and resumes it; it has up to 600000 ms, ten minutes, to
    // finish.
    child.start(QStringLiteral(ORLENVUE_SCANSTATE_LOAD), {state, "--resume"});
    ASSERT_TRUE(child.waitForFinished(600000));
    const QByteArray output = child.readAllStandardOutput();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << child.errorString().toStdString();
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    // The "file" lines must equal the stopped scan exactly; the "resumed" lines are compared with
    // the whole scan by folder, type and size, since carved names are numbered anew.
    EXPECT_EQ(printed(output, "file"), stopped);
    const Listed resumed = printed(output, "resumed");
    EXPECT_EQ(carved(resumed), whole);
    // What was found before the stop keeps its id and name.
    for (const auto& [id, f] : stopped)
        EXPECT_EQ(resumed.count(id) ? resumed.at(id) : decltype(resumed)::mapped_type{}, f) << id;
}

// ------------------------------------------------------------ mapped disks

constexpr quint64 MiB = 1 << 20;

// Copies of the MBR fixture as disks, volumes on them mounted at folders of
// `root`, and C: on the GPT fixture as a disk apart for the state files.
class MappedStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Folders c and e are where C: and E: are mounted. disk0 and disk1 are separate copies of
        // the MBR fixture, so a test can change one without touching the other.
        root = QString::fromStdString(scratchDirectory(
            std::string("MappedState.") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        for (const char* folder : {"c", "e"})
            QDir(root).mkpath(QLatin1String(folder));
        const QByteArray mbr = readAll(QString::fromStdString(unpackedFixture("tests/platform/fixtures/mbr.img.gz")));
        ASSERT_FALSE(mbr.isEmpty());
        writeAll(root + "/disk0.img", mbr);
        writeAll(root + "/disk1.img", mbr);
        gpt = unpackedFixture("tests/platform/fixtures/gpt.img.gz");
        BCDeviceEnum::GetInstance()->Clear();
    }
    void TearDown() override { BCDeviceEnum::GetInstance()->Clear(); }

    // Disks 0, 1 (a copy of disk 0, when `twin`) and 2 (GPT, with C:), D: at
    // `offsetOfD` on disk 0 and E: beside it.
    void install(bool twin, quint64 offsetOfD = 1 * MiB)
    {
        // D: is registered with an empty mount path, so its size is the 2 MiB given here and not
        // that of a folder's file system. E: is at 4 MiB on the same disk, and C: is on disk 2.
        auto map = std::make_shared<platform::DeviceMap>();
        map->AddDisk(0, (root + "/disk0.img").toStdString());
        if (twin)
            map->AddDisk(1, (root + "/disk1.img").toStdString());
        map->AddDisk(2, gpt);
        // Not mounted: the size of a mounted volume is its folder's file system's.
        map->AddVolume(u'D', 0, offsetOfD, 2 * MiB, std::string());
        map->AddVolume(u'E', 0, 4 * MiB, 1 * MiB, (root + "/e").toStdString());
        map->AddVolume(u'C', 2, 4 * MiB, 3 * MiB, (root + "/c").toStdString());
        // The old storage scope is destroyed before the new one is built, so the two never exist
        // at the same time.
        scope.reset();
        scope = std::make_unique<ScopedStorage>(map);
    }

    // Enumerates, then scans `source` with one photo found on it.
    void scan(EngineWorker& worker, const QString& source)
    {
        // Devices are enumerated on the worker first, and the scan waits until a device list
        // arrives, so `source` can be resolved.
        worker.post([&worker] { worker.engine->enumerate(); });
        ASSERT_TRUE(waitUntil([&] { return !worker.deviceLists.empty(); }));
        // The hook replaces the real scan: every scan here finds exactly one photo, with id 100
        // under root 5.
        worker.engine->body = [](IBDevice*, BFileManager* manager, BICallback*) {
            manager->SetRootID(5);
            manager->AddFile(FileRecord(100, 5, u"top.jpg", 500, 10), BCAFM_Add);
            return true;
        };
        worker.scan(source, false, 1, Q("图片").split(','));
        ASSERT_TRUE(worker.waitFinished());
        ASSERT_TRUE(worker.finished.back().ok) << worker.finished.back().message.toStdString();
    }
    EngineWorker::StateResult result(EngineWorker& worker, size_t count)
    {
        EXPECT_TRUE(worker.waitStateResult(count));
        settle(20);
        // Waits until `count` state results exist in total, then returns the latest one, or a
        // failure named "none" if none arrived.
        return worker.stateResults.empty() ? EngineWorker::StateResult{false, "none"} : worker.stateResults.back();
    }

    QString root;
    std::string gpt;
    std::unique_ptr<ScopedStorage> scope;
};

TEST_F(MappedStateTest, SavingKeepsOffDevicesAndTheSourceImageAndAsksOnTheSourceDisk)
{
    install(false);
    EngineWorker worker;
    scan(worker, "D:");
    const QString device = Q("扫描状态只能保存为普通文件，不能写入设备路径");
    // Device paths get the device message and a folder or relative path gets the invalid-path
    // message, all without a confirmation request.
    const std::pair<QString, QString> refused[] = {
        {"\\\\.\\PhysicalDrive0", device},
        {"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", device},
        {"/dev/null", device},
        {root + "/e", Q("请选择有效的扫描状态文件路径")},
        {"relative.tklscan", Q("请选择有效的扫描状态文件路径")},
    };
    size_t results = 0;
    for (const auto& [path, message] : refused) {
        SCOPED_TRACE(path.toStdString());
        worker.save(path, {});
        EXPECT_EQ(result(worker, ++results).message, message);
    }
    EXPECT_TRUE(worker.confirmations.empty());

    // E: lies on D:'s disk: asked first, written once agreed.
    const QString nearby = root + "/e/state.tklscan";
    // E: is on disk 0 like D:, so the first save only asks for confirmation and writes nothing.
    // Saving again with riskConfirmed writes the file without asking a second time.
    worker.save(nearby, {});
    ASSERT_TRUE(worker.waitStateResult(++results));
    ASSERT_EQ(worker.confirmations.size(), 1u);
    EXPECT_EQ(worker.confirmations[0].first, nearby);
    EXPECT_TRUE(worker.confirmations[0].second.contains(Q("两者位于同一物理磁盘（磁盘 0）")));
    EXPECT_FALSE(QFile::exists(nearby));
    worker.save(nearby, {}, true);
    EXPECT_TRUE(result(worker, ++results).success);
    EXPECT_EQ(worker.confirmations.size(), 1u);
    // C: is on another disk: written without asking.
    worker.save(root + "/c/state.tklscan", {});
    EXPECT_TRUE(result(worker, ++results).success);
    EXPECT_EQ(worker.confirmations.size(), 1u);
    const QVariantMap recorded = metadataOf(root + "/c/state.tklscan");
    EXPECT_EQ(recorded.value("sourceKind").toString(), "volume");
    EXPECT_EQ(recorded.value("source").toString(), "D:");
    // The offset 1048576 and length 2097152 are D:'s 1 MiB and 2 MiB from install, stored as
    // decimal strings.
    EXPECT_EQ(recorded.value("sourcePartition").toMap(),
              (QVariantMap{{"identity", "a1b2c3d"}, {"offset", "1048576"}, {"length", "2097152"}}));
    // Found again as the partition that holds the volume.
    {
        EngineWorker other;
        other.load(root + "/c/state.tklscan");
        const EngineWorker::StateResult loaded = result(other, 1);
        ASSERT_TRUE(loaded.success) << loaded.message.toStdString();
        // The loaded source is the partition descriptor built from disk 0, partition 1, offset,
        // length and identity, not the drive letter.
        EXPECT_EQ(other.loadedStates[0].value("source").toString(), "partition:0:1:1048576:2097152:a1b2c3d");
        EXPECT_EQ(other.loadedStates[0].value("sourceName").toString(), "ORLPHOTOS");
        EXPECT_EQ(other.files().size(), 1u);
    }

    // A scan of an image keeps its state off the image itself.
    const QString image = copiedImage("MappedState.Image");
    // Clearing the hook makes this a real scan of the image; it is the worker's second finished
    // scan, hence waitFinished(2).
    worker.engine->body = nullptr;
    worker.scan(image, true, 1, AllMedia);
    ASSERT_TRUE(worker.waitFinished(2));
    worker.save(image, {});
    EXPECT_EQ(result(worker, ++results).message, Q("扫描状态不能覆盖原始磁盘镜像。"));
    // The refused save left the image byte for byte equal to the fixture.
    EXPECT_EQ(readAll(image), readAll(fixtureImage()));
}

TEST_F(MappedStateTest, TwoIdenticalDisksAreNoUniqueMatch)
{
    install(true);
    EngineWorker worker;
    scan(worker, "PhysicalDrive0");
    const QString state = root + "/c/disk.tklscan";
    worker.save(state, {});
    ASSERT_TRUE(result(worker, 1).success) << worker.stateResults.back().message.toStdString();
    // A scan of the whole disk records its kind as physical.
    EXPECT_EQ(metadataOf(state).value("sourceKind").toString(), "physical");

    EngineWorker other;
    other.load(state);
    // disk1 is a copy of disk0, so both match the recorded identity. The load is refused rather
    // than choosing one of them.
    EXPECT_EQ(result(other, 1).message,
              Q("有多个磁盘与状态文件的源校验相同，无法安全地唯一匹配。请断开重复克隆的设备后重试。"
                "当前结果已保留。"));
    EXPECT_TRUE(other.loadedStates.empty());

    // With the clone gone the disk is found again.
    install(false);
    other.load(state);
    // Two state results now exist on `other`, the refusal and this load.
    const EngineWorker::StateResult loaded = result(other, 2);
    ASSERT_TRUE(loaded.success) << loaded.message.toStdString();
    ASSERT_EQ(other.loadedStates.size(), 1u);
    EXPECT_EQ(other.loadedStates[0].value("source").toString(), "PhysicalDrive0");
    ASSERT_EQ(other.files().size(), 1u);
    EXPECT_EQ(other.files()[0].name, "top.jpg");
}

TEST_F(MappedStateTest, AVolumeThatMovedAfterTheLoadIsNotRecoveredFrom)
{
    // Off any partition of the table, so that the volume is found by its name.
    const quint64 offset = 1 * MiB + 4096;
    {
        // Bytes of its own: stretches of zeros look the same on every volume.
        QByteArray disk = readAll(root + "/disk0.img");
        // Each byte of D: is set from its disk offset, so D:'s content is unlike any stretch of
        // zeros that other volumes hold.
        for (quint64 i = offset; i < offset + 2 * MiB; ++i)
            disk[qsizetype(i)] = char(i * 7 + i / 4096);
        writeAll(root + "/disk0.img", disk);
    }
    install(false, offset);
    EngineWorker worker;
    scan(worker, "D:");
    const QString state = root + "/c/volume.tklscan";
    worker.save(state, {});
    ASSERT_TRUE(result(worker, 1).success) << worker.stateResults.back().message.toStdString();
    EXPECT_TRUE(metadataOf(state).value("sourcePartition").toMap().isEmpty());

    EngineWorker other;
    QList<std::tuple<int, int, QStringList>> recoveries;
    // Each recovery result is queued, and recoverAll takes them off in order.
    QObject::connect(other.engine, &recovery::ScanBackend::recoveryFinished, &other.context,
                     [&](int success, int failed, qulonglong, const QStringList& errors) {
                         recoveries.append({success, failed, errors});
                     });
    other.load(state);
    const EngineWorker::StateResult loaded = result(other, 1);
    ASSERT_TRUE(loaded.success) << loaded.message.toStdString();
    EXPECT_EQ(other.loadedStates[0].value("source").toString(), "D:");

    const auto recoverAll = [&] {
        other.engine->prepare();
        other.post([&] { other.engine->recover({0}, root + "/c", true, false, QString()); });
        // A timeout yields zero successes, zero failures and no errors, so the following checks
        // fail instead of hanging.
        return waitUntil([&] { return !recoveries.isEmpty(); }) ? recoveries.takeFirst()
                                                                : std::tuple<int, int, QStringList>{};
    };
    // Right after the load, D: is where the state recorded it, and the one file is recovered.
    EXPECT_EQ(std::get<0>(recoverAll()), 1);
    // D: moves 1 MiB further along the disk after the load; the next recovery must see the changed
    // layout and recover nothing.
    install(false, offset + 1 * MiB);
    const auto [success, failed, errors] = recoverAll();
    EXPECT_EQ(success, 0);
    EXPECT_EQ(errors, QStringList{Q("扫描源的磁盘布局已变化，请重新扫描后再恢复。")});
}

// Root started by sudo for nobody: the saved state is nobody's, also where it
// replaces a file of root's; one that cannot be handed over is saved all the
// same, and the message says so.
TEST_F(ScanStateTest, ASavedStateBelongsToTheUserWhoAskedForRoot)
{
    // Changing a file's owner needs root, so the test is skipped for other users.
    if (geteuid() != 0)
        GTEST_SKIP() << "handing files over needs root";
    const QString image = copiedImage("ScanState.Owner");
    const QString state = scratch + "/owned.tklscan";
    {
        // A file created by root that the save must replace.
        QFile old(state);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("root's");
    }
    testsupport::FakePrivilegeSystem fake;
    // The fake reports a root process started for uid and gid 65534, nobody here.
    fake.beRootFor(65534, 65534);
    testsupport::ScopedPrivilegeSystem installed(fake);
    EngineWorker worker;
    scanImage(worker, image);

    const EngineWorker::StateResult saved = save(worker, state);
    ASSERT_TRUE(saved.success) << saved.message.toStdString();
    EXPECT_EQ(QFileInfo(state).ownerId(), 65534u);
    EXPECT_EQ(QFileInfo(state).groupId(), 65534u);

    // With the ownership change failing, the save still succeeds; the file stays root's, and the
    // message names the path and the failed hand-over.
    fake.ownershipFails = true;
    QFile::remove(state);
    const EngineWorker::StateResult kept = save(worker, state);
    ASSERT_TRUE(kept.success) << kept.message.toStdString();
    EXPECT_TRUE(kept.message.endsWith(QLatin1Char('\n') + state + Q("：无法将所有权交还给启动程序的用户")))
        << kept.message.toStdString();
    EXPECT_EQ(QFileInfo(state).ownerId(), 0u);
    // More than the 83 bytes that the loader refuses as too small, so a whole state file was
    // written.
    EXPECT_GT(QFileInfo(state).size(), 83);
}

} // namespace
