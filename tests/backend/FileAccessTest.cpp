/*
 * Checks the FileAccess rules for writing recovered data. These cover how names and relative paths
 * are made fit for a destination folder, how duplicate names are numbered, and whether a folder or
 * file may take recovered files or a scan state given where the scan source lies. The destination
 * checks read the disk and volume layout from a DeviceMap installed with ScopedStorage. Each test
 * builds its own map of image-backed disks and mount folders, then compares error texts,
 * confirmation messages and tokens. The storage fingerprints must follow that layout.
 */
#include "backend/FileAccess.h"

#include "platform/DeviceMap.h"
#include "tests/support/Fixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/ScopedStorage.h"
#include "tests/fuzz/SafeNameHarness.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using recovery::FileAccess;
using recovery::RecoveryDestinationCheck;

// One mebibyte, used for image sizes and volume offsets.
constexpr quint64 MiB = 1 << 20;

// Builds the QString from UTF-8 so that the Chinese literals compare as text.
QString Q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(FileAccessTest, SafeNames)
{
    // Each row pairs an input with the exact result of safeName. Dot-only names become unnamed.
    // Reserved device names such as con and lpt1 get a leading underscore, but COM10 does not.
    // Separators, control characters and NUL become underscores. Trailing dots and spaces are
    // dropped, so a:b?. turns into a_b_.
    const struct {
        QString name;
        QString safe;
    } cases[] = {
        {QString(), QStringLiteral("unnamed")},
        {QStringLiteral("..."), QStringLiteral("unnamed")},
        {QStringLiteral(".."), QStringLiteral("unnamed")},
        {QStringLiteral(" . "), QStringLiteral("unnamed")},
        {QStringLiteral("con.txt"), QStringLiteral("_con.txt")},
        {QStringLiteral("lpt1"), QStringLiteral("_lpt1")},
        {QStringLiteral("COM10"), QStringLiteral("COM10")},
        {QStringLiteral("a:b?."), QStringLiteral("a_b_")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral(".._.._etc_passwd")},
        {QStringLiteral("..\\..\\x.jpg"), QStringLiteral(".._.._x.jpg")},
        {QStringLiteral("/abs.jpg"), QStringLiteral("_abs.jpg")},
        {QStringLiteral("a\nb\tc\x01.jpg"), QStringLiteral("a_b_c_.jpg")},
        {QString(QChar(0)) + QStringLiteral("x.jpg"), QStringLiteral("_x.jpg")},
        {QStringLiteral("photo.jpg. . "), QStringLiteral("photo.jpg")},
        {QStringLiteral("<>|*\"x"), QStringLiteral("_____x")},
        // Half a surrogate pair is no character.
        {QStringLiteral("a") + QChar(0xD800) + QStringLiteral(".jpg"), QStringLiteral("a_.jpg")},
        {Q("照片.jpg"), Q("照片.jpg")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileAccess::safeName(c.name), c.safe) << c.name.toStdString();
}

TEST(FileAccessTest, LongNamesAreCutOnWholeCharactersWithinTheDestinationsLimit)
{
    // 200 ASCII letters are cut to 180 bytes, so the byte limit in the worked numbers below is
    // 180.
    EXPECT_EQ(FileAccess::safeName(QString(200, QLatin1Char('a'))), QString(180, QLatin1Char('a')));

    // 100 three-byte characters are 300 bytes: cut by bytes, not by code units.
    const QString chinese = QString(100, QChar(0x7167));
    const QString cut = FileAccess::safeName(chinese);
    // The cut keeps whole characters: 180 / 3 = 60 characters, which is 180 bytes.
    EXPECT_EQ(cut, QString(FileAccess::maxNameBytes / 3, QChar(0x7167)));
    EXPECT_LE(cut.toUtf8().size(), FileAccess::maxNameBytes);
    // Room for " (9999)" and the atomic save's ".XXXXXX" within 255 bytes.
    EXPECT_LE(FileAccess::maxNameBytes + 7 + 7, 255);

    // Four-byte characters (surrogate pairs) are never split.
    QString emoji;
    for (int i = 0; i < 100; ++i)
        emoji += QString::fromUcs4(U"\U0001F600", 1);
    const QString emojiCut = FileAccess::safeName(emoji);
    EXPECT_FALSE(emojiCut.back().isHighSurrogate());
    // Each emoji is 4 bytes and 2 code units, so 180 / 4 = 45 whole emoji remain, 180 bytes. The
    // UTF-8 round trip below would differ if a lone surrogate were left.
    EXPECT_EQ(emojiCut.toUtf8().size(), FileAccess::maxNameBytes / 4 * 4);
    EXPECT_EQ(QString::fromUtf8(emojiCut.toUtf8()), emojiCut);

    // A short extension survives the cut.
    EXPECT_EQ(FileAccess::safeName(QString(200, QLatin1Char('a')) + QStringLiteral(".jpeg")),
              QString(175, QLatin1Char('a')) + QStringLiteral(".jpeg"));
    const QString longPhoto = FileAccess::safeName(QString(100, QChar(0x7167)) + QStringLiteral(".jpg"));
    EXPECT_TRUE(longPhoto.endsWith(QStringLiteral(".jpg")));
    // The stem is cut and .jpg kept: (180 − 4) / 3 = 58 whole characters make 174 bytes, and the 4
    // bytes of .jpg bring the total to 178.
    EXPECT_EQ(longPhoto.toUtf8().size(), (FileAccess::maxNameBytes - 4) / 3 * 3 + 4);

    // A cut that ends in dots or spaces loses them.
    const QString dotted = QString(179, QLatin1Char('b')) + QStringLiteral(". ") + QString(30, QLatin1Char('x'));
    // 179 b's, a dot, a space and 30 x's make 211 bytes. The cut at 180 bytes ends on the dot,
    // which is then stripped, leaving only the 179 b's.
    EXPECT_EQ(FileAccess::safeName(dotted), QString(179, QLatin1Char('b')));
}

TEST(FileAccessTest, SafeRelativePaths)
{
    // Backslashes count as separators and empty and dot segments are dropped. A .. segment is
    // dropped rather than climbing a level, so c/../d becomes c/d.
    EXPECT_EQ(FileAccess::safeRelativePath(QStringLiteral("a\\b//c/../d/./e")), QStringLiteral("a/b/c/d/e"));
    // Leading separators and .. segments cannot lead out of the destination, so only etc is left.
    EXPECT_EQ(FileAccess::safeRelativePath(QStringLiteral("/../../etc")), QStringLiteral("etc"));
    // A path of nothing but separators and dots becomes an empty string.
    EXPECT_EQ(FileAccess::safeRelativePath(QStringLiteral("//\\..\\.//")), QString());
    // Each segment goes through safeName, so con and x:y change as names do.
    EXPECT_EQ(FileAccess::safeRelativePath(QStringLiteral("con/x:y")), QStringLiteral("_con/x_y"));
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(QString::number(i));
    // Deeper paths keep only their first 16 segments, so 0 to 19 becomes 0 to 15.
    EXPECT_EQ(FileAccess::safeRelativePath(twenty.join(QLatin1Char('/'))), twenty.mid(0, 16).join(QLatin1Char('/')));
}

TEST(FileAccessTest, IsWithinFollowsTheCaseRulesOfLinuxFileSystems)
{
    // Paths are compared by whole components: the folder itself counts, /outer does not, and a
    // parent is not within its child.
    EXPECT_TRUE(FileAccess::isWithin(QStringLiteral("/out"), QStringLiteral("/out")));
    EXPECT_TRUE(FileAccess::isWithin(QStringLiteral("/out"), QStringLiteral("/out/a/b")));
    EXPECT_FALSE(FileAccess::isWithin(QStringLiteral("/out"), QStringLiteral("/outer")));
    EXPECT_FALSE(FileAccess::isWithin(QStringLiteral("/out"), QStringLiteral("/")));
    // On a case-sensitive file system /OUT is another folder.
    EXPECT_FALSE(FileAccess::isWithin(QStringLiteral("/out"), QStringLiteral("/OUT/a")));
    EXPECT_FALSE(FileAccess::isWithin(QStringLiteral("/out"), QStringLiteral("/Out")));
    // An empty path on either side is never within.
    EXPECT_FALSE(FileAccess::isWithin(QString(), QStringLiteral("/out")));
    EXPECT_FALSE(FileAccess::isWithin(QStringLiteral("/out"), QString()));
}

// The fuzzer's seeds, hostile names and paths, replayed with its checks.
TEST(FileAccessTest, FuzzCorpusKeepsItsPromises)
{
    // Each corpus file is fed through the fuzz harness, which holds the checks. Counting the seeds
    // makes an empty or moved corpus folder fail instead of passing with no input.
    int seeds = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(testsupport::sourcePath("tests/fuzz/corpus/safe-name"))) {
        const std::vector<uint8_t> bytes = testsupport::readFileBytes(entry.path().string());
        fuzz::SafeNameOneInput(bytes.data(), bytes.size());
        ++seeds;
    }
    EXPECT_GE(seeds, 9);
}

TEST(FileAccessTest, NumberedNamesAreBounded)
{
    const QString folder = QString::fromStdString(testsupport::scratchDirectory("FileAccess.NumberedNames"));
    // The number goes before the last extension only, or at the end of a name that has none.
    EXPECT_EQ(FileAccess::numberedName(folder, QStringLiteral("a.b.jpg")), QStringLiteral("a.b (1).jpg"));
    EXPECT_EQ(FileAccess::numberedName(folder, QStringLiteral("IMG")), QStringLiteral("IMG (1)"));
    // A dangling symbolic link still takes the name, so numbering moves on to 2.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/nowhere"), folder + QStringLiteral("/x (1).jpg")));
    EXPECT_EQ(FileAccess::numberedName(folder, QStringLiteral("x.jpg")), QStringLiteral("x (2).jpg"));
    // Once every number from 1 to maxDuplicateNumber is taken there is no free name, and the
    // result is empty.
    for (int n = 2; n <= FileAccess::maxDuplicateNumber; ++n)
        QFile(folder + QStringLiteral("/x (%1).jpg").arg(n)).open(QIODevice::WriteOnly);
    EXPECT_EQ(FileAccess::numberedName(folder, QStringLiteral("x.jpg")), QString());
}

// Disk 0 holds C: (the scanned volume in most cases) and D:; disk 1 holds E:.
// Each volume is mounted at a scratch folder. Folders outside them lie on
// nothing the map knows (a network share, say).
class DestinationCheckTest : public ::testing::Test {
protected:
    // Makes a fresh folder per test. It holds two image files, each made 8 MiB long by writing one
    // zero at the last byte, plus the mount folders. C: spans 1–3 MiB and D: spans 3–5 MiB of disk
    // 0. E: spans 1–3 MiB of disk 1. share lies on no listed volume.
    void SetUp() override
    {
        root = QString::fromStdString(testsupport::scratchDirectory(
            std::string("FileAccess.") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        for (const char* folder : {"disk0.img", "disk1.img"}) {
            std::ofstream image((root + QLatin1Char('/') + QLatin1String(folder)).toStdString(), std::ios::binary);
            image.seekp(std::streamoff(8 * MiB - 1));
            image.put('\0');
        }
        for (const char* folder : {"c/in", "d/out", "d/other", "e/out", "share"})
            QDir(root).mkpath(QLatin1String(folder));
        map = std::make_shared<platform::DeviceMap>();
        map->AddDisk(0, (root + QStringLiteral("/disk0.img")).toStdString());
        map->AddDisk(1, (root + QStringLiteral("/disk1.img")).toStdString());
        map->AddVolume(u'C', 0, 1 * MiB, 2 * MiB, (root + QStringLiteral("/c")).toStdString());
        map->AddVolume(u'D', 0, 3 * MiB, 2 * MiB, (root + QStringLiteral("/d")).toStdString());
        map->AddVolume(u'E', 1, 1 * MiB, 2 * MiB, (root + QStringLiteral("/e")).toStdString());
    }

    // Runs the recovery check with the destination placed under root. The last argument is the
    // number of bytes needed; it is 0 here, so free space never decides the result.
    RecoveryDestinationCheck check(const QString& source, const char* destination, bool image = false)
    {
        return FileAccess::recoveryDestinationCheck(source, image, root + QLatin1Char('/') + QLatin1String(destination),
                                                    0);
    }

    QString root;
    std::shared_ptr<platform::DeviceMap> map;
};

TEST_F(DestinationCheckTest, DecisionTable)
{
    testsupport::ScopedStorage storage(map);
    const QString overlap = Q("保存位置与扫描源分区重叠，不能保存回源分区。请选择其他分区或磁盘。");
    const QString sameDisk = Q("整盘或丢失分区扫描不能保存到同一物理磁盘，请选择另一块磁盘。");
    const QString unverifiable = Q("无法确认扫描源与保存位置的分区范围，请选择另一块磁盘或使用磁盘镜像恢复。");
    // A lost-partition key on disk 0 whose offset and length, 1048576 and 2097152, are C:'s range.
    const QString partitionKey = QStringLiteral("partition:0:1:1048576:2097152:a1b2c3d4");
    // Each case gives the expected error, which is empty when the save is allowed, and whether a
    // confirmation message is expected.
    const struct {
        QString source;
        const char* destination;
        QString error;
        bool confirm;
    } cases[] = {
        // The scanned volume itself.
        {QStringLiteral("C:"), "c/in", overlap, false},
        {QStringLiteral("C:"), "c", overlap, false},
        // Another partition of the scanned disk: confirmation.
        {QStringLiteral("C:"), "d/out", QString(), true},
        // Another disk: allowed as it is.
        {QStringLiteral("C:"), "e/out", QString(), false},
        // The scanned disk after a whole-disk or lost-partition scan.
        {QStringLiteral("PhysicalDrive0"), "d/out", sameDisk, false},
        {QStringLiteral("\\\\.\\PhysicalDrive0"), "c/in", sameDisk, false},
        {partitionKey, "d/out", sameDisk, false},
        {QStringLiteral("PhysicalDrive0"), "e/out", QString(), false},
        {partitionKey, "e/out", QString(), false},
        // Unknown layouts: a destination on no listed volume, a source that names nothing.
        {QStringLiteral("C:"), "share", unverifiable, false},
        {QStringLiteral("PhysicalDrive0"), "share", unverifiable, false},
        {QStringLiteral("Z:"), "e/out", unverifiable, false},
        {QStringLiteral("relative/path"), "e/out", unverifiable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString() + " -> " + c.destination);
        const RecoveryDestinationCheck result = check(c.source, c.destination);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(!result.message.isEmpty(), c.confirm);
        // A token comes only with an allowed result: it has 64 characters, and it is empty on any
        // error.
        if (c.error.isEmpty())
            EXPECT_EQ(result.token.size(), 64);
        else
            EXPECT_TRUE(result.token.isEmpty());
    }

    const RecoveryDestinationCheck confirm = check(QStringLiteral("C:"), "d/out");
    // The confirmation shows the source and the destination on lines of their own, then names the
    // disk they share.
    EXPECT_TRUE(confirm.message.startsWith(Q("扫描源：C:\n保存位置：") + root + QStringLiteral("/d/out\n")));
    EXPECT_TRUE(confirm.message.contains(Q("两者位于磁盘 0 的不同分区")));
    // The token binds the confirmation to the destination folder, and is the same when nothing changed.
    EXPECT_EQ(check(QStringLiteral("C:"), "d/out").token, confirm.token);
    // Another folder on the same volume gives another token.
    EXPECT_NE(check(QStringLiteral("C:"), "d/other").token, confirm.token);
    // destinationError returns the same text as the check's confirmation message for this source
    // and folder.
    EXPECT_EQ(FileAccess::destinationError(QStringLiteral("C:"), false, root + QStringLiteral("/d/out"), 0),
              confirm.message);
}

TEST_F(DestinationCheckTest, ImageSourcesAndFolderRules)
{
    testsupport::ScopedStorage storage(map);
    const QString image = root + QStringLiteral("/disk1.img");
    // An image source is checked for the folder only: no layout, no token...
    for (const char* destination : {"share", "c/in", "d/out", "."}) {
        const RecoveryDestinationCheck result = check(image, destination, true);
        EXPECT_TRUE(result.error.isEmpty()) << destination;
        EXPECT_TRUE(result.message.isEmpty());
        EXPECT_TRUE(result.token.isEmpty());
    }
    // ...and for the disk the folder lies on: E: is on disk 1, a view of the
    // image itself, under any of the image's names.
    ASSERT_TRUE(QFile::link(image, root + QStringLiteral("/share/alias.img")));
    for (const QString& source : {image, root + QStringLiteral("/share/alias.img")})
        EXPECT_EQ(check(source, "e/out", true).error, Q("保存位置不能是源镜像")) << source.toStdString();
    // disk0.img backs disk 0, not disk 1, so e/out may take its files.
    EXPECT_TRUE(check(root + QStringLiteral("/disk0.img"), "e/out", true).error.isEmpty());
    // A file, a missing folder and an empty path all give the same not-writable error.
    EXPECT_EQ(check(image, "disk1.img", true).error, Q("请选择可写的保存目录"));
    EXPECT_EQ(check(image, "missing", true).error, Q("请选择可写的保存目录"));
    EXPECT_EQ(FileAccess::recoveryDestinationCheck(image, true, QString(), 0).error, Q("请选择可写的保存目录"));
    // No destination can free the largest quint64 of bytes, so this gives the free-space error.
    EXPECT_EQ(FileAccess::recoveryDestinationCheck(image, true, root, std::numeric_limits<quint64>::max()).error,
              Q("目标磁盘可用空间不足"));
}

TEST_F(DestinationCheckTest, FingerprintsFollowTheLayout)
{
    // The inner braces end the first storage scope before the moved layout is installed below.
    QString before;
    {
        testsupport::ScopedStorage storage(map);
        before = FileAccess::sourceStorageFingerprint(QStringLiteral("C:"));
        // A fingerprint has 64 characters and stays the same from call to call while the layout is
        // unchanged.
        EXPECT_EQ(before.size(), 64);
        EXPECT_EQ(FileAccess::sourceStorageFingerprint(QStringLiteral("C:")), before);
        EXPECT_NE(FileAccess::sourceStorageFingerprint(QStringLiteral("D:")), before);
        EXPECT_EQ(FileAccess::sourceStorageFingerprint(QStringLiteral("PhysicalDrive1")).size(), 64);
        // A letter with no volume and a relative path get no fingerprint.
        EXPECT_TRUE(FileAccess::sourceStorageFingerprint(QStringLiteral("Z:")).isEmpty());
        EXPECT_TRUE(FileAccess::sourceStorageFingerprint(QStringLiteral("relative")).isEmpty());
    }
    // C: moved on its disk.
    auto moved = std::make_shared<platform::DeviceMap>();
    // The moved map holds disk 0 with C: starting at 2 MiB instead of 1 MiB. Only that offset
    // differs from the first map's C:.
    moved->AddDisk(0, (root + QStringLiteral("/disk0.img")).toStdString());
    moved->AddVolume(u'C', 0, 2 * MiB, 2 * MiB, (root + QStringLiteral("/c")).toStdString());
    testsupport::ScopedStorage storage(moved);
    EXPECT_NE(FileAccess::sourceStorageFingerprint(QStringLiteral("C:")), before);
}

TEST_F(DestinationCheckTest, ScanStateTargets)
{
    testsupport::ScopedStorage storage(map);
    const QString devicePath = Q("扫描状态只能保存为普通文件，不能写入设备路径");
    const QString invalid = Q("请选择有效的扫描状态文件路径");
    // Both device namespace forms are refused as scan-state targets.
    EXPECT_EQ(FileAccess::scanStateDestinationCheck(QStringLiteral("C:"), false, QStringLiteral("\\\\.\\D:")).first,
              devicePath);
    EXPECT_EQ(FileAccess::scanStateDestinationCheck(QStringLiteral("C:"), false,
                                                    QStringLiteral("\\\\?\\globalroot\\Device\\Harddisk0\\Partition1"))
                  .first,
              devicePath);
    // On this system device nodes are no regular files either.
    EXPECT_EQ(FileAccess::scanStateDestinationCheck(QStringLiteral("C:"), false, QStringLiteral("/dev/null")).first,
              devicePath);
    // A folder is not a file path, and a relative path is refused with the same text.
    EXPECT_EQ(FileAccess::scanStateDestinationCheck(QStringLiteral("C:"), false, root + QStringLiteral("/e/out")).first,
              invalid);
    EXPECT_EQ(
        FileAccess::scanStateDestinationCheck(QStringLiteral("C:"), false, QStringLiteral("relative.tklscan")).first,
        invalid);

    // Another disk: allowed; the same disk: confirmation naming it; unknown: confirmation.
    const auto other = FileAccess::scanStateDestinationCheck(QStringLiteral("C:"), false, root + "/e/out/s.tklscan");
    EXPECT_TRUE(other.first.isEmpty() && other.second.isEmpty());
    // d/out is D:, which shares disk 0 with C:, so the second value asks for confirmation and
    // names that disk.
    const auto same = FileAccess::scanStateDestinationCheck(QStringLiteral("C:"), false, root + "/d/out/s.tklscan");
    EXPECT_TRUE(same.first.isEmpty());
    EXPECT_TRUE(same.second.contains(Q("两者位于同一物理磁盘（磁盘 0）")));
    // share lies on no listed volume, so the disks cannot be compared and confirmation is still
    // asked.
    const auto unknown = FileAccess::scanStateDestinationCheck(QStringLiteral("C:"), false, root + "/share/s.tklscan");
    EXPECT_TRUE(unknown.first.isEmpty());
    EXPECT_TRUE(unknown.second.contains(Q("无法确认源与目标是否位于不同物理磁盘。")));
    EXPECT_TRUE(unknown.second.endsWith(Q("是否了解此风险并仍保存到这里？此确认仅对本次保存有效。")));

    // Over the source image, also by another letter case or another name of the same file.
    const QString image = root + QStringLiteral("/disk1.img");
    const QString imageText = Q("扫描状态不能覆盖原始磁盘镜像。");
    // A scan state may not be written over the scanned image itself.
    EXPECT_EQ(FileAccess::scanStateDestinationCheck(image, true, image).first, imageText);
    ASSERT_TRUE(QFile::link(image, root + QStringLiteral("/share/link.img")));
    EXPECT_EQ(FileAccess::scanStateDestinationCheck(image, true, root + QStringLiteral("/share/link.img")).first,
              imageText);
    // A hard link shares the file but not its path, so only a comparison of file identity can
    // catch it.
    std::filesystem::create_hard_link(image.toStdString(), (root + QStringLiteral("/share/hard.img")).toStdString());
    EXPECT_EQ(FileAccess::scanStateDestinationCheck(image, true, root + QStringLiteral("/share/hard.img")).first,
              imageText);
    // A new file beside the links is not another name of the image, so it passes with no
    // confirmation.
    const auto beside = FileAccess::scanStateDestinationCheck(image, true, root + QStringLiteral("/share/s.tklscan"));
    EXPECT_TRUE(beside.first.isEmpty() && beside.second.isEmpty());
}

} // namespace
