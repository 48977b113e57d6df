/*
 * Converts NTFS, HFS+ and calendar-date stamps into unsigned Unix seconds, and turns such seconds
 * back into local broken-down time or "month-day-year" text. Day counts come from a proleptic
 * Gregorian formula, while local conversions go through localtime_r and mktime. Invalid or
 * out-of-range input gives 0 or a fixed fallback value rather than an error.
 */
#include "BCTime.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace {

constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ULL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

bool IsLeap(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1970-01-01 to a proleptic Gregorian date (may be negative).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March so that a leap day falls at its end. Trace for 1970-01-01:
    // y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

bool LocalTime(uint64_t unixTime, std::tm& out)
{
    // A value above INT64_MAX would turn negative when cast to time_t, so it is refused before the
    // cast.
    if (unixTime > uint64_t(INT64_MAX))
        return false;
    std::time_t t = std::time_t(unixTime);
    return localtime_r(&t, &out) != nullptr;
}

} // namespace

bool BCTime::NtfsTimeToCTime(uint64_t ntfsTime, uint64_t& unixTime)
{
    // The bound is (11644473600+1)*10^7 ticks, so the smallest accepted stamp gives 1, never 0.
    // Division drops the sub-second ticks.
    if (ntfsTime < 116444736010000000ULL)
        return false;
    unixTime = ntfsTime / kTicksPerSecond - kSecondsFrom1601To1970;
    return true;
}

bool BCTime::MakeCTime(uint32_t year, uint32_t month, uint32_t day, uint64_t& unixTime)
{
    std::tm tm{};
    tm.tm_year = int(year) - 1900;
    tm.tm_mon = int(month) - 1;
    tm.tm_mday = int(day);
    tm.tm_isdst = 0;
    // mktime reads the fields as local time with DST forced off, and it normalises out-of-range
    // fields, e.g. month 13 becomes January of the next year.
    unixTime = uint64_t(int64_t(std::mktime(&tm)));
    return true;
}

BString BCTime::GetTimeString(uint64_t unixTime)
{
    if (unixTime == 0)
        return BString();
    std::tm tm{};
    BString text;
    if (!LocalTime(unixTime, tm))
        return text.sprintf("1-0-1900");
    return text.sprintf("%d-%d-%d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
}

uint64_t BCTime::GMTTimeToCTime(uint32_t seconds)
{
    // Stamps at or below the offset give 0, the engine's "no time"; all others lose the offset.
    return seconds <= 2082844828U ? 0 : seconds - 2082844828U;
}

void BCTime::GetLocalTimeForCppTime(uint64_t unixTime, sytm& out)
{
    std::tm tm{};
    if (!LocalTime(unixTime, tm)) {
        out = sytm{0, 0, 0, 0, 1, 1900};
        return;
    }
    out = sytm{tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900};
}

uint64_t SyGetSecond_1601_1_1(uint16_t year, uint16_t month, uint16_t day)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Invalid dates give 0. Because the year is at least 1601, the day difference below is never
    // negative; e.g. 1601-01-02 gives 86400.
    if (year < 1601 || month < 1 || month > 12 || day < 1)
        return 0;
    unsigned last = kDays[month - 1] + (month == 2 && IsLeap(year));
    if (day > last)
        return 0;
    int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1601, 1, 1);
    return uint64_t(days) * 86400ULL;
}

uint64_t SyGetFileTime(uint16_t year, uint16_t month, uint16_t day)
{
    // Seconds times 10^7 gives 100-ns ticks since 1601.
    return SyGetSecond_1601_1_1(year, month, day) * kTicksPerSecond;
}

bool SySetFileToCurrentTime(int handle)
{
    struct timespec times[2];
    // Index 0 is the access time and is left as it is; index 1, the modification time, is set to
    // now. Each tv_sec is ignored because tv_nsec holds a special value.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_NOW;
    times[0].tv_sec = times[1].tv_sec = 0;
    return futimens(handle, times) == 0;
}

bool SyGetLocalTime(BSystemTime* out)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    std::tm tm{};
    std::time_t t = now.tv_sec;
    localtime_r(&t, &tm);
    *out = BSystemTime{uint16_t(tm.tm_year + 1900), uint16_t(tm.tm_mon + 1), uint16_t(tm.tm_wday),
                       uint16_t(tm.tm_mday), uint16_t(tm.tm_hour), uint16_t(tm.tm_min),
                       uint16_t(tm.tm_sec), uint16_t(now.tv_usec / 1000)};
    return true;
}
