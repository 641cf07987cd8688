#include "sensors/PropertyReading.h"

#include <limits.h>
#include <string.h>
#include <wchar.h>

#include "sensors/PropertyKeyNames.h"

namespace {

bool Named(const wchar_t* name, const wchar_t* published)
{
    return name && wcscmp(name, published) == 0;
}

bool EndsWith(const wchar_t* name, const wchar_t* ending)
{
    if (!name) return false;
    size_t length = wcslen(name), size = wcslen(ending);
    return length >= size && wcscmp(name + length - size, ending) == 0;
}

// A whole number of any of the integer types; false for every other value.
bool WholeNumber(const PROPVARIANT& value, long long& number)
{
    switch (value.vt) {
    case VT_I1: number = value.cVal; return true;
    case VT_UI1: number = value.bVal; return true;
    case VT_I2: number = value.iVal; return true;
    case VT_UI2: number = value.uiVal; return true;
    case VT_I4: number = value.lVal; return true;
    case VT_UI4: number = value.ulVal; return true;
    case VT_INT: number = value.intVal; return true;
    case VT_UINT: number = value.uintVal; return true;
    case VT_I8: number = value.hVal.QuadPart; return true;
    case VT_UI8:
        if (value.uhVal.QuadPart > (ULONGLONG)LLONG_MAX) return false;
        number = (long long)value.uhVal.QuadPart;
        return true;
    default:
        return false;
    }
}

// The words of the platform's enumerations, by the property's published name.
struct Enumeration {
    const wchar_t* property;
    const wchar_t* const* words;
    int count;
};

const wchar_t* const ConnectionWords[] = {L"Integrated", L"Attached", L"External"};
const wchar_t* const DesiredAccuracyWords[] = {L"Default", L"High"};
const Enumeration Enumerations[] = {
    {L"SENSOR_PROPERTY_CONNECTION_TYPE", ConnectionWords, 3},
    {L"SENSOR_PROPERTY_LOCATION_DESIRED_ACCURACY", DesiredAccuracyWords, 2},
};

// The unit a property's published name gives its number, or null.
const wchar_t* UnitOf(const wchar_t* name)
{
    if (Named(name, L"SENSOR_PROPERTY_MIN_REPORT_INTERVAL") || Named(name, L"SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL"))
        return L"ms";
    static const struct {
        const wchar_t* ending;
        const wchar_t* unit;
    } Endings[] = {{L"_Ms", L"ms"}, {L"_Bytes", L"bytes"}, {L"_Milliwatts", L"mW"}, {L"_Samples", L"samples"}};
    for (const auto& ending : Endings)
        if (EndsWith(name, ending.ending)) return ending.unit;
    return nullptr;
}

}  // namespace

int StateWord(long state, WideString& word)
{
    static const wchar_t* const Words[] = {L"Ready",        L"Not available", L"No data",
                                           L"Initializing", L"Access denied", L"Error"};
    if (state >= 0 && state < (long)(sizeof(Words) / sizeof(Words[0]))) return word.Assign(Words[state]);
    return word.Format(L"%ld", state);
}

bool RepeatsAbove(const PROPERTYKEY& key, const PROPVARIANT& value, const ShownAbove& above)
{
    const wchar_t* name = LookupPropertyName(key);
    long long number = 0;
    if (Named(name, L"SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID"))
        return above.hasId && value.vt == VT_CLSID && value.puuid && IsEqualGUID(*value.puuid, above.id);
    if (Named(name, L"SENSOR_PROPERTY_TYPE"))
        return above.hasType && value.vt == VT_CLSID && value.puuid && IsEqualGUID(*value.puuid, above.type);
    if (Named(name, L"SENSOR_PROPERTY_STATE"))
        return above.hasState && WholeNumber(value, number) && number == above.state;
    if (Named(name, L"SENSOR_PROPERTY_FRIENDLY_NAME")) {
        const wchar_t* text = value.vt == VT_LPWSTR ? value.pwszVal : value.vt == VT_BSTR ? value.bstrVal : nullptr;
        return above.title && text && wcscmp(text, above.title) == 0;
    }
    return false;
}

int ReadableProperty(const PROPERTYKEY& key, const PROPVARIANT& value, WideString& text)
{
    if (value.vt == VT_CLSID) return value.puuid ? GuidDisplayName(*value.puuid, text) : 0;
    const wchar_t* name = LookupPropertyName(key);
    long long number = 0;
    if (!WholeNumber(value, number)) {
        // A fraction keeps the values' own figures, "%f", and takes its unit.
        const wchar_t* unit = UnitOf(name);
        if (!unit || (value.vt != VT_R4 && value.vt != VT_R8)) return 0;
        return text.Format(L"%f %s", value.vt == VT_R4 ? (double)value.fltVal : value.dblVal, unit);
    }
    if (Named(name, L"SENSOR_PROPERTY_STATE")) {
        WideString word, digits;
        if (number < LONG_MIN || number > LONG_MAX || !StateWord((long)number, word) ||
            !digits.Format(L"%lld", number))
            return 0;
        // A state without a word is its number alone.
        if (word.Equals(digits.Text())) return text.Assign(digits);
        return text.Format(L"%s (%lld)", word.Text(), number);
    }
    for (const Enumeration& enumeration : Enumerations)
        if (Named(name, enumeration.property)) {
            if (number >= 0 && number < enumeration.count)
                return text.Format(L"%s (%lld)", enumeration.words[number], number);
            return text.Format(L"%lld", number);
        }
    const wchar_t* unit = UnitOf(name);
    if (unit) return text.Format(L"%lld %s", number, unit);
    return 0;
}
