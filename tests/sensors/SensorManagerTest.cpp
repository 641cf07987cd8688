// The sensor manager against the platform's Sensor API, answered by the simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Timing.h"
#include "harness/Harness.h"
#include "sensors/SensorManager.h"

namespace {

// Formats n as six hex digits inside a fixed braced GUID pattern, so each n gives a distinct
// sensor id. CLSIDFromString can parse it and the tests compare it with a record's id.
std::wstring Id(int n)
{
    wchar_t text[64];
    swprintf(text, 64, L"{6B%06X-1111-2222-3333-444444444444}", n);
    return text;
}

// Writes the scenario text to a scratch file and points SENSORSIM_SCENARIO at it. Tests call this
// before creating the SensorManager that enumerates the sensors. ASSERT_TRUE inside this void
// helper returns only from the helper, not from the calling test.
void UseScenario(const std::wstring& text)
{
    std::wstring path = harness::ScratchDir(L"sensors-scenario") + L"world.scenario";
    // Each wchar_t is narrowed to one char, so only plain ASCII scenario text is written
    // unchanged.
    std::string bytes(text.begin(), text.end());
    ASSERT_TRUE(harness::WriteFileBytes(path, bytes));
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", path.c_str());
}

// One sensor as seen by a test: its friendly name and each field as "name=text", in the manager's
// order.
struct Row {
    std::wstring name;
    std::vector<std::wstring> fields;
};

// Each call enumerates afresh and returns copies. Fields are read and copied between Lock and
// Unlock, and only the copied strings leave the loop, so the rows stay valid after the records are
// rebuilt or released.
std::vector<Row> Snapshot(SensorManager& manager)
{
    std::vector<Row> rows;
    for (SensorRecord* record = manager.EnumerateSensors(); record; record = SensorManager::Next(record)) {
        Row row;
        row.name = record->friendlyName.Text();
        record->Lock();
        for (SensorField* field = manager.ReadFields(record, nullptr); field; field = LockedList<SensorField>::Next(field))
            row.fields.push_back(std::wstring(field->name.Text()) + L"=" + field->valueText.Text());
        record->Unlock();
        rows.push_back(row);
    }
    return rows;
}

// Callback tallies indexed by event kind, 0 to 4. They are raised from the simulator's threads,
// hence volatile LONG with Interlocked increments. A nonzero sleepMilliseconds makes every
// callback take that long.
struct Events {
    volatile LONG counts[5] = {};
    volatile LONG sleepMilliseconds = 0;
};

// userData carries the Events pointer given to SetCallback. Kinds outside 0 to 4 are ignored, and
// the callback always returns 0.
int CountingCallback(int kind, SensorRecord*, UINT_PTR userData)
{
    Events* events = (Events*)userData;
    if (kind >= 0 && kind < 5) InterlockedIncrement(&events->counts[kind]);
    if (events->sleepMilliseconds) Sleep((DWORD)events->sleepMilliseconds);
    return 0;
}

}  // namespace

TEST(SensorManager, EnumeratesNamesAndFormatsInPlatformOrder)
{
    // Sensor 1 carries six typed values. Sensor 2 has no name and a failing GetData, sensor 3
    // fails while being indexed, and sensor 4 has one bool value.
    UseScenario(L"sensor " + Id(1) + L"\ncategory SENSOR_CATEGORY_MOTION\nname \"Accelerometer\"\n"
                L"value SENSOR_DATA_TYPE_ACCELERATION_X_G r4 const 9.81\n"
                L"value SENSOR_DATA_TYPE_ACCELERATION_Y_G r8 const -0.5\n"
                L"value SENSOR_DATA_TYPE_QUATERNION r8[] const 1,2\n"
                L"value {8E4F0B31-9C1D-4E3A-A1B2-C3D4E5F60718},5 lpwstr const \"  as is \"\n"
                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE1 error const 5\n"
                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE2 i4 const -42\n"
                L"sensor " + Id(2) + L"\nname none\nfault getdata\n"
                L"sensor " + Id(3) + L"\nname \"Third\"\nfault index\n"
                L"sensor " + Id(4) + L"\nname \"Fourth\"\nvalue SENSOR_DATA_TYPE_HUMAN_PRESENCE bool const 1\n");
    SensorManager manager;
    std::vector<Row> rows = Snapshot(manager);
    // Sensor 3 is missing, so rows[1] is sensor 2 and rows[2] is sensor 4.
    ASSERT_EQ(3u, rows.size()) << "the sensor whose index fails is skipped";
    EXPECT_EQ(L"Accelerometer", rows[0].name);
    EXPECT_EQ(L"", rows[1].name) << "no friendly name";
    EXPECT_EQ(L"Fourth", rows[2].name);
    ASSERT_EQ(6u, rows[0].fields.size()) << "a value without text keeps its row";
    // Field names come from the key's constant with SENSOR_DATA_TYPE_ dropped and underscores
    // shown as spaces. Floating point values get six decimals, so 9.81 becomes 9.810000.
    EXPECT_EQ(L"ACCELERATION X G=9.810000", rows[0].fields[0]);
    EXPECT_EQ(L"ACCELERATION Y G=-0.500000", rows[0].fields[1]);
    EXPECT_EQ(L"QUATERNION=", rows[0].fields[2]);
    // A key with no known name shows as its GUID and property id joined by a dot. A string value
    // keeps its leading and trailing spaces.
    EXPECT_EQ(L"{8E4F0B31-9C1D-4E3A-A1B2-C3D4E5F60718}.5=  as is ", rows[0].fields[3]);
    EXPECT_EQ(L"CUSTOM VALUE1=", rows[0].fields[4]);
    EXPECT_EQ(L"CUSTOM VALUE2=-42", rows[0].fields[5]);
    // Sensor 2 is still listed, with an empty name, even though reading its data gives no fields.
    EXPECT_TRUE(rows[1].fields.empty()) << "GetData fails: no fields";
    // A bool true is VARIANT_TRUE, which shows as -1.
    EXPECT_EQ(std::vector<std::wstring>{L"HUMAN PRESENCE=-1"}, rows[2].fields);

    // The first record in the list is the first sensor the platform reported. Its id must equal
    // the GUID parsed from the same text the scenario used.
    SensorRecord* first = manager.Sensors().First();
    ASSERT_NE(nullptr, first);
    GUID expected;
    CLSIDFromString(Id(1).c_str(), &expected);
    EXPECT_TRUE(IsEqualGUID(expected, first->id));
    manager.ReleaseSensors();
}

TEST(SensorManager, RebuildsAreIdenticalAndReleaseStartsAfresh)
{
    UseScenario(L"sensor " + Id(1) + L"\nname \"A\"\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 const 1\n"
                L"sensor " + Id(2) + L"\nname \"B\"\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 const 2\n");
    SensorManager manager;
    // No platform manager exists until the first enumeration creates one.
    EXPECT_FALSE(manager.HasPlatformManager());
    std::vector<Row> first = Snapshot(manager);
    LONG afterFirst = SensorRecord::LiveCount();
    std::vector<Row> second = Snapshot(manager);
    ASSERT_EQ(2u, first.size());
    EXPECT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); i++) {
        EXPECT_EQ(first[i].name, second[i].name);
        EXPECT_EQ(first[i].fields, second[i].fields);
    }
    // The second rebuild replaced the records of the first rather than adding to them, so the live
    // count is unchanged.
    EXPECT_EQ(afterFirst, SensorRecord::LiveCount()) << "the old records are gone";
    EXPECT_TRUE(manager.HasPlatformManager());

    // The release drops both the records and the platform manager. The next enumeration creates a
    // new manager and reads the same two sensors again.
    manager.ReleaseSensors();
    EXPECT_FALSE(manager.HasPlatformManager());
    EXPECT_EQ(nullptr, manager.Sensors().First());
    EXPECT_EQ(2u, Snapshot(manager).size()) << "a new platform manager after the release";
    EXPECT_TRUE(manager.HasPlatformManager());
    manager.ReleaseSensors();
}

TEST(SensorManager, NoSensorsAndNoService)
{
    // A scenario holding only a comment line has no sensors.
    UseScenario(L"# nothing here\n");
    SensorManager manager;
    // With no sensors, enumeration gives null, yet the platform manager is kept. ReadFields on a
    // null record also gives null rather than failing.
    EXPECT_EQ(nullptr, manager.EnumerateSensors());
    EXPECT_TRUE(manager.HasPlatformManager()) << "the manager and its sink stay";
    EXPECT_EQ(nullptr, manager.ReadFields(nullptr, nullptr));
    manager.ReleaseSensors();
}

TEST(SensorManager, EventsReachTheCallback)
{
    // Sensor 1 reports every 20 ms. Sensor 2 starts absent and enters at 200 ms, sensor 1 goes
    // into error at 300 ms, and a shake event comes at 400 ms. Each of these three events is
    // expected exactly once.
    UseScenario(L"sensor " + Id(1) + L"\nname \"Fast\"\ninterval 20\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 0 1\n"
                L"sensor " + Id(2) + L" absent\nname \"Late\"\n"
                L"at 200 enter " + Id(2) + L"\nat 300 state " + Id(1) + L" error\nat 400 event " + Id(1) +
                L" SENSOR_EVENT_ACCELEROMETER_SHAKE\n");
    Events events;
    SensorManager manager;
    manager.SetCallback(CountingCallback, (UINT_PTR)&events);
    ASSERT_NE(nullptr, manager.EnumerateSensors());
    // In 700 ms a 20 ms sensor could report about 35 times; the check asks for only 10 to allow
    // for slow start-up.
    Sleep(700);
    manager.ReleaseSensors();
    EXPECT_GE(events.counts[DataUpdated], 10);
    EXPECT_EQ(1, events.counts[SensorEntered]);
    EXPECT_EQ(1, events.counts[StateChanged]);
    EXPECT_EQ(1, events.counts[SensorEvent]);
    LONG seen = events.counts[DataUpdated];
    Sleep(200);
    // After the release, at most one more data update may be counted, from a call that was already
    // running.
    EXPECT_LE(events.counts[DataUpdated], seen + 1) << "nothing after the release but a call already running";
}

// Asks the loaded sensorsim.dll for its live object count through its export. It gives -1 when the
// module or the export is not found, which ends the wait loop below and fails the final check.
LONG SimulatorObjects()
{
    typedef LONG(WINAPI * Function)();
    HMODULE module = GetModuleHandleW(L"sensorsim.dll");
    Function function = module ? (Function)(void*)GetProcAddress(module, "SensorSimulatorLiveObjects") : nullptr;
    return function ? function() : -1;
}

std::wstring FirstText(SensorField* field)
{
    return field ? std::wstring(field->name.Text()) + L"=" + field->valueText.Text() : L"<none>";
}

TEST(SensorManager, DataEventsAreReadWhenTheFieldsAre)
{
    // The counter starts at 100 and goes up by 1, with a report every 10 ms. The constant 2.5
    // gives a second field with a fixed text.
    UseScenario(L"sensor " + Id(1) + L"\nname \"Counter\"\ninterval 10\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 100 1\n"
                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE2 r8 const 2.5\n");
    Events events;
    {
        SensorManager manager;
        manager.SetCallback(CountingCallback, (UINT_PTR)&events);
        SensorRecord* record = manager.EnumerateSensors();
        ASSERT_NE(nullptr, record);
        // Waits at most 200 × 10 ms for five data events.
        for (int i = 0; i < 200 && events.counts[DataUpdated] < 5; i++) Sleep(10);
        ASSERT_GE(events.counts[DataUpdated], 5);

        // The latest report is read on demand: both values, named and formatted as always.
        record->Lock();
        // CurrentFields gives the fields of the latest event's report. The record is locked around
        // reading them and copying their texts.
        SensorField* field = manager.CurrentFields(record);
        std::wstring counter = FirstText(field);
        std::wstring constant = FirstText(field ? LockedList<SensorField>::Next(field) : nullptr);
        record->Unlock();
        ASSERT_EQ(0u, counter.find(L"CUSTOM VALUE1=")) << counter;
        // The offset 14 skips the 14 characters of "CUSTOM VALUE1=". A value above the start of
        // 100 shows that the fields come from an event's report.
        EXPECT_GT(_wtoi(counter.c_str() + 14), 100) << "a report of an event, not the first data: " << counter;
        EXPECT_EQ(L"CUSTOM VALUE2=2.500000", constant);

        // Newer events move it on; a fresh read of the sensor's data drops the kept report.
        LONG seen = events.counts[DataUpdated];
        // Waits for three more data events, so the kept report must have moved on to a higher
        // counter.
        for (int i = 0; i < 200 && events.counts[DataUpdated] < seen + 3; i++) Sleep(10);
        record->Lock();
        std::wstring later = FirstText(manager.CurrentFields(record));
        EXPECT_GT(_wtoi(later.c_str() + 14), _wtoi(counter.c_str() + 14)) << later;
        // ReadFields reads the sensor's data afresh. The second field is the constant, which is
        // the same whichever report it comes from.
        EXPECT_EQ(L"CUSTOM VALUE2=2.500000", FirstText(LockedList<SensorField>::Next(manager.ReadFields(record, nullptr))));
        record->Unlock();
        manager.ReleaseSensors();
    }
    // Every report kept for an event was given back.
    for (int i = 0; i < 100 && (SensorRecord::LiveCount() > 0 || SimulatorObjects() > 0); i++) Sleep(20);
    // The manager went out of scope above, and the loop polled for up to 2 s. By now neither
    // records nor simulator objects may remain.
    EXPECT_EQ(0, SensorRecord::LiveCount());
    EXPECT_EQ(0, SimulatorObjects()) << "no report is held after the records are gone";
}

TEST(SensorManager, RecordsOutliveEventCallsThatAreStillRunning)
{
    // Many fast sensors while the list is rebuilt over and over: every rebuild destroys the
    // records while their sinks are being called on the simulator's threads.
    std::wstring text;
    // Sixteen sensors each report every 1 ms with a counter and a string value, which keeps
    // callbacks arriving throughout every rebuild.
    for (int i = 1; i <= 16; i++)
        text += L"sensor " + Id(i) + L"\nname \"S" + std::to_wstring(i) +
                L"\"\ninterval 1\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 0 1\n"
                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE2 lpwstr const \"text\"\n";
    UseScenario(text);
    Events events;
    {
        SensorManager manager;
        manager.SetCallback(CountingCallback, (UINT_PTR)&events);
        ULONGLONG end = TickCount64() + 3000;
        int rebuilds = 0;
        while (TickCount64() < end) {
            events.sleepMilliseconds = rebuilds % 3;  // widens the window now and then
            std::vector<Row> rows = Snapshot(manager);
            EXPECT_EQ(16u, rows.size());
            rebuilds++;
        }
        events.sleepMilliseconds = 0;
        manager.ReleaseSensors();
        // Three seconds must allow at least 20 rebuilds and 500 data events, so the test really
        // overlaps teardown with running callbacks.
        EXPECT_GE(rebuilds, 20);
        EXPECT_GE(events.counts[DataUpdated], 500);
    }
    // Calls that were running at the release end soon; then every record is gone.
    for (int i = 0; i < 100 && SensorRecord::LiveCount() > 0; i++) Sleep(20);
    // The loop above waited at most 100 × 20 ms for callbacks still running at the release to
    // finish and free their records.
    EXPECT_EQ(0, SensorRecord::LiveCount());
}

#include "sensors/ReportLines.h"

namespace {

// The lines a recording makes of one report, each as wide text without its CR LF.
size_t AppendReportLines(const wchar_t* name, const GUID& id, ISensorDataReport* report, const FILETIME& arrival,
                         KeyNameCache& names, std::vector<std::wstring>& lines)
{
    // Formats one report into UTF-8 text and then splits it into wide lines, so the tests compare
    // lines without the CR LF ends.
    ReportFormatter formatter;
    formatter.SetSensor(name, id);
    std::string text;
    size_t count = formatter.Append(report, arrival, names, text);
    size_t made = 0;
    // Each line runs up to its CR LF. A remainder without CR LF fails an expectation and stops the
    // split.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        EXPECT_NE(std::string::npos, end) << "every line ends in CR LF";
        if (end == std::string::npos) break;
        // The first call only measures. MB_ERR_INVALID_CHARS makes invalid UTF-8 measure as 0, so
        // such a line is kept as an empty string and the comparisons fail on it.
        int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data() + at, (int)(end - at), nullptr, 0);
        std::wstring line((size_t)(length > 0 ? length : 0), L'\0');
        if (length > 0)
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data() + at, (int)(end - at), &line[0], length);
        lines.push_back(line);
        made++;
        at = end + 2;
    }
    // The count Append returns must equal the number of CR LF lines it wrote.
    EXPECT_EQ(count, made) << "the count answered is the lines made";
    return count;
}

}  // namespace

TEST(ReportLines, OneQuotedLinePerValueWithInvariantNumbers)
{
    // The sensor's name contains a comma, and so does one string value, so both must be quoted in
    // the lines.
    UseScenario(L"sensor " + Id(70) + L"\nname \"Probe, left\"\n"
                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 const 0.1\n"
                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE2 i4 const -3\n"
                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE3 lpwstr const \"left, right\"\n"
                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE4 bool const 1\n"
                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE5 r4 const 1e-7\n");
    SensorManager manager;
    SensorRecord* record = manager.EnumerateSensors();
    ASSERT_TRUE(record && record->sensor);
    ISensorDataReport* report = nullptr;
    // The report is taken straight from the platform sensor, and its reference is released after
    // formatting.
    ASSERT_EQ(S_OK, record->sensor->GetData(&report));
    FILETIME arrival = {0, 0};
    KeyNameCache names;
    std::vector<std::wstring> lines;
    ASSERT_EQ(5u, AppendReportLines(record->friendlyName.Text(), record->id, report, arrival, names, lines));
    report->Release();
    ASSERT_EQ(5u, lines.size());
    // The report's own time stamp, as local ISO 8601 with milliseconds and offset (not the
    // arrival's 1601).
    const std::wstring& first = lines[0];
    // Index 10 is the T between date and time, 19 the dot before the milliseconds, 23 the sign of
    // the offset, 26 the colon inside the offset, and 29 the comma that ends the time field.
    ASSERT_GT(first.size(), 30u);
    EXPECT_EQ(L'T', first[10]);
    EXPECT_EQ(L'.', first[19]);
    EXPECT_TRUE(first[23] == L'+' || first[23] == L'-') << first;
    EXPECT_EQ(L':', first[26]);
    EXPECT_EQ(L',', first[29]);
    EXPECT_NE(L"1601", first.substr(0, 4)) << "the report's time, not the arrival's";
    // After the time come the quoted name, the braced id, the field name and the value, all
    // comma-separated.
    const std::wstring rest = L",\"Probe, left\"," + Id(70) + L",";
    // A double prints in its shortest form (0.1), a bool as true, and a float 1e-7 as 1e-07. A
    // string holding a comma is quoted.
    const wchar_t* values[] = {L"CUSTOM VALUE1,0.1", L"CUSTOM VALUE2,-3", L"CUSTOM VALUE3,\"left, right\"",
                               L"CUSTOM VALUE4,true", L"CUSTOM VALUE5,1e-07"};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(first.substr(0, 29), lines[i].substr(0, 29)) << "one time for the report";
        EXPECT_EQ(rest + values[i], lines[i].substr(29)) << i;
    }
    // A null report makes no lines and a count of 0.
    EXPECT_EQ(0u, AppendReportLines(L"x", GUID_NULL, nullptr, arrival, names, lines)) << "no report, no lines";
    manager.ReleaseSensors();
}

namespace {

// Lines gathered by the observer on the simulator's threads. The critical section guards them. The
// manager pointer gives the observer the manager's key name cache.
struct Observed {
    CRITICAL_SECTION lock;
    std::vector<std::wstring> lines;
    SensorManager* manager = nullptr;
};

// Formats outside the lock and holds it only to append, so a slow format does not block the test's
// polling.
void Observe(SensorRecord* record, ISensorDataReport* report, void* user)
{
    Observed* observed = (Observed*)user;
    FILETIME now;
    // The arrival is the time of the call. The line's time still comes from the report itself, as
    // the test above shows.
    GetSystemTimeAsFileTime(&now);
    std::vector<std::wstring> lines;
    AppendReportLines(record->friendlyName.Text(), record->id, report, now, observed->manager->KeyNames(), lines);
    EnterCriticalSection(&observed->lock);
    observed->lines.insert(observed->lines.end(), lines.begin(), lines.end());
    LeaveCriticalSection(&observed->lock);
}

}  // namespace

TEST(ReportLines, TheObserverSeesEveryDataReportInOrder)
{
    // The counter starts at 0 and goes up by 1 every 15 ms, so the k-th data report carries k.
    UseScenario(L"sensor " + Id(71) + L"\nname \"Fast\"\ninterval 15\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 0 1\n");
    Observed observed;
    InitializeCriticalSection(&observed.lock);
    SensorManager manager;
    observed.manager = &manager;
    manager.SetReportObserver(Observe, &observed);
    ASSERT_NE(nullptr, manager.EnumerateSensors());
    const ULONGLONG start = TickCount64();
    for (;;) {
        EnterCriticalSection(&observed.lock);
        size_t seen = observed.lines.size();
        LeaveCriticalSection(&observed.lock);
        // The loop stops at 20 lines, or after 30 s so that a stalled simulator fails the test
        // instead of hanging it.
        if (seen >= 20 || TickCount64() - start > 30000) break;
        Sleep(20);
    }
    manager.ReleaseSensors();
    Sleep(100);  // a call that was already running ends
    EnterCriticalSection(&observed.lock);
    std::vector<std::wstring> lines = observed.lines;
    LeaveCriticalSection(&observed.lock);
    DeleteCriticalSection(&observed.lock);
    ASSERT_GE(lines.size(), 20u);
    // Nothing but the data events made reports here: the counter's values, each once, in order.
    for (size_t i = 0; i < lines.size(); i++) {
        // The value is the last comma-separated field. Line i must hold exactly i, so no report is
        // missed, repeated or out of order.
        size_t comma = lines[i].rfind(L',');
        ASSERT_NE(std::wstring::npos, comma);
        EXPECT_EQ(std::to_wstring(i), lines[i].substr(comma + 1)) << lines[i];
        EXPECT_NE(std::wstring::npos, lines[i].find(L",Fast," + Id(71) + L",CUSTOM VALUE1,")) << lines[i];
    }
}

