/*
 * Checks the partition catalog against two disk images, one MBR and one GPT, and against a real
 * loop device. The fixture registers both images and one mounted volume in a device map, then
 * installs that map through a ScopedStorage so every catalog call in the test reads it. Results
 * are compared field by field with sfdisk JSON and mmls text stored beside the images. Further
 * tests cover which partitions produce missing-source rows, when a recorded partition is still
 * current, matching of recorded snapshots, and parsing a disk number out of source strings.
 */
#include "backend/PartitionCatalog.h"

#include "backend/RecoveredFile.h"
#include "platform/DeviceMap.h"
#include "platform/LinuxStorage.h"
#include "tests/support/Fixture.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/ScopedStorage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using recovery::PartitionCatalog;
using recovery::PartitionSource;

// 1 << 20 is 1,048,576 bytes, so 1 * MiB is the 1048576 that appears as the offset in the expected
// partition key.
constexpr quint64 MiB = 1 << 20;

// What a reference tool says of one partition: number, start and length in
// sectors, identity, reserved flag and name.
struct Reference {
    int number;
    quint64 start;
    quint64 length;
    QString identity;
    bool reserved;
    QString name;
};

// Returns one Reference per partition in file order, skipping MBR extended containers. Start and
// size stay in 512-byte sectors, so callers multiply them by 512.
std::vector<Reference> SfdiskPartitions(const std::string& json)
{
    QFile file(QString::fromStdString(testsupport::sourcePath(json)));
    // EXPECT rather than ASSERT because fatal assertions need a void function. A file that fails
    // to open reads as empty JSON and yields an empty list, which the caller's size check then
    // catches.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object().value("partitiontable").toObject();
    const bool gpt = table.value("label").toString() == "gpt";
    // Only the hex digits are kept. For MBR the identity is this value reparsed and printed
    // without leading zeros, so "0x0a1b2c3d" becomes "a1b2c3d".
    const QString diskId = table.value("id").toString().mid(2); // "0x0a1b2c3d"
    std::vector<Reference> references;
    for (const QJsonValue& value : table.value("partitions").toArray()) {
        const QJsonObject p = value.toObject();
        const QString type = p.value("type").toString().toLower();
        if (!gpt && (type == "5" || type == "f" || type == "85"))
            continue; // extended containers are not sources
        const QString node = p.value("node").toString();
        Reference r;
        // Takes the digits after the last non-digit of the device node, so a node ending in "p5"
        // or "a5" gives 5.
        r.number = node.mid(node.lastIndexOf(QRegularExpression("[^0-9]")) + 1).toInt();
        r.start = quint64(p.value("start").toInteger());
        r.length = quint64(p.value("size").toInteger());
        // GPT partitions each carry their own UUID in lower case, while every MBR partition shares
        // the disk's identifier.
        r.identity = gpt ? p.value("uuid").toString().toLower() : QString::number(diskId.toUInt(nullptr, 16), 16);
        r.reserved =
            gpt ? (type == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b" || type == "e3c9e316-0b5c-4db8-817d-f92df00215ae")
                : (type == "ef" || type == "27");
        r.name = p.value("name").toString();
        references.push_back(r);
    }
    return references;
}

// The allocated rows of mmls (not "Meta", not unallocated): start, length and
// description, in disk order.
std::vector<std::tuple<quint64, quint64, QString>> MmlsPartitions(const std::string& text)
{
    std::vector<std::tuple<quint64, quint64, QString>> rows;
    // Captures the slot column, the start, the length and the description, skipping the end column
    // between them. It is static so the pattern compiles only once.
    static const QRegularExpression row(R"(^\d+:\s+(\S+)\s+(\d+)\s+\d+\s+(\d+)\s+(.*)$)");
    for (const std::string& line : testsupport::readLines(text)) {
        const QRegularExpressionMatch m = row.match(QString::fromStdString(line));
        if (m.hasMatch() && m.captured(1) != "Meta" && !m.captured(1).startsWith("---"))
            rows.emplace_back(m.captured(2).toULongLong(), m.captured(3).toULongLong(), m.captured(4));
    }
    return rows;
}

// The MBR fixture as disk 0 and the GPT fixture as disk 1; D: is partition 1
// of disk 0.
class PartitionCatalogTest : public ::testing::Test {
protected:
    // Disk 0 also gets a D: volume at 1 MiB for 2 MiB. Its scratch directory is named after the
    // current test, so the tests don't share files. The ScopedStorage is created last, once the
    // map is complete.
    void SetUp() override
    {
        const std::string mbr = testsupport::unpackedFixture("tests/platform/fixtures/mbr.img.gz");
        const std::string gpt = testsupport::unpackedFixture("tests/platform/fixtures/gpt.img.gz");
        ASSERT_FALSE(mbr.empty());
        ASSERT_FALSE(gpt.empty());
        map = std::make_shared<platform::DeviceMap>();
        map->AddDisk(0, mbr);
        map->AddDisk(1, gpt);
        map->AddVolume(u'D', 0, 1 * MiB, 2 * MiB,
                       testsupport::scratchDirectory(std::string("PartitionCatalog.") +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        scope = std::make_unique<testsupport::ScopedStorage>(map);
    }

    // Keeps one disk's partitions in enumeration order; the tests index the result by position.
    static std::vector<PartitionSource> OnDisk(const QList<PartitionSource>& all, int disk)
    {
        std::vector<PartitionSource> found;
        std::copy_if(all.begin(), all.end(), std::back_inserter(found),
                     [disk](const PartitionSource& p) { return p.disk == disk; });
        return found;
    }

    std::shared_ptr<platform::DeviceMap> map;
    std::unique_ptr<testsupport::ScopedStorage> scope;
};

// For each disk, the partitions must match sfdisk in count, order and every field, with sectors
// converted at 512 bytes. Only MBR has a single kind for all entries; GPT kinds vary and are
// checked after the loop.
TEST_F(PartitionCatalogTest, PartitionsEqualWhatSfdiskAndMmlsReport)
{
    const QList<PartitionSource> all = PartitionCatalog::enumerate();
    const struct {
        int disk;
        const char* name;
        const char* kind;
    } disks[] = {{0, "mbr", "MBR 分区"}, {1, "gpt", nullptr}};
    for (const auto& d : disks) {
        SCOPED_TRACE(d.name);
        const auto partitions = OnDisk(all, d.disk);
        const auto sfdisk = SfdiskPartitions(std::string("tests/platform/fixtures/") + d.name + ".sfdisk.json");
        ASSERT_EQ(partitions.size(), sfdisk.size());
        for (size_t i = 0; i < sfdisk.size(); ++i) {
            const PartitionSource& p = partitions[i];
            const Reference& r = sfdisk[i];
            EXPECT_EQ(p.number, r.number);
            EXPECT_EQ(p.offset, r.start * 512);
            EXPECT_EQ(p.length, r.length * 512);
            EXPECT_EQ(p.identity, r.identity);
            EXPECT_EQ(p.reserved, r.reserved);
            EXPECT_EQ(p.name, r.name);
            if (d.kind) {
                EXPECT_EQ(p.kind, QString::fromUtf8(d.kind));
            }
        }
        // mmls lists the same ranges (in disk order), GPT names as descriptions.
        auto mmls = MmlsPartitions(std::string("tests/platform/fixtures/") + d.name + ".mmls.txt");
        // Enumeration follows sfdisk's order, while mmls lists ranges by position on disk, so a
        // copy sorted by offset is compared with it.
        auto byOffset = partitions;
        std::sort(byOffset.begin(), byOffset.end(),
                  [](const PartitionSource& a, const PartitionSource& b) { return a.offset < b.offset; });
        ASSERT_EQ(mmls.size(), byOffset.size());
        for (size_t i = 0; i < mmls.size(); ++i) {
            EXPECT_EQ(std::get<0>(mmls[i]) * 512, byOffset[i].offset);
            EXPECT_EQ(std::get<1>(mmls[i]) * 512, byOffset[i].length);
            if (d.disk == 1) {
                EXPECT_EQ(std::get<2>(mmls[i]), byOffset[i].name);
            }
        }
    }
    const auto gpt = OnDisk(all, 1);
    EXPECT_EQ(gpt[0].kind, "GPT 分区");
    EXPECT_EQ(gpt[2].kind, "Linux 数据分区");
    EXPECT_EQ(gpt[2].identity, "00c0ffee-1234-4abc-9def-0123456789ab");
    // all[0] is partition 1 of disk 0, the mounted D:. Its key joins disk, number, offset, length
    // and identity: 0, 1, 1048576 (1 MiB), 2097152 (2 MiB) and the disk id.
    EXPECT_EQ(all[0].identity, "a1b2c3d");
    EXPECT_EQ(all[0].volumePaths, QStringList{"D:"});
    EXPECT_TRUE(all[1].volumePaths.isEmpty());
    EXPECT_EQ(all[0].key(), "partition:0:1:1048576:2097152:a1b2c3d");
    EXPECT_EQ(all[0].devicePath(), R"(\\?\GLOBALROOT\Device\Harddisk0\Partition1)");
}

// missingRows yields a row only for a usable partition that no engine row names, either by the
// path of its volume or by its key.
TEST_F(PartitionCatalogTest, MissingRowsOnlyForUncoveredUsablePartitions)
{
    const QList<PartitionSource> all = PartitionCatalog::enumerate();
    // D: (partition 1 of disk 0) is covered by an engine row in any letter case.
    QVariantList rows{QVariantMap{{"source", R"(\\.\d:)"}}, QVariantMap{{"name", "no source"}}};
    const QVariantList missing = PartitionCatalog::missingRows(all, rows);
    QStringList sources;
    for (const QVariant& row : missing)
        sources << row.toMap().value("source").toString();
    // Not: partition 1 (D:), 4 (type 0xEF), the GPT system and reserved partitions.
    EXPECT_EQ(sources, (QStringList{all[2].key(), all[3].key(), all[6].key()}));

    // The row for GPT partition 3 joins its name with its disk and partition numbers. Its size is
    // formatted from 3 MiB, and the six keys checked here are the row's whole content.
    const QVariantMap row = missing[2].toMap();
    EXPECT_EQ(row.value("name").toString(), "Photos 照片 · 磁盘 1 / 分区 3");
    EXPECT_EQ(row.value("size").toString(), recovery::formatBytes(3 * MiB));
    EXPECT_EQ(row.value("filesystem").toString(), "Linux 数据分区");
    EXPECT_EQ(row.value("image"), QVariant(false));
    EXPECT_EQ(row.value("partition"), QVariant(true));
    EXPECT_EQ(row.size(), 6);

    // A blank name, a repeated partition, a key already listed in other case.
    PartitionSource blank = all[6];
    blank.name = "  ";
    PartitionSource known = all[2];
    known.identity = "ABC";
    const QVariantList more = PartitionCatalog::missingRows(
        {blank, blank, known}, QVariantList{QVariantMap{{"source", known.key().toLower()}}});
    ASSERT_EQ(more.size(), 1);
    EXPECT_EQ(more[0].toMap().value("name").toString(), "未挂载分区 · 磁盘 1 / 分区 3");

    // Without rows, a mounted partition is still covered by none.
    EXPECT_EQ(PartitionCatalog::missingRows(all, {}).size(), 4);
}

// A partition stays current only while its disk, number, offset, length and identity all still
// match. Each copy below changes exactly one of them.
TEST_F(PartitionCatalogTest, CurrentOnlyWhileUnchanged)
{
    const QList<PartitionSource> all = PartitionCatalog::enumerate();
    for (const PartitionSource& p : all)
        EXPECT_TRUE(PartitionCatalog::isCurrent(p)) << p.key().toStdString();

    PartitionSource moved = all[2];
    moved.offset += 512;
    PartitionSource resized = all[2];
    resized.length -= 512;
    PartitionSource renumbered = all[2];
    renumbered.number = 6;
    PartitionSource otherTable = all[2];
    otherTable.identity = "deadbeef";
    PartitionSource noDisk = all[2];
    noDisk.disk = 5;
    for (const PartitionSource& p : {moved, resized, renumbered, otherTable, noDisk})
        EXPECT_FALSE(PartitionCatalog::isCurrent(p)) << p.key().toStdString();

    // A file system of exactly the partition's length fits, while one byte more does not, and a
    // size of zero is refused.
    EXPECT_FALSE(PartitionCatalog::containsFileSystem(all[2], 0));
    EXPECT_TRUE(PartitionCatalog::containsFileSystem(all[2], all[2].length));
    EXPECT_FALSE(PartitionCatalog::containsFileSystem(all[2], all[2].length + 1));

    // The disk is gone: its device path no longer opens.
    testsupport::ScopedStorage empty(std::make_shared<platform::DeviceMap>());
    EXPECT_FALSE(PartitionCatalog::isCurrent(all[2]));
    EXPECT_TRUE(PartitionCatalog::enumerate().isEmpty());
}

// The recorded length is given as a string to show it is accepted in that form. Passing the list
// twice shows that a duplicate key is returned only once.
TEST_F(PartitionCatalogTest, MatchesRecordedPartitions)
{
    const QList<PartitionSource> all = PartitionCatalog::enumerate();
    const PartitionSource& p = all[3]; // MBR partitions share the disk's identity
    QVariantMap recorded{{"identity", p.identity}, {"offset", p.offset}, {"length", QString::number(p.length)}};
    EXPECT_EQ(PartitionCatalog::matchingSnapshotSources(all + all, recorded), QStringList{p.key()});
    recorded["offset"] = p.offset + 1;
    EXPECT_TRUE(PartitionCatalog::matchingSnapshotSources(all, recorded).isEmpty());
    recorded["offset"] = p.offset;
    // With the offset restored, an empty recorded identity on its own is enough to match nothing.
    recorded["identity"] = QString();
    EXPECT_TRUE(PartitionCatalog::matchingSnapshotSources(all, recorded).isEmpty());
}

TEST(PartitionCatalog, SourceDiskOfKeysAndDriveNames)
{
    const struct {
        const char* source;
        int disk;
    } cases[] = {
        {"PhysicalDrive7", 7},
        {R"(\\.\physicaldrive7)", 7},
        {"partition:7:1:1048576:2097152:a1b2c3d", 7},
        {"partition:7:1:0:1:00c0ffee-1234-4abc-9def-0123456789ab", 7},
        {"partition:7:0:1048576:2097152:a1b2c3d", -1},
        {"partition:7:1:1048576:0:a1b2c3d", -1},
        {"partition:7:1:1048576:2097152:", -1},
        {"Partition:7:1:1048576:2097152:a1b2c3d", -1},
        {R"(\\.\D:)", -1},
        {"D:", -1},
        {"PhysicalDrive99999999999", -1},
        {R"(\\.\PhysicalDrive7\x)", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PartitionCatalog::sourceDisk(c.source), c.disk) << c.source;
}

// Attaches the MBR image to a real loop device and reads it through the Linux backend. The test is
// skipped where loop devices cannot be created.
TEST(PartitionCatalog, FindsThePartitionsOfALoopDevice)
{
    const std::string image = testsupport::unpackedFixture("tests/platform/fixtures/mbr.img.gz");
    ASSERT_FALSE(image.empty());
    testsupport::LoopDevice loop(image);
    if (loop.node.empty())
        GTEST_SKIP() << "loop devices are unavailable: " << loop.error;
    // The real disks, whatever the environment says.
    testsupport::ScopedStorage real(std::make_shared<platform::LinuxStorage>());

    // DiskNumber looks up the loop node among the disks that the installed storage lists.
    const int disk = loop.DiskNumber(*platform::storage());
    ASSERT_GE(disk, 0) << loop.node << " is not listed as a physical disk";
    std::vector<int> numbers;
    for (const PartitionSource& p : PartitionCatalog::enumerate()) {
        if (p.disk != disk)
            continue;
        numbers.push_back(p.number);
        EXPECT_EQ(p.identity, "a1b2c3d");
        EXPECT_TRUE(PartitionCatalog::isCurrent(p));
    }
    EXPECT_EQ(numbers, (std::vector<int>{1, 4, 5, 6}));
    // The platform's device name for that disk must parse back to the same number.
    EXPECT_EQ(PartitionCatalog::sourceDisk(QString::fromStdU16String(platform::DiskDeviceName(disk))), disk);
}

} // namespace
