/*
 * Supplies the extension-to-category lookup, the fixed list of scannable categories, and size
 * formatting with a per-thread locale. It also splits folder paths into their levels and registers
 * the metatypes of RecoveredFile and FileBatch.
 */
#include "RecoveredFile.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>

#include <limits>
#include <optional>

namespace recovery {

namespace {

QHash<QString, QString> buildCategoryTable()
{
    // The category names are stored untranslated and translated where they
    // are shown.
    const std::pair<const char*, const char*> lists[] = {
        {QT_TRANSLATE_NOOP("Recovery", "图片"), "jpg jpeg png heic heif raw cr2 nef arw dng bmp gif tif tiff webp"},
        {QT_TRANSLATE_NOOP("Recovery", "视频"), "mp4 mov avi mkv m4v mpg mpeg 3gp wmv asf webm mts m2ts flv vob ogv"},
        {QT_TRANSLATE_NOOP("Recovery", "文档"),
         "pdf doc dot docx docm dotx dotm xls xlt xlsx xlsm xltx xltm ppt pps pot pptx pptm potx "
         "potm ppsx ppsm wps wpt et ett dps dpt txt rtf odt ods odp pages numbers key csv tsv md"},
        {QT_TRANSLATE_NOOP("Recovery", "音频"), "mp3 wav flac m4a aac ogg aiff aif opus wma amr ape"},
        {QT_TRANSLATE_NOOP("Recovery", "压缩包"), "zip rar 7z tar gz bz2"},
    };
    QHash<QString, QString> table;
    // Each extension of a list maps to that list's untranslated name; QHash::insert would let a
    // later list overwrite an earlier one for a repeated extension.
    for (const auto& [category, extensions] : lists) {
        const QString name = QString::fromUtf8(category);
        for (const QString& extension : QString::fromUtf8(extensions).split(QLatin1Char(' ')))
            table.insert(extension, name);
    }
    return table;
}

} // namespace

QString categoryFor(const QString& extension)
{
    static const QHash<QString, QString> table = buildCategoryTable();
    static const QString other = QStringLiteral(QT_TRANSLATE_NOOP("Recovery", "其他"));
    // The lookup is case-insensitive; an unlisted or empty extension gives 其他.
    return table.value(extension.toLower(), other);
}

const QStringList& fileCategories()
{
    static const QStringList categories{QStringLiteral("图片"), QStringLiteral("音频"), QStringLiteral("视频")};
    return categories;
}

namespace {

// Empty on each thread until setFormatLocale is called there, so until then formatBytes falls back
// to the default locale.
thread_local std::optional<QLocale> formatLocale;

} // namespace

QString formatBytes(quint64 bytes)
{
    // formattedDataSize takes a signed 64-bit value, so larger sizes are clamped instead of
    // wrapping negative; 1536 bytes give "1.5 KB" in an English locale.
    const quint64 largest = quint64(std::numeric_limits<qint64>::max());
    const qint64 value = qint64(bytes > largest ? largest : bytes);
    return (formatLocale ? *formatLocale : QLocale()).formattedDataSize(value, 1, QLocale::DataSizeTraditionalFormat);
}

void setFormatLocale(const QLocale& locale)
{
    formatLocale = locale;
}

QStringList folderLevels(const QString& path)
{
    QStringList levels;
    QString prefix;
    // Each part is appended to the running prefix, so every level contains all the levels above
    // it.
    for (const QStringView part : QStringView(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!prefix.isEmpty())
            prefix += QLatin1Char('/');
        prefix += part;
        levels.append(prefix);
    }
    return levels;
}

void registerRecoveryMetaTypes()
{
    qRegisterMetaType<RecoveredFile>("recovery::RecoveredFile");
    qRegisterMetaType<FileBatch>("recovery::FileBatch");
}

} // namespace recovery
