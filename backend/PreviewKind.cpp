/*
 * Maps a file extension to one of eight preview kinds by case-insensitive lookup in fixed
 * extension sets. Anything unlisted, including an empty extension, becomes "binary".
 */
#include "PreviewKind.h"

#include <QSet>
#include <QStringList>

namespace recovery {

namespace {

// Splits a space-separated list into a set; every list holds single spaces only, so no empty
// member enters a set.
QSet<QString> listOf(const char* extensions)
{
    const QStringList members = QString::fromLatin1(extensions).split(QLatin1Char(' '));
    return QSet<QString>(members.begin(), members.end());
}

} // namespace

QString previewKind(QString extension)
{
    static const QSet<QString> video = listOf("mp4 mov avi mkv m4v mpg mpeg 3gp wmv asf webm mts m2ts flv vob ogv");
    static const QSet<QString> audio = listOf("mp3 wav flac m4a aac ogg opus aiff aif wma amr ape");
    static const QSet<QString> office =
        listOf("doc dot xls xlt ppt pps pot wps wpt et ett dps dpt pages numbers key docx docm dotx dotm xlsx "
               "xlsm xltx xltm pptx pptm potx potm ppsx ppsm odt ods odp");
    static const QSet<QString> image =
        listOf("jpg jpeg png bmp gif webp tif tiff heic heif avif raw cr2 nef arw dng ico icns tga svg");
    static const QSet<QString> text =
        listOf("txt csv tsv log md json xml html htm css js ts cpp c h py ini yaml yml sql srt vtt");

    // Lowercasing makes "JPG" and "jpg" the same kind; the sets themselves are built once, on the
    // first call.
    const QString ext = extension.toLower();
    if (video.contains(ext))
        return QStringLiteral("video");
    if (audio.contains(ext))
        return QStringLiteral("audio");
    // pdf and rtf get kinds of their own, apart from the office set.
    if (ext == QLatin1String("pdf"))
        return QStringLiteral("pdf");
    if (ext == QLatin1String("rtf"))
        return QStringLiteral("rtf");
    if (office.contains(ext))
        return QStringLiteral("office");
    if (image.contains(ext))
        return QStringLiteral("image");
    if (text.contains(ext))
        return QStringLiteral("text");
    return QStringLiteral("binary");
}

} // namespace recovery
