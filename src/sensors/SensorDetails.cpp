/*
 * Reads a sensor's state, identity and properties into detail rows, and turns result codes into
 * text. It also parses, sets and reads back the sensor's report interval. ReadSensorDetails fills
 * rows in order through NextRow, which writes over rows already there, and then trims whatever is
 * left over. The identity rows fill a ShownAbove, so that RepeatsAbove can skip properties those
 * rows already show. SetReportInterval sends a one-key request in either the platform's value
 * collection or RequestValues, reads the sensor's answer for that key, and lets IntervalAnswer
 * choose the words. It then reads the interval back from the sensor.
 */
#include "sensors/SensorDetails.h"

#include <new>
#include <portabledevicetypes.h>
#include <propvarutil.h>
#include <wchar.h>

#include "common/SystemErrorText.h"
#include "platform/ComObject.h"
#include "sensors/PropertyKeyNames.h"
#include "sensors/PropertyReading.h"
#include "sensors/ValueText.h"

namespace {

// CoCreateInstance in SetReportInterval uses these two; ValuesId is also the interface
// RequestValues answers for.
const IID ValuesId = {0x6848F6F2, 0x3155, 0x4F86, {0xB6, 0xF5, 0x26, 0x3E, 0xEE, 0xAB, 0x31, 0x43}};
const CLSID ValuesClass = {0x0C15D503, 0xD017, 0x47CE, {0x90, 0x16, 0x7B, 0x3F, 0x97, 0x87, 0x21, 0xCC}};
// The two interval keys differ only in their property id.
const PROPERTYKEY CurrentReportInterval = {
    {0x7F8383EC, 0xD3EC, 0x495C, {0xA8, 0xCF, 0xB8, 0xBB, 0xE8, 0x5C, 0x29, 0x20}}, 13};
const PROPERTYKEY MinimumReportInterval = {
    {0x7F8383EC, 0xD3EC, 0x495C, {0xA8, 0xCF, 0xB8, 0xBB, 0xE8, 0x5C, 0x29, 0x20}}, 12};

DWORD UnsignedProperty(ISensor* sensor, const PROPERTYKEY& key)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    // A failed read, or any type other than VT_UI4, answers 0; ReportHealth takes 0 as "not
    // known".
    DWORD number = SUCCEEDED(sensor->GetProperty(key, &value)) && value.vt == VT_UI4 ? value.ulVal : 0;
    PropVariantClear(&value);
    return number;
}

// The values of one request, for systems without the platform's own value collection. It
// holds keys with values and answers the generic calls; typed calls other than unsigned
// integers are not needed for a request and answer E_NOTIMPL.
class RequestValues : public ComObjectBase<IPortableDeviceValues, &ValuesId> {
public:
    RequestValues() {}
    // Clear frees each held PROPVARIANT before the entries go.
    virtual ~RequestValues() { Clear(); }

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override
    {
        if (!count) return E_POINTER;
        *count = (DWORD)m_entries.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(const DWORD index, PROPERTYKEY* key, PROPVARIANT* value) override
    {
        // An index past the end is refused; `key` and `value` may each be null.
        if (index >= m_entries.size()) return E_INVALIDARG;
        if (key) *key = m_entries[index].key;
        // The caller owns the copy and must clear it.
        return value ? PropVariantCopy(value, &m_entries[index].value) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, const PROPVARIANT* value) override
    {
        if (!value) return E_POINTER;
        // Copying first means a failed copy leaves the collection as it was. The removal that
        // follows keeps one entry per key, with the newest at the end.
        PROPVARIANT copy;
        PropVariantInit(&copy);
        HRESULT result = PropVariantCopy(&copy, value);
        if (FAILED(result)) return result;
        RemoveValue(key);
        try {
            // push_back may throw when out of memory; the copy is cleared so it is not left
            // allocated.
            m_entries.push_back({key, copy});
        } catch (...) {
            PropVariantClear(&copy);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        if (!value) return E_POINTER;
        // The first entry with the key answers; SetValue keeps each key only once.
        for (Entry& entry : m_entries)
            if (SameKey(entry.key, key)) return PropVariantCopy(value, &entry.value);
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    HRESULT STDMETHODCALLTYPE SetUnsignedIntegerValue(REFPROPERTYKEY key, const ULONG value) override
    {
        PROPVARIANT variant;
        PropVariantInit(&variant);
        // This is the one typed setter implemented, because SetReportInterval needs nothing else.
        variant.vt = VT_UI4;
        variant.ulVal = value;
        return SetValue(key, &variant);
    }
    HRESULT STDMETHODCALLTYPE GetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG* value) override
    {
        if (!value) return E_POINTER;
        for (Entry& entry : m_entries)
            if (SameKey(entry.key, key)) {
                // A value stored under another type is not converted.
                if (entry.value.vt != VT_UI4) return DISP_E_TYPEMISMATCH;
                *value = entry.value.ulVal;
                return S_OK;
            }
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    HRESULT STDMETHODCALLTYPE RemoveValue(REFPROPERTYKEY key) override
    {
        // Removing a key that is absent still succeeds.
        for (size_t i = 0; i < m_entries.size(); i++)
            if (SameKey(m_entries[i].key, key)) {
                PropVariantClear(&m_entries[i].value);
                // The erase shifts later entries down, so GetAt indexes change after a removal.
                m_entries.erase(m_entries.begin() + (ptrdiff_t)i);
                return S_OK;
            }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clear() override
    {
        for (Entry& entry : m_entries) PropVariantClear(&entry.value);
        m_entries.clear();
        return S_OK;
    }

    // The typed accessors from here on are not needed for a request.
    HRESULT STDMETHODCALLTYPE SetStringValue(REFPROPERTYKEY, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSignedIntegerValue(REFPROPERTYKEY, const LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSignedIntegerValue(REFPROPERTYKEY, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetUnsignedLargeIntegerValue(REFPROPERTYKEY, const ULONGLONG) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetUnsignedLargeIntegerValue(REFPROPERTYKEY, ULONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSignedLargeIntegerValue(REFPROPERTYKEY, const LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSignedLargeIntegerValue(REFPROPERTYKEY, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFloatValue(REFPROPERTYKEY, const FLOAT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFloatValue(REFPROPERTYKEY, FLOAT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetErrorValue(REFPROPERTYKEY, const HRESULT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetErrorValue(REFPROPERTYKEY, HRESULT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetKeyValue(REFPROPERTYKEY, REFPROPERTYKEY) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetKeyValue(REFPROPERTYKEY, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBoolValue(REFPROPERTYKEY, const WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBoolValue(REFPROPERTYKEY, WINBOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIUnknownValue(REFPROPERTYKEY, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIUnknownValue(REFPROPERTYKEY, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetGuidValue(REFPROPERTYKEY, REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGuidValue(REFPROPERTYKEY, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBufferValue(REFPROPERTYKEY, BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBufferValue(REFPROPERTYKEY, BYTE**, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIPortableDeviceValuesValue(REFPROPERTYKEY, IPortableDeviceValues*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIPortableDeviceValuesValue(REFPROPERTYKEY, IPortableDeviceValues**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetIPortableDevicePropVariantCollectionValue(
        REFPROPERTYKEY, IPortableDevicePropVariantCollection*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIPortableDevicePropVariantCollectionValue(
        REFPROPERTYKEY, IPortableDevicePropVariantCollection**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetIPortableDeviceKeyCollectionValue(REFPROPERTYKEY,
                                                                   IPortableDeviceKeyCollection*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIPortableDeviceKeyCollectionValue(REFPROPERTYKEY,
                                                                   IPortableDeviceKeyCollection**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetIPortableDeviceValuesCollectionValue(REFPROPERTYKEY,
                                                                      IPortableDeviceValuesCollection*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIPortableDeviceValuesCollectionValue(REFPROPERTYKEY,
                                                                      IPortableDeviceValuesCollection**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyValuesFromPropertyStore(IPropertyStore*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyValuesToPropertyStore(IPropertyStore*) override { return E_NOTIMPL; }

private:
    struct Entry {
        PROPERTYKEY key;
        PROPVARIANT value;
    };
    std::vector<Entry> m_entries;
};

// Rows are written over in place: a window that refreshes every second keeps its buffers.
DetailRow& NextRow(std::vector<DetailRow>& rows, size_t& used)
{
    // Rows grow only once every existing row is in use. Example: 30 rows from the last read and 28
    // now means rows 0 to 27 are written over, and the final resize drops two.
    if (used == rows.size()) rows.emplace_back();
    return rows[used++];
}

}  // namespace

// Gives the system's message with the code in hex, or only the code when there is no message;
// answers what Format answers.
int ResultText(HRESULT result, WideString& text)
{
    wchar_t message[ErrorTextCapacity] = L"";
    // The HRESULT is passed as a DWORD code; an empty message means the system has none.
    SystemErrorText((DWORD)result, message, ErrorTextCapacity);
    if (message[0]) return text.Format(L"%s (0x%08lX)", message, (unsigned long)result);
    return text.Format(L"Error 0x%08lX", (unsigned long)result);
}

size_t ReadSensorDetails(ISensor* sensor, std::vector<DetailRow>& rows, const wchar_t* title)
{
    size_t used = 0;
    // A null sensor leaves no rows at all.
    if (!sensor) {
        rows.clear();
        return 0;
    }
    // When GetState fails, the row shows the error and hasState stays false.
    SensorState state = SENSOR_STATE_ERROR;
    DetailRow& stateRow = NextRow(rows, used);
    stateRow.name.Assign(L"State");
    HRESULT result = sensor->GetState(&state);
    // Collects what the rows above show, so RepeatsAbove can drop properties that repeat it.
    ShownAbove above;
    above.title = title;
    if (SUCCEEDED(result)) {
        StateWord((long)state, stateRow.text);
        above.hasState = true;
        above.state = (long)state;
    } else {
        ResultText(result, stateRow.text);
    }

    // Its GUIDs: the ID as it is, the type and category by their published names.
    typedef HRESULT (STDMETHODCALLTYPE ISensor::*GuidGetter)(GUID*);
    // The ID is shown as printed; Type and Category are shown by published name. Only ID and Type
    // are recorded in `above`.
    const struct {
        const wchar_t* name;
        GuidGetter get;
        bool published;
        bool* given;
        GUID* shown;
    } identity[] = {{L"ID", &ISensor::GetID, false, &above.hasId, &above.id},
                    {L"Type", &ISensor::GetType, true, &above.hasType, &above.type},
                    {L"Category", &ISensor::GetCategory, true, nullptr, nullptr}};
    for (const auto& part : identity) {
        DetailRow& row = NextRow(rows, used);
        row.name.Assign(part.name);
        GUID guid = GUID_NULL;
        wchar_t printed[64] = L"";
        // Calls the getter for this row through its member pointer.
        bool given = SUCCEEDED((sensor->*part.get)(&guid));
        if (part.given) {
            *part.given = given;
            *part.shown = guid;
        }
        // A failed getter leaves an empty text, but the row stays, so the order of the rows does
        // not change.
        if (!given)
            row.text.Clear();
        else if (part.published)
            GuidDisplayName(guid, row.text);
        else
            row.text.Assign(StringFromGUID2(guid, printed, 64) ? printed : L"");
    }

    IPortableDeviceValues* values = nullptr;
    // Passing no key list asks the sensor for all of its properties.
    result = sensor->GetProperties(nullptr, &values);
    DWORD count = 0;
    // Success with a null collection shows E_POINTER; otherwise the failing call's result is
    // shown, since GetCount's result replaces it.
    if (FAILED(result) || !values || FAILED(result = values->GetCount(&count))) {
        DetailRow& error = NextRow(rows, used);
        error.name.Assign(L"Properties");
        ResultText(FAILED(result) ? result : E_POINTER, error.text);
    } else {
        for (DWORD i = 0; i < count; i++) {
            PROPERTYKEY key;
            PROPVARIANT value;
            PropVariantInit(&value);
            // A property that cannot be read gets no row.
            if (FAILED(values->GetAt(i, &key, &value))) continue;
            // Once each: what a row above says already is not said again.
            if (!RepeatsAbove(key, value, above)) {
                DetailRow& row = NextRow(rows, used);
                PropertyDisplayName(key, row.name);
                // Specific formatting comes first, and the plain value text is the fallback.
                if (!ReadableProperty(key, value, row.text)) ValueTextOnly(value, row.text);
            }
            PropVariantClear(&value);
        }
    }
    // The collection is released on the error path as well.
    if (values) values->Release();
    // Drops rows left over from a longer earlier read.
    rows.resize(used);
    return used;
}

// Answers 1 and sets `value`, or answers 0 with the reason in `problem` and leaves `value` as it
// was.
int ParseReportInterval(const wchar_t* text, DWORD& value, WideString& problem)
{
    problem.Clear();
    // A null text is treated like blank input.
    const wchar_t* start = text ? text : L"";
    while (*start == L' ' || *start == L'\t') start++;
    const wchar_t* end = start + wcslen(start);
    while (end > start && (end[-1] == L' ' || end[-1] == L'\t')) end--;
    if (start == end) {
        problem.Assign(L"Type the report interval in milliseconds (0 for the sensor's default).");
        return 0;
    }
    unsigned long long number = 0;
    for (const wchar_t* at = start; at < end; at++) {
        // Any non-digit is refused, including signs and spaces inside the number.
        if (*at < L'0' || *at > L'9') {
            problem.Assign(L"The report interval must be a whole number of milliseconds, without signs or separators.");
            return 0;
        }
        number = number * 10 + (unsigned)(*at - L'0');
        // Checking after each digit keeps `number` below 2^64. Example: "4294967296" fails on its
        // last digit.
        if (number > 0xFFFFFFFFull) {
            problem.Assign(L"The report interval can be at most 4294967295 milliseconds.");
            return 0;
        }
    }
    value = (DWORD)number;
    return 1;
}

// Answers 1 only when the sensor took the interval; the words go to `answer`.
int SetReportInterval(ISensor* sensor, DWORD milliseconds, WideString& answer)
{
    answer.Clear();
    if (!sensor) return 0;
    IPortableDeviceValues* request = nullptr;
    // The platform's own collection where it exists; this program's otherwise.
    if (FAILED(CoCreateInstance(ValuesClass, nullptr, CLSCTX_INPROC_SERVER, ValuesId, (void**)&request)) || !request)
        request = new (std::nothrow) RequestValues();
    if (!request) {
        ResultText(E_OUTOFMEMORY, answer);
        return 0;
    }
    // If this fails, SetProperties is skipped and the failure goes on to IntervalAnswer.
    HRESULT result = request->SetUnsignedIntegerValue(CurrentReportInterval, milliseconds);
    IPortableDeviceValues* results = nullptr;
    if (SUCCEEDED(result)) result = sensor->SetProperties(request, &results);
    // The request is released once sent, whether or not it was sent.
    request->Release();

    // The sensor answers per key: an error value for a key it did not take.
    HRESULT keyResult = S_OK;
    bool keyAnswered = false;
    if (results) {
        PROPVARIANT answered;
        PropVariantInit(&answered);
        // Only a VT_ERROR answer counts as the key's own answer; any other type leaves keyAnswered
        // false.
        if (SUCCEEDED(results->GetValue(CurrentReportInterval, &answered)) && answered.vt == VT_ERROR) {
            keyResult = answered.scode;
            keyAnswered = true;
        }
        PropVariantClear(&answered);
        results->Release();
    }
    PROPVARIANT now;
    PropVariantInit(&now);
    // `taken` is -1 when refused, 0 when unknown and 1 when accepted.
    int taken = IntervalAnswer(result, keyAnswered, keyResult, milliseconds, answer);
    // The interval is read back unless refused. When accepted, the read value replaces the
    // message: asking for 5 ms on a sensor that settles on 16 gives "The sensor now reports every
    // 16 ms."
    if (taken >= 0 && SUCCEEDED(sensor->GetProperty(CurrentReportInterval, &now)) && now.vt == VT_UI4) {
        if (taken)
            answer.Format(L"The sensor now reports every %lu ms.", (unsigned long)now.ulVal);
        else
            answer.AppendFormat(L" It reports every %lu ms.", (unsigned long)now.ulVal);
    }
    PropVariantClear(&now);
    // Unknown counts as not taken.
    return taken > 0 ? 1 : 0;
}

int IntervalAnswer(HRESULT result, bool keyAnswered, HRESULT keyResult, DWORD milliseconds, WideString& answer)
{
    // The key's own failure takes precedence over the overall result in the words shown.
    if (FAILED(result) || (keyAnswered && FAILED(keyResult))) {
        WideString reason;
        ResultText(keyAnswered && FAILED(keyResult) ? keyResult : result, reason);
        answer.Format(L"The sensor refused %lu ms: %s", (unsigned long)milliseconds, reason.Text());
        return -1;
    }
    // S_FALSE says that some key was not taken; without the key's own answer nobody knows
    // whether it was this one.
    if (result != S_OK && !keyAnswered) {
        // Nothing can be said about this key's fate.
        answer.Format(L"The sensor did not say whether it took %lu ms.", (unsigned long)milliseconds);
        return 0;
    }
    // Reached on S_OK, or when the key's own answer is a success code even though the overall
    // result was not S_OK.
    answer.Format(L"The sensor accepted %lu ms.", (unsigned long)milliseconds);
    return 1;
}

void ReadReportIntervals(ISensor* sensor, DWORD& current, DWORD& minimum)
{
    // A null sensor, or a missing or non-VT_UI4 property, gives 0.
    current = sensor ? UnsignedProperty(sensor, CurrentReportInterval) : 0;
    minimum = sensor ? UnsignedProperty(sensor, MinimumReportInterval) : 0;
}
