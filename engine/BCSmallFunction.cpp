/*
 * Small free helpers: pointer arithmetic inside raw buffers, 16-bit packing and byte swapping,
 * blank removal, file-name extraction, a millisecond interval timer, and debug output that tags
 * each line and hands it to the platform's debug sink.
 */
#include "BCSmallFunction.h"

#include "platform/DebugOutput.h"
#include "platform/TextCodec.h"

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

void* MovePointer(void* p, int n)
{
    return static_cast<char*>(p) + n;
}

void* MovePointer_s(void* base, int size, void* p, int n)
{
    // Done in integers. With base 0x1000 and size 16, p 0x1008 plus 7 gives 0x100F, but plus 8
    // reaches the end 0x1010 and yields null.
    auto next = reinterpret_cast<uintptr_t>(p) + uintptr_t(intptr_t(n));
    auto end = reinterpret_cast<uintptr_t>(base) + uintptr_t(uint32_t(size));
    return next < end ? reinterpret_cast<void*>(next) : nullptr;
}

int SubPoint(void* p, void* q)
{
    return int(static_cast<char*>(p) - static_cast<char*>(q));
}

uint32_t MakeBint32(uint16_t low, uint16_t high)
{
    // High 0x0001 and low 0x0002 give 0x00010002.
    return (uint32_t(high) << 16) | low;
}

void BCChange_short(uint16_t& v)
{
    // Swaps the two bytes, so 0x1234 becomes 0x3412.
    v = uint16_t((v >> 8) | (v << 8));
}

void DelSpace(BString& s)
{
    std::u16string kept;
    for (uint32_t i = 0; i < s.Length(); ++i) {
        char16_t c = s[i];
        if (c != u' ' && c != u'\r' && c != u'\n')
            kept.push_back(c);
    }
    s = BString(kept.c_str(), int(kept.size()));
}

BString BCGetFileName(BString& path)
{
    int slash = path.LastIndexOf(u'/');
    int dot = path.LastIndexOf(u'.');
    // Takes the text between the last '/' and the last '.': "/a/b.txt" gives slash 2, dot 4 and so
    // "b". No dot, no slash, or a dot before the slash gives empty.
    if (slash < 0 || slash >= dot)
        return BString();
    return path.Mid(unsigned(slash + 1), unsigned(dot - slash - 1));
}

uint64_t BCGetTickCount()
{
    // Shared by every caller, so each interval runs from whichever call came before it; the first
    // call returns 0.
    static uint64_t LastTime = 0;
    uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
    uint64_t elapsed = LastTime ? now - LastTime : 0;
    LastTime = now;
    return elapsed;
}

void BCBreakpoint(bool on)
{
    if (on)
        std::raise(SIGTRAP);
}

void DbgPrintW(const char16_t* format, ...)
{
    // The wide printf engine works on wchar_t, which is UTF-32 here.
    std::wstring wideFormat;
    for (const char16_t* p = format; p && *p; ++p)
        wideFormat.push_back(wchar_t(*p));
    wchar_t buffer[1024] = {};
    va_list args;
    va_start(args, format);
    int written = std::vswprintf(buffer, 1024, wideFormat.c_str(), args);
    va_end(args);
    if (written < 0)
        buffer[1023] = 0;  // truncated: keep what fitted
    std::u16string line;
    for (const wchar_t* p = buffer; *p; ++p) {
        auto c = uint32_t(*p);
        // Code points above 0xFFFF go back as a surrogate pair: U+1F600 leaves 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            line.push_back(char16_t(0xD800 + (c >> 10)));
            line.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            line.push_back(char16_t(c));
        }
    }
    platform::debugOutput(platform::Utf16ToUtf8(line.data(), line.size()) + "  [BC]\r\n");
}

void DbgPrintA(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0)
        buffer[0] = 0;
    platform::debugOutput(std::string(buffer) + "  [BC]\r\n");
}
