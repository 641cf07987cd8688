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
    size_t at = 0;
    negative = !text.empty() && text[0] == L'-';
    if (negative) at = 1;
    if (at >= text.size() || text.size() - at > 20) return false;
    if (text[at] == L'0' && text.size() - at > 1) return false;
    magnitude = 0;
    for (size_t i = at; i < text.size(); i++) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        ULONGLONG digit = (ULONGLONG)(text[i] - L'0');
        if (magnitude > (~0ull - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return !(negative && magnitude == 0);  // "-0" is a real's
}

// A real whose shortest text is exactly `text`, so that it is written back the same.
bool ParseReal(const std::wstring& text, double& real)
{
    if (text == L"NaN") {
        real = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (text == L"Infinity" || text == L"-Infinity") {
        real = text[0] == L'-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (text.empty() || text.size() > 32) return false;
    char narrow[40];
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] > 127) return false;
        narrow[i] = (char)text[i];
    }
    std::from_chars_result result = std::from_chars(narrow, narrow + text.size(), real);
    if (result.ec != std::errc() || result.ptr != narrow + text.size()) return false;
    char back[48];
    int length = FormatInvariantNumber(real, back, 48);
    return length == (int)text.size() && memcmp(back, narrow, text.size()) == 0;
}

int Rank(ReplayKind kind)
{
    switch (kind) {
    case ReplayKind::Unsigned: return 0;
    case ReplayKind::Signed: return 1;
    case ReplayKind::Unsigned64: return 2;
    case ReplayKind::Signed64: return 3;
    case ReplayKind::Real: return 4;
    default: return -1;
    }
}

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

struct Column {
    PROPERTYKEY key;
    ReplayKind kind;
    bool seen;
};

struct PendingCell {
    int column;
    std::wstring text;
};

struct PendingReport {
    ULONGLONG ticks;
    int line;
    std::vector<PendingCell> cells;
};

struct PendingSensor {
    GUID id;
    std::wstring name;
    std::vector<Column> columns;
    std::vector<PendingReport> reports;
};

}  // namespace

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

ReplayKind JoinReplayKinds(ReplayKind a, ReplayKind b)
{
    if (a == b) return a;
    int ra = Rank(a), rb = Rank(b);
    if (ra < 0 || rb < 0) return ReplayKind::Text;
    ReplayKind wider = ra > rb ? a : b, narrower = ra > rb ? b : a;
    // Whether each value fits is checked again per value (FitsReplayKind).
    if (wider == ReplayKind::Unsigned64 && narrower == ReplayKind::Signed) return ReplayKind::Text;
    return wider;
}

bool FitsReplayKind(ReplayKind column, const std::wstring& text)
{
    LONGLONG whole;
    double real;
    ReplayKind kind = ClassifyReplayValue(text, whole, real);
    switch (column) {
    case ReplayKind::Signed:
        return kind == ReplayKind::Signed || (kind == ReplayKind::Unsigned && whole <= 0x7FFFFFFF);
    case ReplayKind::Signed64:
        return kind == ReplayKind::Signed || kind == ReplayKind::Unsigned || kind == ReplayKind::Signed64;
    case ReplayKind::Unsigned64:
        return kind == ReplayKind::Unsigned || kind == ReplayKind::Unsigned64 ||
               (kind == ReplayKind::Signed64 && whole >= 0);
    case ReplayKind::Real:
        return ParseReal(text, real);
    case ReplayKind::Text:
        return true;
    default:
        return kind == column;
    }
}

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
    LONGLONG offset = (LONGLONG)(offsetHours * 60 + offsetMinutes) * 60 * 10000000;
    if (text[23] == L'-') offset = -offset;
    LONGLONG local100ns = (LONGLONG)(((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime);
    if (local100ns - offset < 0) return false;
    ticks = (ULONGLONG)(local100ns - offset);
    return true;
}

bool ItemKey(const std::wstring& name, PROPERTYKEY& key)
{
    // "{GUID}.pid" for a key without a published name.
    size_t dot = name.find(L'.');
    if (!name.empty() && name[0] == L'{' && dot == 38) {
        std::wstring number = name.substr(39);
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

void SplitCsvRows(const char* bytes, size_t size, std::vector<CsvRow>& rows, size_t maxRows)
{
    size_t at = 0;
    int line = 1;
    if (size >= 3 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) at = 3;
    while (at < size && rows.size() < maxRows) {
        CsvRow row;
        row.line = line;
        std::string field;
        bool ended = false, tooLong = false, nul = false;
        // A comment line ("# 12 lines dropped") is passed over.
        if (bytes[at] == '#') {
            while (at < size && bytes[at] != '\n') at++;
            if (at < size) at++;
            line++;
            continue;
        }
        for (;;) {
            if (at >= size) break;  // the file ends inside the row
            char c = bytes[at];
            if (c == '"' && field.empty()) {
                // A quoted field: up to its lone closing quote.
                at++;
                bool closed = false;
                while (at < size) {
                    char q = bytes[at++];
                    if (q == '"') {
                        if (at < size && bytes[at] == '"') {
                            at++;
                        } else {
                            closed = true;
                            break;
                        }
                    } else if (q == '\n') {
                        line++;
                    } else if (q == '\0') {
                        nul = true;
                    }
                    if (field.size() < ReplayMaxField) {
                        field += q;
                    } else {
                        tooLong = true;
                    }
                }
                if (!closed) break;
                // Text after the closing quote belongs to the field as a spreadsheet reads it.
                continue;
            }
            at++;
            if (c == ',') {
                row.fields.push_back(field);
                field.clear();
                continue;
            }
            if (c == '\r' && at < size && bytes[at] == '\n') continue;
            if (c == '\n') {
                line++;
                ended = true;
                break;
            }
            if (c == '\0') nul = true;
            if (field.size() < ReplayMaxField) {
                field += c;
            } else {
                tooLong = true;
            }
        }
        row.fields.push_back(field);
        if (!ended)
            row.fault = L"the last row is cut off (no line end)";
        else if (nul)
            row.fault = L"a NUL byte in the row";
        else if (tooLong)
            row.fault = L"a field longer than 4096 bytes";
        rows.push_back(std::move(row));
    }
}

int ReadRecording(const std::string& bytes, const std::wstring& name, Scenario& scenario,
                  std::vector<std::wstring>& diagnostics, std::wstring& error)
{
    size_t skipped = 0, told = 0;
    auto diagnose = [&](int line, const std::wstring& why) {
        skipped++;
        if (told < ReplayMaxDiagnostics) {
            told++;
            wchar_t prefix[32];
            swprintf(prefix, 32, L" line %d: ", line);
            diagnostics.push_back(name + prefix + why);
        }
    };
    if (bytes.size() >= 2 && (((unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) ||
                              ((unsigned char)bytes[0] == 0xFE && (unsigned char)bytes[1] == 0xFF))) {
        error = name + L": a recording is UTF-8 text, not UTF-16";
        return 0;
    }
    std::vector<CsvRow> rows;
    SplitCsvRows(bytes.data(), bytes.size(), rows, ReplayMaxRows + 2);
    if (rows.empty() || rows[0].fields.size() != 5 || rows[0].fields[0] != "Time" || rows[0].fields[1] != "Sensor" ||
        rows[0].fields[2] != "Sensor ID" || rows[0].fields[3] != "Item" || rows[0].fields[4] != "Value") {
        error = name + L": not a recording (its first line is not Time,Sensor,Sensor ID,Item,Value)";
        return 0;
    }
    if (rows.size() > ReplayMaxRows + 1) {
        diagnose(rows.back().line, L"more rows than 1000000; the rest are not read");
        rows.pop_back();
    }

    std::vector<PendingSensor> sensors;
    std::map<std::wstring, size_t> byId;
    size_t textChars = 0, lastSensor = ~(size_t)0;
    bool anyTime = false;
    ULONGLONG earliest = ~0ull;
    for (size_t r = 1; r < rows.size(); r++) {
        const CsvRow& row = rows[r];
        if (!row.fault.empty()) {
            diagnose(row.line, row.fault);
            continue;
        }
        if (row.fields.size() != 5) {
            wchar_t why[64];
            swprintf(why, 64, L"%u fields, not 5", (unsigned)row.fields.size());
            diagnose(row.line, why);
            continue;
        }
        bool ok[5];
        std::wstring fields[5];
        for (int i = 0; i < 5; i++) fields[i] = Wide(row.fields[(size_t)i], ok[i]);
        if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !ok[4]) {
            diagnose(row.line, L"not UTF-8 text");
            continue;
        }
        ULONGLONG ticks;
        if (!ParseIsoZoneTime(fields[0], ticks)) {
            diagnose(row.line, L"not a time: " + fields[0].substr(0, 64));
            continue;
        }
        GUID id;
        if (!ParseGuidText(fields[2], id)) {
            diagnose(row.line, L"not a sensor ID: " + fields[2].substr(0, 64));
            continue;
        }
        PROPERTYKEY key;
        if (!ItemKey(fields[3], key)) {
            diagnose(row.line, L"unknown item: " + fields[3].substr(0, 64));
            continue;
        }
        std::wstring idKey = fields[2];
        for (wchar_t& c : idKey) c = (wchar_t)towupper(c);
        auto found = byId.find(idKey);
        size_t index;
        if (found == byId.end()) {
            if (sensors.size() >= ReplayMaxSensors) {
                diagnose(row.line, L"more sensors than 256");
                continue;
            }
            if (scenario.FindSensor(id) >= 0) {
                diagnose(row.line, L"a sensor the scenario has already: " + fields[2]);
                continue;
            }
            PendingSensor sensor;
            sensor.id = id;
            sensor.name = fields[1];
            index = sensors.size();
            sensors.push_back(std::move(sensor));
            byId[idKey] = index;
        } else {
            index = found->second;
        }
        PendingSensor& sensor = sensors[index];
        int column = -1;
        for (size_t c = 0; c < sensor.columns.size(); c++)
            if (SameKey(sensor.columns[c].key, key)) column = (int)c;
        if (column < 0) {
            if (sensor.columns.size() >= ReplayMaxItems) {
                diagnose(row.line, L"more items than 256 for one sensor");
                continue;
            }
            sensor.columns.push_back(Column{key, ReplayKind::Text, false});
            column = (int)sensor.columns.size() - 1;
        }
        if (textChars + fields[4].size() > ReplayMaxTextChars) {
            diagnose(row.line, L"more than 16M characters of values; the row is not kept");
            continue;
        }
        textChars += fields[4].size();
        // The rows of one report come together, with one time; a value seen again starts
        // the next report.
        bool same = !sensor.reports.empty() && sensor.reports.back().ticks == ticks && lastSensor == index;
        if (same)
            for (const PendingCell& cell : sensor.reports.back().cells)
                if (cell.column == column) same = false;
        if (!same) sensor.reports.push_back(PendingReport{ticks, row.line, {}});
        sensor.reports.back().cells.push_back(PendingCell{column, fields[4]});
        lastSensor = index;
        anyTime = true;
        earliest = std::min(earliest, ticks);
    }
    if (!anyTime) {
        diagnose((int)rows.size(), L"the recording holds no usable row");
        return 1;
    }

    // Each column's type: the narrowest that holds every one of its values exactly.
    for (PendingSensor& sensor : sensors) {
        for (PendingReport& report : sensor.reports)
            for (PendingCell& cell : report.cells) {
                Column& column = sensor.columns[(size_t)cell.column];
                LONGLONG whole;
                double real;
                ReplayKind kind = ClassifyReplayValue(cell.text, whole, real);
                column.kind = column.seen ? JoinReplayKinds(column.kind, kind) : kind;
                column.seen = true;
            }
        for (bool widened = true; widened;) {
            widened = false;
            for (PendingReport& report : sensor.reports)
                for (PendingCell& cell : report.cells) {
                    Column& column = sensor.columns[(size_t)cell.column];
                    if (FitsReplayKind(column.kind, cell.text)) continue;
                    column.kind = column.kind == ReplayKind::Signed ? ReplayKind::Signed64 : ReplayKind::Text;
                    widened = true;
                }
        }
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
        std::shared_ptr<ReplayTrack> track = std::make_shared<ReplayTrack>();
        track->enterAt = -1;
        track->period = 0;
        track->speed = 1;
        track->loop = false;
        track->group = (int)scenario.replays.size();
        std::stable_sort(pending.reports.begin(), pending.reports.end(),
                         [](const PendingReport& a, const PendingReport& b) { return a.ticks < b.ticks; });
        for (const Column& column : pending.columns) {
            ValueDefinition value = ValueDefinition();
            value.key = column.key;
            value.generator = Generator::Constant;
            value.guid = GUID_NULL;
            value.failAt = false;
            switch (column.kind) {
            case ReplayKind::Bool: value.type = VT_BOOL; break;
            case ReplayKind::Unsigned: value.type = VT_UI4; break;
            case ReplayKind::Signed: value.type = VT_I4; break;
            case ReplayKind::Unsigned64: value.type = VT_UI8; break;
            case ReplayKind::Signed64: value.type = VT_I8; break;
            case ReplayKind::Real: value.type = VT_R8; break;
            case ReplayKind::Time: value.type = VT_FILETIME; break;
            default: value.type = VT_LPWSTR; break;
            }
            sensor.values.push_back(value);
        }
        for (const PendingReport& pendingReport : pending.reports) {
            ReplayReport report;
            report.at = (double)(pendingReport.ticks - earliest) / 10000.0;
            report.first = track->cells.size();
            report.count = pendingReport.cells.size();
            for (const PendingCell& pendingCell : pendingReport.cells) {
                ReplayCell cell;
                cell.column = pendingCell.column;
                VARTYPE type = sensor.values[(size_t)cell.column].type;
                ClassifyReplayValue(pendingCell.text, cell.whole, cell.real);
                if (type == VT_R8) ParseReal(pendingCell.text, cell.real);
                if (type == VT_LPWSTR) cell.text = pendingCell.text;
                track->cells.push_back(std::move(cell));
            }
            track->reports.push_back(report);
        }
        // The first report's values stand for the sensor's reading before it reports.
        if (!track->reports.empty()) {
            const ReplayReport& first = track->reports.front();
            for (size_t i = first.first; i < first.first + first.count; i++) {
                const ReplayCell& cell = track->cells[i];
                ValueDefinition& value = sensor.values[(size_t)cell.column];
                value.number = value.type == VT_R8 ? cell.real : (double)cell.whole;
                value.text = cell.text;
                if (value.type == VT_I8 || value.type == VT_UI8) {
                    // Kept digit for digit, as a scenario's 64-bit constant is.
                    bool negative = value.type == VT_I8 && cell.whole < 0;
                    value.exact.Lo64 = negative ? 0 - (ULONGLONG)cell.whole : (ULONGLONG)cell.whole;
                    value.exact.sign = negative ? DECIMAL_NEG : 0;
                }
            }
        }
        // Its interval is the median gap between its reports (1 s with fewer than two).
        std::vector<double> gaps;
        for (size_t i = 1; i < track->reports.size(); i++)
            if (track->reports[i].at > track->reports[i - 1].at) gaps.push_back(track->reports[i].at - track->reports[i - 1].at);
        double interval = 1000;
        if (!gaps.empty()) {
            std::nth_element(gaps.begin(), gaps.begin() + (ptrdiff_t)(gaps.size() / 2), gaps.end());
            interval = gaps[gaps.size() / 2];
        }
        sensor.interval = interval < 1 ? 1 : interval > 3600000 ? 3600000 : (DWORD)(interval + 0.5);
        // One that first reports more than half a second after the recording began, or
        // more than twice its own interval, arrived later: it arrives then again.
        double firstAt = track->reports.empty() ? 0 : track->reports.front().at;
        if (firstAt > 500 && firstAt > 2 * interval) {
            sensor.present = false;
            track->enterAt = firstAt;
        }
        sensor.replay = track;
        scenario.sensors.push_back(sensor);
    }
    if (skipped > told) {
        wchar_t more[96];
        swprintf(more, 96, L": %u rows skipped in all", (unsigned)skipped);
        diagnostics.push_back(name + more);
    }
    return 1;
}
