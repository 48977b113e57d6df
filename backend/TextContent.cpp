/*
 * Decodes the head of a found file for a text preview. readTextContent cuts the bytes to the read
 * cap and refuses known binary signatures. It then takes the user's encoding, or detects one in
 * this order: a byte-order mark, the zero-byte pattern of UTF-16 or UTF-32, an XML or HTML
 * declaration, strict UTF-8, and finally a legacy code page flagged as a guess. decode sends the
 * listed legacy names to Windows code pages and all others to Qt's stateless decoders.
 * decodeTrimmed retries a capped read with trailing bytes dropped, and finished clears text that
 * looks binary.
 */
#include "TextContent.h"

#include "platform/TextCodec.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace recovery {

namespace {

// What the scan backend reads of a text file at most; a file cut there may end
// inside a character, so up to three bytes are trimmed off before giving up.
constexpr qsizetype kReadCap = 2097152;
constexpr qsizetype kMaxTrim = 3;
// Only this many leading bytes are counted when looking for a BOM-less UTF-16 or UTF-32 pattern.
constexpr qsizetype kStatisticsSample = 8192;
// A charset declaration is looked for only in this many leading bytes.
constexpr qsizetype kDeclarationSample = 4096;

// The encodings decoded through Windows code pages rather than Qt.
struct Legacy {
    const char* name;
    unsigned codePage;
};
// Names here are the exact spellings canonical returns and decode matches case-sensitively;
// legacyName picks by code page.
constexpr Legacy kLegacy[] = {
    {"GB18030", 54936}, {"GBK", 936}, {"Big5", 950}, {"Shift_JIS", 932},
    {"EUC-KR", 949},    {"Windows-1252", 1252}, {"Windows-1251", 1251},
};

// Any NUL makes the text binary at once; otherwise C0 controls other than tab, LF, FF and CR, plus
// 0x7F–0x9F, must exceed 1% of the units. Empty text is never binary.
bool looksBinary(const QString& text)
{
    qsizetype controls = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == 0)
            return true;
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\f' && c != u'\r') || (c >= 0x7F && c <= 0x9F))
            ++controls;
    }
    // Example: 1000 units with 10 controls gives 1000 > 1000, false, so it is text; with 11
    // controls it is binary.
    return controls > 0 && 100 * controls > text.size();
}

// Qt's own converters, by enum: the system encoding ("Locale") is not one we
// offer, since what it decodes depends on the machine.
std::optional<QStringConverter::Encoding> qtEncoding(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;
    const auto encoding = QStringConverter::encodingForName(name.toUtf8().constData());
    if (!encoding || *encoding == QStringConverter::System)
        return std::nullopt;
    return encoding;
}

QString canonical(QString name)
{
    // Lowercasing and turning '_' into '-' lets "Shift_JIS", "shift_jis" and "SHIFT-JIS" compare
    // equal. Unknown names come back empty, so an unrecognized user choice ends in decode
    // reporting invalid with no text.
    name = name.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (name == QLatin1String("gb2312") || name == QLatin1String("gb-2312") || name == QLatin1String("cp936"))
        return QStringLiteral("GBK");
    if (name == QLatin1String("cp950"))
        return QStringLiteral("Big5");
    if (name == QLatin1String("sjis") || name == QLatin1String("shift-jis") || name == QLatin1String("windows-31j") ||
        name == QLatin1String("cp932"))
        return QStringLiteral("Shift_JIS");
    if (name == QLatin1String("ks-c-5601-1987") || name == QLatin1String("cp949") || name == QLatin1String("windows-949"))
        return QStringLiteral("EUC-KR");
    for (const Legacy& legacy : kLegacy) {
        if (name == QString::fromLatin1(legacy.name).toLower().replace(QLatin1Char('_'), QLatin1Char('-')))
            return QString::fromLatin1(legacy.name);
    }
    if (const auto encoding = qtEncoding(name))
        return QString::fromLatin1(QStringConverter::nameForEncoding(*encoding));
    return {};
}

TextContent decode(const QByteArray& bytes, const QString& name)
{
    TextContent result;
    result.encoding = name;
    // Exact comparison works because callers pass names already produced by canonical or taken
    // from the fixed tables.
    for (const Legacy& legacy : kLegacy) {
        if (name == QLatin1String(legacy.name)) {
            result.text = decodeCodePage(bytes, legacy.codePage, &result.invalid);
            return result;
        }
    }
    const auto encoding = qtEncoding(name);
    if (!encoding) {
        result.invalid = true;
        return result;
    }
    // Stateless: a sequence cut at the end is an error, not carried over.
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    result.text = decoder.decode(bytes);
    result.invalid = decoder.hasError();
    // Qt's UTF-16 and UTF-32 decoders pass unpaired surrogates through.
    char16_t* text = reinterpret_cast<char16_t*>(result.text.data());
    const qsizetype size = result.text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (QChar::isHighSurrogate(text[i]) && i + 1 < size && QChar::isLowSurrogate(text[i + 1])) {
            ++i;
        } else if (QChar::isSurrogate(text[i])) {
            text[i] = 0xFFFD;
            result.invalid = true;
        }
    }
    return result;
}

// Decodes with `name`; a text cut at the read cap that fails is tried again
// with up to three bytes less. Gives the first result when nothing helps.
TextContent decodeTrimmed(const QByteArray& data, const QString& name)
{
    TextContent result = decode(data, name);
    // A retry happens only when the data is exactly kReadCap long, so a file of exactly 2 MiB is
    // treated as cut as well.
    if (!result.invalid || data.size() != kReadCap)
        return result;
    for (qsizetype trim = 1; trim <= kMaxTrim; ++trim) {
        TextContent shorter = decode(data.left(data.size() - trim), name);
        if (!shorter.invalid)
            return shorter;
    }
    return result;
}

// BOM-less UTF-16 and UTF-32 by where the zero bytes of a sample fall.
QString encodingByZeroBytes(const QByteArray& data)
{
    const qsizetype n = std::min(data.size(), kStatisticsSample);
    // Width 4 is tried first because UTF-32 text also shows the paired zero bytes that would pass
    // the UTF-16 tests. z[k] counts zeros at byte k of each whole unit.
    for (const qsizetype width : {4, 2}) {
        const qsizetype m = n / width;
        qsizetype z[4] = {};
        for (qsizetype i = 0; i < m * width; ++i) {
            if (data[i] == 0)
                ++z[i % width];
        }
        struct Candidate {
            const char* name;
            bool holds;
        };
        // For ASCII in UTF-32LE each unit is X 0 0 0, so z[1] = z[2] = z[3] = m and z[0] = 0,
        // which holds for LE.
        const Candidate fours[] = {
            {"UTF-32LE", z[3] == m && 5 * z[2] >= 4 * m && z[0] < m},
            {"UTF-32BE", z[0] == m && 5 * z[1] >= 4 * m && z[3] < m},
        };
        // Example with m = 100: z[1] = 30 and z[0] = 5 gives 150 >= 100 and 30 > 15, so UTF-16LE
        // holds.
        const Candidate twos[] = {
            {"UTF-16LE", 5 * z[1] >= m && z[1] > 3 * z[0]},
            {"UTF-16BE", 5 * z[0] >= m && z[0] > 3 * z[1]},
        };
        for (const Candidate& candidate : width == 4 ? fours : twos) {
            if (!candidate.holds)
                continue;
            const QString name = QString::fromLatin1(candidate.name);
            // A candidate is taken only if its decoded sample does not look binary; otherwise the
            // next candidate or width is tried.
            if (!looksBinary(decode(data.left(m * width), name).text))
                return name;
        }
    }
    return {};
}

QString declaredEncoding(const QByteArray& data)
{
    static const QRegularExpression declaration(
        QStringLiteral("(?:<\\?xml\\b[^>]*\\bencoding\\s*=\\s*[\"']|<meta\\b[^>]*\\bcharset\\s*=\\s*[\"']?)"
                       "([A-Za-z0-9_.-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // Latin-1 maps each byte to one character, so an ASCII declaration is found in any
    // ASCII-compatible file. A matched but unknown name canonicalizes to empty.
    const QString head = QString::fromLatin1(data.left(kDeclarationSample));
    const QRegularExpressionMatch match = declaration.match(head);
    return match.hasMatch() ? canonical(match.captured(1)) : QString();
}

QString legacyName(unsigned codePage)
{
    for (const Legacy& legacy : kLegacy) {
        if (legacy.codePage == codePage)
            return QString::fromLatin1(legacy.name);
    }
    // A code page not in the table falls back to Windows-1252.
    return QStringLiteral("Windows-1252");
}

TextContent finished(TextContent content)
{
    // Clearing keeps TextContent's rule that text is empty whenever binary is set.
    content.binary = looksBinary(content.text);
    if (content.binary)
        content.text.clear();
    return content;
}

} // namespace

TextContent readTextContent(const QByteArray& bytes, const QString& extension, const QString& encoding,
                            unsigned codePage)
{
    const QByteArray data = bytes.left(kReadCap);

    static const QByteArray signatures[] = {
        QByteArray("\x50\x4B\x03\x04", 4),
        QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8),
        QByteArray("\x89PNG\r\n\x1A\n", 8),
        QByteArray("\x1F\x8B", 2),
        QByteArray("\xFF\xD8\xFF", 3),
        QByteArray("%PDF-", 5),
    };
    // A file beginning with any of these signatures is refused as binary without being decoded;
    // its encoding stays empty.
    for (const QByteArray& signature : signatures) {
        if (data.startsWith(signature)) {
            TextContent refused;
            refused.binary = true;
            return refused;
        }
    }

    // With a user choice none of the detection below runs, even if the data carries a different
    // BOM.
    QString name = canonical(encoding);
    bool legacyGuess = false;
    if (encoding.isEmpty()) {
        // The UTF-32 marks come before the UTF-16 ones because the UTF-32LE mark begins with the
        // UTF-16LE mark.
        static const std::pair<QByteArray, const char*> marks[] = {
            {QByteArray("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
            {QByteArray("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
            {QByteArray("\xEF\xBB\xBF", 3), "UTF-8"},
            {QByteArray("\xFE\xFF", 2), "UTF-16BE"},
            {QByteArray("\xFF\xFE", 2), "UTF-16LE"},
        };
        for (const auto& [mark, markName] : marks) {
            if (data.startsWith(mark)) {
                name = QString::fromLatin1(markName);
                break;
            }
        }
        // Files shorter than four bytes skip the zero-byte test and go straight on.
        if (name.isEmpty() && data.size() >= 4)
            name = encodingByZeroBytes(data);
        if (name.isEmpty()) {
            const QString ext = extension.toLower();
            if (ext == QLatin1String("xml") || ext == QLatin1String("html") || ext == QLatin1String("htm") ||
                ext == QLatin1String("svg"))
                name = declaredEncoding(data);
        }
        if (name.isEmpty()) {
            // Pure ASCII passes here, so it is reported as UTF-8 and never as a legacy guess.
            TextContent utf8 = decodeTrimmed(data, QStringLiteral("UTF-8"));
            if (!utf8.invalid)
                return finished(utf8);
            // A codePage of 0 means the platform's ANSI code page.
            name = legacyName(codePage ? codePage : platform::AnsiCodePage());
            legacyGuess = true;
        }
    }

    TextContent result = decodeTrimmed(data, name);
    result.legacyGuess = legacyGuess;
    return finished(result);
}

QStringList previewTextEncodings()
{
    return {
        QStringLiteral("UTF-8"),    QStringLiteral("UTF-16LE"),  QStringLiteral("UTF-16BE"),
        QStringLiteral("UTF-32LE"), QStringLiteral("UTF-32BE"),  QStringLiteral("GB18030"),
        QStringLiteral("GBK"),      QStringLiteral("Big5"),      QStringLiteral("Shift_JIS"),
        QStringLiteral("EUC-KR"),   QStringLiteral("Windows-1252"), QStringLiteral("Windows-1251"),
        QStringLiteral("ISO-8859-1"),
    };
}

// Empty input yields empty text with invalid left false; a failed decode, or one producing
// nothing, sets invalid. The caller's decoder is used when given, else a local one.
QString decodeCodePage(const QByteArray& bytes, unsigned codePage, bool* invalid, platform::CodePageDecoder* decoder)
{
    if (invalid)
        *invalid = false;
    if (bytes.isEmpty())
        return {};
    platform::CodePageDecoder own;
    std::u16string text;
    if (!(decoder ? *decoder : own).decode(codePage, bytes.constData(), size_t(bytes.size()), text) || text.empty()) {
        if (invalid)
            *invalid = true;
        return {};
    }
    return QString::fromStdU16String(text);
}

} // namespace recovery
