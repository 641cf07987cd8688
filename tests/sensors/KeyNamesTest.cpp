/*
 * Checks the sensor naming tables and the display rules built on them. It covers the property key
 * table's size, uniqueness and grouping, the texts shown for known and unknown keys, and the
 * bounded name cache. It also covers the sensor property, type and category name tables, state
 * words, report interval parsing, and how SetReportInterval words its outcome. Unknown keys read
 * as their braced GUID text, a dot and the decimal id. Shown joins LookupKeyName and DisplayName
 * so other tests compare against that rule, and IntervalSensor is a minimal ISensor whose
 * SetProperties result and reported interval each case chooses.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sensors/PropertyKeyNames.h"
#include "sensors/SensorManager.h"

namespace {

// Builds a key from braced GUID text and a property id, the way the tests write keys.
PROPERTYKEY Key(const wchar_t* guid, DWORD pid)
{
    PROPERTYKEY key;
    CLSIDFromString(guid, &key.fmtid);
    key.pid = pid;
    return key;
}

// Gives the text the rule yields for key: the table name when LookupKeyName finds one, otherwise
// the GUID.id fallback DisplayName makes from a null name.
std::wstring Shown(const PROPERTYKEY& key)
{
    WideString text;
    EXPECT_EQ(1, DisplayName(LookupKeyName(key), key, text));
    return text.Text();
}

}  // namespace

TEST(PropertyKeyNames, TableHas236DistinctKeysIn14Runs)
{
    // The loop's GUID.id strings go into a set, so its size of 236 proves every key distinct, and
    // each key's first SameKey match must be its own row.
    ASSERT_EQ(236, PropertyKeyNameCount);
    std::set<std::wstring> keys;
    int runs = 0;
    for (int i = 0; i < PropertyKeyNameCount; i++) {
        const PROPERTYKEY& key = PropertyKeyNames[i].key;
        wchar_t text[80];
        StringFromGUID2(key.fmtid, text, 80);
        keys.insert(std::wstring(text) + L"." + std::to_wstring(key.pid));
        // A run starts at row 0 and wherever the GUID differs from the row before; GUIDs A A B A,
        // for example, give 3 runs.
        if (i == 0 || !IsEqualGUID(key.fmtid, PropertyKeyNames[i - 1].key.fmtid)) runs++;
        EXPECT_EQ(PropertyKeyNames + i, std::find_if(PropertyKeyNames, PropertyKeyNames + PropertyKeyNameCount,
                                                     [&](const PropertyKeyName& row) { return SameKey(row.key, key); }));
    }
    EXPECT_EQ(236u, keys.size());
    EXPECT_EQ(14, runs);
}

TEST(PropertyKeyNames, DisplayNamesFollowTheRule)
{
    const wchar_t* location = L"{055C74D8-CA6F-47D6-95C6-1ED3637A0FF4}";
    // The expected texts show the rule: prefixes removed and underscores turned into blanks, with
    // the case the table's name has.
    EXPECT_EQ(L"LATITUDE DEGREES", Shown(Key(location, 2)));
    EXPECT_EQ(L"HORIZONAL DILUTION OF PRECISION", Shown(Key(location, 13))) << "the published spelling";
    EXPECT_EQ(L"LIGHT CHROMACITY", Shown(Key(L"{E4C77CE2-DCB7-46E9-8439-4FEC548833A6}", 4)));
    EXPECT_EQ(L"SECOND", Shown(Key(L"{340946F2-9A77-42B0-8176-57D4DF00E5CA}", 4))) << "no SAMPLE left";
    const wchar_t* sensorData = L"{C458F8A7-4AE8-4777-9607-2E9BDD65110A}";
    EXPECT_EQ(L"AccelerationX Gs", Shown(Key(sensorData, 10)));
    EXPECT_EQ(L"HingeAngle", Shown(Key(sensorData, 300)));
    const wchar_t* properties = L"{D4247382-969D-4F24-BB14-FB9671870BBF}";
    EXPECT_EQ(L"PKEY Sensor Type", Shown(Key(properties, 2)));
    EXPECT_EQ(L"PKEY SensorDataField Resolution", Shown(Key(properties, 50)));
    EXPECT_EQ(L"TIMESTAMP", Shown(Key(L"{DB5E0CF2-CF1F-4C18-B46C-D86011D62150}", 2)));
}

TEST(PropertyKeyNames, UnknownKeysShowTheirGuidAndId)
{
    PROPERTYKEY unknownId = Key(L"{DB5E0CF2-CF1F-4C18-B46C-D86011D62150}", 3);
    // A lookup needs both the GUID and the id to match; this GUID is in the table with id 2, shown
    // above as TIMESTAMP, but not with id 3.
    EXPECT_EQ(nullptr, LookupKeyName(unknownId)) << "a known GUID with another id is not found";
    EXPECT_EQ(L"{DB5E0CF2-CF1F-4C18-B46C-D86011D62150}.3", Shown(unknownId));
    // The id prints as unsigned decimal, so 0xFFFFFFFF shows as 4294967295.
    EXPECT_EQ(L"{8E4F0B31-9C1D-4E3A-A1B2-C3D4E5F60718}.4294967295",
              Shown(Key(L"{8E4F0B31-9C1D-4E3A-A1B2-C3D4E5F60718}", 0xFFFFFFFF)));
}

TEST(PropertyKeyNames, PrefixesGoEverywhereTheyOccur)
{
    // The names are passed in directly here, so the key matters only for the fallback text.
    PROPERTYKEY key = Key(L"{8E4F0B31-9C1D-4E3A-A1B2-C3D4E5F60718}", 1);
    WideString text;
    // Every occurrence of SENSOR_DATA_TYPE_ is removed, not just a leading one: the name becomes
    // A_B, then A B.
    ASSERT_EQ(1, DisplayName(L"SENSOR_DATA_TYPE_A_SENSOR_DATA_TYPE_B", key, text));
    EXPECT_STREQ(L"A B", text.Text());
    // Removing the inner SENSOR_DATA_TYPE_ leaves SENSOR_DATA_TYPE_X, whose new prefix is removed
    // as well, leaving X.
    ASSERT_EQ(1, DisplayName(L"SENSOR_DATA_SENSOR_DATA_TYPE_TYPE_X", key, text));
    EXPECT_STREQ(L"X", text.Text()) << "a removal that forms a new prefix removes that too";
    ASSERT_EQ(1, DisplayName(L"sensor_data_type_lower", key, text));
    EXPECT_STREQ(L"sensor data type lower", text.Text()) << "matching is case-sensitive";
    ASSERT_EQ(1, DisplayName(L"", key, text));
    EXPECT_STREQ(L"{8E4F0B31-9C1D-4E3A-A1B2-C3D4E5F60718}.1", text.Text()) << "an empty name takes the fallback";
}

TEST(PropertyKeyNames, CacheAnswersWhatTheRuleGivesForAnyNumberOfKeys)
{
    // Every table key, then many unknown keys that share a GUID and differ in their id
    // (more than the cache keeps), each asked for twice in a mixed order.
    std::vector<PROPERTYKEY> keys;
    for (int i = 0; i < PropertyKeyNameCount; i++) keys.push_back(PropertyKeyNames[i].key);
    // Ids are spread apart by multiplying by 7919 (pid 2 gives 15838); with the 236 table keys
    // this makes 5236 distinct keys, more than the 4096 the cache keeps.
    for (DWORD pid = 0; pid < 5000; pid++) keys.push_back(Key(L"{8E4F0B31-9C1D-4E3A-A1B2-C3D4E5F60718}", pid * 7919u));
    KeyNameCache cache;
    WideString name;
    for (int pass = 0; pass < 2; pass++) {
        for (size_t n = 0; n < keys.size(); n++) {
            // The second pass walks the list backwards, so the keys the first pass asked for first
            // are asked for last.
            const PROPERTYKEY& key = keys[pass == 0 ? n : keys.size() - 1 - n];
            cache.Name(key, name);
            ASSERT_EQ(Shown(key), std::wstring(name.Text())) << "key " << n << " pass " << pass;
        }
    }
    EXPECT_EQ(4096u, cache.Size()) << "bounded";
}

#include "sensors/SensorDetails.h"

TEST(SensorNames, PropertiesTypesAndCategoriesFromTheOneTable)
{
    // Every name of every table leads back to its own key or GUID, and no name is given twice.
    std::set<std::wstring> names;
    // Data key names go into the set first, so a sensor property or GUID name repeating one of
    // them fails the insert check.
    for (int i = 0; i < PropertyKeyNameCount; i++) names.insert(PropertyKeyNames[i].name);
    for (int i = 0; i < SensorPropertyNameCount; i++) {
        PROPERTYKEY key;
        ASSERT_TRUE(KeyByName(SensorPropertyNames[i].name, key)) << SensorPropertyNames[i].name;
        EXPECT_TRUE(SameKey(key, SensorPropertyNames[i].key));
        EXPECT_TRUE(names.insert(SensorPropertyNames[i].name).second) << SensorPropertyNames[i].name;
        // Sensor property keys must not be in the data key table, so LookupKeyName returns nullptr
        // for each one.
        EXPECT_EQ(nullptr, LookupKeyName(key)) << "the tree's names of data keys stay as they are";
    }
    for (int i = 0; i < SensorGuidNameCount; i++) {
        GUID guid;
        ASSERT_TRUE(GuidByName(SensorGuidNames[i].name, guid)) << SensorGuidNames[i].name;
        EXPECT_TRUE(IsEqualGUID(guid, SensorGuidNames[i].guid));
        EXPECT_TRUE(names.insert(SensorGuidNames[i].name).second) << SensorGuidNames[i].name;
    }
    PROPERTYKEY key;
    GUID guid;
    EXPECT_FALSE(KeyByName(L"SENSOR_PROPERTY_NOTHING", key));
    // A null name is refused rather than matched.
    EXPECT_FALSE(KeyByName(nullptr, key));
    EXPECT_FALSE(GuidByName(L"SENSOR_TYPE_NOTHING", guid));
    ASSERT_TRUE(KeyByName(L"SENSOR_DATA_TYPE_LATITUDE_DEGREES", key)) << "data keys too";

    // Shown as data keys are: the published prefix goes, blanks for underscores.
    WideString text;
    ASSERT_TRUE(KeyByName(L"SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL", key));
    // PropertyDisplayName drops the SENSOR_PROPERTY_ or PKEY_Sensor_ prefix and turns underscores
    // into blanks.
    ASSERT_EQ(1, PropertyDisplayName(key, text));
    EXPECT_STREQ(L"CURRENT REPORT INTERVAL", text.Text());
    ASSERT_TRUE(KeyByName(L"PKEY_Sensor_MinimumDataInterval_Ms", key));
    ASSERT_EQ(1, PropertyDisplayName(key, text));
    EXPECT_STREQ(L"MinimumDataInterval Ms", text.Text());
    ASSERT_TRUE(KeyByName(L"SENSOR_DATA_TYPE_LATITUDE_DEGREES", key));
    ASSERT_EQ(1, PropertyDisplayName(key, text));
    EXPECT_STREQ(L"LATITUDE DEGREES", text.Text()) << "a data key as the tree names it";
    // Neither table has this GUID, so both the key and the GUID fall back to their text, with the
    // .7 only on the key.
    PROPERTYKEY unknown = Key(L"{6C0000FF-1111-2222-3333-444444444444}", 7);
    ASSERT_EQ(1, PropertyDisplayName(unknown, text));
    EXPECT_STREQ(L"{6C0000FF-1111-2222-3333-444444444444}.7", text.Text());
    ASSERT_TRUE(GuidByName(L"SENSOR_TYPE_ACCELEROMETER_3D", guid));
    ASSERT_EQ(1, GuidDisplayName(guid, text));
    EXPECT_STREQ(L"ACCELEROMETER 3D", text.Text());
    ASSERT_TRUE(GuidByName(L"SENSOR_CATEGORY_ENVIRONMENTAL", guid));
    ASSERT_EQ(1, GuidDisplayName(guid, text));
    EXPECT_STREQ(L"ENVIRONMENTAL", text.Text());
    ASSERT_EQ(1, GuidDisplayName(unknown.fmtid, text));
    EXPECT_STREQ(L"{6C0000FF-1111-2222-3333-444444444444}", text.Text());
}

TEST(SensorDetails, StateWordsAndIntervalInput)
{
    // States 0 to 5 have words in this order; any other value, negative ones too, shows as its
    // decimal number.
    const wchar_t* words[] = {L"Ready", L"Not available", L"No data", L"Initializing", L"Access denied", L"Error"};
    WideString word;
    for (long state = 0; state < 6; state++) {
        ASSERT_EQ(1, StateWord(state, word));
        EXPECT_STREQ(words[state], word.Text());
    }
    StateWord(6, word);
    EXPECT_STREQ(L"6", word.Text());
    StateWord(-1, word);
    EXPECT_STREQ(L"-1", word.Text());

    // Only ASCII digits with optional blanks or tabs around them are accepted, up to 4294967295; a
    // sign, an exponent, an inner space, other scripts' digits or anything past 32 bits is
    // refused.
    const struct {
        const wchar_t* typed;
        int accepted;
        DWORD value;
    } cases[] = {
        {L"0", 1, 0},           {L"16", 1, 16},         {L"\t 250 ", 1, 250}, {L"4294967295", 1, 0xFFFFFFFF},
        {L"007", 1, 7},         {L"4294967296", 0, 0},  {L"", 0, 0},          {L"   ", 0, 0},
        {L"+5", 0, 0},          {L"-0", 0, 0},          {L"1e3", 0, 0},       {L"1 000", 0, 0},
        {L"\x0661\x0662", 0, 0}, {L"18446744073709551617", 0, 0},
    };
    for (const auto& c : cases) {
        // value starts at 12345 so a refused input can be seen to leave it untouched, and each
        // refusal must fill problem.
        DWORD value = 12345;
        WideString problem;
        EXPECT_EQ(c.accepted, ParseReportInterval(c.typed, value, problem)) << c.typed;
        if (c.accepted) {
            EXPECT_EQ(c.value, value) << c.typed;
            EXPECT_TRUE(problem.IsEmpty());
        } else {
            EXPECT_EQ(12345u, value) << "untouched: " << c.typed;
            EXPECT_FALSE(problem.IsEmpty()) << c.typed;
        }
    }
    DWORD none = 0;
    EXPECT_EQ(0, ParseReportInterval(nullptr, none, word)) << "no text at all";
}

namespace {

// A sensor that answers a new interval with a chosen result and no per-key answers, and
// reports the interval it has.
struct IntervalSensor : ISensor {
    // setResult is what SetProperties returns; interval is what GetProperty reports for any key.
    HRESULT setResult;
    ULONG interval;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The sensor lives on the stack, so the count stays at 1 and Release never frees it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetID(SENSOR_ID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCategory(SENSOR_CATEGORY_ID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetType(SENSOR_TYPE_ID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFriendlyName(BSTR*) override { return E_NOTIMPL; }
    // Every key is answered with interval as VT_UI4; SetReportInterval's answer text quotes this
    // value as the interval the sensor has.
    HRESULT STDMETHODCALLTYPE GetProperty(REFPROPERTYKEY, PROPVARIANT* value) override
    {
        PropVariantInit(value);
        value->vt = VT_UI4;
        value->ulVal = interval;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(IPortableDeviceKeyCollection*, IPortableDeviceValues**) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSupportedDataFields(IPortableDeviceKeyCollection**) override { return E_NOTIMPL; }
    // No per-key results are handed back, so the caller must decide from the HRESULT alone.
    HRESULT STDMETHODCALLTYPE SetProperties(IPortableDeviceValues*, IPortableDeviceValues** results) override
    {
        if (results) *results = nullptr;
        return setResult;
    }
    HRESULT STDMETHODCALLTYPE SupportsDataField(REFPROPERTYKEY, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(SensorState*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetData(ISensorDataReport**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SupportsEvent(REFGUID, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetEventInterest(GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetEventInterest(GUID*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetEventSink(ISensorEvents*) override { return E_NOTIMPL; }
};

}  // namespace

TEST(SensorDetails, AnIntervalAnswerWithoutTheKeysOwnIsNotTakenAsYes)
{
    const struct {
        HRESULT setResult;
        int taken;
        const wchar_t* answer;
    } cases[] = {
        {S_OK, 1, L"The sensor now reports every 100 ms."},
        // Some key was refused, and the sensor did not say which.
        {S_FALSE, 0, L"The sensor did not say whether it took 40 ms. It reports every 100 ms."},
        {E_ACCESSDENIED, 0, L"The sensor refused 40 ms: "},
    };
    for (const auto& c : cases) {
        IntervalSensor sensor;
        sensor.setResult = c.setResult;
        sensor.interval = 100;
        WideString answer;
        EXPECT_EQ(c.taken, SetReportInterval(&sensor, 40, answer)) << std::hex << c.setResult;
        // Only S_OK counts as taken; the answer must begin with the expected sentence, so find
        // must return position 0.
        EXPECT_EQ(0u, std::wstring(answer.Text()).find(c.answer)) << answer.Text();
    }
}
