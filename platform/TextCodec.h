#pragma once

// Text conversions the engine needs from the platform. Linux has no ANSI code
// page; narrow text that is not UTF-8 is read as Windows-1252, the code page
// of the Western European Windows installations whose disks we mostly see.

#include <cstddef>
#include <string>

namespace platform {

// UTF-8 to UTF-16. Malformed sequences become U+FFFD (one per maximal
// invalid subpart), so the result is empty only for empty input.
std::u16string Utf8ToUtf16(const char* text, size_t length);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t length);

// The fallback for narrow text: Windows-1252, with the five undefined bytes
// mapped to the C1 controls as Windows does.
std::u16string AnsiToUtf16(const char* text, size_t length);

} // namespace platform
