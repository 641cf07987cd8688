// A data report as lines of a recording: one line per value.
#pragma once

#include <windows.h>
#include <sensorsapi.h>

#include <string>
#include <utility>
#include <vector>

#include "common/WideString.h"
#include "common/ZoneTime.h"

class KeyNameCache;

// The recording's header line.
extern const wchar_t RecordingHeader[];

// Appends the field of one value to a recording's line, UTF-8, quoted where it must be:
// - integers of every width exactly;
// - reals as the shortest text that reads back exactly, "NaN", "Infinity", "-Infinity";
// - currency and decimals exactly, with ".";
// - file times (UTC) and dates (taken as UTC, as the platform makes them from file times)
//   as local ISO 8601 time with milliseconds and offset, by the zone's rules for that
//   instant: "2026-12-11T12:48:46.123+01:00";
// - booleans "true" or "false";
// - texts as they are; anything else as the tree shows it.
// `text` is room for a value's text, kept by the caller from value to value.
void AppendCsvValue(const PROPVARIANT& value, const TIME_ZONE_INFORMATION& zone, std::string& out, WideString& text);

// How many lines a report makes: one per value it holds (0 when it cannot tell).
size_t ReportRowCount(ISensorDataReport* report);

// Makes the lines of one sensor's reports: "Time,Sensor,Sensor ID,Item,Value" — the
// report's time stamp (else its arrival, both UTC) as local ISO 8601 time with
// milliseconds and offset, the sensor's name and ID, the value's name as the tree shows
// it, and the value as AppendCsvValue gives it. The lines are UTF-8, each ending in CR LF.
//
// What stays the same from one report to the next (the sensor's fields, its values' names,
// the time zone's rules) is made once and kept, since a fast sensor sends a thousand
// reports a second. One formatter serves one thread at a time.
class ReportFormatter {
public:
    ReportFormatter();
    // The sensor whose reports follow.
    void SetSensor(const wchar_t* name, const GUID& id);
    const GUID& Sensor() const { return m_id; }
    // Appends one line per value of `report` to `lines`; answers how many.
    size_t Append(ISensorDataReport* report, const FILETIME& arrival, KeyNameCache& names, std::string& lines);

private:
    // More distinct keys than this in one sensor's reports are named afresh each time.
    static const size_t MaxItems = 256;
    const TIME_ZONE_INFORMATION& Zone(const FILETIME& utc);
    const std::string& ItemField(DWORD index, const PROPERTYKEY& key, KeyNameCache& names);

    GUID m_id;
    std::string m_sensorFields;  // ",name,id," between the time and the item
    std::vector<std::pair<PROPERTYKEY, std::string>> m_items;  // keys and their fields, ended by ","
    std::string m_spare;        // an item field not kept
    WideString m_text;          // a value's text, its buffer kept from value to value
    ULONGLONG m_slot;           // the quarter hour of UTC the zone's rules were read in
    ZoneClock m_clock;          // the zone's rules and the bias of the last minute
};
