#include "common/ZoneTime.h"

#include <string.h>

#include "common/CsvText.h"

namespace {

const LONGLONG TicksPerMinute = 60LL * 10000000;
const LONGLONG TicksPerDay = 1440LL * TicksPerMinute;

LONGLONG Ticks(const FILETIME& time)
{
    return (LONGLONG)(((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime);
}

bool LeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : days[month - 1];
}

// Days from 1601-01-01 (a Monday) to the given date.
LONGLONG DaysBefore(int year, int month, int day)
{
    LONGLONG years = year - 1601;
    LONGLONG days = years * 365 + years / 4 - years / 100 + years / 400;
    for (int m = 1; m < month; m++) days += DaysInMonth(year, m);
    return days + day - 1;
}

// The moment a rule names in `year`, in the zone's local time of that moment, as ticks
// since 1601; false when the rule does not apply to that year.
bool RuleMoment(const SYSTEMTIME& rule, int year, LONGLONG& ticks)
{
    if (rule.wMonth < 1 || rule.wMonth > 12) return false;
    int day;
    if (rule.wYear) {
        // A date of one year only.
        if (rule.wYear != year) return false;
        day = rule.wDay;
    } else {
        // The n-th given weekday of the month; 5 is the last.
        int first = (int)((DaysBefore(year, rule.wMonth, 1) + 1) % 7);  // 0 Sunday
        day = 1 + (rule.wDayOfWeek + 7 - first) % 7 + 7 * ((rule.wDay < 1 ? 1 : rule.wDay) - 1);
        while (day > DaysInMonth(year, rule.wMonth)) day -= 7;
    }
    if (day < 1 || day > DaysInMonth(year, rule.wMonth)) return false;
    ticks = DaysBefore(year, rule.wMonth, day) * TicksPerDay + (LONGLONG)rule.wHour * 60 * TicksPerMinute +
            (LONGLONG)rule.wMinute * TicksPerMinute + (LONGLONG)rule.wSecond * 10000000 +
            (LONGLONG)rule.wMilliseconds * 10000;
    return true;
}

int YearOf(LONGLONG ticks)
{
    FILETIME time;
    time.dwLowDateTime = (DWORD)(ULONGLONG)ticks;
    time.dwHighDateTime = (DWORD)((ULONGLONG)ticks >> 32);
    SYSTEMTIME system;
    return ticks >= 0 && FileTimeToSystemTime(&time, &system) ? system.wYear : 1601;
}

}  // namespace

LONG ZoneBiasAt(const TIME_ZONE_INFORMATION& zone, const FILETIME& utc)
{
    LONG standard = zone.Bias + zone.StandardBias;
    LONG daylight = zone.Bias + zone.DaylightBias;
    if (!zone.StandardDate.wMonth || !zone.DaylightDate.wMonth) return standard;
    LONGLONG now = Ticks(utc);
    int year = YearOf(now - (LONGLONG)standard * TicksPerMinute);
    LONGLONG start, end;
    // Daylight time starts at a moment of standard time and ends at one of daylight time.
    if (!RuleMoment(zone.DaylightDate, year, start) || !RuleMoment(zone.StandardDate, year, end)) return standard;
    start += (LONGLONG)standard * TicksPerMinute;
    end += (LONGLONG)daylight * TicksPerMinute;
    // South of the equator daylight time spans the turn of the year.
    bool inDaylight = start < end ? now >= start && now < end : now >= start || now < end;
    return inDaylight ? daylight : standard;
}

bool ZoneLocalTime(const TIME_ZONE_INFORMATION& zone, const FILETIME& utc, SYSTEMTIME& local, LONG& offsetMinutes)
{
    LONG bias = ZoneBiasAt(zone, utc);
    LONGLONG ticks = Ticks(utc) - (LONGLONG)bias * TicksPerMinute;
    if (ticks < 0) return false;
    FILETIME shifted;
    shifted.dwLowDateTime = (DWORD)(ULONGLONG)ticks;
    shifted.dwHighDateTime = (DWORD)((ULONGLONG)ticks >> 32);
    if (!FileTimeToSystemTime(&shifted, &local)) return false;
    offsetMinutes = -bias;
    return true;
}

bool MachineZoneRules(WORD year, TIME_ZONE_INFORMATION& zone)
{
    typedef BOOL(WINAPI * ForYearFunction)(USHORT, PDYNAMIC_TIME_ZONE_INFORMATION, LPTIME_ZONE_INFORMATION);
    // Systems before Vista SP1 keep only the current rules.
    static ForYearFunction forYear = nullptr;
    static volatile LONG looked = 0;
    if (!looked) {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        ForYearFunction found =
            kernel ? (ForYearFunction)(void*)GetProcAddress(kernel, "GetTimeZoneInformationForYear") : nullptr;
        forYear = found;
        InterlockedExchange(&looked, 1);
    }
    ZeroMemory(&zone, sizeof(zone));
    if (forYear && forYear(year, nullptr, &zone)) return true;
    return GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID;
}

int FormatIsoZoneTime(const SYSTEMTIME& local, LONG offsetMinutes, char* text, int capacity)
{
    const int Length = 29;
    LONG size = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    if (!text || capacity <= Length || size >= 100 * 60 || FormatIsoLocalTime(local, text, capacity) != 23) {
        if (text && capacity > 0) text[0] = '\0';
        return 0;
    }
    char* at = text + 23;
    *at++ = offsetMinutes < 0 ? '-' : '+';
    at = PutDigits(at, (unsigned)(size / 60), 2);
    *at++ = ':';
    at = PutDigits(at, (unsigned)(size % 60), 2);
    *at = '\0';
    return Length;
}

void ZoneClock::SetZone(const TIME_ZONE_INFORMATION& zone)
{
    m_zone = zone;
    m_minute = ~0ull;
}

LONG ZoneClock::BiasAt(const FILETIME& utc)
{
    // Offsets change at most once in a minute: a minute that begins and ends with the same
    // bias has it throughout.
    ULONGLONG minute = (ULONGLONG)Ticks(utc) / TicksPerMinute;
    if (minute == m_minute) return m_bias;
    ULONGLONG start = minute * TicksPerMinute, end = start + TicksPerMinute - 1;
    FILETIME first = {(DWORD)start, (DWORD)(start >> 32)}, last = {(DWORD)end, (DWORD)(end >> 32)};
    LONG bias = ZoneBiasAt(m_zone, first);
    if (bias == ZoneBiasAt(m_zone, last)) {
        m_minute = minute;
        m_bias = bias;
        return bias;
    }
    m_minute = ~0ull;
    return ZoneBiasAt(m_zone, utc);
}

bool ZoneClock::LocalTime(const FILETIME& utc, SYSTEMTIME& local, LONG& offsetMinutes)
{
    LONG bias = BiasAt(utc);
    LONGLONG ticks = Ticks(utc) - (LONGLONG)bias * TicksPerMinute;
    if (ticks < 0) return false;
    FILETIME shifted = {(DWORD)(ULONGLONG)ticks, (DWORD)((ULONGLONG)ticks >> 32)};
    if (!FileTimeToSystemTime(&shifted, &local)) return false;
    offsetMinutes = -bias;
    return true;
}
