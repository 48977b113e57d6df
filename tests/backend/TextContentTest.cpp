/*
 * Tests for readTextContent, which picks an encoding for a byte buffer and decodes it. It reports
 * the encoding name and whether the text is invalid, binary or a legacy guess. The first test is a
 * table of cases for byte-order marks, mark-less UTF-16 and UTF-32, charsets declared in HTML or
 * XML, guesses from the system code page, and encodings the user chose, including their aliases.
 * Later tests cover the control-character rule for binary text, the cut at the read cap, and the
 * decodeCodePage and previewTextEncodings helpers. The helpers build byte inputs that string
 * literals cannot express directly.
 */
#include "backend/TextContent.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using recovery::readTextContent;
using recovery::TextContent;

// Uses the array length so embedded NULs survive. N - 1 drops only the literal's terminator, so
// bytes("a\0b") has N = 4 and gives the three bytes a, NUL, b.
template <size_t N>
QByteArray bytes(const char (&data)[N])
{
    return QByteArray(data, N - 1);
}

// Writes each code unit low byte first and stops at the terminating zero unit. Characters outside
// the BMP come in as two surrogate units and are written as such, so 'h' (0x0068) becomes 68 00.
QByteArray utf16le(const char16_t* text)
{
    QByteArray out;
    for (; *text; ++text) {
        out.append(char(*text & 0xFF));
        out.append(char(*text >> 8));
    }
    return out;
}

// Works on its by-value copy, reversing each full group of width bytes. With width 2, 68 00
// becomes 00 68, turning the little-endian helpers' output big-endian; bytes left over after the
// last full group stay as they are.
QByteArray swapped(QByteArray units, int width)
{
    for (qsizetype i = 0; i + width <= units.size(); i += width)
        std::reverse(units.begin() + i, units.begin() + i + width);
    return units;
}

// Meant for ASCII input: each byte is followed by three zero bytes, giving one little-endian
// UTF-32 unit per character.
QByteArray utf32le(const char* ascii)
{
    QByteArray out;
    for (; *ascii; ++ascii)
        out.append(*ascii).append(3, '\0');
    return out;
}

const char kGbk[] = "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4\xA3\xBA\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7";
const char kBig5[] = "\xA4\xA4\xA4\xE5\xB4\xFA\xB8\xD5\xA1\x47\xA7\x41\xA6\x6E\xA1\x41\xA5\x40\xAC\xC9";
const char kShiftJis[] = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67";
const char kEucKr[] = "\xC7\xD1\xB1\xB9\xBE\xEE\x20\xC5\xD8\xBD\xBA\xC6\xAE";
const char kCp1251[] = "\xCF\xF0\xE8\xE2\xE5\xF2\x2C\x20\xEC\xE8\xF0";

TEST(TextContent, DetectsAndDecodes)
{
    // codePage is the system code page handed to the reader. An empty expectEncoding means no
    // encoding is reported, and an empty expectText means no text comes back.
    struct Case {
        const char* what;
        QByteArray data;
        const char* extension;
        const char* encoding;  // the user's choice
        unsigned codePage;
        const char* expectEncoding;
        QString expectText;
        bool invalid, binary, legacyGuess;
    };
    const QString chinese = QStringLiteral("中文测试：你好，世界");
    // Some rows pin down boundaries. Below four bytes the mark-less statistics are not tried, so
    // "a\0b" comes out as binary UTF-8. A declared charset counts only for html and xml
    // extensions, with the extension's case ignored. Code page 437 is guessed as Windows-1252. A
    // chosen encoding beats a byte-order mark, so FF FE read as UTF-16BE keeps U+FFFE as a
    // character.
    const Case cases[] = {
        {"zip under a text name", bytes("PK\x03\x04hello"), "txt", "UTF-8", 1252, "", {}, false, true, false},
        {"pdf", bytes("%PDF-1.7 text"), "txt", "", 1252, "", {}, false, true, false},
        {"utf-16le mark", bytes("\xFF\xFE" "A\0B\0"), "txt", "", 1252, "UTF-16LE", "AB", false, false, false},
        {"utf-32le mark before utf-16le", bytes("\xFF\xFE\0\0" "A\0\0\0"), "txt", "", 1252, "UTF-32LE", "A", false,
         false, false},
        {"utf-32be mark", bytes("\0\0\xFE\xFF\0\0\0A"), "txt", "", 1252, "UTF-32BE", "A", false, false, false},
        {"utf-8 mark", bytes("\xEF\xBB\xBF" "abc"), "txt", "", 1252, "UTF-8", "abc", false, false, false},
        {"utf-16be mark", bytes("\xFE\xFF\0A"), "txt", "", 1252, "UTF-16BE", "A", false, false, false},
        {"bom-less utf-16le", utf16le(u"hello, world"), "txt", "", 1252, "UTF-16LE", "hello, world", false, false,
         false},
        {"bom-less utf-16be", swapped(utf16le(u"hello, world"), 2), "txt", "", 1252, "UTF-16BE", "hello, world",
         false, false, false},
        {"bom-less utf-32le", utf32le("plain words"), "txt", "", 1252, "UTF-32LE", "plain words", false, false,
         false},
        {"bom-less utf-32be", swapped(utf32le("plain words"), 4), "txt", "", 1252, "UTF-32BE", "plain words", false,
         false, false},
        {"bom-less chinese utf-16le", utf16le(u"中文测试：你好，世界 and a few words"), "txt", "", 1252, "UTF-16LE",
         QStringLiteral("中文测试：你好，世界 and a few words"), false, false, false},
        {"three bytes skip the statistics", bytes("a\0b"), "txt", "", 1252, "UTF-8", {}, false, true, false},
        {"four bytes do not", bytes("a\0b\0"), "txt", "", 1252, "UTF-16LE", "ab", false, false, false},
        {"html charset", bytes("<html><meta charset=\"gb2312\">") + bytes(kGbk), "html", "", 1252, "GBK",
         "<html><meta charset=\"gb2312\">" + chinese, false, false, false},
        {"xml encoding", bytes("<?xml version='1.0' encoding='shift_jis'?>") + bytes(kShiftJis), "XML", "", 1252,
         "Shift_JIS", QStringLiteral("<?xml version='1.0' encoding='shift_jis'?>日本語のテキスト"), false, false,
         false},
        {"charset of a txt is ignored", bytes("<meta charset=gb2312>") + bytes(kGbk), "txt", "", 936, "GBK",
         "<meta charset=gb2312>" + chinese, false, false, true},
        {"unknown declared charset falls through", bytes("<meta charset=klingon>abc"), "html", "", 1252, "UTF-8",
         "<meta charset=klingon>abc", false, false, false},
        {"legacy guess 936", bytes(kGbk), "txt", "", 936, "GBK", chinese, false, false, true},
        {"legacy guess 950", bytes(kBig5), "txt", "", 950, "Big5", QStringLiteral("中文測試：你好，世界"), false, false,
         true},
        {"legacy guess 437 is 1252", bytes("caf\xE9"), "txt", "", 437, "Windows-1252", QStringLiteral("café"), false,
         false, true},
        {"gbk pair broken", bytes("\xC4\xE3\xFF\x41"), "txt", "GBK", 1252, "GBK", {}, true, false, false},
        {"gb18030", bytes("\xC4\xE3\x95\x32\x82\x36"), "txt", "gb18030", 1252, "GB18030",
         QStringLiteral("你\U00020000"), false, false, false},
        {"cp950 alias", bytes(kBig5), "txt", "cp950", 1252, "Big5", QStringLiteral("中文測試：你好，世界"), false,
         false, false},
        {"sjis alias", bytes(kShiftJis), "txt", "SJIS", 1252, "Shift_JIS", QStringLiteral("日本語のテキスト"), false,
         false, false},
        {"korean alias", bytes(kEucKr), "txt", "ks_c_5601-1987", 1252, "EUC-KR", QStringLiteral("한국어 텍스트"),
         false, false, false},
        {"cyrillic", bytes(kCp1251), "txt", "windows_1251", 1252, "Windows-1251", QStringLiteral("Привет, мир"),
         false, false, false},
        {"utf_8 with a blank", bytes("\xE4\xBD\xA0"), "txt", " utf_8 ", 1252, "UTF-8", QStringLiteral("你"), false,
         false, false},
        {"latin1", bytes("caf\xE9"), "txt", "latin1", 1252, "ISO-8859-1", QStringLiteral("café"), false, false,
         false},
        {"utf-8 cut inside a character", bytes("ab\xE4\xBD"), "txt", "UTF-8", 1252, "UTF-8", "ab\uFFFD\uFFFD", true,
         false, false},
        {"unknown name", bytes("abc"), "txt", "klingon", 1252, "", {}, true, false, false},
        {"the system encoding is not offered", bytes("abc"), "txt", "Locale", 1252, "", {}, true, false, false},
        {"lone surrogate", bytes("A\0\x00\xD8" "B\0"), "txt", "UTF-16LE", 1252, "UTF-16LE", "A\uFFFDB", true, false,
         false},
        {"chosen encoding over a mark", bytes("\xFF\xFE" "A\0"), "txt", "UTF-16BE", 1252, "UTF-16BE",
         QString(QChar(0xFFFE)) + QChar(0x4100), false, false, false},
    };
    // Each row makes one call; streaming c.what labels any failing check with the row's name.
    for (const Case& c : cases) {
        const TextContent got = readTextContent(c.data, QString::fromUtf8(c.extension), QString::fromUtf8(c.encoding),
                                                c.codePage);
        EXPECT_EQ(got.encoding, QString::fromUtf8(c.expectEncoding)) << c.what;
        EXPECT_EQ(got.text, c.expectText) << c.what;
        EXPECT_EQ(got.invalid, c.invalid) << c.what;
        EXPECT_EQ(got.binary, c.binary) << c.what;
        EXPECT_EQ(got.legacyGuess, c.legacyGuess) << c.what;
    }
}

TEST(TextContent, ControlCharactersMakeTextBinary)
{
    // One ESC among 100 characters leaves the text as text, but ESC plus a vertical tab makes it
    // binary. Tab, newline, form feed and carriage return are not counted, while 0x85 and 0x7F
    // are. A single NUL among 202 characters already makes the text binary.
    const std::pair<QString, bool> cases[] = {
        {QString(99, QLatin1Char('a')) + QChar(0x1B), false},
        {QString(98, QLatin1Char('a')) + QChar(0x1B) + QChar(0x0B), true},
        {QString(96, QLatin1Char('a')) + QStringLiteral("\t\n\f\r\t\n\f\r"), false},
        {QString(98, QLatin1Char('a')) + QChar(0x85) + QChar(0x7F), true},
        {QStringLiteral("a") + QChar(0) + QString(200, QLatin1Char('a')), true},
    };
    for (const auto& [text, binary] : cases) {
        const TextContent got = readTextContent(text.toUtf8(), QStringLiteral("txt"), QStringLiteral("UTF-8"), 1252);
        EXPECT_EQ(got.binary, binary) << text.size();
        // Binary results carry no text.
        EXPECT_EQ(got.text.isEmpty(), binary);
        EXPECT_EQ(got.encoding, QStringLiteral("UTF-8"));
    }
}

TEST(TextContent, CutAtTheReadCap)
{
    // 2097152 bytes is 2 MiB.
    constexpr qsizetype cap = 2097152;
    QByteArray data;
    // Stops after 699050 three-byte characters (2097150 bytes), since one more would pass the cap;
    // the two-byte tail then brings the size to exactly 2097152.
    while (data.size() + 3 <= cap)
        data.append("\xE4\xBD\xA0");
    data.append("\xE4\xBD", 2);  // the cap falls inside a character
    ASSERT_EQ(data.size(), cap);
    for (const char* encoding : {"", "UTF-8"}) {
        // Whether the encoding is chosen or detected, with code page 936 available for a guess,
        // the trimmed tail is dropped rather than flagged. The text holds 699050 characters, which
        // is cap / 3 with integer division.
        const TextContent got = readTextContent(data, QStringLiteral("txt"), QString::fromUtf8(encoding), 936);
        EXPECT_EQ(got.encoding, QStringLiteral("UTF-8"));
        EXPECT_FALSE(got.invalid);
        EXPECT_FALSE(got.legacyGuess);
        EXPECT_EQ(got.text.size(), cap / 3);
    }
    // Beyond the cap nothing is read: the bytes after it cannot break the text.
    const TextContent longer = readTextContent(data + QByteArray("\xFF\xFF"), QStringLiteral("txt"), {}, 936);
    EXPECT_FALSE(longer.invalid);
    EXPECT_EQ(longer.text.size(), cap / 3);
    // A GBK text cut inside a pair decodes once the half is trimmed.
    QByteArray gbk("a");
    // Starting from one byte, this adds 1048575 pairs to reach 2097151 bytes, and the lone lead
    // byte fills the cap. The expected length is 1 + 1048575 = 1048576, which is cap / 2.
    while (gbk.size() + 2 < cap)
        gbk.append("\xC4\xE3");
    gbk.append('\xC4');
    const TextContent cut = readTextContent(gbk, QStringLiteral("txt"), QStringLiteral("GBK"), 1252);
    EXPECT_FALSE(cut.invalid);
    EXPECT_EQ(cut.text.size(), cap / 2);
}

TEST(TextContent, CodePagesAndEncodingList)
{
    bool invalid = true;
    // Unlike readTextContent at the cap, decodeCodePage does not trim a trailing lead byte: the
    // whole result is empty and invalid is set. Empty input is valid, the invalid pointer may be
    // null, and an unknown page like 42 yields empty and invalid.
    EXPECT_EQ(recovery::decodeCodePage(bytes("\xC4\xE3"), 936, &invalid), QStringLiteral("你"));
    EXPECT_FALSE(invalid);
    EXPECT_EQ(recovery::decodeCodePage(bytes("\xC4\xE3\xC4"), 936, &invalid), QString());
    EXPECT_TRUE(invalid);
    EXPECT_EQ(recovery::decodeCodePage({}, 936, &invalid), QString());
    EXPECT_FALSE(invalid);
    EXPECT_EQ(recovery::decodeCodePage(bytes("\xE9"), 1251, nullptr), QStringLiteral("й"));
    EXPECT_EQ(recovery::decodeCodePage(bytes("abc"), 42, &invalid), QString());
    EXPECT_TRUE(invalid);

    // Thirteen names are offered, from UTF-8 to ISO-8859-1, and for ASCII input each one is
    // reported back exactly as given.
    const QStringList encodings = recovery::previewTextEncodings();
    ASSERT_EQ(encodings.size(), 13);
    EXPECT_EQ(encodings.first(), QStringLiteral("UTF-8"));
    EXPECT_EQ(encodings.last(), QStringLiteral("ISO-8859-1"));
    // Every offered name decodes as itself.
    for (const QString& name : encodings)
        EXPECT_EQ(readTextContent("abc", QStringLiteral("txt"), name, 1252).encoding, name);
}

} // namespace
