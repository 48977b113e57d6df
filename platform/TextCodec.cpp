/*
 * Converts text between UTF-8, UTF-16 and Windows code pages. The UTF-8 and UTF-16 converters are
 * hand-written and never fail; they put U+FFFD wherever the input is malformed, and AnsiToUtf16
 * maps single bytes through a fixed table. Code-page decoding goes through iconv into UTF-16LE.
 * CodePageCharset gives the iconv charset, and AnsiCodePage resolves page 0 from the locale
 * variables, reading them once. CodePageDecoder caches one descriptor per page, resets it before
 * each text, and drains a 4096-byte output buffer after every iconv call.
 */
#include "TextCodec.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <iconv.h>

namespace platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void appendCodePoint(std::u16string& out, uint32_t cp)
{
    // Above the BMP the value is split into a surrogate pair. For U+1F600, subtracting 0x10000
    // gives 0xF600, so the high unit is 0xD800+0x3D = 0xD83D and the low unit is 0xDC00+0x200 =
    // 0xDE00.
    if (cp < 0x10000) {
        out.push_back(char16_t(cp));
    } else {
        cp -= 0x10000;
        out.push_back(char16_t(0xD800 + (cp >> 10)));
        out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    }
}

void appendUtf8(std::string& out, uint32_t cp)
{
    // The byte count is chosen by value range. Callers pass only values up to 0x10FFFF, with
    // surrogates already replaced.
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::u16string Utf8ToUtf16(const char* text, size_t length)
{
    std::u16string out;
    // Each input byte yields at most one UTF-16 unit (a four-byte sequence gives two), so length
    // is an upper bound on the result.
    out.reserve(length);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int need;
        uint32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        // C0, C1, F5 to FF and stray continuation bytes 80 to BF fall through to the last branch
        // and give one U+FFFD each; C0 and C1 could only begin overlong two-byte forms.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            // Narrowing the first continuation's range rejects overlong three-byte forms (E0 needs
            // A0 or more) and surrogates (ED allows up to 9F); later continuations always take 80
            // to BF.
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;  // no encoded surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            // F0 needs 90 or more to rule out overlong four-byte forms, and F4 allows up to 8F so
            // nothing exceeds U+10FFFF.
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= length) {
                ok = false;
                break;
            }
            unsigned char c = s[j];
            unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
            if (c < min || c > max) {
                ok = false;
                break;
            }
            // Each continuation adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            // The lead byte and the continuation bytes that fitted form one
            // maximal invalid subpart.
            out.push_back(kReplacement);
            // j stops on the byte that did not fit, and that byte is read again as a new lead: E2
            // 82 41 gives U+FFFD, then 'A'.
            i = j;
            continue;
        }
        appendCodePoint(out, cp);
        i = j;
    }
    return out;
}

std::string Utf16ToUtf8(const char16_t* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one is combined and the low unit is skipped: D83D
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Takes a high surrogate at the end or before a non-low unit, and any low surrogate
            // not consumed as part of a pair.
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string AnsiToUtf16(const char* text, size_t length)
{
    static const char16_t k80to9F[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::u16string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // Only bytes 0x80 to 0x9F go through the table; every other byte keeps its value as its
        // code point.
        out.push_back(b >= 0x80 && b <= 0x9F ? k80to9F[b - 0x80] : char16_t(b));
    }
    return out;
}

namespace {

// The pages that have more than one byte per character: for them a byte that
// does not decode is an error, not a character.
bool multiByte(unsigned codePage)
{
    // For the pages listed here, decode fails on any conversion error; every other page passes the
    // offending byte through as its own value.
    switch (codePage) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 54936:
    case 65001:
        return true;
    default:
        return false;
    }
}

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

} // namespace

const char* CodePageCharset(unsigned codePage)
{
    switch (codePage) {
    case 932: return "CP932";
    case 936: return "CP936";  // GBK with 0x80 as the euro sign
    case 949: return "CP949";
    case 950: return "CP950";
    case 54936: return "GB18030";
    case 65001: return "UTF-8";
    case 874: return "CP874";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 437: return "CP437";
    case 737: return "CP737";
    case 775: return "CP775";
    case 850: return "CP850";
    case 852: return "CP852";
    case 855: return "CP855";
    case 857: return "CP857";
    case 860: return "CP860";
    case 861: return "CP861";
    case 862: return "CP862";
    case 863: return "CP863";
    case 864: return "CP864";
    case 865: return "CP865";
    case 866: return "CP866";
    case 869: return "CP869";
    case 10000: return "MACINTOSH";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28604: return "ISO-8859-14";
    case 28605: return "ISO-8859-15";
    default: return nullptr;
    }
}

unsigned AnsiCodePageForLocale(std::string_view locale)
{
    // language[_territory][.codeset][@modifier]
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Example: "zh_tw.UTF-8@x" is cut to "zh_tw", split into "zh" and "tw", and normalised to "zh"
    // and "TW", which gives 950.
    const size_t split = locale.find('_');
    std::string language(locale.substr(0, split));
    std::string territory(split == std::string_view::npos ? std::string_view() : locale.substr(split + 1));
    for (char& c : language)
        c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (char& c : territory)
        c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (language == "zh") {
        if (territory.empty() || territory == "CN" || territory == "SG")
            return 936;
        if (territory == "TW" || territory == "HK")
            return 950;
        // Chinese with any other territory, such as zh_MO, falls back to 1252.
        return 1252;
    }
    if (language == "ja")
        return 932;
    if (language == "ko")
        return 949;
    if (language == "ru")
        return 1251;
    return 1252;
}

unsigned AnsiCodePage()
{
    // A function-local static, so the environment is read on the first call only and later changes
    // to it are not seen; with none of the three variables set, the empty locale gives 1252.
    static const unsigned page = [] {
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = std::getenv(name);
            if (value && *value)
                return AnsiCodePageForLocale(value);
        }
        return AnsiCodePageForLocale({});
    }();
    return page;
}

CodePageDecoder::~CodePageDecoder()
{
    for (const auto& [page, cd] : open_) {
        // Pages that could not be opened are cached as kNoDescriptor and must not reach
        // iconv_close.
        if (cd != kNoDescriptor)
            iconv_close(cd);
    }
}

void* CodePageDecoder::descriptor(unsigned codePage)
{
    for (const auto& [page, cd] : open_) {
        if (page == codePage)
            return cd;
    }
    const char* charset = CodePageCharset(codePage);
    // Failures are cached too. An unknown page, or a charset that iconv_open rejects (it returns
    // (iconv_t)-1), is stored as kNoDescriptor and never retried.
    iconv_t cd = charset ? iconv_open("UTF-16LE", charset) : kNoDescriptor;
    open_.emplace_back(codePage, cd);
    return cd;
}

bool CodePageDecoder::decode(unsigned codePage, const char* bytes, size_t length, std::u16string& out)
{
    if (codePage == 0)
        codePage = AnsiCodePage();
    iconv_t cd = descriptor(codePage);
    if (cd == kNoDescriptor)
        return false;
    // Returns the descriptor to its initial state, so state left over from an earlier decode that
    // failed partway does not carry into this text.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool strict = multiByte(codePage);

    std::u16string text;
    text.reserve(length);
    char buffer[4096];
    auto take = [&](const char* end) {
        // Reads the UTF-16LE output two bytes at a time, low byte first, from the start of buffer
        // up to where iconv stopped writing.
        for (const char* p = buffer; p + 1 < end; p += 2)
            text.push_back(char16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8));
    };
    // Writes what a stateful page (1258 combines marks) still holds back.
    auto flush = [&] {
        for (;;) {
            char* o = buffer;
            size_t oLeft = sizeof buffer;
            // With no input, iconv writes only what it still holds back. E2BIG means the buffer
            // filled up, so it is drained and the call repeated.
            const size_t done = iconv(cd, nullptr, nullptr, &o, &oLeft);
            const int error = done == size_t(-1) ? errno : 0;
            take(o);
            if (error != E2BIG)
                return error == 0;
        }
    };
    char* in = const_cast<char*>(bytes);
    size_t inLeft = length;
    while (inLeft) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        // iconv advances in and inLeft past what it converted; on E2BIG the drained buffer is
        // reused and conversion resumes at in.
        const size_t done = iconv(cd, &in, &inLeft, &o, &oLeft);
        const int error = done == size_t(-1) ? errno : 0;
        take(o);
        if (error == 0 || error == E2BIG)
            continue;
        // On a single-byte page an invalid or incomplete byte is passed through. Pending state is
        // flushed first so its output stays in order, then the byte is appended as its own value
        // (0x81 as U+0081) and skipped.
        if (strict || (error != EILSEQ && error != EINVAL) || !flush())
            return false;
        text.push_back(char16_t(uint8_t(*in)));
        ++in;
        --inLeft;
    }
    if (!flush())
        return false;
    // text is appended only after the whole run and the final flush succeed, so out is unchanged
    // on every failure.
    out += text;
    return true;
}

} // namespace platform
