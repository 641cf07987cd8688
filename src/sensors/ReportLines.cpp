/*
 * Turns sensor data reports into UTF-8 CSV lines of a recording, one line per value: time, sensor
 * name and ID, item name, value. AppendCsvValue picks exact text for numbers, times, dates and
 * booleans, and falls back to the value's tree text, quoted where needed. A ReportFormatter is
 * filled by SetSensor, and Append then builds each line from parts it keeps between reports: the
 * sensor's fields, one field per value key, and zone rules re-read once per quarter hour of UTC.
 * Zone must run before m_clock.LocalTime, because it is what loads the rules that clock uses.
 */
#include "sensors/ReportLines.h"

#include <math.h>
#include <propvarutil.h>

#include "common/CsvText.h"
#include "common/ZoneTime.h"
#include "sensors/PropertyKeyNames.h"
#include "sensors/SensorManager.h"
#include "sensors/ValueText.h"

// Five names, one for each field that ReportFormatter::Append writes on a line.
const wchar_t RecordingHeader[] = L"Time,Sensor,Sensor ID,Item,Value";

namespace {

// A quarter of an hour in 100 ns.
const ULONGLONG QuarterHour = 15ull * 60 * 10000000;

// Joins the two 32-bit halves into one count of 100 ns ticks; FileTime splits them again.
ULONGLONG Ticks(const FILETIME& time)
{
    return ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

FILETIME FileTime(ULONGLONG ticks)
{
    FILETIME time;
    time.dwLowDateTime = (DWORD)ticks;
    time.dwHighDateTime = (DWORD)(ticks >> 32);
    return time;
}

// A field as the file holds it: quoted where it must be, UTF-8.
void AppendField(std::string& out, const wchar_t* text)
{
    // Quoting is done on the wide text, and the result is converted to UTF-8 once.
    std::wstring field;
    AppendCsvField(field, text);
    AppendUtf8(out, field.data(), field.size());
}

// An OLE date (days since 1899-12-30; before it, the fraction still counts forward
// within its day) as a file time, to the millisecond.
bool DateFileTime(DATE date, FILETIME& time)
{
    // A NaN fails both comparisons and is rejected here as well.
    if (!(date > -657435.0 && date < 2958466.0)) return false;  // years 100 to 9999
    // Example: -1.25 gives days = -1 and a fraction of 0.25. That is -86400000 + 21600000 =
    // -64800000 ms, which is 06:00 on the day before the epoch.
    double days = date < 0 ? ceil(date) : floor(date);
    LONGLONG milliseconds = (LONGLONG)days * 86400000 + (LONGLONG)floor(fabs(date - days) * 86400000.0 + 0.5);
    // 1899-12-30 is 109205 days after 1601-01-01.
    LONGLONG ticks = (milliseconds + 109205LL * 86400000) * 10000;
    // Dates before 1601 pass the range check but land below tick zero, so they end here.
    if (ticks < 0) return false;
    time = FileTime((ULONGLONG)ticks);
    return true;
}

void AppendTime(std::string& out, const FILETIME& utc, const TIME_ZONE_INFORMATION& zone)
{
    SYSTEMTIME local;
    LONG offset = 0;
    char text[40];
    // When local time cannot be worked out, the field stays empty.
    if (ZoneLocalTime(zone, utc, local, offset)) out.append(text, (size_t)FormatIsoZoneTime(local, offset, text, 40));
}

}  // namespace

void AppendCsvValue(const PROPVARIANT& value, const TIME_ZONE_INFORMATION& zone, std::string& out, WideString& text)
{
    char digits[48];
    // A length of -1 means no digits were made; only a positive length takes the digit path below.
    int length = -1;
    switch (value.vt) {
    case VT_I1: length = FormatInteger(value.cVal, digits, 48); break;
    case VT_UI1: length = FormatInteger(value.bVal, digits, 48); break;
    case VT_I2: length = FormatInteger(value.iVal, digits, 48); break;
    case VT_UI2: length = FormatInteger(value.uiVal, digits, 48); break;
    case VT_I4: length = FormatInteger(value.lVal, digits, 48); break;
    case VT_UI4: length = FormatInteger(value.ulVal, digits, 48); break;
    case VT_INT: length = FormatInteger(value.intVal, digits, 48); break;
    case VT_UINT: length = FormatInteger(value.uintVal, digits, 48); break;
    // Error codes get no digits and fall through to their tree text.
    case VT_ERROR: break;
    case VT_I8: length = FormatInteger(value.hVal.QuadPart, digits, 48); break;
    case VT_UI8: length = FormatUnsigned(value.uhVal.QuadPart, digits, 48); break;
    case VT_R4: length = FormatInvariantNumber(value.fltVal, digits, 48, true); break;
    case VT_R8: length = FormatInvariantNumber(value.dblVal, digits, 48); break;
    case VT_CY: {
        LONGLONG units = value.cyVal.int64;
        // Negating in unsigned arithmetic gives the magnitude even for the most negative int64.
        ULONGLONG magnitude = units < 0 ? 0 - (ULONGLONG)units : (ULONGLONG)units;
        // Currency counts ten-thousandths, so -15000 is passed as negative, magnitude 15000, scale
        // 4, which means -1.5.
        length = FormatScaledDecimal(units < 0, 0, magnitude, 4, digits, 48);
        break;
    }
    case VT_DECIMAL:
        // The 96-bit magnitude arrives as its high 32 and low 64 bits, and scale is the number of
        // decimal places.
        length = FormatScaledDecimal((value.decVal.sign & DECIMAL_NEG) != 0, value.decVal.Hi32, value.decVal.Lo64,
                                     value.decVal.scale, digits, 48);
        break;
    case VT_BOOL:
        // Any nonzero VARIANT_BOOL reads as true.
        out += value.boolVal ? "true" : "false";
        return;
    case VT_FILETIME:
        AppendTime(out, value.filetime, zone);
        return;
    case VT_DATE: {
        FILETIME time;
        // A date outside the range DateFileTime accepts leaves the field empty.
        if (DateFileTime(value.date, time)) AppendTime(out, time, zone);
        return;
    }
    default:
        break;
    }
    // A formatter that failed or produced nothing leaves the value to its text instead.
    if (length > 0) {
        out.append(digits, (size_t)length);
        return;
    }
    // `text` is the caller's buffer, reused from value to value.
    ValueTextOnly(value, text);
    AppendField(out, text.Text());
}

size_t ReportRowCount(ISensorDataReport* report)
{
    IPortableDeviceValues* values = nullptr;
    DWORD count = 0;
    // A null report, or any failing call, counts as zero lines.
    if (!report || FAILED(report->GetSensorValues(nullptr, &values)) || !values) return 0;
    if (FAILED(values->GetCount(&count))) count = 0;
    values->Release();
    return count;
}

// All ones matches no real quarter-hour index, so the first call to Zone always reads the rules.
ReportFormatter::ReportFormatter() : m_id(GUID_NULL), m_slot(~0ull) {}

void ReportFormatter::SetSensor(const wchar_t* name, const GUID& id)
{
    m_id = id;
    // If StringFromGUID2 fails, the ID field stays empty.
    wchar_t idText[64] = L"";
    StringFromGUID2(id, idText, 64);
    // The fields form ",name,id,", so they fit between the time and the item field.
    m_sensorFields.assign(1, ',');
    AppendField(m_sensorFields, name);
    m_sensorFields += ',';
    AppendField(m_sensorFields, idText);
    m_sensorFields += ',';
}

const TIME_ZONE_INFORMATION& ReportFormatter::Zone(const FILETIME& utc)
{
    ULONGLONG ticks = Ticks(utc);
    // The rules are read again each quarter hour: a user who moves to another zone sees
    // the new offset soon, and a fast sensor does not ask the system a thousand times a second.
    if (ticks / QuarterHour != m_slot) {
        SYSTEMTIME system;
        TIME_ZONE_INFORMATION zone;
        // If the year or its rules cannot be obtained, the clock gets a zeroed zone.
        if (!FileTimeToSystemTime(&utc, &system) || !MachineZoneRules(system.wYear, zone)) ZeroMemory(&zone, sizeof(zone));
        m_clock.SetZone(zone);
        m_slot = ticks / QuarterHour;
    }
    return m_clock.Zone();
}

const std::string& ReportFormatter::ItemField(DWORD index, const PROPERTYKEY& key, KeyNameCache& names)
{
    // A sensor sends its values in the same order report after report.
    if (index < m_items.size() && SameKey(m_items[index].first, key)) return m_items[index].second;
    // If the order changed, a linear search still finds a known key.
    for (const auto& item : m_items)
        if (SameKey(item.first, key)) return item.second;
    WideString name;
    names.Name(key, name);
    std::string field;
    AppendField(field, name.Text());
    field += ',';
    // Past MaxItems keys nothing more is stored, and m_spare holds the field only until the next
    // call.
    if (m_items.size() < MaxItems) {
        m_items.emplace_back(key, std::move(field));
        return m_items.back().second;
    }
    m_spare = std::move(field);
    return m_spare;
}

size_t ReportFormatter::Append(ISensorDataReport* report, const FILETIME& arrival, KeyNameCache& names,
                               std::string& lines)
{
    if (!report) return 0;
    FILETIME when = arrival;
    SYSTEMTIME stamp;
    FILETIME stamped;
    // A stamp with year 0 counts as no stamp, and the arrival time is used instead.
    if (SUCCEEDED(report->GetTimestamp(&stamp)) && stamp.wYear && SystemTimeToFileTime(&stamp, &stamped))
        when = stamped;
    // This call has to come first, because it loads the rules that m_clock.LocalTime uses on the
    // next line.
    const TIME_ZONE_INFORMATION& zone = Zone(when);
    SYSTEMTIME local;
    LONG offset = 0;
    char time[40] = "";
    // If the conversion fails, timeLength is 0 and the line starts with the comma of the sensor
    // fields.
    int timeLength = m_clock.LocalTime(when, local, offset) ? FormatIsoZoneTime(local, offset, time, 40) : 0;

    IPortableDeviceValues* values = nullptr;
    DWORD count = 0;
    size_t appended = 0;
    // Any failure leaves zero lines, but a non-null `values` is still released below.
    if (FAILED(report->GetSensorValues(nullptr, &values)) || !values || FAILED(values->GetCount(&count))) count = 0;
    for (DWORD i = 0; i < count; i++) {
        PROPERTYKEY key;
        PROPVARIANT value;
        PropVariantInit(&value);
        // A value that cannot be read gets no line and is not counted.
        if (FAILED(values->GetAt(i, &key, &value))) continue;
        lines.append(time, (size_t)timeLength);
        lines += m_sensorFields;
        lines += ItemField(i, key, names);
        AppendCsvValue(value, zone, lines, m_text);
        // The value is cleared only after AppendCsvValue has read it.
        PropVariantClear(&value);
        lines += "\r\n";
        appended++;
    }
    if (values) values->Release();
    return appended;
}
