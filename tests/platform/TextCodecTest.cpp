#include "platform/TextCodec.h"

#include <gtest/gtest.h>

namespace {

TEST(TextCodec, AnsiFallbackIsWindows1252)
{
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
    EXPECT_EQ(platform::Utf8ToUtf16("\xF4\x90\x80\x80", 4), u"\uFFFD\uFFFD\uFFFD\uFFFD");
}

} // namespace
