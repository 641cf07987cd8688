// Local time of an instant by a time zone's rules for that instant, so that times written
// around a change of offset (the autumn hour that repeats) stay in order and exact.
#pragma once

#include <windows.h>

// The zone's bias at `utc` in minutes (UTC = local time + bias), by its standard and
// daylight rules: the yearly "n-th weekday of a month" form or the one-year date form.
LONG ZoneBiasAt(const TIME_ZONE_INFORMATION& zone, const FILETIME& utc);

// `utc` as local time in the zone, with the local offset from UTC in minutes (east
// positive, "+01:00" is 60).
bool ZoneLocalTime(const TIME_ZONE_INFORMATION& zone, const FILETIME& utc, SYSTEMTIME& local, LONG& offsetMinutes);

// The bias of a zone for instants that mostly come in order, as a fast sensor's reports do:
// the rules are read once a minute when all of the minute has one bias, for each instant
// in a minute that has two.
class ZoneClock {
public:
    ZoneClock() : m_minute(~0ull), m_bias(0) { ZeroMemory(&m_zone, sizeof(m_zone)); }
    void SetZone(const TIME_ZONE_INFORMATION& zone);
    const TIME_ZONE_INFORMATION& Zone() const { return m_zone; }
    LONG BiasAt(const FILETIME& utc);
    // `utc` as local time with its offset in minutes, as ZoneLocalTime gives it.
    bool LocalTime(const FILETIME& utc, SYSTEMTIME& local, LONG& offsetMinutes);

private:
    TIME_ZONE_INFORMATION m_zone;
    ULONGLONG m_minute;  // the minute of UTC all of which has m_bias, or none
    LONG m_bias;
};

// The rules of this machine's zone for `year` (the year's own where the system keeps them
// by year, else the current ones).
bool MachineZoneRules(WORD year, TIME_ZONE_INFORMATION& zone);

// "2026-12-09T07:11:37.123+01:00": a local time in ISO 8601 with milliseconds and its
// offset. Answers the length written, 0 when it does not fit.
int FormatIsoZoneTime(const SYSTEMTIME& local, LONG offsetMinutes, char* text, int capacity);
