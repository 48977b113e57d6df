/*
 * Unit tests for BString, the BList container and the BCSmallFunction helpers. They cover UTF-8
 * decoding with replacement, cutting at NUL, clamped substrings, the reversed sign of Cmp, limits
 * on number formatting and parsing, splitting, routing of debug output, and the slot index that
 * BList keeps beside its node chain. Results are compared as UTF-16 through Text, so a failure
 * shows the exact code units and not a converted narrow string.
 */
#include "engine/BCSmallFunction.h"
#include "engine/BCString.h"

#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies exactly Length() code units from Buffer(), so a comparison sees the stored text and also
// catches a wrong length.
std::u16string Text(const BString& s)
{
    return std::u16string(s.Buffer(), s.Length());
}

// Default, null-pointer and empty-literal construction must all give a readable buffer that holds
// only a terminator, so callers can read Buffer()[0] without checking for null.
TEST(BString, EmptyFormsHaveANulBuffer)
{
    BString fromNothing;
    BString fromNullNarrow(static_cast<const char*>(nullptr));
    BString fromNullWide(static_cast<const char16_t*>(nullptr));
    BString fromEmptyNarrow("");
    for (const BString* s : {&fromNothing, &fromNullNarrow, &fromNullWide, &fromEmptyNarrow}) {
        ASSERT_NE(s->Buffer(), nullptr);
        EXPECT_EQ(s->Length(), 0u);
        EXPECT_EQ(s->Buffer()[0], 0);
        EXPECT_TRUE(s->IsEmpty());
    }
}

// Each malformed sequence becomes U+FFFD. An encoded surrogate gives one replacement per byte, but
// a truncated sequence at the end gives only one. Decoding stops at the first NUL even when the
// given length is larger.
TEST(BString, NarrowInputIsUtf8WithReplacement)
{
    struct Case {
        std::string bytes;
        std::u16string expected;
    };
    const std::vector<Case> cases = {
        {"caf\xE9", u"caf\uFFFD"},                       // Latin-1 byte: not an e with accent
        {"caf\xC3\xA9", u"caf\u00E9"},                   // real UTF-8
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},   // Chinese
        {"\xF0\x9F\x93\xB7", u"\U0001F4F7"},             // outside the BMP: a surrogate pair
        {"\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},       // an encoded surrogate is malformed
        {"a\xE4\xB8", u"a\uFFFD"},                       // truncated sequence: one replacement
        {std::string("ab\0cd", 5), u"ab"},               // cut at the NUL
    };
    for (const Case& c : cases) {
        // The explicit size keeps the embedded NUL in the input, so the test checks the
        // constructor's cut and not a strlen.
        BString s(c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(Text(s), c.expected) << c.bytes;
    }
}

// Bytes() counts UTF-16 storage without the terminator: two code units at two bytes each gives 4.
TEST(BString, WideInputStopsAtNul)
{
    const char16_t text[] = {u'a', u'b', 0, u'c', u'd'};
    BString s(text, 5);
    EXPECT_EQ(Text(s), u"ab");
    EXPECT_EQ(s.Length(), 2u);
    EXPECT_EQ(s.Bytes(), 4u);
}

// ToStr encodes back to UTF-8, so a character outside the BMP comes out as one four-byte sequence.
// An unpaired high surrogate comes out as the three-byte encoding of U+FFFD.
TEST(BString, ToStrRoundTripsAndReplacesLoneSurrogates)
{
    BString chinese(u"照片\U0001F4F7");
    EXPECT_STREQ(chinese.ToStr(), "\xE7\x85\xA7\xE7\x89\x87\xF0\x9F\x93\xB7");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    BString broken(lone);
    // The literal is split so that the b is not read as part of the hex escape before it.
    EXPECT_STREQ(broken.ToStr(), "a\xEF\xBF\xBD" "b");
    // A copy must compare equal, which Cmp reports as zero.
    BString copy(chinese);
    EXPECT_EQ(copy.Cmp(chinese), 0);
}

// Mid clamps its arguments. A start at or past the end gives empty text, and a count past the end
// gives the rest, so unsigned(-1) means "to the end". Indexing at Length() returns the terminator.
TEST(BString, SubstringsClampToTheText)
{
    const BString abc(u"abc");
    EXPECT_EQ(Text(abc.Mid(5, 2)), u"");
    EXPECT_EQ(Text(abc.Mid(1, unsigned(-1))), u"bc");
    EXPECT_EQ(Text(abc.Mid(1, 10)), u"bc");
    EXPECT_EQ(Text(abc.Mid(0, 2)), u"ab");
    EXPECT_EQ(Text(abc.Mid(3, 1)), u"");
    EXPECT_EQ(Text(abc.Left(10)), u"abc");
    EXPECT_EQ(Text(abc.Right(10)), u"abc");
    EXPECT_EQ(Text(abc.Left(1)), u"a");
    EXPECT_EQ(Text(abc.Right(2)), u"bc");
    EXPECT_EQ(abc[1], u'b');
    EXPECT_EQ(abc[3], 0);
    EXPECT_TRUE(abc.IsEnd(3));
    EXPECT_TRUE(abc.InString(2));
}

// GetExName returns the text from the last dot, dot included. A dot at position zero does not
// count, so ".profile" has no extension, and a trailing dot gives just the dot.
TEST(BString, ExtensionName)
{
    EXPECT_EQ(Text(BString(u"a.b.jpg").GetExName()), u".jpg");
    EXPECT_EQ(Text(BString(u".profile").GetExName()), u"");
    EXPECT_EQ(Text(BString(u"readme").GetExName()), u"");
    EXPECT_EQ(Text(BString(u"x.").GetExName()), u".");
}

// IndexOf returns -1 for an empty needle or a needle longer than the text. IinStr ignores case
// and, unlike IndexOf, counts an empty needle as found.
TEST(BString, Search)
{
    EXPECT_EQ(BString().IndexOf(u'x'), -1);
    EXPECT_EQ(BString(u"abcbc").IndexOf(BString(u"bc")), 1);
    EXPECT_EQ(BString(u"abcbc").IndexOf(BString()), -1);
    EXPECT_EQ(BString().IndexOf(BString(u"a")), -1);
    EXPECT_EQ(BString(u"abc").IndexOf(BString(u"abcd")), -1);
    EXPECT_EQ(BString(u"abcbc").LastIndexOf(u'b'), 3);
    EXPECT_EQ(BString(u"abcbc").Count(u'c'), 2);
    EXPECT_TRUE(BString::IinStr(u"Holiday.JPG", u"day.j"));
    EXPECT_TRUE(BString::IinStr(u"abc", u""));
    EXPECT_FALSE(BString::IinStr(u"abc", u"abd"));
}

TEST(BString, ComparisonSignFollowsTheOtherString)
{
    // Worked example: "abc".Cmp("abd") is positive because the other string is greater.
    // "ab".Cmp("abc") is positive because the longer string with the same prefix is greater.
    // "abc".ICmp("AB") is negative.
    EXPECT_NE(BString(u"ABC").Cmp(BString(u"abc")), 0);
    EXPECT_EQ(BString(u"ABC").ICmp(BString(u"abc")), 0);
    EXPECT_EQ(BString(u"abc").Cmp(BString(u"abc")), 0);
    // The sign is that of `other` compared with this string.
    EXPECT_GT(BString(u"abc").Cmp(BString(u"abd")), 0);
    EXPECT_LT(BString(u"abd").Cmp(BString(u"abc")), 0);
    EXPECT_GT(BString(u"ab").Cmp(BString(u"abc")), 0);
    EXPECT_LT(BString(u"abc").ICmp(BString(u"AB")), 0);
}

// Appending a zero character is ignored, so the text never holds an embedded terminator. Assigning
// a string to itself must keep its contents.
TEST(BString, AppendAndConcatenate)
{
    BString s(u"ab");
    s.Append(u'c');
    s.Append(0);
    EXPECT_EQ(Text(s), u"abc");
    s += BString(u"de");
    EXPECT_EQ(Text(s), u"abcde");
    EXPECT_EQ(Text(BString(u"x") + BString(u"y")), u"xy");
    s = s;
    EXPECT_EQ(Text(s), u"abcde");
}

TEST(BString, Numbers)
{
    // Number writes into a limited digit buffer and gives empty text when the digits do not fit or
    // the base is below 2.
    EXPECT_EQ(Text(BString::Number(0, 10)), u"0");
    EXPECT_EQ(Text(BString::Number(4294967295u, 10)), u"4294967295");
    EXPECT_EQ(Text(BString::Number(255, 16)), u"ff");
    EXPECT_EQ(Text(BString::Number(35, 36)), u"z");
    EXPECT_EQ(Text(BString::Number(0x7FFFF, 2)), u"1111111111111111111");  // 19 digits fit
    EXPECT_EQ(Text(BString::Number(0xFFFFF, 2)), u"");                     // 20 do not
    EXPECT_EQ(Text(BString::Number(5, 1)), u"");

    // ToULonglong stops at the first character that is not a digit in the base: "1Fz" reads 0x1F =
    // 31, and "g" reads nothing. The full 64-bit maximum parses exactly.
    EXPECT_EQ(BString(u"1Fz").ToULonglong(16), 31u);
    EXPECT_EQ(BString(u"g").ToULonglong(16), 0u);
    EXPECT_EQ(BString().ToULonglong(10), 0u);
    EXPECT_EQ(BString(u"18446744073709551615").ToULonglong(10), UINT64_MAX);

    struct Case {
        const char16_t* text;
        unsigned base;
        uint32_t expected;
    };
    // ToUInt skips leading spaces and a plus sign. "-1" wraps to 0xFFFFFFFF, and values beyond 32
    // bits saturate there. Base 0 picks hex after 0x and octal after a leading 0 (017 gives 15).
    // Parsing stops at the first non-digit, so "12ab" gives 12.
    const Case cases[] = {
        {u"  42", 10, 42},       {u"+7", 10, 7},           {u"-1", 10, 0xFFFFFFFFu},
        {u"0x1f", 16, 31},       {u"0x1f", 0, 31},         {u"017", 0, 15},
        {u"0xg", 16, 0},         {u"4294967296", 10, 0xFFFFFFFFu},
        {u"12ab", 10, 12},       {u"", 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BString(c.text).ToUInt(c.base), c.expected) << std::string(BString(c.text).ToStr());
}

// sprintf takes a narrow format with narrow string arguments and decodes the result as UTF-8.
// Output longer than its buffer is cut to 4095 characters.
TEST(BString, SprintfFormatsNarrowTextAndCuts)
{
    BString s;
    s.sprintf("%s-%d-%u", "\xE7\x85\xA7", -3, 7u);
    EXPECT_EQ(Text(s), u"照--3-7");
    std::string longText(5000, 'x');
    s.sprintf("%s", longText.c_str());
    EXPECT_EQ(s.Length(), 4095u);
}

TEST(BString, UpperCase)
{
    BString s(u"abc.jpg1");
    // Letters are raised while the dot and the digit stay as they are.
    s.Touppercase();
    EXPECT_EQ(Text(s), u"ABC.JPG1");
}

TEST(BString, Split)
{
    // split returns a BList allocated on the heap that holds BString pointers; the caller owns
    // both, so each element is deleted and then the list.
    auto pieces = [](const char16_t* text, const char16_t* separator) {
        std::vector<std::u16string> out;
        BList<BString*>* list = BString(text).split(separator);
        for (unsigned i = 0; i < list->Count(); ++i) {
            out.push_back(Text(*list->GetAt(i)));
            delete list->GetAt(i);
        }
        delete list;
        return out;
    };
    using V = std::vector<std::u16string>;
    // A trailing separator adds no empty piece, but an empty field in the middle does. Empty input
    // gives one empty piece, a two-character separator is matched whole, and a null separator
    // gives an empty list.
    EXPECT_EQ(pieces(u"a,b,", u","), (V{u"a", u"b"}));
    EXPECT_EQ(pieces(u"a,,b", u","), (V{u"a", u"", u"b"}));
    EXPECT_EQ(pieces(u"", u","), (V{u""}));
    EXPECT_EQ(pieces(u"a::b", u"::"), (V{u"a", u"b"}));
    EXPECT_EQ(pieces(u"a,b", nullptr), V{});
}

// DelSpace removes spaces, carriage returns and line feeds but keeps tab characters.
TEST(SmallFunction, DelSpaceKeepsTabs)
{
    BString s(u" a b\r\n\tc ");
    DelSpace(s);
    EXPECT_EQ(Text(s), u"ab\tc");
}

TEST(SmallFunction, PointerHelpersStayInsideTheBuffer)
{
    char buffer[16];
    // MovePointer_s returns null when the moved pointer would reach or pass the end of the buffer:
    // offset 15 into 16 bytes is allowed, offset 16 is not, and 8 + 100 is refused.
    EXPECT_EQ(MovePointer_s(buffer, 16, buffer, 15), buffer + 15);
    EXPECT_EQ(MovePointer_s(buffer, 16, buffer, 16), nullptr);
    EXPECT_EQ(MovePointer_s(buffer, 16, buffer + 8, 100), nullptr);
    EXPECT_EQ(MovePointer(buffer, 3), buffer + 3);
    EXPECT_EQ(SubPoint(buffer + 5, buffer), 5);
    // MakeBint32 puts its first argument in the low 16 bits, and BCChange_short swaps the two
    // bytes in place.
    EXPECT_EQ(MakeBint32(0x1234, 0x0001), 0x00011234u);
    uint16_t v = 0x1234;
    BCChange_short(v);
    EXPECT_EQ(v, 0x3412);
}

// BCGetFileName needs a slash followed by a dot. It returns the text between the last slash and
// that dot, or empty text when there is no slash or the only dot comes before the slash.
TEST(SmallFunction, FileNameBetweenSlashAndDot)
{
    BString path(u"dir/sub/photo.jpg");
    EXPECT_EQ(Text(BCGetFileName(path)), u"photo");
    BString noSlash(u"photo.jpg");
    EXPECT_EQ(Text(BCGetFileName(noSlash)), u"");
    BString dotInFolder(u"a.b/photo");
    EXPECT_EQ(Text(BCGetFileName(dotInFolder)), u"");
}

TEST(SmallFunction, DebugLinesEndWithTheEngineMark)
{
    std::vector<std::string> lines;
    // setDebugSink returns the previous sink, which is put back before the asserts run.
    platform::DebugSink old = platform::setDebugSink([&](const std::string& line) { lines.push_back(line); });
    // Both printers add two spaces, the [BC] mark and CRLF. The wide form still takes a narrow
    // argument for %s.
    DbgPrintW(u"disk %d: %s", 3, "sda");
    DbgPrintA("%u", 7u);
    platform::setDebugSink(old);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "disk 3: sda  [BC]\r\n");
    EXPECT_EQ(lines[1], "7  [BC]\r\n");
}

// BList keeps an index array for GetAt beside its node chain. The first Add sizes it to 1001
// slots, and the append that finds all 1001 slots used doubles it to 2002.
TEST(BList, IndexGrowsAsTheListGrows)
{
    BList<int> list;
    list.Add(0);
    EXPECT_EQ(list.IndexCapacity(), 1001u);
    for (int i = 1; i < 1001; ++i)
        list.Add(i);
    EXPECT_EQ(list.IndexCapacity(), 1001u);  // the 1001st append refills in place
    list.Add(1001);
    EXPECT_EQ(list.IndexCapacity(), 2002u);
    for (int i = 1002; i < 100000; ++i)
        list.Add(i);
    ASSERT_EQ(list.Count(), 100000u);
    // Checking every 777th position up to 100000 spot-checks that the index stays right through
    // many growths.
    for (unsigned i = 0; i < list.Count(); i += 777)
        EXPECT_EQ(list.GetAt(i), int(i));
    EXPECT_EQ(list.Tail()->value, 99999);
}

// Removal must keep head, tail, count and index in step. Removing the only node releases the
// index, and removing the head of two nodes leaves head and tail as the same node.
TEST(BList, RemoveKeepsChainAndIndexInStep)
{
    BList<BString> list;
    list.Add(BString(u"only"));
    list.RemoveAt(0);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
    EXPECT_EQ(list.IndexCapacity(), 0u);

    list.Add(BString(u"first"));
    list.Add(BString(u"second"));
    list.RemoveAt(0);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Head(), list.Tail());
    EXPECT_EQ(Text(list.GetAt(0)), u"second");

    BList<int> numbers;
    for (int i = 0; i < 10; ++i)
        numbers.Add(i);
    numbers.RemoveAt(9);
    numbers.RemoveAt(4);
    numbers.RemoveAt(42);  // no such node: nothing happens
    ASSERT_EQ(numbers.Count(), 8u);
    const int expected[] = {0, 1, 2, 3, 5, 6, 7, 8};
    unsigned i = 0;
    // Reading the chain and GetAt at the same position checks that the index still matches the
    // links after removals from the middle and the end.
    for (auto* node = numbers.Head(); node; node = node->next, ++i) {
        EXPECT_EQ(node->value, expected[i]);
        EXPECT_EQ(numbers.GetAt(i), expected[i]);
    }
    EXPECT_EQ(numbers.Tail()->value, 8);
    // An append after removals must land at the slot right after the last remaining value.
    numbers.Add(9);
    EXPECT_EQ(numbers.GetAt(8), 9);
    // Clear releases the index as well as the nodes.
    numbers.Clear();
    EXPECT_EQ(numbers.Count(), 0u);
    EXPECT_EQ(numbers.IndexCapacity(), 0u);
}

} // namespace
