#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {
class CodePageDecoder;
}

namespace recovery {

// The head of a found text file, decoded for display.
struct TextContent {
    QString text;          // empty when `binary` is set
    QString encoding;      // the encoding decoded with; empty when none was tried
    bool invalid = false;  // the decoder met input it could not decode
    bool binary = false;   // a binary signature, or text that looks binary
    bool legacyGuess = false;  // the system's ANSI code page, after strict UTF-8 failed
};

// Decodes at most the first 2 MiB of `bytes`. `encoding` is the user's choice,
// empty to detect it; `codePage` is the legacy page to fall back to, 0 for the
// system's ANSI code page.
TextContent readTextContent(const QByteArray& bytes, const QString& extension, const QString& encoding,
                            unsigned codePage);

// The encodings the user may choose for a text preview.
QStringList previewTextEncodings();

// Decodes a Windows code page strictly: one invalid byte makes the whole text
// empty and sets `*invalid`. Code page 0 is the system's ANSI code page. A
// caller with many short runs passes one `decoder` for all of them.
QString decodeCodePage(const QByteArray& bytes, unsigned codePage, bool* invalid,
                       platform::CodePageDecoder* decoder = nullptr);

} // namespace recovery
