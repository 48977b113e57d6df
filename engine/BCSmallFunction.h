#pragma once

// Small helpers for stepping through raw buffers, byte order, text clean-up and
// the engine's debug output.

#include "BCString.h"

#include <cstdint>

void* MovePointer(void* p, int n);
// p + n when that lies before base + size, else null: for stepping through
// records inside a buffer without leaving it.
void* MovePointer_s(void* base, int size, void* p, int n);
int SubPoint(void* p, void* q);
uint32_t MakeBint32(uint16_t low, uint16_t high);
void BCChange_short(uint16_t& v);
// Removes every blank, CR and LF; tabs stay.
void DelSpace(BString& s);
BString BCGetFileName(BString& path);
uint64_t BCGetTickCount();
void BCBreakpoint(bool on);
// Formats a line, appends "  [BC]\r\n" and sends it to the debug output.
void DbgPrintW(const char16_t* format, ...);
void DbgPrintA(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Little- and big-endian reads from raw buffers that need not be aligned.
inline uint16_t BGetLE16(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t BGetLE32(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t BGetLE64(const void* p)
{
    return uint64_t(BGetLE32(p)) | (uint64_t(BGetLE32(static_cast<const uint8_t*>(p) + 4)) << 32);
}
inline uint16_t BGetBE16(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t BGetBE32(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t BGetBE64(const void* p)
{
    return (uint64_t(BGetBE32(p)) << 32) | BGetBE32(static_cast<const uint8_t*>(p) + 4);
}
