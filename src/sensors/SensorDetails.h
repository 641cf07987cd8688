// What a sensor says about itself beyond its data: state, identity, properties, and the
// report interval a program may ask for.
#pragma once

#include <windows.h>
#include <sensorsapi.h>

#include <vector>

#include "common/WideString.h"
#include "sensors/PropertyReading.h"

// One row of a sensor's details: a name and its value's text.
struct DetailRow {
    WideString name;
    WideString text;
};

// The text of a failed call: the system's text of the code when it has one, and the code.
int ResultText(HRESULT result, WideString& text);

// The rows of one sensor: "State", "ID", "Type", "Category", then every property the sensor
// reports, named as the tree names keys, each once (not one those rows or the window's
// `title` show already) and read as PropertyReading says, else formatted as its values
// are. A sensor that cannot give its properties adds one row with the error. `rows` keeps
// its strings' buffers. Answers the number of rows.
size_t ReadSensorDetails(ISensor* sensor, std::vector<DetailRow>& rows, const wchar_t* title = nullptr);

// The check of a report interval typed by the user: a whole number of milliseconds from 0
// (the sensor's default) to 4294967295, blanks around it allowed. Answers 1 with `value`,
// or 0 with the reason in `problem`.
int ParseReportInterval(const wchar_t* text, DWORD& value, WideString& problem);

// Asks the sensor for a report interval through its property interface and describes the
// answer in `answer`: the interval it now reports, or the error it gave for the key.
// Answers 1 when the sensor accepted the value, 0 otherwise.
int SetReportInterval(ISensor* sensor, DWORD milliseconds, WideString& answer);
// What the answer to a new interval means, from SetProperties' result and the key's own
// answer when the sensor gave one: 1 taken, 0 not known (S_FALSE and no answer for the
// key: "did not say"), -1 refused; `answer` says it in a sentence.
int IntervalAnswer(HRESULT result, bool keyAnswered, HRESULT keyResult, DWORD milliseconds, WideString& answer);
// The interval a sensor reports at now and the shortest it allows, in ms; 0 for one it
// does not tell.
void ReadReportIntervals(ISensor* sensor, DWORD& current, DWORD& minimum);
