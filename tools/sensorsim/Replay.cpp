/*
 * Turns a recording's CSV bytes into sensors appended to a scenario, each with a ReplayTrack of
 * timed reports. NextCsvRow cuts the bytes into rows, and ReadRecording checks each row through
 * one shared check, with ParseIsoZoneTime, ParseGuidText and ItemKey resolving the time, the
 * sensor and the item. A first pass feeds every value text to its column's ReplayColumnKind to
 * settle one VARTYPE per item. A second pass re-reads the same rows and stores each value as a
 * ReplayCell grouped into reports. ClassifyReplayValue, ParseWhole and ParseReal decide what a
 * text is, taking only texts that would be written back unchanged.
 */
#include "Replay.h"

#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "common/CsvText.h"
#include "common/WideString.h"
#include "sensors/PropertyKeyNames.h"

namespace {

// Reads exactly `count` decimal digits from `at` into value, and fails if the span runs past the
// end or holds any non-digit, so "2O26" fails instead of reading a prefix. The callers shown ask
// for at most four digits, so value cannot overflow.
bool Digits(const std::wstring& text, size_t at, size_t count, int& value)
{
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; i++) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        value = value * 10 + (text[i] - L'0');
    }
    return true;
}

// An integer exactly as the recording writes one: no sign but "-", no leading zeros.
bool ParseWhole(const std::wstring& text, bool& negative, ULONGLONG& magnitude)
{
    // Takes an optional leading '-' and then 1 to 20 digits with no leading zero, so "007" and
    // "+5" are refused while "0" is kept; a 21-digit text fails before any arithmetic.
    size_t at = 0;
    negative = !text.empty() && text[0] == L'-';
    if (negative) at = 1;
    if (at >= text.size() || text.size() - at > 20) return false;
    if (text[at] == L'0' && text.size() - at > 1) return false;
    magnitude = 0;
    for (size_t i = at; i < text.size(); i++) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        ULONGLONG digit = (ULONGLONG)(text[i] - L'0');
        // Refuses a value above 2^64-1 before it wraps: with magnitude 1844674407370955161 and
        // digit 6, (2^64-1-6)/10 is 1844674407370955160, so "18446744073709551616" fails, while
        // digit 5 passes and gives 2^64-1.
        if (magnitude > (~0ull - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return !(negative && magnitude == 0);  // "-0" is a real's
}

// A real whose shortest text is exactly `text`, so that it is written back the same.
bool ParseReal(const std::wstring& text, double& real)
{
    // The three non-finite values are taken in these exact spellings before any parsing is tried.
    if (text == L"NaN") {
        real = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (text == L"Infinity" || text == L"-Infinity") {
        real = text[0] == L'-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    // Texts over 32 characters are refused so the copy fits the 40-byte buffer, and a character
    // above 127 ends the check.
    if (text.empty() || text.size() > 32) return false;
    char narrow[40];
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] > 127) return false;
        narrow[i] = (char)text[i];
    }
    // from_chars must use every character, so "1.5x" fails. When it succeeds it has already stored
    // the value in real, so the caller sees that value even if the round-trip check below refuses
    // the text.
    std::from_chars_result result = std::from_chars(narrow, narrow + text.size(), real);
    if (result.ec != std::errc() || result.ptr != narrow + text.size()) return false;
    char back[48];
    // The value is formatted back with FormatInvariantNumber and must match the text in length and
    // byte for byte; any text the formatter would write differently is not a Real.
    int length = FormatInvariantNumber(real, back, 48);
    return length == (int)text.size() && memcmp(back, narrow, text.size()) == 0;
}

// Converts UTF-8 to UTF-16, sizing the result with a first call. MB_ERR_INVALID_CHARS makes a
// malformed sequence fail that call, which clears ok. An empty field returns early because a
// zero-length conversion would report failure.
std::wstring Wide(const std::string& bytes, bool& ok)
{
    ok = true;
    if (bytes.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), nullptr, 0);
    if (n <= 0) {
        ok = false;
        return std::wstring();
    }
    std::wstring text((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), &text[0], n);
    return text;
}

// One item of a sensor while reading: kinds collects its value texts in the first pass, and type
// starts as VT_EMPTY and is set from kinds.Kind() between the passes.
struct Column {
    PROPERTYKEY key;
    ReplayColumnKind kinds;
    VARTYPE type;
};

// A sensor found in the recording, kept in order of first appearance. The index of a column is the
// ReplayCell::column of its cells and its place among the final values. track is created between
// the passes and handed to the definition at the end.
struct PendingSensor {
    GUID id;
    std::wstring name;
    std::vector<Column> columns;
    std::shared_ptr<ReplayTrack> track;
};

}  // namespace

// Tries the kinds in a fixed order: boolean words, whole numbers, reals, then times, and answers
// the first that takes the text exactly. whole and real are zeroed first, so a kind that sets only
// one of them leaves the other at 0.
ReplayKind ClassifyReplayValue(const std::wstring& text, LONGLONG& whole, double& real)
{
    whole = 0;
    real = 0;
    if (text == L"true" || text == L"false") {
        whole = text == L"true";
        return ReplayKind::Bool;
    }
    bool negative;
    ULONGLONG magnitude;
    if (ParseWhole(text, negative, magnitude)) {
        // Whole numbers get the narrowest kind: 4294967295 is Unsigned, -2147483648 Signed,
        // 4294967296 Signed64 and 9223372036854775808 Unsigned64.
        if (!negative && magnitude <= 0xFFFFFFFFull) {
            whole = (LONGLONG)magnitude;
            return ReplayKind::Unsigned;
        }
        if (negative && magnitude <= 0x80000000ull) {
            whole = -(LONGLONG)magnitude;
            return ReplayKind::Signed;
        }
        if (!negative && magnitude <= 0x7FFFFFFFFFFFFFFFull) {
            whole = (LONGLONG)magnitude;
            return ReplayKind::Signed64;  // fits either 64-bit type; a signed one joins with negatives
        }
        if (!negative) {
            whole = (LONGLONG)magnitude;
            return ReplayKind::Unsigned64;
        }
        // For -9223372036854775808 the magnitude is 2^63, and 0 - magnitude wraps in unsigned
        // arithmetic to the bits of the most negative LONGLONG. A larger negative magnitude is
        // answered as Text without trying ParseReal.
        if (magnitude <= 0x8000000000000000ull) {
            whole = (LONGLONG)(0 - magnitude);
            return ReplayKind::Signed64;
        }
        return ReplayKind::Text;
    }
    if (ParseReal(text, real)) return ReplayKind::Real;
    ULONGLONG ticks;
    if (ParseIsoZoneTime(text, ticks)) {
        whole = (LONGLONG)ticks;
        return ReplayKind::Time;
    }
    return ReplayKind::Text;
}

// Records only which families of text the column has met and the extremes of its whole numbers, so
// any number of values costs constant memory; Kind() decides once all are in. "-0" fails
// ParseWhole and is counted as a real.
void ReplayColumnKind::Add(const std::wstring& text)
{
    m_any = true;
    bool negative;
    ULONGLONG magnitude;
    double real;
    if (ParseWhole(text, negative, magnitude)) {
        m_whole = true;
        if (negative) {
            m_negative = true;
            // m_deepest keeps the largest magnitude among negatives and m_largest the largest
            // non-negative value; -5, 3, -40 leave m_deepest 40 and m_largest 3.
            m_deepest = std::max(m_deepest, magnitude);
        } else {
            m_largest = std::max(m_largest, magnitude);
        }
        // Beyond 2^53 not every whole number is a double's shortest text.
        if (magnitude > (1ull << 53) && !ParseReal(text, real)) m_wholeAsReal = false;
    } else if (text == L"true" || text == L"false") {
        m_bool = true;
    } else if (ParseReal(text, real)) {
        m_real = true;
    } else {
        ULONGLONG ticks;
        if (ParseIsoZoneTime(text, ticks))
            m_time = true;
        else
            m_text = true;
    }
}

// Whole numbers and reals count as one family, since a real column can hold both. Any text, or two
// families such as "true" and "1", makes the column Text, as does a column that never received a
// value.
ReplayKind ReplayColumnKind::Kind() const
{
    int kinds = (int)m_bool + (int)m_time + (int)m_text + (int)(m_real || m_whole);
    if (!m_any || m_text || kinds > 1) return ReplayKind::Text;
    if (m_bool) return ReplayKind::Bool;
    if (m_time) return ReplayKind::Time;
    // With only whole numbers and no negatives the result is Unsigned up to 4294967295, else
    // Unsigned64. With negatives the column must fit I4 (largest 2147483647, deepest 2147483648)
    // or I8, so 5 and -3000000000 give Signed64. A mix beyond I8 falls through to the Real test.
    if (!m_real) {
        if (!m_negative) return m_largest <= 0xFFFFFFFFull ? ReplayKind::Unsigned : ReplayKind::Unsigned64;
        if (m_largest <= 0x7FFFFFFF && m_deepest <= 0x80000000ull) return ReplayKind::Signed;
        if (m_largest <= 0x7FFFFFFFFFFFFFFFull && m_deepest <= 0x8000000000000000ull) return ReplayKind::Signed64;
    }
    // Reals, or wholes that fit no integer type, become Real only if every whole above 2^53
    // round-trips through ParseReal; otherwise the column stays Text.
    return m_wholeAsReal ? ReplayKind::Real : ReplayKind::Text;
}

// Takes only the exact 29-character layout with milliseconds and a numeric offset; a 'Z' suffix or
// a missing fraction fails the length or separator check.
bool ParseIsoZoneTime(const std::wstring& text, ULONGLONG& ticks)
{
    // 2026-12-11T12:48:46.123+01:00
    if (text.size() != 29 || text[4] != L'-' || text[7] != L'-' || text[10] != L'T' || text[13] != L':' ||
        text[16] != L':' || text[19] != L'.' || (text[23] != L'+' && text[23] != L'-') || text[26] != L':')
        return false;
    int year, month, day, hour, minute, second, milli, offsetHours, offsetMinutes;
    if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
        !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second) ||
        !Digits(text, 20, 3, milli) || !Digits(text, 24, 2, offsetHours) || !Digits(text, 27, 2, offsetMinutes))
        return false;
    // Years before 1601 cannot be a FILETIME. Month and day ranges, leap days included, are left
    // to SystemTimeToFileTime, which fails for a date such as February 30.
    if (year < 1601 || offsetHours > 14 || offsetMinutes > 59 || hour > 23 || minute > 59 || second > 59) return false;
    SYSTEMTIME local = {};
    local.wYear = (WORD)year;
    local.wMonth = (WORD)month;
    local.wDay = (WORD)day;
    local.wHour = (WORD)hour;
    local.wMinute = (WORD)minute;
    local.wSecond = (WORD)second;
    local.wMilliseconds = (WORD)milli;
    FILETIME time;
    if (!SystemTimeToFileTime(&local, &time)) return false;
    // The offset in 100 ns ticks: +01:00 is 3600 * 10^7 = 36000000000 ticks, subtracted from the
    // local reading, so 12:48 at +01:00 becomes 11:48 UTC.
    LONGLONG offset = (LONGLONG)(offsetHours * 60 + offsetMinutes) * 60 * 10000000;
    if (text[23] == L'-') offset = -offset;
    LONGLONG local100ns = (LONGLONG)(((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime);
    // A time whose UTC would fall before 1601 is refused, not wrapped.
    if (local100ns - offset < 0) return false;
    ticks = (ULONGLONG)(local100ns - offset);
    return true;
}

// Takes two forms. A braced GUID, a dot and a decimal pid is recognized by the first dot sitting
// at index 38, right after a 38-character "{...}". Any other name is compared with each table
// entry's DisplayName text, formatting the names one by one until one matches.
bool ItemKey(const std::wstring& name, PROPERTYKEY& key)
{
    // "{GUID}.pid" for a key without a published name.
    size_t dot = name.find(L'.');
    if (!name.empty() && name[0] == L'{' && dot == 38) {
        std::wstring number = name.substr(39);
        // At most 10 digits keeps the sum within ULONGLONG, so the 0xFFFFFFFF test below sees the
        // true number; "4294967296" is refused.
        if (number.empty() || number.size() > 10) return false;
        ULONGLONG value = 0;
        for (wchar_t c : number) {
            if (c < L'0' || c > L'9') return false;
            value = value * 10 + (ULONGLONG)(c - L'0');
        }
        if (value > 0xFFFFFFFFull || !ParseGuidText(name.substr(0, 38), key.fmtid)) return false;
        key.pid = (DWORD)value;
        return true;
    }
    WideString shown;
    for (int i = 0; i < PropertyKeyNameCount; i++) {
        if (!DisplayName(PropertyKeyNames[i].name, PropertyKeyNames[i].key, shown)) continue;
        if (name == shown.Text()) {
            key = PropertyKeyNames[i].key;
            return true;
        }
    }
    return false;
}

// Answers true with a row whenever any byte remains after comment lines, even for a faulty row,
// and leaves skipping it to the caller by its fault. Fields are raw bytes, decoded later.
bool NextCsvRow(const char* bytes, size_t size, size_t& at, int& line, CsvRow& row)
{
    // The UTF-8 byte-order mark is passed over only at the very start of the bytes.
    if (at == 0 && size >= 3 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) at = 3;
    // A comment line ("# 12 lines dropped") is passed over.
    while (at < size && bytes[at] == '#') {
        while (at < size && bytes[at] != '\n') at++;
        if (at < size) at++;
        // Comment lines are recognized only where a row would begin, and each still advances line,
        // so row numbers keep matching the file.
        line++;
    }
    if (at >= size) return false;
    row.line = line;
    row.fields.clear();
    row.fault = nullptr;
    std::string field;
    bool ended = false, tooLong = false, nul = false;
    // Bytes past ReplayMaxField are dropped but remembered, so an overlong field is cut short and
    // its row faulted instead of growing without bound.
    auto keep = [&](char c) {
        if (field.size() < ReplayMaxField)
            field += c;
        else
            tooLong = true;
    };
    for (;;) {
        if (at >= size) break;  // the file ends inside the row
        char c = bytes[at];
        // A quote opens a quoted field only while the field is empty; in ab"c the quote is kept as
        // an ordinary byte.
        if (c == '"' && field.empty()) {
            // A quoted field: up to its lone closing quote.
            at++;
            bool closed = false;
            while (at < size) {
                char q = bytes[at++];
                if (q == '"') {
                    // A doubled quote inside quotes stands for one quote: the second is consumed
                    // and the first kept below, so "a""b" reads as a"b.
                    if (at < size && bytes[at] == '"') {
                        at++;
                    } else {
                        closed = true;
                        break;
                    }
                } else if (q == '\n') {
                    // Line breaks inside quotes belong to the field but still count lines, so the
                    // next row's number is right while row.line keeps the line this row started
                    // on.
                    line++;
                } else if (q == '\0') {
                    nul = true;
                }
                keep(q);
            }
            // An unclosed quote runs to the end of the bytes and ends the row without a line end,
            // which faults it as cut off.
            if (!closed) break;
            // Text after the closing quote belongs to the field, as a spreadsheet reads it.
            continue;
        }
        at++;
        if (c == ',') {
            // Fields past 64 are dropped, so the row keeps a bounded size; such a row still fails
            // the five-field check in ReadRecording.
            if (row.fields.size() < 64) row.fields.push_back(field);
            field.clear();
            continue;
        }
        // A CR before an LF is ignored; a lone CR is kept in the field.
        if (c == '\r' && at < size && bytes[at] == '\n') continue;
        if (c == '\n') {
            line++;
            ended = true;
            break;
        }
        if (c == '\0') nul = true;
        keep(c);
    }
    // The last field is always added, so an empty line yields one empty field and a line of four
    // commas yields five.
    if (row.fields.size() < 64) row.fields.push_back(field);
    // Only one fault is given, in this order: a cut-off row comes before a NUL byte, which comes
    // before an overlong field.
    if (!ended)
        row.fault = L"the last row is cut off (no line end)";
    else if (nul)
        row.fault = L"a NUL byte in the row";
    else if (tooLong)
        row.fault = L"a field longer than 4096 bytes";
    return true;
}

int ReadRecording(const std::string& bytes, const std::wstring& name, Scenario& scenario,
                  std::vector<std::wstring>& diagnostics, std::wstring& error)
{
    size_t skipped = 0, told = 0;
    // Every skipped row is counted, but only the first ReplayMaxDiagnostics each get a line of
    // their own, as name + " line N: " + reason.
    auto diagnose = [&](int line, const std::wstring& why) {
        skipped++;
        if (told < ReplayMaxDiagnostics) {
            told++;
            wchar_t prefix[32];
            swprintf(prefix, 32, L" line %d: ", line);
            diagnostics.push_back(name + prefix + why);
        }
    };
    // A UTF-16 byte-order mark in either byte order makes the file unreadable as UTF-8, so it is
    // refused outright.
    if (bytes.size() >= 2 && (((unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) ||
                              ((unsigned char)bytes[0] == 0xFE && (unsigned char)bytes[1] == 0xFF))) {
        error = name + L": a recording is UTF-8 text, not UTF-16";
        return 0;
    }
    size_t start = 0;
    int startLine = 1;
    CsvRow row;
    // The header must be the first row after any comments, free of faults and exactly these five
    // names. start and startLine then point past it, so both passes begin at the first data row.
    if (!NextCsvRow(bytes.data(), bytes.size(), start, startLine, row) || row.fault || row.fields.size() != 5 ||
        row.fields[0] != "Time" || row.fields[1] != "Sensor" || row.fields[2] != "Sensor ID" ||
        row.fields[3] != "Item" || row.fields[4] != "Value") {
        error = name + L": not a recording (its first line is not Time,Sensor,Sensor ID,Item,Value)";
        return 0;
    }

    std::vector<PendingSensor> sensors;
    // GUIDs are ordered by their raw bytes, which is enough for lookup; each id maps to its index
    // in sensors.
    std::map<GUID, size_t, bool (*)(const GUID&, const GUID&)> byId(
        [](const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) < 0; });
    ULONGLONG earliest = ~0ull;
    // Item names met so far and their keys (a recording repeats a few names a million
    // times; looking one up in the table of names is slow).
    std::map<std::wstring, PROPERTYKEY> items;
    // One row's fields, checked alike in both passes: answers the sensor's index and the
    // column, or false (told in the first pass only).
    std::wstring fields[5];
    ULONGLONG ticks = 0;
    size_t kept = 0, textChars = 0;
    // use writes the row's decoded fields and its time into the shared fields and ticks, which the
    // caller reads right after a true answer. The checks run in the same order in both passes, and
    // kept and textChars are reset between them, so the limits cut off the same rows. A row whose
    // sensor or item the first pass never created was told then and is passed over silently in the
    // second.
    auto use = [&](const CsvRow& row, bool first, size_t& index, int& column) {
        auto skip = [&](const std::wstring& why) {
            if (first) diagnose(row.line, why);
            return false;
        };
        if (row.fault) return skip(row.fault);
        if (row.fields.size() != 5) {
            wchar_t why[64];
            swprintf(why, 64, L"%u fields, not 5", (unsigned)row.fields.size());
            return skip(why);
        }
        bool ok = true;
        for (int i = 0; i < 5; i++) {
            bool one;
            fields[i] = Wide(row.fields[(size_t)i], one);
            ok = ok && one;
        }
        if (!ok) return skip(L"not UTF-8 text");
        if (!ParseIsoZoneTime(fields[0], ticks)) return skip(L"not a time: " + fields[0].substr(0, 64));
        GUID id;
        if (!ParseGuidText(fields[2], id)) return skip(L"not a sensor ID: " + fields[2].substr(0, 64));
        PROPERTYKEY key;
        auto item = items.find(fields[3]);
        if (item != items.end()) {
            key = item->second;
        } else {
            if (!ItemKey(fields[3], key)) return skip(L"unknown item: " + fields[3].substr(0, 64));
            // The name cache stops growing at ReplayMaxSensors * 4 entries; further names are
            // still resolved, through ItemKey every time.
            if (items.size() < ReplayMaxSensors * 4) items.emplace(fields[3], key);
        }
        // The limits are checked before a new sensor or column is created, so a row refused for
        // them leaves no empty sensor behind.
        if (kept >= ReplayMaxRows) return skip(L"more rows than 1000000; the row is not kept");
        if (textChars + fields[4].size() > ReplayMaxTextChars)
            return skip(L"more than 16M characters of values; the row is not kept");
        auto found = byId.find(id);
        if (found == byId.end()) {
            if (!first) return false;
            if (sensors.size() >= ReplayMaxSensors) return skip(L"more sensors than 256");
            // A recording cannot bring in an id the scenario already defines; each row of such a
            // sensor is skipped with its own diagnostic, since the id is never added to byId.
            if (scenario.FindSensor(id) >= 0) return skip(L"a sensor the scenario has already: " + fields[2]);
            PendingSensor sensor;
            sensor.id = id;
            sensor.name = fields[1];
            sensors.push_back(std::move(sensor));
            found = byId.emplace(id, sensors.size() - 1).first;
        }
        index = found->second;
        PendingSensor& sensor = sensors[index];
        column = -1;
        // A linear search over the sensor's columns. A column is added only when none matches, so
        // keys never repeat.
        for (size_t c = 0; c < sensor.columns.size(); c++)
            if (SameKey(sensor.columns[c].key, key)) column = (int)c;
        if (column < 0) {
            if (!first) return false;
            if (sensor.columns.size() >= ReplayMaxItems) return skip(L"more items than 256 for one sensor");
            sensor.columns.push_back(Column{key, ReplayColumnKind(), VT_EMPTY});
            column = (int)sensor.columns.size() - 1;
        }
        kept++;
        textChars += fields[4].size();
        return true;
    };

    // First pass: the sensors, their items and the kinds of their values.
    size_t at = start;
    int line = startLine;
    while (NextCsvRow(bytes.data(), bytes.size(), at, line, row)) {
        size_t index;
        int column;
        if (!use(row, true, index, column)) continue;
        // Only kept rows shape the column types and the earliest time, so a skipped row cannot
        // widen a type or move time zero.
        sensors[index].columns[(size_t)column].kinds.Add(fields[4]);
        earliest = std::min(earliest, ticks);
    }
    // A recording with no usable row adds nothing but is not an error: the answer is still 1, with
    // one diagnostic that also counts as skipped.
    if (kept == 0) {
        diagnose(line, L"the recording holds no usable row");
        return 1;
    }
    for (PendingSensor& sensor : sensors) {
        sensor.track = std::make_shared<ReplayTrack>();
        for (Column& column : sensor.columns) {
            // Each kind maps to one VARTYPE; Text, and any kind not listed, becomes VT_LPWSTR.
            switch (column.kinds.Kind()) {
            case ReplayKind::Bool: column.type = VT_BOOL; break;
            case ReplayKind::Unsigned: column.type = VT_UI4; break;
            case ReplayKind::Signed: column.type = VT_I4; break;
            case ReplayKind::Unsigned64: column.type = VT_UI8; break;
            case ReplayKind::Signed64: column.type = VT_I8; break;
            case ReplayKind::Real: column.type = VT_R8; break;
            case ReplayKind::Time: column.type = VT_FILETIME; break;
            default: column.type = VT_LPWSTR; break;
            }
        }
    }

    // Second pass: the reports. The rows of one report come together, with one time; a
    // value seen again starts the next report.
    at = start;
    line = startLine;
    kept = textChars = 0;
    size_t lastSensor = ~(size_t)0;
    while (NextCsvRow(bytes.data(), bytes.size(), at, line, row)) {
        size_t index;
        int column;
        if (!use(row, false, index, column)) continue;
        ReplayTrack& track = *sensors[index].track;
        // Times become milliseconds after the earliest kept row; ticks are 100 ns, so 10000 of
        // them make one millisecond.
        double moment = (double)(ticks - earliest) / 10000.0;
        // A row joins the open report only if the previous kept row was the same sensor's at the
        // same moment and its item is not yet in that report. Rows A.x, A.y, A.x all at 0 ms make
        // reports {x, y} and {x}, and a row of another sensor between them also starts a new
        // report.
        bool same = lastSensor == index && !track.reports.empty() && track.reports.back().at == moment;
        if (same)
            for (size_t i = track.reports.back().first; i < track.cells.size(); i++)
                if (track.cells[i].column == column) same = false;
        if (!same) track.reports.push_back(ReplayReport{moment, track.cells.size(), 0});
        lastSensor = index;
        ReplayCell cell;
        cell.column = column;
        VARTYPE type = sensors[index].columns[(size_t)column].type;
        // ClassifyReplayValue fills whole for booleans (0 or 1), integers and times. In a VT_R8
        // column a whole-number text leaves real at 0, so ParseReal sets it again; from_chars has
        // stored the value even when the round trip fails.
        ClassifyReplayValue(fields[4], cell.whole, cell.real);
        if (type == VT_R8) ParseReal(fields[4], cell.real);
        // Only text columns keep the text; numeric cells leave it empty.
        if (type == VT_LPWSTR) cell.text = fields[4];
        track.cells.push_back(std::move(cell));
        track.reports.back().count++;
    }

    for (PendingSensor& pending : sensors) {
        SensorDefinition sensor;
        sensor.id = pending.id;
        sensor.category = GUID_NULL;
        sensor.type = GUID_NULL;
        sensor.nameKind = pending.name.empty() ? NameKind::None : NameKind::Text;
        sensor.name = pending.name;
        sensor.state = 0;
        sensor.present = true;
        sensor.failGetData = sensor.failCollectionIndex = sensor.failProperties = false;
        sensor.jitter = sensor.drop = sensor.burstCount = sensor.burstPeriod = sensor.stampLate = 0;
        sensor.stamp = StampKind::Now;
        // The track is shared between the pending sensor and the definition. Its reports are
        // sorted below with stable_sort, which keeps equal times in file order and moves no cells,
        // since each report names its cells by first and count.
        std::shared_ptr<ReplayTrack> track = pending.track;
        // Replay settings start neutral: present from the start, no loop, normal speed.
        track->enterAt = -1;
        track->period = 0;
        track->speed = 1;
        track->loop = false;
        track->group = 0;  // the caller numbers its replays
        // In time order (one sensor's rows are, unless its clock went back).
        std::stable_sort(track->reports.begin(), track->reports.end(),
                         [](const ReplayReport& a, const ReplayReport& b) { return a.at < b.at; });
        // Each column becomes a Constant value in column order, so a cell's column indexes
        // sensor.values directly.
        for (const Column& column : pending.columns) {
            ValueDefinition value = ValueDefinition();
            value.key = column.key;
            value.type = column.type;
            value.generator = Generator::Constant;
            value.guid = GUID_NULL;
            value.failAt = false;
            sensor.values.push_back(value);
        }
        // The first report's values stand for the sensor's reading before it reports.
        if (!track->reports.empty()) {
            const ReplayReport& first = track->reports.front();
            for (size_t i = first.first; i < first.first + first.count; i++) {
                const ReplayCell& cell = track->cells[i];
                ValueDefinition& value = sensor.values[(size_t)cell.column];
                // Values missing from the first report keep what ValueDefinition() gave them.
                // Booleans and times pass through whole as a double, like integers.
                value.number = value.type == VT_R8 ? cell.real : (double)cell.whole;
                value.text = cell.text;
                if (value.type == VT_I8 || value.type == VT_UI8) {
                    // Kept digit for digit, as a scenario's 64-bit constant is.
                    bool negative = value.type == VT_I8 && cell.whole < 0;
                    // The magnitude goes to Lo64 and DECIMAL_NEG marks negatives, so -5 becomes
                    // Lo64 5 with the sign set. A VT_UI8 above 2^63, held in whole as negative
                    // bits, is read back unsigned.
                    value.exact.Lo64 = negative ? 0 - (ULONGLONG)cell.whole : (ULONGLONG)cell.whole;
                    value.exact.sign = negative ? DECIMAL_NEG : 0;
                }
            }
        }
        // Its interval is the median gap between its reports (1 s with fewer than two).
        std::vector<double> gaps;
        // Only positive gaps count, so reports at one moment add none.
        for (size_t i = 1; i < track->reports.size(); i++)
            if (track->reports[i].at > track->reports[i - 1].at) gaps.push_back(track->reports[i].at - track->reports[i - 1].at);
        double interval = 1000;
        if (!gaps.empty()) {
            // nth_element places the middle element without a full sort; with an even count it
            // takes the upper middle, so gaps 100, 100, 300, 300 give 300.
            std::nth_element(gaps.begin(), gaps.begin() + (ptrdiff_t)(gaps.size() / 2), gaps.end());
            interval = gaps[gaps.size() / 2];
        }
        // Clamped to 1 ms through one hour and rounded to the nearest millisecond: 99.6 becomes
        // 100.
        sensor.interval = interval < 1 ? 1 : interval > 3600000 ? 3600000 : (DWORD)(interval + 0.5);
        // One that first reports more than half a second after the recording began, or
        // more than twice its own interval, arrived later: it arrives then again.
        double firstAt = track->reports.empty() ? 0 : track->reports.front().at;
        // With a 100 ms interval, a first report at 800 ms makes the sensor absent until 800 ms.
        // With a 1000 ms interval the same sensor is present from the start, since 800 is not
        // above 2000.
        if (firstAt > 500 && firstAt > 2 * interval) {
            sensor.present = false;
            track->enterAt = firstAt;
        }
        sensor.replay = track;
        scenario.sensors.push_back(sensor);
    }
    // The summary appears only when some skipped rows went untold, and its count includes the told
    // ones.
    if (skipped > told) {
        wchar_t more[96];
        swprintf(more, 96, L": %u rows skipped in all", (unsigned)skipped);
        diagnostics.push_back(name + more);
    }
    return 1;
}
