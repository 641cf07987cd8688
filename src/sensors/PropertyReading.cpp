#include "sensors/PropertyReading.h"

#include <limits.h>
#include <portabledevicetypes.h>
#include <string.h>
#include <wchar.h>

#include "sensors/PropertyKeyNames.h"
#include "sensors/ValueNumber.h"
#include "sensors/ValueText.h"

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

// The unit a data field's published name gives its number ("SENSOR_DATA_TYPE_
// ACCELERATION_X_G": g), or null. The longer endings come first.
const wchar_t* FieldUnitOf(const wchar_t* name)
{
    static const struct {
        const wchar_t* ending;
        const wchar_t* unit;
    } Endings[] = {
        {L"_DEGREES_PER_SECOND_SQUARED", L"\x00B0/s\x00B2"}, {L"_DEGREES_PER_SECOND", L"\x00B0/s"},
        {L"_METERS_PER_SECOND", L"m/s"}, {L"_DEGREES", L"\x00B0"}, {L"_METERS", L"m"}, {L"_KNOTS", L"kn"},
        {L"_CELSIUS", L"\x00B0" L"C"}, {L"_PERCENT", L"%"}, {L"_BAR", L"bar"}, {L"_PASCAL", L"Pa"},
        {L"_MILLIGAUSS", L"mG"}, {L"_G", L"g"}, {L"_KILOGRAMS", L"kg"}, {L"_LUX", L"lx"}, {L"_KELVIN", L"K"},
        {L"_VOLTS", L"V"}, {L"_OHMS", L"\x03A9"}, {L"_WATTS", L"W"}, {L"_HERTZ", L"Hz"}, {L"_AMPERES", L"A"},
        {L"_MS", L"ms"},
    };
    if (!name || wcsncmp(name, L"SENSOR_DATA_TYPE_", 17) != 0) return nullptr;
    for (const auto& ending : Endings)
        if (EndsWith(name, ending.ending)) return ending.unit;
    return nullptr;
}

const IID ValuesId = {0x6848F6F2, 0x3155, 0x4F86, {0xB6, 0xF5, 0x26, 0x3E, 0xEE, 0xAB, 0x31, 0x43}};

// At most this many fields of a set are shown; the rest are counted.
const DWORD ShownFields = 16;

// A set of values by data field, as a sensor gives its accuracy, resolution or range per
// field: "ACCELERATION X G: 0.010000 g; ...", each number as values are shown, with the
// unit its field's name gives. 0 for an object that is no such set.
int ReadValueSet(IUnknown* unknown, WideString& text)
{
    IPortableDeviceValues* values = nullptr;
    if (!unknown || FAILED(unknown->QueryInterface(ValuesId, (void**)&values)) || !values) return 0;
    DWORD count = 0;
    int made = SUCCEEDED(values->GetCount(&count)) ? text.Assign(L"") : 0;
    for (DWORD i = 0; made && i < count && i < ShownFields; i++) {
        PROPERTYKEY key;
        PROPVARIANT value;
        PropVariantInit(&value);
        if (FAILED(values->GetAt(i, &key, &value))) continue;
        WideString name, figure;
        double number = 0;
        // A set within a set is not opened: its field is named without a figure.
        if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) ValueTextOnly(value, figure);
        const wchar_t* unit = ValueNumber(value, number) ? FieldUnitOf(LookupPropertyName(key)) : nullptr;
        PropVariantClear(&value);
        made = PropertyDisplayName(key, name) && (text.IsEmpty() || text.Append(L"; ")) && text.Append(name) &&
               text.Append(L": ") && text.Append(figure.IsEmpty() ? L"\x2014" : figure.Text()) &&
               (!unit || text.AppendFormat(L" %s", unit));
    }
    if (made && count > ShownFields) made = text.AppendFormat(L"%sand %lu more", text.IsEmpty() ? L"" : L"; ", count - ShownFields);
    if (made && text.IsEmpty()) made = text.Assign(L"\x2014");
    values->Release();
    return made;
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
    if (value.vt == VT_UNKNOWN) return ReadValueSet(value.punkVal, text);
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
