/*
 * Checks the platform text decoders: the ANSI fallback and the UTF-8/UTF-16 converters, the
 * CodePageDecoder that appends the UTF-16 text of bytes in a numbered code page, and the mapping
 * from a POSIX locale name to an ANSI code page. The code-page test reuses one CodePageDecoder for
 * every case, so any state it keeps between calls is exercised as well.
 */
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

namespace {

TEST(TextCodec, AnsiFallbackIsWindows1252)
{
    // In this fallback, 0x80 and 0x9F become the characters the expected text shows. 0x81, which
    // has no character here, comes through as the code point of the same value.
    const char bytes[] = "caf\xE9 \x80\x9F\x81";
    EXPECT_EQ(platform::AnsiToUtf16(bytes, sizeof bytes - 1), u"caf\u00E9 \u20AC\u0178\u0081");
}

TEST(TextCodec, Utf8RoundTrip)
{
    const std::u16string text = u"Ünïcødé 照片 \U0001F4F7";
    const std::string utf8 = platform::Utf16ToUtf8(text.data(), text.size());
    EXPECT_EQ(platform::Utf8ToUtf16(utf8.data(), utf8.size()), text);
    // Overlong forms and bytes that never start a sequence are malformed.
    EXPECT_EQ(platform::Utf8ToUtf16("\xC0\xAF\xFF", 3), u"\uFFFD\uFFFD\uFFFD");
    // A four-byte form above the Unicode range yields one replacement per byte, four in all.
    EXPECT_EQ(platform::Utf8ToUtf16("\xF4\x90\x80\x80", 4), u"\uFFFD\uFFFD\uFFFD\uFFFD");
}

TEST(TextCodec, CodePagesDecodeStrictly)
{
    struct Case {
        unsigned page;
        std::string bytes;
        bool valid;
        std::u16string text;
    };
    const Case cases[] = {
        {936, "\xC4\xE3\xBA\xC3", true, u"你好"},
        {936, "\x80", true, u"€"},  // as on Windows, not GBK's gap
        {936, "\xC4\xE3\xFF\x41", false, u""},
        {936, "\xC4\xE3\xC4", false, u""},  // cut inside a character
        {950, "\xA7\x41\xA6\x6E", true, u"你好"},
        {932, "\x82\xA0\x83\x41", true, u"あア"},
        {932, "\x82", false, u""},
        {949, "\xC7\xD1\xB1\xDB", true, u"한글"},
        {54936, "\x81\x30\x81\x30\x90\x30\x81\x30", true, u"\u0080\U00010000"},
        {1251, "\xE9\x98", true, u"й\u0098"},  // 0x98 is unassigned
        {1252, "\xE9\x80\x81", true, u"é€\u0081"},
        {1250, "\x8A", true, u"Š"},
        {437, "\x82", true, u"é"},
        {10000, "\x8E", true, u"é"},
        {28605, "\xA4", true, u"€"},
        {65001, "\xE4\xBD\xA0", true, u"你"},
        {65001, "\xED\xA0\x80", false, u""},  // an encoded surrogate
        {65001, "\xC0\xAF", false, u""},
        {65001, "\xE4\xBD", false, u""},
        {1, "abc", false, u""},
        {12345, "abc", false, u""},
        {936, "", true, u""},
    };
    platform::CodePageDecoder decoder;
    for (const Case& c : cases) {
        // out starts as "<" so each case shows two things: decode appends to what is there, and a
        // failing decode leaves out exactly as it was, with no partial text.
        std::u16string out = u"<";
        // The page number and raw bytes are streamed only so that a failure names the case.
        EXPECT_EQ(decoder.decode(c.page, c.bytes.data(), c.bytes.size(), out), c.valid) << c.page << " " << c.bytes;
        EXPECT_EQ(out, u"<" + c.text) << c.page << " " << c.bytes;
    }
    // One decoder, pages alternating: each keeps its own state.
    std::u16string out;
    EXPECT_TRUE(decoder.decode(936, "\xC4\xE3", 2, out));
    EXPECT_TRUE(decoder.decode(1251, "\xE9", 1, out));
    EXPECT_TRUE(decoder.decode(936, "\xBA\xC3", 2, out));
    EXPECT_EQ(out, u"你й好");
    // Long text passes through more than one output buffer.
    const std::string many(20000, '\xE9');
    out.clear();
    EXPECT_TRUE(decoder.decode(1252, many.data(), many.size(), out));
    // 20000 input bytes give 20000 UTF-16 units, one per byte, with none lost at a buffer
    // boundary.
    EXPECT_EQ(out, std::u16string(20000, u'é'));
    EXPECT_EQ(platform::CodePageCharset(7), nullptr);
}

TEST(TextCodec, AnsiCodePageOfALocale)
{
    const std::pair<const char*, unsigned> cases[] = {
        {"zh_CN.UTF-8", 936}, {"zh_SG", 936},      {"zh", 936},         {"zh_TW.Big5", 950},
        {"zh_HK.UTF-8", 950}, {"zh_MO", 1252},     {"ja_JP.eucJP", 932}, {"ja", 932},
        {"ko_KR.UTF-8", 949}, {"ru_RU.KOI8-R", 1251}, {"ru_UA", 1251},  {"C", 1252},
        {"POSIX", 1252},      {"", 1252},          {"en_US.UTF-8", 1252}, {"de_DE@euro", 1252},
        {"C.UTF-8", 1252},
    };
    // The language and country decide the page, so zh_HK maps to 950, zh_MO falls to 1252 and a
    // bare zh gives 936. In these cases the encoding suffix does not change the result, and C,
    // POSIX, empty and C.UTF-8 all give 1252.
    for (const auto& [locale, page] : cases)
        EXPECT_EQ(platform::AnsiCodePageForLocale(locale), page) << locale;
}

} // namespace
