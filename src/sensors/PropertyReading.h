// How a sensor's window says its properties: once each, by name rather than number where
// the platform gives the number a meaning, and with the unit its key names.
#pragma once

#include <windows.h>
#include <propidl.h>
#include <propsys.h>

#include "common/WideString.h"

// What the rows above a sensor's properties show: the ID, type and state the sensor gave,
// and the name its window is titled with. A part the sensor did not give is not shown.
struct ShownAbove {
    bool hasId = false;
    GUID id = GUID_NULL;
    bool hasType = false;
    GUID type = GUID_NULL;
    bool hasState = false;
    long state = 0;
    const wchar_t* title = nullptr;
};

// Whether a property only says again what a row above shows: the persistent unique ID
// equal to the ID, the type to the type, the state to the state, the friendly name to the
// title. A property that differs from its row says something of its own and stays.
// The word for a sensor state: "Ready", "Not available", "No data", "Initializing",
// "Access denied", "Error", or the number for any other value.
int StateWord(long state, WideString& word);

bool RepeatsAbove(const PROPERTYKEY& key, const PROPVARIANT& value, const ShownAbove& above);

// A property's value as a person reads it, where its key gives the value a reading:
// - a GUID: the published name of the type, category or data key it is, else its text;
// - an enumeration the platform defines (the connection type, the state, the desired
//   accuracy): its word and the number after it, "Integrated (0)"; a number without a
//   word stays a number;
// - an interval: "16 ms"; a number whose key names its unit (bytes, milliwatts, samples,
//   milliseconds): the number and the unit.
// - a set of values by data field (a sensor's accuracy, resolution or range per field):
//   each field's name, its number as values are shown and the unit the field's name gives,
//   "ACCELERATION X G: 0.010000 g; ACCELERATION Y G: ..." (the first 16 fields; the rest
//   are counted).
// Answers 1 with `text`, or 0 when the value has no reading of its own and is shown as
// values are (an accuracy or resolution given as one number among them: its unit is the
// data field's).
int ReadableProperty(const PROPERTYKEY& key, const PROPVARIANT& value, WideString& text);
