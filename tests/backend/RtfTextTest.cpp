/*
 * Tests recovery::rtfText, which turns RTF bytes into plain text and, through an optional flag
 * pointer, reports whether any bytes could not be decoded. One table-driven test pairs each input
 * with its expected text and flag. A second test checks the bounds: only the first 2 MiB of input
 * are read, output is capped at 100,000 characters, and nesting depth is limited.
 */
#include "backend/RtfText.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Builds the array from the literal's full length, so embedded bytes such as \x01 are kept.
template <size_t N>
QByteArray bytes(const char (&data)[N])
{
    // N counts the literal's terminating NUL, so N - 1 drops only that byte; a plain const char*
    // constructor would stop at the first zero byte.
    return QByteArray(data, N - 1);
}

TEST(RtfText, ExtractsText)
{
    struct Case {
        const char* what;
        QByteArray rtf;
        QString text;
        // The flag value expected back from rtfText: true when some input bytes could not be
        // decoded into the chosen code page.
        bool invalid;
    };
    const Case cases[] = {
        {"body only", bytes("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
                            "\\f0\\fs24 Hello {\\b bold} world.\\par}"),
         "Hello bold world.\n", false},
        {"marks", bytes("{\\rtf1 a\\par b\\line c\\row d\\tab e\\cell f}"), "a\nb\nc\nd\te\tf", false},
        {"escaped characters", bytes("{\\rtf1 \\\\ \\{ \\} a\\~b}"), "\\ { } a b", false},
        {"line breaks in the source are not text", bytes("{\\rtf1 one\r\ntwo}"), "onetwo", false},
        {"hex in 1252", bytes("{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}"), QStringLiteral("café"), false},
        {"hex in 1251", bytes("{\\rtf1\\ansi\\ansicpg1251 \\'e9}"), QStringLiteral("й"), false},
        {"font charset 134", bytes("{\\rtf1\\ansi{\\fonttbl{\\f1\\fcharset134 SimSun;}}\\f1 \\'c4\\'e3}"),
         QStringLiteral("你"), false},
        {"font code page", bytes("{\\rtf1{\\fonttbl{\\f2\\cpg1251 X;}}\\f2 \\'e9}"), QStringLiteral("й"), false},
        {"charset 0 takes the document page", bytes("{\\rtf1\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 X;}}\\f0 \\'e9}"),
         QStringLiteral("й"), false},
        {"unicode with fallback", bytes("{\\rtf1 \\u20320?x}"), QStringLiteral("你x"), false},
        {"uc0 keeps the fallback", bytes("{\\rtf1\\uc0 \\u20320?}"), QStringLiteral("你?"), false},
        {"negative unicode wraps", bytes("{\\rtf1 \\u-4064?}"), QString(QChar(0xF020)), false},
        {"uc limited to 16", bytes("{\\rtf1\\uc99 \\u20320 0123456789abcdefXY}"), QStringLiteral("你XY"), false},
        {"hex fallback is one character", bytes("{\\rtf1\\uc1 \\u20320\\'3fz}"), QStringLiteral("你z"), false},
        {"bin data is skipped", bytes("{\\rtf1 a\\bin4 \x01}{\\b}"), "ab", false},
        {"starred destination", bytes("{\\rtf1 a{\\*\\generator Word;}b}"), "ab", false},
        {"picture", bytes("{\\rtf1 a{\\pict\\pngblip 89504e47}b}"), "ab", false},
        {"field instruction, result kept", bytes("{\\rtf1{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}}"), "link",
         false},
        {"invalid run", bytes("{\\rtf1\\ansicpg936 ok \\'c4\\'ff end}"), QStringLiteral("\uFFFD"), true},
        {"unbalanced closing braces", bytes("{\\rtf1 a}}}b"), "ab", false},
        {"bad hex produces nothing", bytes("{\\rtf1 a\\'zzb}"), "ab", false},
        {"apostrophe near the end", bytes("{\\rtf1 a\\'4"), "a4", false},
        {"backslash at the end", bytes("{\\rtf1 a\\"), "a", false},
        {"unicode at the end", bytes("{\\rtf1 a\\u"), "a", false},
        {"bin larger than the rest", bytes("{\\rtf1 a\\bin2147483647 xyz"), "a", false},
        {"bin past int", bytes("{\\rtf1 a\\bin99999999999999999999 x}"), "ax", false},
        {"unicode past int", bytes("{\\rtf1 \\u99999999999 x}"), "x", false},
        {"unknown code page", bytes("{\\rtf1\\ansicpg42 \\'e9}"), QStringLiteral("\uFFFD"), true},
    };
    for (const Case& c : cases) {
        // Starting from the opposite of the expected value proves that rtfText wrote the flag
        // rather than leaving it as it was.
        bool invalid = !c.invalid;
        EXPECT_EQ(recovery::rtfText(c.rtf, &invalid), c.text) << c.what;
        EXPECT_EQ(invalid, c.invalid) << c.what;
    }
    // A null flag pointer must be accepted and must still yield the text.
    EXPECT_EQ(recovery::rtfText(bytes("{\\rtf1 x}"), nullptr), QStringLiteral("x"));
}

TEST(RtfText, Bounds)
{
    // Only the first 2 MiB are read.
    QByteArray large("{\\rtf1 {\\*");
    // The prefix is 10 bytes and the padding is 2097152 - 10 - 2 bytes, so the "}A" appended next
    // fills bytes 2097150 and 2097151, the last two inside the 2 MiB limit.
    large += QByteArray(2097152 - large.size() - 2, ' ');
    large += "}A";
    // This 1 MiB of 'B' lies wholly past the limit, so none of it may appear in the result.
    large += QByteArray(1 << 20, 'B');
    EXPECT_EQ(recovery::rtfText(large, nullptr), QStringLiteral("A"));

    // At most 100,000 characters, however they come.
    for (const QByteArray& unit : {QByteArray("x"), QByteArray("\\par "), QByteArray("\\u20320?"), QByteArray("\\'41")}) {
        QByteArray many("{\\rtf1 ");
        // Each unit yields exactly one character (plain, paragraph mark, Unicode with its fallback
        // skipped, hex byte), so 150,000 units overshoot the 100,000 cap whichever path produces
        // them.
        many += unit.repeated(150000);
        EXPECT_EQ(recovery::rtfText(many, nullptr).size(), 100000) << unit.toStdString();
    }

    // Deep nesting saves 512 states; the rest restore the outer ones.
    QByteArray deep("{\\rtf1 ");
    // With the outer group and the starred group, 602 groups are open, well past 512. The expected
    // "yz" shows that the starred group is still skipped up to its own brace, and that after the
    // 600 closings 'z' is read as text again.
    deep += QByteArray(600, '{') + "{\\*\\skipped x}" + "y" + QByteArray(600, '}') + "z";
    EXPECT_EQ(recovery::rtfText(deep, nullptr), QStringLiteral("yz"));
}

} // namespace
