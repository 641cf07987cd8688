// A recording (the CSV file the program writes: Time,Sensor,Sensor ID,Item,Value) read
// back as sensors whose reports are the recorded ones, for a scenario's `replay` line.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Scenario.h"

// Bounds on what one recording may hold; what lies beyond is skipped with a diagnostic.
const size_t ReplayMaxBytes = 128u << 20;         // of a larger file only this much is read
const size_t ReplayMaxRows = 1000000;             // rows kept
const size_t ReplayMaxField = 4096;               // bytes of one field; a longer one spoils its row
const size_t ReplayMaxTextChars = 16u << 20;      // characters of text values kept in all
const size_t ReplayMaxSensors = 256;
const size_t ReplayMaxItems = 256;                // values of one sensor
const size_t ReplayMaxDiagnostics = 50;           // kept; the rest are counted

// One recorded value of a report.
struct ReplayCell {
    int column;          // index into the sensor's values
    LONGLONG whole;      // an integer (a VT_UI8's bits), a file time's ticks, a boolean
    double real;         // VT_R8
    std::wstring text;   // VT_LPWSTR
};

struct ReplayReport {
    double at;           // milliseconds after the recording's earliest row
    size_t first;        // index of its first cell
    size_t count;
};

struct ReplayTrack {
    std::vector<ReplayReport> reports;  // in time order
    std::vector<ReplayCell> cells;
    double enterAt;      // when the sensor arrives (ms); below 0 when present from the start
    double period;       // a loop's length (ms of the recording)
    double speed;        // recorded time runs this much faster
    bool loop;
    int group;           // which replay line of the scenario
};

// The kind of a value as its text shows it.
enum class ReplayKind { Bool, Unsigned, Signed, Unsigned64, Signed64, Real, Time, Text };

// What one field's text is, with its value; Text when nothing else fits exactly.
ReplayKind ClassifyReplayValue(const std::wstring& text, LONGLONG& whole, double& real);
// The kind an item takes for all of its values, the narrowest that holds each exactly,
// from its values one by one.
class ReplayColumnKind {
public:
    void Add(const std::wstring& text);
    ReplayKind Kind() const;

private:
    bool m_any = false, m_bool = false, m_time = false, m_text = false, m_real = false, m_whole = false;
    bool m_wholeAsReal = true;  // every whole number is written back the same as a real
    bool m_negative = false;
    ULONGLONG m_largest = 0;    // of the whole numbers at or above 0
    ULONGLONG m_deepest = 0;    // the magnitude of the most negative one
};
// "2026-12-11T12:48:46.123+01:00" as UTC ticks (100 ns since 1601).
bool ParseIsoZoneTime(const std::wstring& text, ULONGLONG& ticks);
// An item's name as the recording writes it ("ACCELERATION X G", "{GUID}.7") as its key.
bool ItemKey(const std::wstring& name, PROPERTYKEY& key);

// Reads CSV bytes row by row (quotes, doubled quotes, line breaks in quotes; `#` lines are
// passed over). Each row comes with the line it starts on; a row that cannot be used gets
// a reason. Starts at `at` (past a byte-order mark when 0) and moves it and `line` on;
// false at the end.
struct CsvRow {
    int line;
    std::vector<std::string> fields;
    const wchar_t* fault;  // null when the row is whole
};
bool NextCsvRow(const char* bytes, size_t size, size_t& at, int& line, CsvRow& row);

// Reads a recording's bytes into sensors appended to `scenario` (their definitions and
// tracks), in two passes over the bytes: the first finds the sensors, items and their
// types, the second keeps the values as those types. `name` names the file in diagnostics. Answers 0 with `error` when it is not a
// recording at all; rows it cannot use are skipped, each told in `diagnostics`.
int ReadRecording(const std::string& bytes, const std::wstring& name, Scenario& scenario,
                  std::vector<std::wstring>& diagnostics, std::wstring& error);
