/*
 * Tests BCTime's conversions: NTFS 100-nanosecond timestamps to Unix seconds, local dates to Unix
 * time, and Unix time back to month-day-year text. Each check runs under a fixed TZ so that
 * local-time answers are predictable. The TimeZone guard sets TZ, calls tzset, and restores the
 * previous value when it is destroyed.
 */
#include "engine/BCTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Takes the BString by value so results of BCTime calls can be passed in directly; returns them as
// UTF-8.
std::string Text(BString s)
{
    return s.ToStr();
}

// Pins the process time zone for one test and restores it afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        // The pointer from getenv may be invalidated by setenv, so the old value is copied first.
        // m_hadOld tells an unset TZ apart from an empty one.
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_hadOld = true;
        setenv("TZ", zone, 1);
        // tzset makes the C library read TZ again; without it the local-time calls could keep the
        // earlier zone.
        tzset();
    }
    ~TimeZone()
    {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

// The epoch value itself is refused along with anything below it, and a refused call leaves the
// output as it was. One second later, 10,000,000 ticks more, gives 1.
TEST(BCTime, NtfsTimesBeforeTheUnixEpochAreRefused)
{
    uint64_t t = 77;
    EXPECT_FALSE(BCTime::NtfsTimeToCTime(0, t));
    EXPECT_FALSE(BCTime::NtfsTimeToCTime(116444736000000000ULL, t));
    EXPECT_EQ(t, 77u);
    ASSERT_TRUE(BCTime::NtfsTimeToCTime(116444736010000000ULL, t));
    EXPECT_EQ(t, 1u);
    ASSERT_TRUE(BCTime::NtfsTimeToCTime(132539328000000000ULL, t));  // 2021-01-01 00:00:00 UTC
    EXPECT_EQ(t, 1609459200u);
}

TEST(BCTime, DatesFollowTheLocalTimeZone)
{
    struct Case {
        const char* zone;
        uint64_t midnight20210704;  // MakeCTime(2021, 7, 4)
        const char* textOfUtcMidnight;
    };
    const Case cases[] = {
        {"UTC", 1625356800u, "7-4-2021"},
        {"Asia/Shanghai", 1625356800u - 8 * 3600, "7-4-2021"},
    };
    for (const Case& c : cases) {
        TimeZone zone(c.zone);
        uint64_t t = 0;
        EXPECT_TRUE(BCTime::MakeCTime(2021, 7, 4, t));
        EXPECT_EQ(t, c.midnight20210704) << c.zone;
        EXPECT_EQ(Text(BCTime::GetTimeString(t)), "7-4-2021") << c.zone;
        // The same UTC midnight reads as 7-4-2021 in both zones, because in Shanghai it is 08:00
        // that day.
        EXPECT_EQ(Text(BCTime::GetTimeString(1625356800u)), c.textOfUtcMidnight) << c.zone;
    }
    {
        // 23:30 UTC is already the next day in Shanghai.
        TimeZone zone("Asia/Shanghai");
        EXPECT_EQ(Text(BCTime::GetTimeString(1625355000u)), "7-4-2021");
        EXPECT_EQ(Text(BCTime::GetTimeString(1625441400u)), "7-5-2021");
    }
    TimeZone utc("UTC");
    EXPECT_EQ(Text(BCTime::GetTimeString(1625441400u)), "7-4-2021");
    // A zero time gives empty text, and UINT64_MAX formats as 1-0-1900.
    EXPECT_EQ(Text(BCTime::GetTimeString(0)), "");
    EXPECT_EQ(Text(BCTime::GetTimeString(UINT64_MAX)), "1-0-1900");
}

TEST(BCTime, HelpersWithoutCallers)
{
    TimeZone utc("UTC");
    // 2082844829 is the input that maps to one second, and anything up to one below it gives zero.
    EXPECT_EQ(BCTime::GMTTimeToCTime(2082844828u), 0u);
    EXPECT_EQ(BCTime::GMTTimeToCTime(2082844829u), 1u);
    sytm out{};
    BCTime::GetLocalTimeForCppTime(1625441400u, out);
    EXPECT_EQ(out.year, 2021);
    EXPECT_EQ(out.month, 7);
    EXPECT_EQ(out.day, 4);
    EXPECT_EQ(out.hour, 23);
    EXPECT_EQ(out.minute, 30);
    // SyGetSecond_1601_1_1 returns 0 for a day that does not exist, such as February 29 in 2021.
    // SyGetFileTime gives the 1970 count in 100-nanosecond units, matching the NTFS epoch offset
    // above.
    EXPECT_EQ(SyGetSecond_1601_1_1(1970, 1, 1), 11644473600ULL);
    EXPECT_EQ(SyGetSecond_1601_1_1(2021, 2, 29), 0u);
    EXPECT_EQ(SyGetSecond_1601_1_1(2020, 2, 29), 11644473600ULL + 1582934400ULL);
    EXPECT_EQ(SyGetFileTime(1970, 1, 1), 116444736000000000ULL);
}

} // namespace
