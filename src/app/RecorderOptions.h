// The console recorder's command line and its choice of sensors, as plain decisions on
// plain data.
#pragma once

#include <windows.h>

#include <vector>

#include "common/WideString.h"

// Exit codes, as --help and the README tell them.
enum RecorderExit {
    RecorderDone = 0,
    RecorderVerdictFailed = 1,
    RecorderBadArguments = 2,
    RecorderNoSensor = 3,
    RecorderWriteFailed = 4,
    RecorderNoPlatform = 5,
};

struct RecorderOptions {
    bool help = false;
    bool list = false;
    bool stats = false;
    bool force = false;
    bool hasSeconds = false;
    DWORD seconds = 0;
    bool hasInterval = false;
    DWORD interval = 0;
    std::vector<WideString> sensors;  // as given: an ID or a friendly name
    WideString file;                  // "-": standard output
    bool hasFile = false;
};

// The longest recording, in seconds (a year).
const DWORD MostSeconds = 366u * 24 * 3600;

// Reads the arguments after the program's name. Answers 1, or 0 with what is wrong in
// `problem` (one sentence).
int ParseRecorderArguments(int count, const wchar_t* const* arguments, RecorderOptions& options, WideString& problem);

// Whether a path names a device rather than a file ("NUL", "con.csv", "COM1", "\\.\X"),
// which the system would open whatever folder it lies in.
bool IsDeviceName(const wchar_t* path);

// One --sensor: the ID when the text is one (with or without braces), else a name,
// compared without regard to case.
struct SensorSelector {
    WideString text;
    bool byId = false;
    GUID id = GUID_NULL;
    // An ID-shaped text names a sensor by its name too, unless a sensor has that ID.
    bool byName = true;
};
SensorSelector MakeSelector(const wchar_t* text);
bool SelectorMatches(const SensorSelector& selector, const GUID& id, const wchar_t* name);

// The text printed by --help.
extern const wchar_t RecorderUsage[];
