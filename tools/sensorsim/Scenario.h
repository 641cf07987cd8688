// A simulated sensor world: the sensors, their values and a timeline, read from a
// line-oriented text (see README.md).
#pragma once

#include <windows.h>
#include <propsys.h>

#include <memory>
#include <string>
#include <vector>

enum class Generator { Constant, Sine, Walk, Counter, Spike, Now };

struct ValueDefinition {
    PROPERTYKEY key;
    VARTYPE type;           // VT_R4, VT_R8, VT_LPWSTR, VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8,
                            // VT_UI8, VT_CY, VT_DECIMAL, VT_DATE, VT_BOOL, VT_ERROR, VT_FILETIME, VT_CLSID,
                            // VT_EMPTY, VT_VECTOR with VT_UI1, VT_R8 or VT_UI4, or VT_UNKNOWN (a set
                            // of values by key, as a sensor gives its accuracy per data field)
    Generator generator;
    double number;          // constant, sine offset, walk start, counter start, spike base
    double amplitude;       // sine amplitude, walk step, counter step, spike height
    double period;          // sine period in milliseconds; the report of a spike
    std::wstring text;      // VT_LPWSTR constant
    DECIMAL exact;          // a constant of an integer, currency or decimal type, digit for digit
    GUID guid;              // VT_CLSID constant
    std::vector<double> elements;  // vector constant; the numbers of a set of values
    std::vector<PROPERTYKEY> keys;  // the keys of a set of values (VT_UNKNOWN)
    bool failAt;            // the value store's GetAt fails for this value
};

struct ReplayTrack;

enum class NameKind { Text, None, Fail };

// What a report's GetTimestamp answers: the moment it was made, that moment less a lag, or
// a failure (a device without time stamps).
enum class StampKind { Now, Late, None };

struct SensorDefinition {
    GUID id;
    GUID category;
    GUID type;
    NameKind nameKind;
    std::wstring name;
    int state;              // SensorState
    DWORD interval;         // milliseconds between data events; 0 for none
    bool present;           // present at the start
    bool failGetData;
    bool failCollectionIndex;
    bool failProperties;    // GetProperty and GetProperties fail
    // Misbehaviour on purpose, for the health of the data events:
    DWORD jitter;           // each gap between events varies by up to this either way (ms)
    DWORD drop;             // every drop-th report made for an event is lost; 0 for none
    DWORD burstCount;       // every burstPeriod ms an event carries burstCount reports; 0 for none
    DWORD burstPeriod;
    StampKind stamp;
    DWORD stampLate;        // for StampKind::Late: milliseconds the stamp lags
    std::vector<ValueDefinition> values;
    std::vector<ValueDefinition> properties;  // constants; they override the defaults
    std::shared_ptr<ReplayTrack> replay;      // a replayed sensor's recorded reports, or none
};

enum class TimelineKind { Enter, Leave, State, Event, Property };

struct TimelineEntry {
    DWORD at;               // milliseconds from the start
    TimelineKind kind;
    int sensor;             // index into Scenario::sensors
    int state;              // for State
    GUID event;             // for Event
    ValueDefinition property;  // for Property: the key and its new constant value
};

// A `replay "<file>" [loop] [speed <factor>]` line, read once the scenario is parsed.
struct ReplayRequest {
    std::wstring path;
    bool loop;
    double speed;
    int line;
};

struct Scenario {
    std::vector<SensorDefinition> sensors;
    std::vector<ReplayRequest> replays;
    std::vector<TimelineEntry> timeline;  // sorted by time, stable

    // Parses a scenario; on failure answers 0 and describes the first error with its line.
    int Parse(const std::wstring& text, std::wstring& error);
    int FindSensor(const GUID& id) const;
};

// Helpers the parser uses, open for tests.
int ParseGuidText(const std::wstring& text, GUID& guid);
int ParseKeyText(const std::wstring& text, PROPERTYKEY& key);
int ParseStateText(const std::wstring& text, int& state);
// The type of a property every sensor has (manufacturer, model, serial number, intervals),
// or VT_EMPTY for any other key.
VARTYPE DefaultPropertyType(const PROPERTYKEY& key);
