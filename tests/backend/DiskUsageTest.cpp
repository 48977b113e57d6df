/*
 * Checks how DiskUsage fills listing rows with volume usage and where it gets those figures.
 * annotate writes usage fields into each row in place. It matches a row's source to a volume by
 * drive letter or by device name in several spellings. A row with no match, or with sizes that
 * make no sense, gets a fixed unknown state. snapshot lists the mounted volumes of the device map
 * set up through ScopedStorage, with each total read from the file system that holds the mount
 * folder.
 */
#include "backend/DiskUsage.h"

#include "backend/RecoveredFile.h"
#include "platform/DeviceMap.h"
#include "tests/support/Fixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"

#include <QStorageInfo>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

using recovery::DiskUsage;
using recovery::VolumeUsage;
using testsupport::Q;

// Widened to 64 bits before the shift, so products such as 100 * GiB stay in range.
constexpr qint64 GiB = qint64(1) << 30;

// A minimal row: the source that annotate matches on, plus a name that must come through
// untouched.
QVariantMap rowFor(const QString& source)
{
    return QVariantMap{{"source", source}, {"name", "kept"}};
}

// annotate edits the list in place, so this helper works on a copy and returns it.
QVariantList annotated(const QVariantList& rows, const QList<VolumeUsage>& usage)
{
    QVariantList copy = rows;
    DiskUsage::annotate(copy, usage);
    return copy;
}

// Every unmatched or implausible row must end in this state: not known, not a system volume, ratio
// 0, all three byte counts -1, and the fixed unavailable text and hint.
void expectUnknown(const QVariantMap& row)
{
    EXPECT_FALSE(row.value("usageKnown").toBool());
    EXPECT_FALSE(row.value("windowsSystemVolume").toBool());
    EXPECT_EQ(row.value("usageRatio").toDouble(), 0.0);
    for (const char* key : {"usedBytes", "freeBytes", "usageTotalBytes"})
        EXPECT_EQ(row.value(key).toLongLong(), -1) << key;
    EXPECT_EQ(row.value("usageText").toString(), Q("用量不可用"));
    EXPECT_EQ(row.value("usageHint").toString(),
              Q("未获得已挂载文件系统的用量信息。物理磁盘、未挂载或丢失分区不显示估算用量。"));
}

TEST(DiskUsage, RowsMatchTheirVolumeWhateverFormTheSourceTakes)
{
    // Each entry is root path, device, total bytes, free bytes and system flag, as snapshot's
    // fields show. E: reports no total and F: reports more free than total, so both must come out
    // unknown.
    const QList<VolumeUsage> usage = {
        {"C:/", "/dev/sda2", 100 * GiB, 40 * GiB, true},
        {"D:/", "\\\\?\\Volume{ABCD-1234}\\", 4 * GiB, 1 * GiB, false},
        {"E:/", "/dev/sdc1", 0, 0, false},          // reports no size
        {"F:/", "/dev/sdd1", 1 * GiB, 2 * GiB, false}, // more free than total
        {"G:/", "/dev/sde1", 2 * GiB, 0, false},    // full
        {"H:/", "/dev/sdf1", 2 * GiB, 2 * GiB, false}, // empty
    };
    // The first three sources name volumes in other spellings: a device path with a lower-case
    // letter, D:'s device name without its prefix and in another case, and a letter with a slash.
    // The physical drive, the partition key and the empty map name no mounted volume.
    const QVariantList rows = annotated(
        {rowFor("C:"), rowFor("\\\\.\\d:"), rowFor("volume{abcd-1234}"), rowFor("E:"), rowFor("F:"), rowFor("g:/"),
         rowFor("H:"), rowFor("PhysicalDrive0"), rowFor("partition:0:1:1048576:2097152:abc"), QVariantMap{}},
        usage);
    ASSERT_EQ(rows.size(), 10);

    const QVariantMap system = rows[0].toMap();
    EXPECT_TRUE(system.value("windowsSystemVolume").toBool());
    EXPECT_TRUE(system.value("usageKnown").toBool());
    // Used is total minus free, 100 − 40 = 60 GiB, so the ratio is 60 / 100 = 0.6.
    EXPECT_DOUBLE_EQ(system.value("usageRatio").toDouble(), 0.6);
    EXPECT_EQ(system.value("usedBytes").toLongLong(), 60 * GiB);
    EXPECT_EQ(system.value("freeBytes").toLongLong(), 40 * GiB);
    EXPECT_EQ(system.value("usageTotalBytes").toLongLong(), 100 * GiB);
    EXPECT_EQ(system.value("usageText").toString(), Q("已使用 %1").arg(recovery::formatBytes(60 * GiB)));
    EXPECT_EQ(system.value("usageHint").toString(),
              Q("已使用 %1 · 空闲 %2\n文件系统总容量 %3（系统报告值）")
                  .arg(recovery::formatBytes(60 * GiB), recovery::formatBytes(40 * GiB),
                       recovery::formatBytes(100 * GiB)));
    EXPECT_EQ(system.value("name").toString(), "kept");

    for (int i : {1, 2}) {
        const QVariantMap d = rows[i].toMap();
        EXPECT_TRUE(d.value("usageKnown").toBool()) << i;
        EXPECT_FALSE(d.value("windowsSystemVolume").toBool()) << i;
        EXPECT_EQ(d.value("usageTotalBytes").toLongLong(), 4 * GiB) << i;
    }
    expectUnknown(rows[3].toMap());
    expectUnknown(rows[4].toMap());
    const QVariantMap full = rows[5].toMap();
    // G: has no free bytes, so used equals the 2 GiB total and the ratio is 1.
    EXPECT_DOUBLE_EQ(full.value("usageRatio").toDouble(), 1.0);
    EXPECT_EQ(full.value("usedBytes"), full.value("usageTotalBytes"));
    const QVariantMap empty = rows[6].toMap();
    EXPECT_TRUE(empty.value("usageKnown").toBool());
    // H: is all free: its ratio is 0 like the unknown state, and only usageKnown tells the two
    // apart.
    EXPECT_DOUBLE_EQ(empty.value("usageRatio").toDouble(), 0.0);
    for (int i : {7, 8, 9})
        expectUnknown(rows[i].toMap());
    // A row with no keys gets exactly the eight usage keys that expectUnknown checks, and nothing
    // more.
    EXPECT_EQ(rows[9].toMap().size(), 8);
}

TEST(DiskUsage, SnapshotTakesTheMountedVolumesOfTheStorageLayer)
{
    const std::string c = testsupport::scratchDirectory("DiskUsage.C");
    const std::string d = testsupport::scratchDirectory("DiskUsage.D");
    const std::string image = testsupport::unpackedFixture("tests/platform/fixtures/mbr.img.gz");
    ASSERT_FALSE(image.empty());
    auto map = std::make_shared<platform::DeviceMap>();
    map->AddDisk(0, image);
    map->AddVolume(u'C', 0, 1 << 20, 2 << 20, c);
    map->AddVolume(u'D', 0, 4 << 20, 1 << 20, d);
    map->AddVolume(u'E', 0, 6 << 20, 1 << 20, ""); // not mounted
    testsupport::ScopedStorage scope(map);

    const QList<VolumeUsage> volumes = DiskUsage::snapshot();
    // The unmounted E: is left out.
    ASSERT_EQ(volumes.size(), 2);
    EXPECT_EQ(volumes[0].rootPath, "C:/");
    EXPECT_TRUE(volumes[0].systemVolume);
    EXPECT_EQ(volumes[1].rootPath, "D:/");
    EXPECT_FALSE(volumes[1].systemVolume);
    // A volume's device is the disk it lies on, which here is the unpacked image file.
    EXPECT_EQ(volumes[1].device, QString::fromStdString(image));
    // What the file system holding the folder reports.
    const QStorageInfo info(QString::fromStdString(d));
    // Free space is only bounded here, because it can change between this read and the snapshot.
    EXPECT_EQ(volumes[1].bytesTotal, info.bytesTotal());
    EXPECT_GT(volumes[1].bytesFree, 0);
    EXPECT_LE(volumes[1].bytesFree, volumes[1].bytesTotal);

    // E: has no usage in the snapshot to match, while D: does.
    QVariantList rows = {rowFor("E:"), rowFor("D:")};
    DiskUsage::annotate(rows, volumes);
    expectUnknown(rows[0].toMap());
    EXPECT_TRUE(rows[1].toMap().value("usageKnown").toBool());
}

} // namespace
