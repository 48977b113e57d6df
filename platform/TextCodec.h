#pragma once

// Text conversions the engine needs from the platform. Linux has no ANSI code
// page; narrow text that is not UTF-8 is read as Windows-1252, the code page
// of the Western European Windows installations whose disks we mostly see.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// UTF-8 to UTF-16. Malformed sequences become U+FFFD (one per maximal
// invalid subpart), so the result is empty only for empty input.
std::u16string Utf8ToUtf16(const char* text, size_t length);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t length);

// The fallback for narrow text: Windows-1252, with the five undefined bytes
// mapped to the C1 controls as Windows does.
std::u16string AnsiToUtf16(const char* text, size_t length);

// Windows code pages over iconv. Decoding is strict: a malformed or truncated
// sequence fails the whole text, as the Windows conversion that refuses invalid
// characters does. Single-byte pages never fail: a byte iconv leaves unmapped
// becomes the code point of the same value, as Windows' own tables have it.

// The iconv name of a Windows code page, or null for a page we do not know
// (which Windows reports as a missing code page).
const char* CodePageCharset(unsigned codePage);

// The ANSI code page Windows would use for a POSIX locale name such as
// "zh_CN.UTF-8": by language and territory, 1252 for everything else.
unsigned AnsiCodePageForLocale(std::string_view locale);

// The process's ANSI code page: AnsiCodePageForLocale of the first non-empty of
// LC_ALL, LC_CTYPE and LANG, read once.
unsigned AnsiCodePage();

// Decodes with one iconv descriptor per code page for its lifetime, so that a
// caller with many short runs opens each page once. Not thread-safe.
class CodePageDecoder {
public:
    CodePageDecoder() = default;
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;
    ~CodePageDecoder();

    // Appends the text of `bytes` in `codePage` to `out` and returns true, or
    // returns false with `out` unchanged. Code page 0 is AnsiCodePage().
    bool decode(unsigned codePage, const char* bytes, size_t length, std::u16string& out);

private:
    void* descriptor(unsigned codePage);
    std::vector<std::pair<unsigned, void*>> open_;
};

} // namespace platform
