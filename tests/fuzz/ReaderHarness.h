#pragma once

// The preview readers over fuzzed bytes: the ZIP reader behind the office
// previews, the office pages, RTF text and the text reader. Each reader must
// stay inside its limits whatever the bytes; a broken promise stops the run.

#include "backend/OfficeContent.h"
#include "backend/RtfText.h"
#include "backend/SafeOfficeArchive.h"
#include "backend/TextContent.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>

#include <cstdint>
#include <cstdlib>

namespace fuzz {

inline void ReaderCheck(bool holds)
{
    if (!holds)
        std::abort();
}

inline QByteArray ReaderBytes(const uint8_t* data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Initialise, read every name, list the slides and everything.
inline void ZipArchiveOneInput(const uint8_t* data, size_t size)
{
    using recovery::SafeOfficeArchive;
    SafeOfficeArchive archive(ReaderBytes(data, size));
    QString error;
    if (!archive.initialize(&error)) {
        ReaderCheck(!error.isEmpty());
        return;
    }
    ReaderCheck(archive.entries().size() <= SafeOfficeArchive::kMaxEntries);
    const QList<SafeOfficeArchive::Entry> entries = archive.entries();
    // Records that repeat one another's name give the first one's data again
    // (a container may hold 10,000 of them): once is enough.
    QSet<QString> read;
    for (const SafeOfficeArchive::Entry& entry : entries) {
        if (read.contains(entry.name))
            continue;
        read.insert(entry.name);
        const qint64 before = archive.inflatedTotal();
        QString readError;
        const QByteArray bytes = archive.read(entry.name, &readError);
        ReaderCheck(readError.isEmpty() || bytes.isEmpty());
        ReaderCheck(bytes.size() <= SafeOfficeArchive::kMaxEntrySize);
        ReaderCheck(archive.inflatedTotal() == before + (readError.isEmpty() ? bytes.size() : 0));
        ReaderCheck(archive.inflatedTotal() <= SafeOfficeArchive::kMaxInflatedTotal);
    }
    const QStringList slides = archive.matching(QRegularExpression(QStringLiteral("^ppt/slides/slide\\d+\\.xml$")));
    const QStringList all = archive.matching(QRegularExpression(QStringLiteral("")));
    ReaderCheck(all.size() == entries.size() && slides.size() <= all.size());
}

// The first byte picks the extension (low four bits) and compact mode (top
// bit); the rest is the document.
inline void OfficeContentOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    static const char* const extensions[] = {"docx", "xlsx", "pptx", "odt", "ods",  "odp", "pages", "numbers",
                                             "key",  "wps",  "docm", "xlsm", "dotx", "potx", "ett", ""};
    const QString extension = QString::fromLatin1(extensions[data[0] & 0x0F]);
    const bool compact = data[0] & 0x80;
    const recovery::OfficeContent content = recovery::readOfficeContent(ReaderBytes(data + 1, size - 1), extension,
                                                                        compact);
    if (!content.error.isEmpty())
        return;
    if (!content.embeddedBytes.isEmpty()) {
        ReaderCheck(content.embeddedKind == QLatin1String("image") || content.embeddedKind == QLatin1String("pdf"));
        return;
    }
    ReaderCheck(!content.pages.isEmpty() && content.pages.size() <= 200);
    for (const QString& page : content.pages)
        ReaderCheck(page.startsWith(QLatin1String("<html><head><style>")) && page.endsWith(QLatin1String("</html>")));
}

inline void RtfTextOneInput(const uint8_t* data, size_t size)
{
    bool invalid = false;
    const QString text = recovery::rtfText(ReaderBytes(data, size), &invalid);
    ReaderCheck(text.size() <= 100000);
}

// The first byte picks the requested encoding, the second the fallback code
// page; the rest is the file.
inline void TextContentOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    static const QStringList encodings = [] {
        QStringList list = recovery::previewTextEncodings();
        list << QString() << QStringLiteral("gb2312") << QStringLiteral("Locale") << QStringLiteral("klingon");
        return list;
    }();
    static const unsigned pages[] = {936, 950, 932, 949, 1251, 1252, 437, 54936};
    const QString encoding = encodings[data[0] % encodings.size()];
    const unsigned codePage = pages[data[1] % std::size(pages)];
    static const char* const extensions[] = {"txt", "html", "xml", "svg"};
    const recovery::TextContent content = recovery::readTextContent(ReaderBytes(data + 2, size - 2),
                                                                    QString::fromLatin1(extensions[data[1] >> 6]),
                                                                    encoding, codePage);
    ReaderCheck(!content.binary || content.text.isEmpty());
    ReaderCheck(!content.legacyGuess || encoding.isEmpty());
}

} // namespace fuzz
