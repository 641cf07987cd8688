#include <gtest/gtest.h>

#include <string>

#include "sensors/PropertyKeyNames.h"
#include "sensors/PropertyReading.h"

namespace {

PROPERTYKEY Property(const wchar_t* name)
{
    PROPERTYKEY key = {GUID_NULL, 0};
    EXPECT_TRUE(KeyByName(name, key)) << name;
    return key;
}

PROPVARIANT Number(VARTYPE type, long long number)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = type;
    value.hVal.QuadPart = number;  // the low bytes are each smaller type's
    return value;
}

// "" when the value has no reading of its own.
std::wstring Read(const wchar_t* name, const PROPVARIANT& value)
{
    WideString text;
    if (!ReadableProperty(Property(name), value, text)) return L"";
    return text.Text();
}

}  // namespace

TEST(PropertyReading, EnumerationsIntervalsUnitsAndGuidsReadAsWhatTheyAre)
{
    // Enumerations: the word, then the number; a number without a word stays a number.
    EXPECT_EQ(L"Integrated (0)", Read(L"SENSOR_PROPERTY_CONNECTION_TYPE", Number(VT_UI4, 0)));
    EXPECT_EQ(L"Attached (1)", Read(L"SENSOR_PROPERTY_CONNECTION_TYPE", Number(VT_UI4, 1)));
    EXPECT_EQ(L"External (2)", Read(L"SENSOR_PROPERTY_CONNECTION_TYPE", Number(VT_I4, 2)));
    EXPECT_EQ(L"3", Read(L"SENSOR_PROPERTY_CONNECTION_TYPE", Number(VT_UI4, 3)));
    EXPECT_EQ(L"-1", Read(L"SENSOR_PROPERTY_CONNECTION_TYPE", Number(VT_I4, -1)));
    EXPECT_EQ(L"Ready (0)", Read(L"SENSOR_PROPERTY_STATE", Number(VT_UI4, 0)));
    EXPECT_EQ(L"Initializing (3)", Read(L"SENSOR_PROPERTY_STATE", Number(VT_UI4, 3)));
    EXPECT_EQ(L"6", Read(L"SENSOR_PROPERTY_STATE", Number(VT_UI4, 6)));
    EXPECT_EQ(L"High (1)", Read(L"SENSOR_PROPERTY_LOCATION_DESIRED_ACCURACY", Number(VT_UI4, 1)));

    // Intervals in ms; units the key's name gives.
    EXPECT_EQ(L"16 ms", Read(L"SENSOR_PROPERTY_MIN_REPORT_INTERVAL", Number(VT_UI4, 16)));
    EXPECT_EQ(L"0 ms", Read(L"SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL", Number(VT_UI4, 0)));
    EXPECT_EQ(L"4294967295 ms", Read(L"SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL", Number(VT_UI4, 0xFFFFFFFF)));
    EXPECT_EQ(L"100 ms", Read(L"PKEY_Sensor_MinimumDataInterval_Ms", Number(VT_UI8, 100)));
    EXPECT_EQ(L"64 bytes", Read(L"PKEY_Sensor_MaximumDataFieldSize_Bytes", Number(VT_UI4, 64)));
    EXPECT_EQ(L"32 samples", Read(L"PKEY_Sensor_FifoMaxSize_Samples", Number(VT_UI2, 32)));
    PROPVARIANT power;
    PropVariantInit(&power);
    power.vt = VT_R4;
    power.fltVal = 2.5f;
    EXPECT_EQ(L"2.500000 mW", Read(L"PKEY_Sensor_Power_Milliwatts", power));

    // Accuracy and resolution keep the values' own text (their unit is the data field's),
    // as does a text or a number of no known meaning; an interval that is not a number too.
    // A fraction of an interval keeps its figures and takes the unit.
    PROPVARIANT fraction;
    PropVariantInit(&fraction);
    fraction.vt = VT_R8;
    fraction.dblVal = 0.01;
    EXPECT_EQ(L"", Read(L"SENSOR_PROPERTY_ACCURACY", fraction));
    EXPECT_EQ(L"", Read(L"SENSOR_PROPERTY_RESOLUTION", Number(VT_UI4, 4)));
    EXPECT_EQ(L"0.010000 ms", Read(L"SENSOR_PROPERTY_MIN_REPORT_INTERVAL", fraction));
    PROPVARIANT maker;
    PropVariantInit(&maker);
    maker.vt = VT_LPWSTR;
    maker.pwszVal = const_cast<wchar_t*>(L"Maker");
    EXPECT_EQ(L"", Read(L"SENSOR_PROPERTY_MANUFACTURER", maker));
    EXPECT_EQ(L"", Read(L"SENSOR_PROPERTY_CONNECTION_TYPE", maker)) << "not a number: not an enumeration";
    EXPECT_EQ(L"", Read(L"SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL", maker));
    WideString text;
    PROPERTYKEY unknown = {{0x6C0000FF, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}}, 7};
    EXPECT_EQ(0, ReadableProperty(unknown, Number(VT_I4, -3), text));

    // A GUID that names a type, category or data key reads as that name; any other its text.
    GUID guid;
    PROPVARIANT identity;
    PropVariantInit(&identity);
    identity.vt = VT_CLSID;
    identity.puuid = &guid;
    ASSERT_TRUE(GuidByName(L"SENSOR_TYPE_ACCELEROMETER_3D", guid));
    EXPECT_EQ(L"ACCELEROMETER 3D", Read(L"SENSOR_PROPERTY_TYPE", identity));
    ASSERT_TRUE(GuidByName(L"SENSOR_CATEGORY_MOTION", guid));
    EXPECT_EQ(L"MOTION", Read(L"SENSOR_PROPERTY_TYPE", identity));
    ASSERT_TRUE(GuidByName(L"SENSOR_DATA_TYPE_LOCATION_GUID", guid));
    EXPECT_EQ(L"SENSOR DATA TYPE LOCATION GUID", Read(L"SENSOR_PROPERTY_TYPE", identity));
    guid = unknown.fmtid;
    EXPECT_EQ(L"{6C0000FF-1111-2222-3333-444444444444}", Read(L"SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID", identity));
    identity.puuid = nullptr;
    EXPECT_EQ(L"", Read(L"SENSOR_PROPERTY_TYPE", identity)) << "no GUID at all";

    // An object that is no set of values per field (or none at all) is shown as values are;
    // it is asked once and let go.
    struct Plain : IUnknown {
        LONG references = 1, asked = 0;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
        {
            asked++;
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++references; }
        ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--references; }
    } plain;
    PROPVARIANT object;
    PropVariantInit(&object);
    object.vt = VT_UNKNOWN;
    object.punkVal = &plain;
    EXPECT_EQ(L"", Read(L"SENSOR_PROPERTY_ACCURACY", object));
    EXPECT_EQ(1, plain.asked);
    EXPECT_EQ(1, plain.references);
    object.punkVal = nullptr;
    EXPECT_EQ(L"", Read(L"SENSOR_PROPERTY_RESOLUTION", object));
}

TEST(PropertyReading, APropertyTheRowsAboveShowIsNotRepeated)
{
    ShownAbove above;
    GUID id = {0x6C000031, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}}, other = id;
    other.Data1++;
    GUID type;
    ASSERT_TRUE(GuidByName(L"SENSOR_TYPE_ACCELEROMETER_3D", type));
    PROPVARIANT guid;
    PropVariantInit(&guid);
    guid.vt = VT_CLSID;
    guid.puuid = &id;
    PROPVARIANT name;
    PropVariantInit(&name);
    name.vt = VT_LPWSTR;
    name.pwszVal = const_cast<wchar_t*>(L"Alpha");
    const PROPERTYKEY unique = Property(L"SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID"),
                      typeKey = Property(L"SENSOR_PROPERTY_TYPE"), state = Property(L"SENSOR_PROPERTY_STATE"),
                      friendly = Property(L"SENSOR_PROPERTY_FRIENDLY_NAME");

    // Nothing shown above: every property stays.
    EXPECT_FALSE(RepeatsAbove(unique, guid, above));
    EXPECT_FALSE(RepeatsAbove(state, Number(VT_UI4, 0), above));
    EXPECT_FALSE(RepeatsAbove(friendly, name, above));

    above.hasId = true;
    above.id = id;
    above.hasType = true;
    above.type = type;
    above.hasState = true;
    above.state = 0;
    above.title = L"Alpha";
    EXPECT_TRUE(RepeatsAbove(unique, guid, above));
    EXPECT_TRUE(RepeatsAbove(state, Number(VT_UI4, 0), above));
    EXPECT_TRUE(RepeatsAbove(friendly, name, above));
    guid.puuid = &type;
    EXPECT_TRUE(RepeatsAbove(typeKey, guid, above));
    EXPECT_FALSE(RepeatsAbove(unique, guid, above)) << "an ID other than the one shown";

    // What differs from its row says something of its own.
    guid.puuid = &other;
    EXPECT_FALSE(RepeatsAbove(typeKey, guid, above));
    EXPECT_FALSE(RepeatsAbove(state, Number(VT_UI4, 3), above));
    name.pwszVal = const_cast<wchar_t*>(L"alpha");
    EXPECT_FALSE(RepeatsAbove(friendly, name, above)) << "names compare exactly";
    guid.puuid = nullptr;
    EXPECT_FALSE(RepeatsAbove(unique, guid, above));
    EXPECT_FALSE(RepeatsAbove(state, name, above)) << "a state that is not a number";
    guid.puuid = &id;
    EXPECT_FALSE(RepeatsAbove(Property(L"SENSOR_PROPERTY_MODEL"), guid, above)) << "other keys always stay";
}
