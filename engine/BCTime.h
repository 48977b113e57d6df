#pragma once

// Time stamps of the file systems converted to the engine's one unit,
// unsigned Unix seconds (0 = no time), and the date text shown for them.

#include "BCString.h"

#include <cstdint>

// Broken-down local time.
struct sytm {
    int32_t second;
    int32_t minute;
    int32_t hour;
    int32_t day;    // 1 to 31
    int32_t month;  // 1 to 12
    int32_t year;   // full year
};

// The current local time with the fields of a Windows system time.
struct BSystemTime {
    uint16_t year;
    uint16_t month;
    uint16_t dayOfWeek;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

class BCTime {
public:
    // NTFS 100-ns counts since 1601; false before 1970-01-01 00:00:01 UTC.
    static bool NtfsTimeToCTime(uint64_t ntfsTime, uint64_t& unixTime);
    // Local midnight of a calendar date (FAT and exFAT dates).
    static bool MakeCTime(uint32_t year, uint32_t month, uint32_t day, uint64_t& unixTime);
    // "month-day-year" of the local date, no leading zeros; empty for 0.
    static BString GetTimeString(uint64_t unixTime);
    // HFS+ seconds since 1904.
    static uint64_t GMTTimeToCTime(uint32_t seconds);
    static void GetLocalTimeForCppTime(uint64_t unixTime, sytm& out);
};

uint64_t SyGetSecond_1601_1_1(uint16_t year, uint16_t month, uint16_t day);
uint64_t SyGetFileTime(uint16_t year, uint16_t month, uint16_t day);
// `handle` is an open file descriptor.
bool SySetFileToCurrentTime(int handle);
bool SyGetLocalTime(BSystemTime* out);
