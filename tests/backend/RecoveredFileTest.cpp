/*
 * Checks the plain helpers of recovery::RecoveredFile: the category named for an extension, the
 * fixed list of scannable categories, size texts in the default locale, and FileBatch and
 * RecoveredFile registered as meta types so they can travel in a QVariant by name.
 */
#include "backend/RecoveredFile.h"
#include "tests/support/QtPrinters.h"

#include <QLocale>
#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

QString Q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Matching ignores case, as with "Key" and "7Z". A leading dot, a trailing space or an unknown
// extension falls to the catch-all category.
TEST(RecoveredFile, CategoryOfAnExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"jpg", "图片"},   {"JPG", "图片"},     {"M2TS", "视频"}, {"Key", "文档"},
        {"7Z", "压缩包"},  {"mp3", "音频"},     {"webp", "图片"}, {"md", "文档"},
        {"", "其他"},      {".jpg", "其他"},    {"jpg ", "其他"}, {"exe", "其他"},
    };
    for (const auto& [extension, category] : cases)
        EXPECT_EQ(recovery::categoryFor(Q(extension)), Q(category)) << extension;
}

TEST(RecoveredFile, ScannableCategories)
{
    // The same list object must come back on each call, which the address comparison below checks.
    const QStringList& first = recovery::fileCategories();
    EXPECT_EQ(first, (QStringList{Q("图片"), Q("音频"), Q("视频")}));
    EXPECT_EQ(&first, &recovery::fileCategories());
}

TEST(RecoveredFile, SizeTexts)
{
    // Saved so the process-wide default can be restored for later tests.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Units step by 1024 with one decimal, so 1024 gives "1.0 kB" and 1536 gives "1.5 kB". Byte
    // counts use grouping separators.
    const std::pair<quint64, const char*> cases[] = {
        {0, "0 bytes"},
        {1023, "1,023 bytes"},
        {1024, "1.0 kB"},
        {1536, "1.5 kB"},
        {quint64(5) << 30, "5.0 GB"},
        {18446744073709551615ULL, "8.0 EB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(recovery::formatBytes(bytes), Q(text)) << bytes;
    // formatBytes follows the default locale, so German gives a decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(recovery::formatBytes(1536), Q("1,5 kB"));
    QLocale::setDefault(previous);
}

TEST(RecoveredFile, BatchTravelsByItsOwnName)
{
    // Called twice to show that registering again is harmless.
    recovery::registerRecoveryMetaTypes();
    recovery::registerRecoveryMetaTypes();
    const QMetaType byName = QMetaType::fromName("recovery::FileBatch");
    ASSERT_TRUE(byName.isValid());
    EXPECT_EQ(byName, QMetaType::fromType<recovery::FileBatch>());
    EXPECT_TRUE(QMetaType::fromName("recovery::RecoveredFile").isValid());

    recovery::RecoveredFile file;
    file.id = 3;
    file.name = Q("照片.jpg");
    // 2^33 bytes is 8 GiB, which only survives the round trip if the field keeps 64 bits.
    file.bytes = 1ULL << 33;
    const QVariant carried = QVariant::fromValue(recovery::FileBatch{file});
    const auto back = carried.value<recovery::FileBatch>();
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].name, file.name);
    EXPECT_EQ(back[0].bytes, file.bytes);
    // A thumbnail that was never set stays empty after the round trip.
    EXPECT_TRUE(back[0].thumbnail.isEmpty());
}

} // namespace
