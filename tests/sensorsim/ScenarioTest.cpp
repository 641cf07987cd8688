// The simulator's scenario reader.
#include <gtest/gtest.h>

#include <windows.h>
#include <propsys.h>
#include <sensors.h>

#include "Scenario.h"
#include "harness/Harness.h"

namespace {

// Parses text that must fail and returns its error, also checking that the failed parse left no
// sensors behind, so callers only have to compare the message.
std::wstring Error(const wchar_t* text)
{
    Scenario scenario;
    std::wstring error;
    EXPECT_EQ(0, scenario.Parse(text, error)) << text;
    EXPECT_TRUE(scenario.sensors.empty()) << "a failed parse leaves nothing half-read";
    return error;
}

}  // namespace

TEST(Scenario, ReadsSensorsValuesAndTimeline)
{
    // Lines may end in CRLF or LF, # starts a comment, and the lines after a sensor line belong to
    // that sensor.
    const wchar_t* text =
        L"# comment\r\n"
        L"sensor {11111111-2222-3333-4444-555555555555}\r\n"
        L"  category SENSOR_CATEGORY_MOTION\n"
        L"  type {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\n"
        L"  name \"Two  Words\"\n"
        L"  state initializing\n"
        L"  interval 25\n"
        L"  value SENSOR_DATA_TYPE_ACCELERATION_X_G r8 sine 2 1000 0.5\n"
        L"  value {01020304-0506-0708-090A-0B0C0D0E0F10},77 lpwstr const \"hello world\" fault\n"
        L"  value SENSOR_DATA_TYPE_QUATERNION r8[] const 1,2.5,-3\n"
        L"  value SENSOR_DATA_TYPE_TIMESTAMP filetime now\n"
        L"  value SENSOR_DATA_TYPE_CUSTOM_VALUE1 empty\n"
        L"sensor {11111111-2222-3333-4444-555555555556} absent\n"
        L"  name fail\n"
        L"  fault getdata\n"
        L"  fault index\n"
        L"at 900 leave {11111111-2222-3333-4444-555555555555}\n"
        L"at 100 enter {11111111-2222-3333-4444-555555555556}\n"
        L"at 100 state {11111111-2222-3333-4444-555555555556} 17\n"
        L"at 50 event {11111111-2222-3333-4444-555555555555} SENSOR_EVENT_ACCELEROMETER_SHAKE\n";
    Scenario scenario;
    std::wstring error;
    ASSERT_EQ(1, scenario.Parse(text, error)) << error;
    ASSERT_EQ(2u, scenario.sensors.size());

    const SensorDefinition& first = scenario.sensors[0];
    // A category is given by its sensor API name here and the type by a braced GUID.
    EXPECT_TRUE(IsEqualGUID(SENSOR_CATEGORY_MOTION, first.category));
    EXPECT_EQ(0xAAAAAAAAu, first.type.Data1);
    EXPECT_EQ(NameKind::Text, first.nameKind);
    // The quoted name keeps its inner double space.
    EXPECT_EQ(L"Two  Words", first.name);
    // The state word initializing reads as 3.
    EXPECT_EQ(3, first.state);
    EXPECT_EQ(25u, first.interval);
    EXPECT_TRUE(first.present);
    ASSERT_EQ(5u, first.values.size());
    // A sine value takes three numbers after its type, stored in amplitude, period and number in
    // that order.
    EXPECT_EQ(Generator::Sine, first.values[0].generator);
    EXPECT_EQ(2.0, first.values[0].amplitude);
    EXPECT_EQ(1000.0, first.values[0].period);
    EXPECT_EQ(0.5, first.values[0].number);
    // The key is written as a braced GUID, a comma and a property id; the trailing word fault sets
    // failAt.
    EXPECT_EQ(77u, first.values[1].key.pid);
    EXPECT_EQ(0x01020304u, first.values[1].key.fmtid.Data1);
    EXPECT_EQ(L"hello world", first.values[1].text);
    EXPECT_TRUE(first.values[1].failAt);
    // The [] suffix makes a vector type, whose constant is a comma list of numbers.
    EXPECT_EQ((VARTYPE)(VT_VECTOR | VT_R8), first.values[2].type);
    EXPECT_EQ((std::vector<double>{1, 2.5, -3}), first.values[2].elements);
    EXPECT_EQ(Generator::Now, first.values[3].generator);
    // empty takes no generator and yields a VT_EMPTY value.
    EXPECT_EQ((VARTYPE)VT_EMPTY, first.values[4].type);

    const SensorDefinition& second = scenario.sensors[1];
    // absent makes the sensor start not present, name fail selects NameKind::Fail instead of a
    // text, and each fault line sets its own flag.
    EXPECT_FALSE(second.present);
    EXPECT_EQ(NameKind::Fail, second.nameKind);
    EXPECT_TRUE(second.failGetData);
    EXPECT_TRUE(second.failCollectionIndex);

    // The timeline is sorted by time rather than file order, 50, 100, 100, 900, and the two
    // entries at 100 keep their file order.
    ASSERT_EQ(4u, scenario.timeline.size());
    EXPECT_EQ(TimelineKind::Event, scenario.timeline[0].kind);
    EXPECT_TRUE(IsEqualGUID(SENSOR_EVENT_ACCELEROMETER_SHAKE, scenario.timeline[0].event));
    EXPECT_EQ(TimelineKind::Enter, scenario.timeline[1].kind) << "equal times keep their order";
    EXPECT_EQ(TimelineKind::State, scenario.timeline[2].kind);
    EXPECT_EQ(17, scenario.timeline[2].state);
    // A timeline entry refers to its sensor by index into sensors, so the second sensor is 1.
    EXPECT_EQ(1, scenario.timeline[2].sensor);
    EXPECT_EQ(TimelineKind::Leave, scenario.timeline[3].kind);
    EXPECT_EQ(900u, scenario.timeline[3].at);
}

TEST(Scenario, RejectsBadInputWithTheLine)
{
    const wchar_t* sensor = L"sensor {11111111-2222-3333-4444-555555555555}\n";
    // Pairs a scenario text with the start of the error it must produce.
    struct Case {
        std::wstring text;
        // Exact types must take a constant whole: ui1 stops at 255, i1 at -128, ui8 at 2^64-1, i8
        // at 2^63-1, i2 takes no fraction, cy keeps four decimal places so 0.00001 is refused, and
        // decimal stops just below 2^96, the number its case gives.
        const wchar_t* expected;
    } cases[] = {
        {L"value SENSOR_DATA_TYPE_TIMESTAMP filetime now", L"line 1: value outside a sensor block"},
        {L"sensor {1111-2222}", L"line 1: not a GUID: {1111-2222}"},
        {std::wstring(sensor) + sensor, L"line 2: sensor defined twice"},
        {std::wstring(sensor) + L"name \"open", L"line 2: unclosed quote"},
        {std::wstring(sensor) + L"state sleepy", L"line 2: unknown state"},
        {std::wstring(sensor) + L"interval -5", L"line 2: interval <milliseconds>"},
        {std::wstring(sensor) + L"interval 1.5", L"line 2: interval <milliseconds>"},
        {std::wstring(sensor) + L"category SENSOR_CATEGORY_NOPE", L"line 2: category needs a GUID"},
        {std::wstring(sensor) + L"value NOT_A_KEY r8 const 1", L"line 2: unknown property key NOT_A_KEY"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP r16 const 1", L"line 2: unknown value type r16"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP r8 const x1", L"line 2: not a number: x1"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP r8 sine 1 0", L"line 2: the period must be positive"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP lpwstr sine 1 10", L"line 2: sine makes numbers only"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP r8 now", L"line 2: now makes file times and texts only"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP r8[] const 1,,2", L"line 2: not a number list"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP empty const 1", L"line 2: an empty value takes no generator"},
        {std::wstring(sensor) + L"value {11111111-2222-3333-4444-555555555555},x r8 const 1", L"line 2: unknown property key"},
        {std::wstring(sensor) + L"\n\nat 10 leave {99999999-2222-3333-4444-555555555555}", L"line 4: no such sensor"},
        {std::wstring(sensor) + L"at 10 explode {11111111-2222-3333-4444-555555555555}", L"line 2: unknown timeline entry explode"},
        {std::wstring(sensor) + L"at 10 state {11111111-2222-3333-4444-555555555555}", L"line 2: state needs a sensor state"},
        {std::wstring(sensor) + L"frobnicate 1", L"line 2: unknown keyword frobnicate"},
        {std::wstring(sensor) + L"property SENSOR_PROPERTY_MODEL", L"line 2: property <key> <type>"},
        {std::wstring(sensor) + L"property SENSOR_PROPERTY_MODEL lpwstr", L"line 2: value needs a generator"},
        {std::wstring(sensor) + L"property SENSOR_PROPERTY_MODEL lpwstr \"a\" \"b\"", L"line 2: property <key>"},
        {std::wstring(sensor) + L"property SENSOR_PROPERTY_MODEL lpwstr a\nproperty SENSOR_PROPERTY_MODEL lpwstr b",
         L"line 3: property given twice"},
        {std::wstring(sensor) + L"at 10 property {11111111-2222-3333-4444-555555555555} SENSOR_PROPERTY_ACCURACY 1",
         L"line 2: the sensor has no property SENSOR_PROPERTY_ACCURACY"},
        {std::wstring(sensor) + L"at 10 property {11111111-2222-3333-4444-555555555555} SENSOR_PROPERTY_MODEL",
         L"line 2: property <sensor> <key> <value>"},
        {std::wstring(sensor) + L"at 10 property {11111111-2222-3333-4444-555555555555} "
                                L"SENSOR_PROPERTY_MIN_REPORT_INTERVAL fast",
         L"line 2: not a number: fast"},
        // Constants of the exact types must fit their type.
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP ui1 const 256", L"line 2: not a number of its type: 256"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP i1 const -129", L"line 2: not a number of its type"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP ui8 const -1", L"line 2: not a number of its type"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP ui8 const 18446744073709551616",
         L"line 2: not a number of its type"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP i8 const 9223372036854775808",
         L"line 2: not a number of its type"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP i2 const 1.5", L"line 2: not a number of its type"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP cy const 0.00001", L"line 2: not a number of its type"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP decimal const 79228162514264337593543950336",
         L"line 2: not a number of its type"},
        {std::wstring(sensor) + L"value SENSOR_DATA_TYPE_TIMESTAMP cy sine 1 10", L"line 2: sine makes numbers only"},
        // Misbehaviour on purpose.
        {L"jitter 5", L"line 1: jitter outside a sensor block"},
        {std::wstring(sensor) + L"jitter", L"line 2: jitter <milliseconds>"},
        {std::wstring(sensor) + L"jitter 0", L"line 2: jitter <milliseconds>"},
        {std::wstring(sensor) + L"jitter 2.5", L"line 2: jitter <milliseconds>"},
        {std::wstring(sensor) + L"jitter 5 6", L"line 2: jitter <milliseconds>"},
        {std::wstring(sensor) + L"drop 1", L"line 2: drop <n>: every n-th report, n of 2 or more"},
        {std::wstring(sensor) + L"drop -3", L"line 2: drop <n>"},
        {std::wstring(sensor) + L"drop", L"line 2: drop <n>"},
        {std::wstring(sensor) + L"burst 0 100", L"line 2: burst <count> <milliseconds>: count 1 to 1000"},
        {std::wstring(sensor) + L"burst 1001 100", L"line 2: burst <count> <milliseconds>"},
        {std::wstring(sensor) + L"burst 3 0", L"line 2: burst <count> <milliseconds>"},
        {std::wstring(sensor) + L"burst 3", L"line 2: burst <count> <milliseconds>"},
        {std::wstring(sensor) + L"burst 3 x", L"line 2: burst <count> <milliseconds>"},
        {std::wstring(sensor) + L"stamp late", L"line 2: stamp late <milliseconds> | none"},
        {std::wstring(sensor) + L"stamp late 0", L"line 2: stamp late <milliseconds> | none"},
        {std::wstring(sensor) + L"stamp early 5", L"line 2: stamp late <milliseconds> | none"},
        {std::wstring(sensor) + L"stamp none 5", L"line 2: stamp late <milliseconds> | none"},
        {std::wstring(sensor) + L"stamp", L"line 2: stamp late <milliseconds> | none"},
        {std::wstring(sensor) + L"property SENSOR_PROPERTY_ACCURACY values SENSOR_DATA_TYPE_ACCELERATION_X_G",
         L"line 2: not a list of <key>=<number>: SENSOR_DATA_TYPE_ACCELERATION_X_G"},
        {std::wstring(sensor) + L"property SENSOR_PROPERTY_ACCURACY values NO_SUCH_KEY=1",
         L"line 2: not a list of <key>=<number>: NO_SUCH_KEY=1"},
    };
    // Error has already checked that the parse failed and left nothing; find must return 0, so
    // each expected text is the beginning of the message, line number included.
    for (const Case& c : cases) {
        // The misbehaviour cases hold these ranges: jitter is one positive whole number, drop
        // needs n of 2 or more, burst a count from 1 to 1000 and a positive period, and stamp
        // either late with a positive time or none alone.
        std::wstring error = Error(c.text.c_str());
        // The message is narrowed character by character only to print it.
        EXPECT_EQ(0u, error.find(c.expected)) << "got: " << std::string(error.begin(), error.end());
    }
}

TEST(Scenario, ReadsMisbehaviour)
{
    Scenario scenario;
    std::wstring error;
    // Keywords following a sensor line apply to that sensor whether indented or not.
    ASSERT_EQ(1, scenario.Parse(L"sensor {11111111-2222-3333-4444-555555555555}\n"
                                L"interval 20\njitter 8\ndrop 10\nburst 5 500\nstamp late 30\n"
                                L"sensor {11111111-2222-3333-4444-555555555556}\n"
                                L"stamp late 7\nstamp none\nburst 1 1\ndrop 2\n"
                                L"sensor {11111111-2222-3333-4444-555555555557}\n",
                                error))
        << std::string(error.begin(), error.end());
    ASSERT_EQ(3u, scenario.sensors.size());
    const SensorDefinition& shaky = scenario.sensors[0];
    EXPECT_EQ(8u, shaky.jitter);
    EXPECT_EQ(10u, shaky.drop);
    EXPECT_EQ(5u, shaky.burstCount);
    EXPECT_EQ(500u, shaky.burstPeriod);
    EXPECT_EQ(StampKind::Late, shaky.stamp);
    EXPECT_EQ(30u, shaky.stampLate);
    const SensorDefinition& unstamped = scenario.sensors[1];
    // A later stamp replaces an earlier one, and burst 1 1 and drop 2 sit at the low edges of
    // their ranges.
    EXPECT_EQ(StampKind::None, unstamped.stamp) << "the last word counts";
    EXPECT_EQ(1u, unstamped.burstCount);
    EXPECT_EQ(2u, unstamped.drop);
    const SensorDefinition& plain = scenario.sensors[2];
    // A sensor without these words has every misbehaviour number at zero and the stamp kind Now.
    EXPECT_EQ(0u, plain.jitter + plain.drop + plain.burstCount + plain.burstPeriod + plain.stampLate);
    EXPECT_EQ(StampKind::Now, plain.stamp);
}

TEST(Scenario, SmallParsers)
{
    GUID guid;
    // A GUID needs its braces and hex digits only.
    EXPECT_EQ(1, ParseGuidText(L"{C317C286-C468-4288-9975-D4C4587C442C}", guid));
    EXPECT_TRUE(IsEqualGUID(SENSOR_CATEGORY_ALL, guid));
    EXPECT_EQ(0, ParseGuidText(L"C317C286-C468-4288-9975-D4C4587C442C", guid));
    EXPECT_EQ(0, ParseGuidText(L"{C317C286-C468-4288-9975-D4C4587C442G}", guid));
    PROPERTYKEY key;
    EXPECT_EQ(1, ParseKeyText(L"SENSOR_DATA_TYPE_LATITUDE_DEGREES", key));
    EXPECT_TRUE(IsEqualGUID(SENSOR_DATA_TYPE_LATITUDE_DEGREES.fmtid, key.fmtid));
    EXPECT_EQ(SENSOR_DATA_TYPE_LATITUDE_DEGREES.pid, key.pid);
    // The numeric key form takes a pid up to 4294967295, the 32-bit maximum; one more is refused.
    EXPECT_EQ(1, ParseKeyText(L"{C317C286-C468-4288-9975-D4C4587C442C},4294967295", key));
    EXPECT_EQ(0xFFFFFFFFu, key.pid);
    EXPECT_EQ(0, ParseKeyText(L"{C317C286-C468-4288-9975-D4C4587C442C},4294967296", key));
    int state = -1;
    // States are read by name, as access-denied gives 4, or as a non-negative number that need not
    // name a known state.
    EXPECT_EQ(1, ParseStateText(L"access-denied", state));
    EXPECT_EQ(4, state);
    EXPECT_EQ(1, ParseStateText(L"99", state));
    EXPECT_EQ(0, ParseStateText(L"-1", state));
}

TEST(Scenario, BuiltInDemoIsValidAndCoversEveryCategory)
{
    // Reads the demo scenario from the source tree; each byte is widened to one wchar_t, which is
    // enough for ASCII text.
    std::string bytes = harness::ReadFileBytes(harness::SourceDir() + L"tools\\sensorsim\\demo.scenario");
    ASSERT_FALSE(bytes.empty());
    Scenario scenario;
    std::wstring error;
    ASSERT_EQ(1, scenario.Parse(std::wstring(bytes.begin(), bytes.end()), error)) << std::string(error.begin(), error.end());
    // Each of these eight categories needs at least one sensor in the demo.
    const GUID* categories[] = {&SENSOR_CATEGORY_MOTION,        &SENSOR_CATEGORY_ORIENTATION, &SENSOR_CATEGORY_LOCATION,
                                &SENSOR_CATEGORY_LIGHT,         &SENSOR_CATEGORY_ENVIRONMENTAL,
                                &SENSOR_CATEGORY_BIOMETRIC,     &SENSOR_CATEGORY_ELECTRICAL,  &SENSOR_CATEGORY_OTHER};
    for (const GUID* category : categories) {
        bool found = false;
        for (const SensorDefinition& sensor : scenario.sensors) found |= IsEqualGUID(sensor.category, *category) != 0;
        EXPECT_TRUE(found);
    }
    bool arrives = false, leaves = false, failing = false, empty = false, steady = false, shaky = false;
    // Within the first 60000 ms at least one sensor must enter and one must leave.
    for (const TimelineEntry& entry : scenario.timeline) {
        arrives |= entry.kind == TimelineKind::Enter && entry.at < 60000;
        leaves |= entry.kind == TimelineKind::Leave && entry.at < 60000;
    }
    for (const SensorDefinition& sensor : scenario.sensors) {
        failing |= sensor.failGetData;
        // A sensor with no values that does not fail GetData checks the empty report.
        empty |= sensor.values.empty() && !sensor.failGetData;
        // Beside sensors that report well, one that jitters, loses reports and stamps late.
        bool misbehaves = sensor.jitter || sensor.drop || sensor.burstCount || sensor.stamp != StampKind::Now;
        // Steady means an interval from 1 to 100 ms with no misbehaviour; shaky means such an
        // interval with jitter, drops and late stamps together.
        steady |= sensor.interval > 0 && sensor.interval <= 100 && !misbehaves;
        shaky |= sensor.interval > 0 && sensor.interval <= 100 && sensor.jitter && sensor.drop &&
                 sensor.stamp == StampKind::Late;
    }
    EXPECT_TRUE(arrives && leaves && failing && empty);
    EXPECT_TRUE(steady);
    EXPECT_TRUE(shaky);
}

TEST(Scenario, ExactConstantsKeepEveryDigit)
{
    Scenario scenario;
    std::wstring error;
    // Each constant sits at the edge of its type and is kept in exact, whose fields follow
    // DECIMAL's.
    ASSERT_EQ(1, scenario.Parse(L"sensor {11111111-2222-3333-4444-555555555555}\n"
                                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui8 const 18446744073709551615\n"
                                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE2 i8 const -9223372036854775808\n"
                                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE3 cy const -922337203685477.5808\n"
                                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE4 decimal const -7.9228162514264337593543950335\n"
                                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE5 r8 const NaN\n",
                                error))
        << std::string(error.begin(), error.end());
    const std::vector<ValueDefinition>& values = scenario.sensors[0].values;
    ASSERT_EQ(5u, values.size());
    // The largest ui8 fills Lo64 with no sign.
    EXPECT_EQ(18446744073709551615ull, values[0].exact.Lo64);
    EXPECT_EQ(0, values[0].exact.sign);
    // The smallest i8 is stored as the magnitude 2^63 with the negative sign.
    EXPECT_EQ(9223372036854775808ull, values[1].exact.Lo64);
    EXPECT_EQ(DECIMAL_NEG, values[1].exact.sign);
    // A currency counts ten-thousandths, so -922337203685477.5808 becomes the magnitude
    // 9223372036854775808 at scale 4.
    EXPECT_EQ(9223372036854775808ull, values[2].exact.Lo64);
    EXPECT_EQ(4, values[2].exact.scale);
    // The 28 fraction digits give scale 28, and its digits form the largest 96-bit mantissa, so
    // Hi32 and Lo64 are all ones.
    EXPECT_EQ(0xFFFFFFFFu, values[3].exact.Hi32);
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, values[3].exact.Lo64);
    EXPECT_EQ(28, values[3].exact.scale);
    EXPECT_EQ(DECIMAL_NEG, values[3].exact.sign);
    // NaN is the only value unequal to itself.
    EXPECT_TRUE(values[4].number != values[4].number) << "NaN";
}
